// The shared transforms and windows against their direct O(n^2) definitions, and the lapped
// transform's perfect reconstruction.
#include <windows.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/heap_array.h"
#include "dsp/mdct.h"
#include "dsp/window.h"

namespace {

using DSP::CMdct;
constexpr double kPi = std::numbers::pi;

// The seed fixes the sequence, so a failing comparison can be repeated with the same input.
std::vector<double> Noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1, 1);
    std::vector<double> x(n);
    for (double& v : x)
        v = dist(rng);
    return x;
}

// Neither direction is scaled, so the inverse of the forward result is n times the input, and
// TransformAny is held to that. Taking j * k modulo n leaves the angle the same but small, which
// keeps rounding in the reference low.
std::vector<std::complex<double>> Dft(const std::vector<double>& re, const std::vector<double>& im,
                                      bool inverse) {
    const size_t n = re.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < n; ++j)
            out[k] += std::complex<double>(re[j], im[j]) *
                      std::polar(1.0, (inverse ? 2 : -2) * kPi * double(j * k % n) / double(n));
    return out;
}

// X(k) = sum x(j) cos(2 pi/n (j + 1/2 + n/4)(k + 1/2))
std::vector<double> DirectMdct(const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<double> out(n / 2);
    for (size_t k = 0; k < n / 2; ++k)
        for (size_t j = 0; j < n; ++j)
            out[k] += x[j] * std::cos(2 * kPi / double(n) * (j + 0.5 + n / 4.0) * (k + 0.5));
    return out;
}

// y(j) = 4/n sum X(k) cos(2 pi/n (j + 1/2 + n/4)(k + 1/2))
std::vector<double> DirectImdct(const std::vector<double>& c) {
    const size_t n = 2 * c.size();
    std::vector<double> out(n);
    for (size_t j = 0; j < n; ++j) {
        for (size_t k = 0; k < n / 2; ++k)
            out[j] += c[k] * std::cos(2 * kPi / double(n) * (j + 0.5 + n / 4.0) * (k + 0.5));
        out[j] *= 4.0 / double(n);
    }
    return out;
}

} // namespace

TEST(DspFft, AnyLengthMatchesTheDefinitionBothWays) {
    // Powers of two, small primes, composites and the larger prime 257 are mixed, since the
    // transform has to accept them all.
    for (LONG n : {2, 3, 5, 7, 12, 64, 96, 100, 257, 1000}) {
        SCOPED_TRACE(n);
        const std::vector<double> re = Noise(size_t(n), 1), im = Noise(size_t(n), 2);
        CFFT<double> fft;
        for (bool inverse : {false, true}) {
            // TransformAny works in place, so each direction starts from new copies and the
            // originals remain for the reference.
            std::vector<double> r = re, i = im;
            fft.TransformAny(r.data(), i.data(), n, inverse);
            const auto want = Dft(re, im, inverse);
            double worst = 0;
            for (LONG k = 0; k < n; ++k)
                worst = std::max(worst, std::abs(std::complex<double>(r[k], i[k]) - want[k]));
            // The allowance grows with the length because rounding adds up: 2e-9 for n = 2 and
            // 1e-6 for n = 1000.
            EXPECT_LT(worst, 1e-9 * n) << "inverse " << inverse;
        }
    }
}

TEST(DspFft, AnyLengthInFloatStaysClose) {
    const LONG n = 120;
    const std::vector<double> re = Noise(n, 3), im = Noise(n, 4);
    std::vector<float> r(re.begin(), re.end()), i(im.begin(), im.end());
    CFFT<float> fft;
    fft.TransformAny(r.data(), i.data(), n, false);
    const auto want = Dft(re, im, false);
    for (LONG k = 0; k < n; ++k)
        EXPECT_LT(std::abs(std::complex<double>(r[k], i[k]) - want[k]), 1e-4) << k;
}

