// Word-length conversion, dither and noise shaping of the PCM chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "pcm/dither.h"
#include "pcm/dither_noise.h"
#include "pcm/pcm_convert.h"
#include "support/pcm_test_util.h"

using namespace PCM_CODEC;
using pcmtest::Pcm;

namespace {

Pcm FromValues(int bits, const std::vector<int64_t>& values, DWORD rate = 44100) {
    Pcm p;
    p.rate = rate;
    p.channels = 1;
    p.bits = bits;
    for (int64_t v : values) {
        int64_t q = bits == 8 ? v + 128 : v;
        for (int k = 0; k < bits / 8; ++k)
            p.bytes.push_back(static_cast<BYTE>(q >> (8 * k)));
    }
    return p;
}

Pcm FromFloats(const std::vector<float>& values) {
    Pcm p;
    p.channels = 1;
    p.bits = 32;
    p.isFloat = true;
    p.bytes.resize(values.size() * 4);
    std::memcpy(p.bytes.data(), values.data(), p.bytes.size());
    return p;
}

std::vector<int64_t> Values(const Pcm& p) {
    std::vector<int64_t> v(p.Frames());
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = p.At(i, 0);
    return v;
}

Pcm Convert(const Pcm& in, int outBits, bool dither = false, bool shaping = false) {
    CPcmConvert chain;
    chain.SetDitheringEnabled(dither);
    chain.SetDitheringNoiseShapingEnabled(shaping);
    Pcm fmt;
    fmt.rate = in.rate;
    fmt.channels = in.channels;
    fmt.bits = outBits;
    EXPECT_TRUE(pcmtest::PrepareChain(chain, in, fmt));
    return pcmtest::RunChain(chain, in, fmt);
}

int64_t Full(int bits) {
    return int64_t{1} << (bits - 1);
}

// Widening shifts left (exact); narrowing rounds to nearest, ties to even, and clamps.
int64_t Expected(int64_t v, int inBits, int outBits) {
    if (outBits >= inBits) return v * (int64_t{1} << (outBits - inBits));
    double q = std::nearbyint(std::ldexp(static_cast<double>(v), outBits - inBits));
    return std::clamp<int64_t>(static_cast<int64_t>(q), -Full(outBits), Full(outBits) - 1);
}

} // namespace

// Every pair of integer widths at full scale, zero, one step and the half-step rounding cases:
// no wrap-around at full scale, an exact shift when widening.
TEST(PcmWordLength, EveryPairOfWidths) {
    for (int in : {8, 16, 24, 32})
        for (int out : {8, 16, 24, 32}) {
            if (in == out) continue;
            const int64_t f = Full(in);
            std::vector<int64_t> v = {-f, -f + 1, -1, 0, 1, f / 2, f - 2, f - 1};
            if (in > out) {
                const int64_t step = int64_t{1} << (in - out);
                v.insert(v.end(), {step / 2, step + step / 2, -step / 2, f - step / 2});
            }
            Pcm got = Convert(FromValues(in, v), out);
            ASSERT_EQ(got.Frames(), v.size()) << in << "->" << out;
            for (size_t i = 0; i < v.size(); ++i)
                EXPECT_EQ(got.At(i, 0), Expected(v[i], in, out))
                    << in << "->" << out << " value " << v[i];
        }
}

TEST(PcmWordLength, KnownValues) {
    // 16 to 24: an exact shift; 24 to 16: rounding with clamping at the top.
    EXPECT_EQ(Values(Convert(FromValues(16, {32767, -32768}), 24)),
              (std::vector<int64_t>{8388352, -8388608}));
    EXPECT_EQ(Values(Convert(FromValues(24, {8388607, -8388608, 128, 384}), 16)),
              (std::vector<int64_t>{32767, -32768, 0, 2}));
    // 8-bit samples are unsigned with offset 128.
    Pcm eight = Convert(FromValues(16, {0, -32768, 32767, 128, -129}), 8);
    ASSERT_EQ(eight.bytes.size(), 5u);
    EXPECT_EQ(eight.bytes[0], 128);
    EXPECT_EQ(eight.bytes[1], 0);
    EXPECT_EQ(eight.bytes[2], 255);
    EXPECT_EQ(eight.bytes[3], 128); // 0.5 step rounds to even
    EXPECT_EQ(eight.bytes[4], 127);
    Pcm sixteen = Convert(FromValues(8, {-128, 0, 127}), 16);
    EXPECT_EQ(Values(sixteen), (std::vector<int64_t>{-32768, 0, 32512}));
}

