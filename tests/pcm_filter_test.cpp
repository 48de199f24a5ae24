// The filter unit, the FIR low-pass designer and its Remez exchange.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numeric>
#include <random>

#include "pcm/filter.h"
#include "pcm/fir_designer.h"
#include "pcm/remez.h"

using namespace PCM_CODEC;

namespace {

double Db(double x) {
    return 20 * std::log10(x);
}

struct Response {
    double rippleDb = 0; // largest |deviation| from 0 dB over the pass band
    double stopDb = -1e9;
};

Response Measure(const double* h, double passEdge, double stopEdge) {
    Response r;
    for (int i = 0; i <= 1000; ++i)
        r.rippleDb = std::max(r.rippleDb, std::fabs(Db(FirMagnitude(h, 50, passEdge * i / 1000))));
    for (int i = 0; i <= 1000; ++i)
        r.stopDb =
            std::max(r.stopDb, Db(FirMagnitude(h, 50, stopEdge + (0.5 - stopEdge) * i / 1000)));
    return r;
}

} // namespace

TEST(PcmFilter, FirStartsSilentAndKeepsItsDelayLineAcrossBlocks) {
    CFilter f;
    std::vector<double> x = {1, 2, 3, 4, 5}, y(5, -1);
    f.Process(x.data(), y.data(), 5);
    for (double v : y)
        EXPECT_EQ(v, 0.0);
    f.Coefficients()[1] = 1.0; // one sample of delay
    std::vector<double> x2 = {6, 7}, y2(2);
    f.Process(x2.data(), y2.data(), 2);
    EXPECT_EQ(y2[0], 5.0); // the previous block's last input
    EXPECT_EQ(y2[1], 6.0);
}

TEST(PcmFilter, FirOverAnySplitEqualsOneBlock) {
    std::mt19937 gen(3);
    std::normal_distribution<double> nd;
    std::vector<double> x(3000), whole(3000), split(3000);
    for (double& v : x)
        v = nd(gen);
    CFilter a, b;
    for (int k = 0; k < CFilter::kTaps; ++k)
        a.Coefficients()[k] = b.Coefficients()[k] = nd(gen);
    a.Process(x.data(), whole.data(), 3000);
    std::uniform_int_distribution<int> len(1, 130);
    for (int pos = 0; pos < 3000;) {
        int n = std::min(len(gen), 3000 - pos);
        b.Process(x.data() + pos, split.data() + pos, n);
        pos += n;
    }
    for (int i = 0; i < 3000; ++i)
        ASSERT_NEAR(split[i], whole[i], 1e-12) << i;
}

TEST(PcmFilter, BiquadDesigns) {
    CFilter lp;
    lp.Design(1, -20, 1000, 44100, 50); // Q 0.5; the gain does not matter for a low-pass
    double w0 = 2 * M_PI * 1000 / 44100, alpha = std::sin(w0) / (2 * 0.5);
    EXPECT_NEAR(lp.A0(), 1 + alpha, 1e-12);
    EXPECT_NEAR(lp.B0(), (1 - std::cos(w0)) / 2 / (1 + alpha), 1e-12);
    EXPECT_NEAR(lp.A1(), -2 * std::cos(w0) / (1 + alpha), 1e-12);
    // Gain 1 at 0 Hz, 0 at half the rate.
    EXPECT_NEAR((lp.B0() + lp.B1() + lp.B2()) / (1 + lp.A1() + lp.A2()), 1.0, 1e-12);
    EXPECT_NEAR(lp.B0() - lp.B1() + lp.B2(), 0.0, 1e-12);
    CFilter zeroQ;
    zeroQ.Design(4, 0, 1000, 44100, 0); // Q 0.01
    EXPECT_NEAR(zeroQ.A0(), 1 + std::sin(w0) / 0.02, 1e-9);
    // Switching to FIR keeps the biquad coefficients.
    double b0 = lp.B0();
    lp.Design(9, 0, 0, 0, 0);
    EXPECT_EQ(lp.Type(), 9);
    EXPECT_EQ(lp.B0(), b0);
    // A peaking filter of +6 dB has that gain at its centre frequency.
    CFilter peak;
    peak.Design(6, 6, 3000, 48000, 100);
    double w = 2 * M_PI * 3000 / 48000;
    std::complex<double> z = std::polar(1.0, -w);
    std::complex<double> h =
        (peak.B0() + peak.B1() * z + peak.B2() * z * z) / (1.0 + peak.A1() * z + peak.A2() * z * z);
    EXPECT_NEAR(Db(std::abs(h)), 6.0, 1e-9);
}

TEST(PcmFilter, BiquadStateShiftsWithOneSample) {
    CFilter f;
    f.Design(1, 0, 1000, 44100, 70);
    double x[1] = {0.5}, y[1];
    f.Process(x, y, 1);
    double y1 = y[0];
    x[0] = -0.25;
    f.Process(x, y, 1);
    EXPECT_EQ(f.X1(), -0.25);
    EXPECT_EQ(f.X2(), 0.5);
    EXPECT_EQ(f.Y1(), y[0]);
    EXPECT_EQ(f.Y2(), y1);
}