TEST(DspMdct, ForwardAndInverseMatchTheDefinition) {
    // Quarter lengths that are powers of two (the direct transform) and others (the chirp).
    for (LONG n : {4, 8, 12, 24, 36, 64, 120, 256, 512}) {
        SCOPED_TRACE(n);
        CMdct<double> mdct;
        ASSERT_TRUE(mdct.Init(n));
        const std::vector<double> x = Noise(size_t(n), 5);
        std::vector<double> c(size_t(n / 2)), y(static_cast<size_t>(n));
        mdct.Forward(x.data(), c.data());
        const std::vector<double> wantC = DirectMdct(x);
        for (LONG k = 0; k < n / 2; ++k)
            EXPECT_NEAR(c[k], wantC[k], 1e-9 * n) << k;
        mdct.Inverse(c.data(), y.data());
        // The reference starts from the coefficients Forward produced, so the inverse is judged by
        // itself. It reads them after Inverse has run, which also requires Inverse to leave its
        // input unchanged.
        const std::vector<double> wantY = DirectImdct(c);
        for (LONG j = 0; j < n; ++j)
            EXPECT_NEAR(y[j], wantY[j], 1e-9 * n) << j;
    }
}

TEST(DspMdct, RefusesLengthsThatAreNotMultiplesOfFour) {
    CMdct<double> mdct;
    // Zero and -4 divide by four without remainder but are refused too, so a length also has to be
    // positive.
    for (LONG n : {0, 2, 6, 10, -4})
        EXPECT_FALSE(mdct.Init(n)) << n;
    EXPECT_EQ(mdct.Length(), 0);
    ASSERT_TRUE(mdct.Init(16));
    EXPECT_FALSE(mdct.Init(18));
    EXPECT_EQ(mdct.Length(), 16); // a refused length leaves the prepared one
}

TEST(DspMdct, WindowedOverlapAddRestoresTheInput) {
    struct Case {
        const char* name;
        LONG n;
        bool kbd;
    };
    for (const Case& t : {Case{"sine 512", 512, false}, Case{"KBD 512", 512, true},
                          Case{"sine 36", 36, false}, Case{"KBD 240", 240, true}}) {
        SCOPED_TRACE(t.name);
        // Twelve blocks that advance by half a length cover 13 hops, for n = 512 that is 3328
        // samples. The first and last 256 lie in one block only, keep their aliasing, and are left
        // out of the comparison.
        const LONG n = t.n, hop = n / 2, blocks = 12;
        std::vector<double> w(static_cast<size_t>(n));
        ASSERT_TRUE(t.kbd ? DSP::KbdWindow(w.data(), n, 4.0) : DSP::SineWindow(w.data(), n));
        const std::vector<double> x = Noise(size_t(hop * (blocks + 1)), 6);
        std::vector<double> sum(x.size()), block(static_cast<size_t>(n)),
            c(static_cast<size_t>(hop));
        CMdct<double> mdct;
        ASSERT_TRUE(mdct.Init(n));
        for (LONG b = 0; b < blocks; ++b) {
            for (LONG j = 0; j < n; ++j)
                block[j] = x[size_t(b * hop + j)] * w[j];
            mdct.Forward(block.data(), c.data());
            mdct.Inverse(c.data(), block.data());
            // The window is applied a second time here. Its squares half a block apart add up to
            // 1, which restores the level while the aliasing of neighbouring blocks cancels.
            for (LONG j = 0; j < n; ++j)
                sum[size_t(b * hop + j)] += block[j] * w[j];
        }
        // Every sample covered by two blocks comes back.
        for (size_t i = size_t(hop); i < size_t(hop * blocks); ++i)
            EXPECT_NEAR(sum[i], x[i], 1e-10) << i;
    }
}

TEST(DspMdct, FloatTransformStaysClose) {
    const LONG n = 512;
    const std::vector<double> x = Noise(n, 8);
    std::vector<float> xf(x.begin(), x.end()), c(n / 2);
    CMdct<float> mdct;
    ASSERT_TRUE(mdct.Init(n));
    mdct.Forward(xf.data(), c.data());
    const std::vector<double> want = DirectMdct(x);
    for (LONG k = 0; k < n / 2; ++k)
        EXPECT_NEAR(c[k], want[k], 1e-3) << k;
}