TEST(PcmWordLength, RoundTripsAreExact) {
    std::vector<int64_t> all16;
    for (int v = -32768; v <= 32767; ++v)
        all16.push_back(v);
    for (int wide : {24, 32}) {
        Pcm back = Convert(Convert(FromValues(16, all16), wide), 16);
        EXPECT_EQ(Values(back), all16) << "16->" << wide << "->16";
    }
    std::vector<int64_t> all8;
    for (int v = -128; v <= 127; ++v)
        all8.push_back(v);
    for (int wide : {16, 24, 32})
        EXPECT_EQ(Values(Convert(Convert(FromValues(8, all8), wide), 8)), all8);
}

// Float input: 16-bit output by truncation of x * 32768 as the float stage does; wider outputs
// keep the float's resolution instead of passing through 16 bits.
TEST(PcmWordLength, FloatInput) {
    std::vector<float> f = {1.0f, -1.0f, 0.0f, 0.5f, -0.25f, 1.5f, -3.0f, 1e-6f, NAN, INFINITY};
    EXPECT_EQ(Values(Convert(FromFloats(f), 16)),
              (std::vector<int64_t>{32767, -32768, 0, 16384, -8192, 32767, -32768, 0, 0, 32767}));
    EXPECT_EQ(Values(Convert(FromFloats(f), 24)),
              (std::vector<int64_t>{8388607, -8388608, 0, 4194304, -2097152, 8388607, -8388608, 8,
                                    0, 8388607}));
    EXPECT_EQ(Values(Convert(FromFloats(f), 32)),
              (std::vector<int64_t>{2147483647, -2147483648LL, 0, 1073741824, -536870912,
                                    2147483647, -2147483648LL, 2147, 0, 2147483647}));
    Pcm eight = Convert(FromFloats({1.0f, -1.0f, 0.0f}), 8);
    EXPECT_EQ(Values(eight), (std::vector<int64_t>{127, -128, 0}));
}

TEST(PcmNoise, GeneratorsShareTheSeedAndStayInRange) {
    DITHERNG::TriangleRandom t1, t2;
    DITHERNG::UniformRandom u;
    EXPECT_EQ(t1.State(), 0xDEADBEEFu);
    t1.Next();
    // One value takes two draws.
    DWORD s = 0xDEADBEEFu * 140359821u + 1u;
    EXPECT_EQ(t1.State(), s * 140359821u + 1u);
    t2.Next();
    double sumT = 0, sumU = 0;
    const int n = 32768;
    for (int i = 0; i < n; ++i) {
        double a = t1.Next(), b = t2.Next(), c = u.Next();
        ASSERT_EQ(a, b);
        ASSERT_GT(a, -1.0);
        ASSERT_LT(a, 1.0);
        ASSERT_GT(c, -1.0);
        ASSERT_LT(c, 1.0);
        sumT += a * a;
        sumU += c * c;
    }
    // Both are triangular on -1..1: variance 1/6.
    EXPECT_NEAR(std::sqrt(sumT / n), 1 / std::sqrt(6.0), 0.01);
    EXPECT_NEAR(std::sqrt(sumU / n), 1 / std::sqrt(6.0), 0.01);
    DITHERNG::GaussRandom g;
    double m = 0, v = 0;
    for (int i = 0; i < n; ++i) {
        double x = g.Next();
        m += x, v += x * x;
    }
    EXPECT_NEAR(m / n, 0.0, 0.03);
    EXPECT_NEAR(std::sqrt(v / n), 1.0, 0.02);
}

