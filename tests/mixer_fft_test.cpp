// The transforms and the LFE low-pass: block accounting, pass band, stop band and flushing.
#include <windows.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "pcm/fft_filter.h"

using PCM_CODEC::CFftFilter;

// Compares the fast transform with a direct sum of x[j] * (cos + sin) over all 64 inputs for each
// output.
TEST(MixerFft, HartleyMatchesTheDefinitionAndInvertsItself) {
    const LONG n = 64;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-1, 1);
    std::vector<double> x(n), h(n);
    for (double& v : x)
        v = dist(rng);
    // Hartley works in place, so x stays untouched as the reference for both comparisons.
    h = x;
    CFFT<double> fft;
    fft.Hartley(h.data(), n);
    for (LONG k = 0; k < n; ++k) {
        double want = 0;
        for (LONG j = 0; j < n; ++j) {
            double a = 2 * std::numbers::pi * j * k / n;
            want += x[j] * (std::cos(a) + std::sin(a));
        }
        EXPECT_NEAR(h[k], want, 1e-9) << k;
    }
    // The transform is unscaled: applying it twice multiplies the input by n, so 0.5 comes back as
    // 32. A caller that wants the signal back has to divide by n.
    fft.Hartley(h.data(), n);
    for (LONG j = 0; j < n; ++j)
        EXPECT_NEAR(h[j], n * x[j], 1e-9);
}

// 37 whole cycles fit into the 1024 samples, so nothing leaks into neighbouring bins. Magnitudes
// are unscaled too: amplitude 3 gives 3 * 512 = 1536 in bin 37.
TEST(MixerFft, MagnitudeFindsAnOnBinTone) {
    const LONG n = 1024;
    std::vector<double> x(n), mag(n / 2 + 1);
    for (LONG i = 0; i < n; ++i)
        x[i] = 3.0 * std::cos(2 * std::numbers::pi * 37 * i / n);
    CFFT<double> fft;
    fft.Magnitude(x.data(), n, mag.data());
    EXPECT_NEAR(mag[37], 3.0 * n / 2, 1e-6);
    EXPECT_NEAR(mag[36], 0, 1e-6);
    EXPECT_NEAR(mag[0], 0, 1e-6);
}

namespace {

// Feeds `n` values per call; returns the delivered counts.
struct Feeder {
    CFftFilter filter;
    std::vector<double> delivered;

    explicit Feeder(float top) { filter.Init(top); }
    // The input copy is padded to at least half a block, but only the block's own length is
    // passed, so the padding is not counted as signal. The output needs room beyond the block's
    // size because a call can also release carried values: 4608 values pushed onto 4096 carried
    // deliver 6144.
    LONG Push(const std::vector<double>& block) {
        std::vector<double> x(block);
        x.resize(std::max<size_t>(block.size(), CFftFilter::kBlock / 2));
        std::vector<double> y(block.size() + CFftFilter::kBlock / 2);
        LONG m = 0;
        filter.Process(x.data(), static_cast<LONG>(block.size()), y.data(), m);
        delivered.insert(delivered.end(), y.begin(), y.begin() + m);
        return m;
    }
    LONG Flush() {
        // Carried() has to be read before the flush to size the buffer; the extra element keeps
        // the vector from being empty when nothing is carried.
        std::vector<double> y(filter.Carried() + 1);
        LONG m = filter.Flush(y.data());
        delivered.insert(delivered.end(), y.begin(), y.begin() + m);
        return m;
    }
};

// `offset` shifts the starting sample, so a tone generated in pieces keeps its phase when each
// piece passes the count already produced.
std::vector<double> Tone(double hz, double rate, size_t n, double amplitude, size_t offset = 0) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = amplitude *
               std::sin(2 * std::numbers::pi * hz * static_cast<double>(i + offset) / rate);
    return v;
}

} // namespace