// The best approximation of x^(n-1) by polynomials of degree n-2 on [-1, 1] is known:
// x^(n-1) - 2^(2-n) T_(n-1)(x), with error 2^(2-n) alternating at cos(k pi / (n-1)).
TEST(PcmRemez, FindsTheKnownChebyshevSolution) {
    for (int n : {4, 8, 12}) {
        const int G = 2001;
        std::vector<double> x(G), D(G), W(G, 1.0);
        for (int i = 0; i < G; ++i) {
            x[i] = std::cos(M_PI * i / (G - 1)); // 1 down to -1, denser at the ends
            D[i] = std::pow(x[i], n - 1);
        }
        RemezSet s = RemezExchange(x.data(), D.data(), W.data(), G, n);
        const double delta = std::ldexp(1.0, 2 - n);
        // On a grid the exchange settles within a grid step of the true extremals, where the
        // error is flat, so delta and P agree to a small fraction of delta.
        EXPECT_NEAR(s.delta, delta, delta * 1e-4) << n;
        // Extremals where T_(n-1) peaks.
        std::vector<double> want(n);
        for (int k = 0; k < n; ++k)
            want[k] = std::cos(M_PI * k / (n - 1));
        for (int k = 0; k < n; ++k)
            EXPECT_NEAR(s.x[k], want[k], 3e-3) << n << " " << k;
        // And P is that polynomial everywhere.
        double worst = 0;
        for (int i = 0; i < G; ++i) {
            double t = std::cos((n - 1) * std::acos(x[i]));
            worst = std::max(worst, std::fabs(s.Evaluate(x[i]) - (D[i] - delta * t)));
        }
        EXPECT_LT(worst, delta * 1e-4) << n;
    }
}

// Two abscissas evaluated together give exactly what each gives alone, on an extremal (where
// P is its stored value) as well as between them.
TEST(PcmRemez, PairEvaluationIsBitForBitThatOfSingle) {
    const int G = 1001, n = 12;
    std::vector<double> x(G), D(G), W(G, 1.0);
    for (int i = 0; i < G; ++i) {
        x[i] = std::cos(M_PI * i / (G - 1));
        D[i] = std::pow(x[i], n - 1);
    }
    RemezSet s = RemezExchange(x.data(), D.data(), W.data(), G, n);
    std::vector<double> at = {s.x[0], s.x[3], 0.123, -0.5, s.x[n - 1]};
    for (int i = 0; i < G; i += 37)
        at.push_back(x[i]);
    for (double a : at)
        for (double b : at) {
            double pa = 0, pb = 0;
            s.EvaluatePair(a, b, pa, pb);
            EXPECT_EQ(pa, s.Evaluate(a)) << a << " " << b;
            EXPECT_EQ(pb, s.Evaluate(b)) << a << " " << b;
        }
}

TEST(PcmRemez, StartsEvenlySpreadWithAlternatingPolarity) {
    const int G = 1001, n = 26;
    std::vector<double> x(G), D(G, 0.0), W(G, 1.0);
    for (int i = 0; i < G; ++i)
        x[i] = std::cos(M_PI * i / (G - 1));
    // A constant target is met exactly: delta 0, no exchange moves anything.
    RemezSet s = RemezExchange(x.data(), D.data(), W.data(), G, n);
    EXPECT_EQ(s.extremals[0], 0);
    EXPECT_EQ(s.extremals[1], 40);
    EXPECT_EQ(s.extremals[n - 1], G - 1);
    EXPECT_EQ(s.polarity[0] * s.polarity[1], -1);
    EXPECT_NEAR(s.delta, 0.0, 1e-12);
}

TEST(PcmFirDesigner, LowPassAtAQuarterOfTheRate) {
    CFirDesigner d;
    d.DesignLowPass(11025, 44100, 5.0);
    const double* h = d.Taps();
    for (int j = 0; j < 25; ++j)
        EXPECT_EQ(h[j], h[49 - j]);
    EXPECT_NEAR(std::accumulate(h, h + 50, 0.0), 1.0, 0.1);
    const double fp = 0.25, fs = static_cast<double>(12127.5f) / 44100;
    Response r = Measure(h, fp, fs);
    EXPECT_LT(r.rippleDb, 0.8);
    EXPECT_LT(r.stopDb, -35.0);
    // Equiripple with weight 5: the stop band ripple is a fifth of the pass band's.
    double pass = 0, stop = 0;
    for (int i = 0; i <= 2000; ++i) {
        pass = std::max(pass, std::fabs(FirMagnitude(h, 50, fp * i / 2000) - 1));
        stop = std::max(stop, FirMagnitude(h, 50, fs + (0.5 - fs) * i / 2000));
    }
    EXPECT_NEAR(pass / stop, 5.0, 0.25);
}