TEST(PcmNoise, ColouredNoiseFollowsTheRateBracket) {
    auto seq = [](LONG rate) {
        DITHERNG::ColoredRandom c(rate);
        std::vector<double> v(64);
        for (double& x : v)
            x = c.Next();
        return v;
    };
    EXPECT_EQ(seq(44100), seq(64000));
    EXPECT_EQ(seq(8000), seq(48000));
    EXPECT_NE(seq(44100), seq(88200));
    EXPECT_EQ(seq(176400), seq(190000));
    EXPECT_EQ(seq(176399), seq(96000));
    EXPECT_NE(seq(176400), seq(176399));
    // The recursive filters are stable: long runs stay bounded.
    for (LONG rate : {44100, 88200, 96000, 176400, 192000, 352800, 384000}) {
        DITHERNG::ColoredRandom c(rate);
        double peak = 0;
        for (int i = 0; i < 100000; ++i)
            peak = std::max(peak, std::fabs(c.Next()));
        EXPECT_LT(peak, 100.0) << rate;
        EXPECT_GT(peak, 0.01) << rate;
    }
}

TEST(PcmDither, TypeSelectsTheNoiseTableAtPrepare) {
    CDither d;
    d.Property(CDither::kDitherType).Set(1);
    d.Prepare();
    DITHERNG::GaussRandom g;
    EXPECT_EQ(d.NoiseTable()[0], g.Next());
    d.Property(CDither::kDitherType).Set(7); // out of range: Gauss too
    d.Prepare();
    EXPECT_EQ(d.NoiseTable()[1], g.Next());
    // The chain's setter counts from 1: 4 is the coloured generator.
    CPcmConvert chain;
    chain.SetDitheringType(4);
    EXPECT_EQ(chain.Dither().Property(CDither::kDitherType).Get(), CDither::kColored);
    chain.SetInputFormat(48000, 2, 24, 0);
    chain.SetOutputFormat(48000, 2, 16, 0);
    ASSERT_TRUE(chain.Prepare());
    DITHERNG::ColoredRandom c(48000);
    EXPECT_EQ(chain.Dither().NoiseTable()[0], c.Next());
}

TEST(PcmDither, NoiseIndexWrapsAfterTheTable) {
    CDither d;
    d.Property(CDither::kChannels).Set(1);
    d.Property(CDither::kInputBits).Set(16);
    d.Property(CDither::kOutputBits).Set(8);
    d.Prepare();
    std::vector<BYTE> in(2 * 32768 + 2 * 5, 0);
    PcmBuffer buf;
    LONGLONG n = d.Convert(in.data(), &buf, static_cast<LONGLONG>(in.size()));
    EXPECT_EQ(n, 32768 + 5);
    EXPECT_EQ(d.NoiseIndex(), 5);
    HeapFree(GetProcessHeap(), 0, buf.output);
}

// TPDF dither of half a step keeps digital silence silent; Gauss dither does not.
TEST(PcmDither, SilenceAndStatistics) {
    Pcm silence = FromValues(24, std::vector<int64_t>(32768, 0), 48000);
    for (int64_t v : Values(Convert(silence, 16, true)))
        ASSERT_EQ(v, 0);

    CPcmConvert gauss;
    gauss.SetDitheringEnabled(true);
    gauss.SetDitheringType(2);
    Pcm fmt;
    fmt.rate = 48000;
    fmt.channels = 1;
    fmt.bits = 16;
    ASSERT_TRUE(pcmtest::PrepareChain(gauss, silence, fmt));
    size_t nonzero = 0;
    for (int64_t v : Values(pcmtest::RunChain(gauss, silence, fmt)))
        nonzero += v != 0;
    // |noise| / 2 rounds away from 0 when a standard normal exceeds 1: 31.7% of the time.
    EXPECT_NEAR(static_cast<double>(nonzero) / 32768, 0.3173, 0.015);

    // A constant a quarter step above 0: TPDF noise of half a step lifts it to 1 when the
    // triangular value exceeds 1/2, that is (1 - 1/2)^2 / 2 = 1/8 of the time.
    Pcm quarter = FromValues(24, std::vector<int64_t>(32768, 64), 48000);
    size_t ones = 0;
    for (int64_t v : Values(Convert(quarter, 16, true)))
        ones += v == 1;
    EXPECT_NEAR(static_cast<double>(ones) / 32768, 0.125, 0.01);

    // On a signal whose fractions are uniform, the error variance is the quantiser's 1/12
    // plus the noise's (1/2)^2 / 6.
    std::mt19937 gen(7);
    std::uniform_int_distribution<int64_t> dist(-2000000, 2000000);
    std::vector<int64_t> rnd(65536);
    for (auto& x : rnd)
        x = dist(gen);
    Pcm noisy = FromValues(24, rnd, 48000);
    for (bool dither : {false, true}) {
        auto out = Values(Convert(noisy, 16, dither));
        double e2 = 0;
        for (size_t i = 0; i < rnd.size(); ++i) {
            double e = out[i] - rnd[i] / 256.0;
            e2 += e * e;
        }
        double expected = std::sqrt(1.0 / 12 + (dither ? 1.0 / 24 : 0.0));
        EXPECT_NEAR(std::sqrt(e2 / rnd.size()), expected, expected * 0.03) << dither;
    }
}