// Output comes in multiples of 2048, and carried plus new values always equal delivered plus still
// carried. Exactly 4096 values deliver nothing; one more releases the first 2048 and leaves 2049.
TEST(MixerFft, DeliversHalfBlocksAndCarriesTheRest) {
    struct Case {
        std::vector<LONG> calls, delivered, carried;
    } cases[] = {
        {{4096}, {0}, {4096}},
        {{100, 200}, {0, 0}, {100, 300}},
        {{4097}, {2048}, {2049}},
        {{4608, 4608, 4608, 4608, 4608},
         {2048, 4096, 4096, 4096, 6144},
         {2560, 3072, 3584, 4096, 2560}},
    };
    for (const Case& c : cases) {
        // A new Feeder for each case keeps the carry from leaking between cases, while it builds
        // up across the calls within one.
        Feeder f(22050);
        for (size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(f.Push(std::vector<double>(c.calls[i], 1.0)), c.delivered[i]) << i;
            EXPECT_EQ(f.filter.Carried(), c.carried[i]) << i;
        }
    }
}

// Pass band unchanged from the second half-block on, 1 kHz 50 dB down, half the rate partly
// through (its bin is not scaled), and a flush that returns every carried position.
TEST(MixerFft, PassesLowsStopsHighsAndFlushesEverything) {
    Feeder constant(22050);
    constant.Push(std::vector<double>(10000, 1000.0));
    EXPECT_EQ(constant.delivered.size(), 6144u);
    EXPECT_EQ(constant.Flush(), 3856);
    ASSERT_EQ(constant.delivered.size(), 10000u);
    // The range ends at 5903, before the 6144 values that Process delivered run out, so flushed
    // values are counted but not compared.
    for (size_t i = CFftFilter::kBlock / 2; i < 10000 - CFftFilter::kBlock; ++i)
        ASSERT_NEAR(constant.delivered[i], 1000.0, 1.0) << i;
    EXPECT_LT(std::fabs(constant.delivered[0]), 1e-9); // the first block fades in

    Feeder high(22050);
    high.Push(Tone(1000, 44100, 44100, 10000));
    double peak = 0;
    // The first 4096 values are skipped to leave out the onset. The -49 dB limit allows a peak of
    // about 35 for an amplitude of 10000.
    for (size_t i = 4096; i < high.delivered.size(); ++i)
        peak = std::max(peak, std::fabs(high.delivered[i]));
    EXPECT_LT(20 * std::log10(peak / 10000), -49.0);

    Feeder nyquist(22050);
    std::vector<double> alternating(20000);
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 ? -1000 : 1000;
    nyquist.Push(alternating);
    // Only bin N/2 survives: the windowed blocks sum to 2/pi (sin + cos) of the input,
    // between 0.64 and 0.90 of it.
    double top = 0, bottom = 1e9;
    // The span is one whole block, so it meets both the highest and the lowest point of the
    // ripple.
    for (size_t i = 6000; i < 6000 + CFftFilter::kBlock; ++i) {
        top = std::max(top, std::fabs(nyquist.delivered[i]));
        bottom = std::min(bottom, std::fabs(nyquist.delivered[i]));
    }
    // sin + cos runs between 1 and the square root of 2, which gives 1000 * 2/pi = 637 at the
    // bottom and 900 at the top.
    EXPECT_NEAR(top, 900, 10);
    EXPECT_NEAR(bottom, 637, 10);
}

TEST(MixerFft, NewCutoffAppliesFromTheNextBlockAndKeepsCarriedPositions) {
    CFftFilter filter;
    filter.Init(22050);
    EXPECT_FLOAT_EQ(filter.Gain(15), 1.0f); // 161.5 Hz passes at 200 Hz
    std::vector<double> x(5000, 1.0), y(5000 + CFftFilter::kBlock);
    LONG m = 0;
    // 5000 values deliver 2048 and leave 2952 carried, so the cutoff changes while input is
    // pending.
    filter.Process(x.data(), 5000, y.data(), m);
    LONG carried = filter.Carried();
    filter.SetCutoff(120);
    // If changing the cutoff dropped the carry, the stream would come out short by those values.
    EXPECT_EQ(filter.Carried(), carried);
    // 0.0031623 is 10^(-50/20), a stop-band gain of -50 dB rather than zero.
    EXPECT_NEAR(filter.Gain(15), 0.0031623, 1e-6); // now above the cutoff
    EXPECT_FLOAT_EQ(filter.Gain(11), 1.0f);        // 118.4 Hz still passes
}