// The KBD reference adds up half + 1 Bessel values and takes the square root of partial sum over
// total. For n = 2 both values are 1, so the total is 2 and each window sample is the square root
// of 1/2.
TEST(DspWindow, SineAndKbdMatchTheirDefinitions) {
    for (LONG n : {2, 16, 256, 512}) {
        SCOPED_TRACE(n);
        std::vector<double> sine(static_cast<size_t>(n)), kbd(static_cast<size_t>(n));
        ASSERT_TRUE(DSP::SineWindow(sine.data(), n));
        ASSERT_TRUE(DSP::KbdWindow(kbd.data(), n, 5.0));
        const LONG half = n / 2;
        auto v = [&](LONG i) {
            const double r = 2.0 * i / half - 1;
            // The clamp to zero keeps rounding at the ends, where r is -1 or 1, from putting a
            // negative number under the root.
            return std::cyl_bessel_i(0.0, kPi * 5.0 * std::sqrt(std::max(0.0, 1 - r * r)));
        };
        double total = 0;
        for (LONG i = 0; i <= half; ++i)
            total += v(i);
        for (LONG j = 0; j < n; ++j) {
            EXPECT_NEAR(sine[j], std::sin(kPi * (j + 0.5) / n), 1e-15);
            // The second half mirrors the first: for n = 16, j = 8 uses the same partial sum as j
            // = 7.
            const LONG m = j < half ? j : n - 1 - j;
            double partial = 0;
            for (LONG i = 0; i <= m; ++i)
                partial += v(i);
            EXPECT_NEAR(kbd[j], std::sqrt(partial / total), 1e-13) << j;
        }
        for (LONG j = 0; j < half; ++j) {
            // This is the condition that overlap-add depends on. It holds for KBD because the
            // Bessel values are symmetric, so the partial sums of j and j + half together make the
            // total.
            EXPECT_NEAR(sine[j] * sine[j] + sine[j + half] * sine[j + half], 1, 1e-14);
            EXPECT_NEAR(kbd[j] * kbd[j] + kbd[j + half] * kbd[j + half], 1, 1e-14);
        }
    }
}

TEST(DspWindow, KbdAlphaFiveGivesTheAc3WindowEnds) {
    // The A/52 table is this window times 32768, truncated: it starts at 4 and ends at 32767.
    std::vector<double> w(512);
    ASSERT_TRUE(DSP::KbdWindow(w.data(), 512, 5.0));
    EXPECT_EQ(static_cast<int>(w[0] * 32768), 4);
    // Index 255 is the last sample of the rising half and the window's largest value. It is just
    // below 1, so truncation gives 32767 and not 32768.
    EXPECT_EQ(static_cast<int>(w[255] * 32768), 32767);
}

TEST(DspWindow, RefusesOddOrTooShortLengths) {
    // The buffer is filled with 7.0 to show that a refused call writes nothing. The last call has
    // a good length and is refused for its negative alpha.
    std::vector<double> w(8, 7.0);
    EXPECT_FALSE(DSP::SineWindow(w.data(), 7));
    EXPECT_FALSE(DSP::SineWindow(w.data(), 0));
    EXPECT_FALSE(DSP::KbdWindow(w.data(), 5, 4.0));
    EXPECT_FALSE(DSP::KbdWindow(w.data(), 8, -1.0));
    EXPECT_EQ(w, std::vector<double>(8, 7.0));
}

TEST(DspHeapArray, GrowKeepsTheContentsAndZeroesTheRest) {
    DSP::CHeapArray<int> a;
    int* p = a.Allocate(3);
    p[0] = 1, p[1] = 2, p[2] = 3;
    // Growing may move the block, so the pointer from Allocate must be replaced by the one
    // returned. The capacity can exceed the request, and the zeroing reaches to its end.
    p = a.Grow(100);
    ASSERT_GE(a.Capacity(), 100u);
    EXPECT_EQ(p[0] + p[1] + p[2], 6);
    for (size_t i = 3; i < a.Capacity(); ++i)
        ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(a.Reserve(50), p); // large enough already: same block, contents kept
    EXPECT_EQ(p[2], 3);
    a.Free();
    EXPECT_TRUE(a.Empty());
}