// The shaping filter feeds back the error of the quantiser that writes the output, so the
// requantisation noise leaves the 2-4 kHz band for the top of the spectrum.
TEST(PcmDither, NoiseShapingMovesNoiseOutOfTheMidBand) {
    const size_t n = 16384;
    std::vector<int64_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<int64_t>(
            std::lround(700000.0 * std::sin(2 * M_PI * 441.0 * i / 44100) + (i * 7919 % 256)));
    Pcm in = FromValues(24, v, 44100);
    auto errorOf = [&](bool shaping, int type) {
        CPcmConvert chain;
        chain.SetDitheringEnabled(true);
        chain.SetDitheringNoiseShapingEnabled(shaping);
        chain.SetDitheringNoiseShapingType(type);
        Pcm fmt;
        fmt.rate = 44100;
        fmt.channels = 1;
        fmt.bits = 16;
        EXPECT_TRUE(pcmtest::PrepareChain(chain, in, fmt));
        auto out = Values(pcmtest::RunChain(chain, in, fmt));
        std::vector<double> e(n);
        for (size_t i = 0; i < n; ++i)
            e[i] = out[i] - v[i] / 256.0;
        return e;
    };
    auto flat = errorOf(false, 1);
    auto shaped = errorOf(true, 1);
    double flatMid = pcmtest::BandPower(flat, 2000, 4000, 44100);
    double shapedMid = pcmtest::BandPower(shaped, 2000, 4000, 44100);
    EXPECT_LT(10 * std::log10(shapedMid / flatMid), -15.0);
    // The noise went up, not away: above 15 kHz the shaped noise is louder.
    EXPECT_GT(pcmtest::BandPower(shaped, 15000, 21000, 44100),
              pcmtest::BandPower(flat, 15000, 21000, 44100));
    // The shaped error stays small: the loop is stable.
    double peak = 0;
    for (double x : shaped)
        peak = std::max(peak, std::fabs(x));
    EXPECT_LT(peak, 40.0);
}

TEST(PcmDither, ShapingStaysStableAtFullScale) {
    // A full-scale square wave clips at the 16-bit limits; the fed-back error is bounded, so
    // the output stays at the rails instead of ringing away.
    std::vector<int64_t> v(8192);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = (i / 50) % 2 ? 8388607 : -8388608;
    auto out = Values(Convert(FromValues(24, v), 16, true, true));
    for (size_t i = 0; i < v.size(); ++i)
        ASSERT_NEAR(out[i], v[i] / 256.0, 64.0) << i;
}

TEST(PcmDither, NoShapingWhenWidening) {
    std::vector<int64_t> v = {1, 2, 3, -5, 1000, -32768};
    EXPECT_EQ(Values(Convert(FromValues(16, v), 24, false, true)),
              (std::vector<int64_t>{256, 512, 768, -1280, 256000, -8388608}));
}

TEST(PcmDither, PartialFramesAreNotConverted) {
    CDither d;
    d.Property(CDither::kChannels).Set(2);
    d.Property(CDither::kInputBits).Set(16);
    d.Property(CDither::kOutputBits).Set(24);
    d.Property(CDither::kDitherEnabled).Set(false);
    d.Prepare();
    BYTE in[7] = {1, 0, 2, 0, 3, 0, 4};
    PcmBuffer buf;
    EXPECT_EQ(d.Convert(in, &buf, 4), 6);
    HeapFree(GetProcessHeap(), 0, buf.output);
    buf.output = nullptr;
    EXPECT_EQ(d.Convert(in, &buf, 7), 6);
    HeapFree(GetProcessHeap(), 0, buf.output);
}