TEST(PcmFirDesigner, StopBandWeightDeepensTheStopBand) {
    CFirDesigner a, b;
    a.DesignLowPass(8000, 44100, 1.0);
    b.DesignLowPass(8000, 44100, 20.0);
    const double fs = 8800.0 / 44100;
    EXPECT_LT(Measure(b.Taps(), 8000.0 / 44100, fs).stopDb,
              Measure(a.Taps(), 8000.0 / 44100, fs).stopDb - 10);
}

// The plain design deviates by several dB in its pass band where 50 taps cannot make the
// transition it asks for; the chain's design lowers the pass band edge until the pass band
// holds, or leaves the filter off.
TEST(PcmFirDesigner, AntiImagingDesignsKeepTheirPassBand) {
    CFirDesigner plain;
    plain.DesignLowPass(4000, 44100, 15.0);
    EXPECT_GT(Measure(plain.Taps(), 4000.0 / 44100, 4400.0 / 44100).rippleDb, 3.0);
    plain.DesignLowPass(22050, 48000, 5.0);
    EXPECT_GT(Measure(plain.Taps(), 22050.0 / 48000, 22635.0 / 48000).rippleDb, 1.5);

    struct Case {
        DWORD in, out;
        bool usable;
        double maxRipple;
    } cases[] = {
        {44100, 48000, true, 0.1},  {22050, 44100, true, 0.1}, {32000, 48000, true, 0.1},
        {44100, 96000, true, 0.1},  {22050, 48000, true, 0.1}, {8000, 44100, true, 1.0},
        {11025, 44100, true, 1.0},  {8000, 48000, true, 1.0},  {16000, 44100, true, 1.0},
        {44100, 192000, true, 1.0}, {47999, 48000, false, 0},  {8000, 8001, false, 0},
        {1000, 44100, false, 0},
    };
    for (const Case& c : cases) {
        CFirDesigner d;
        AntiImagingDesign a = DesignAntiImaging(d, c.in, c.out);
        EXPECT_EQ(a.usable, c.usable) << c.in << "->" << c.out;
        if (!a.usable) continue;
        EXPECT_DOUBLE_EQ(a.cutoff, c.in / 2.0);
        EXPECT_GE(a.passEdge, a.cutoff * 0.5);
        Response r = Measure(d.Taps(), a.passEdge / c.out, a.stopEdge / c.out);
        EXPECT_LE(r.rippleDb, c.maxRipple + 0.01) << c.in << "->" << c.out;
        EXPECT_LT(r.stopDb, -30.0) << c.in << "->" << c.out;
        for (int k = 0; k < 50; ++k)
            ASSERT_TRUE(std::isfinite(d.Taps()[k]));
    }
    // 22050 to 48000: 1.1 x 22050 is above 23999, so the stop band starts 30% of the way from
    // the cutoff to half the rate.
    CFirDesigner d;
    EXPECT_NEAR(DesignAntiImaging(d, 22050 * 2, 48000).stopEdge, 22635.0, 0.01);
}

// The fast responses the designer measures with agree with the plain sums: the symmetric
// filter's magnitude on designs short and long, and the interpolator's mean gain over its phases
// (even and odd counts, and a count large enough for the rotation to drift if it could).
TEST(PcmFirDesigner, FastResponsesAgreeWithThePlainSums) {
    CFirDesigner shortDesign;
    ASSERT_TRUE(DesignAntiImaging(shortDesign, 8000, 44100).usable);
    const AntiAliasingDesign longDesign = DesignAntiAliasing(96000, 8000);
    ASSERT_TRUE(longDesign.usable);
    const std::vector<std::vector<double>> filters = {
        {shortDesign.Taps(), shortDesign.Taps() + shortDesign.TapCount()}, longDesign.taps};
    for (const auto& h : filters)
        for (int i = 0; i <= 1000; ++i) {
            const double f = 0.5 * i / 1000;
            const double plain = FirMagnitude(h.data(), static_cast<int>(h.size()), f);
            EXPECT_NEAR(SymmetricFirMagnitude(h.data(), static_cast<int>(h.size()), f), plain,
                        1e-12 + 1e-10 * plain)
                << h.size() << " taps at " << f;
        }
    for (LONGLONG phases : {1LL, 2LL, 80LL, 147LL, 441LL, 4096LL})
        for (double f : {0.0, 0.01, 0.1, 0.25, 0.4, 0.5}) {
            const double w = 2.0 * M_PI * f;
            double sum = 0.0;
            for (LONGLONG k = 0; k < phases; ++k) {
                const double mu = std::fmod((2.0 * k + phases) / (2.0 * phases), 1.0);
                sum += (1.0 - mu) * std::cos(w * mu) + mu * std::cos(w * (1.0 - mu));
            }
            EXPECT_NEAR(LinearInterpolationGain(f, phases), sum / phases, 1e-12)
                << phases << " phases at " << f;
        }
}
