// Designs the 50-tap linear-phase low-pass of the chain's anti-imaging filter as a weighted
// equiripple (Parks-McClellan) approximation: the band specification is sampled onto a dense
// grid, the Remez exchange finds the best cosine polynomial on it, and the polynomial becomes
// the taps.
#pragma once

#include <windows.h>

#include <vector>

namespace PCM_CODEC {

class CFirDesigner {
public:
    static constexpr int kTaps = 50;

    // `taps` is even: the designs are linear-phase filters of even length.
    explicit CFirDesigner(int taps = kTaps);
    ~CFirDesigner();
    CFirDesigner(const CFirDesigner&) = delete;
    CFirDesigner& operator=(const CFirDesigner&) = delete;

    // A pass band 0..cutoff with gain 1 and weight 1, and a stop band from a little above the
    // cutoff to just below half the rate with gain 0 and the given weight (all in Hz).
    void DesignLowPass(double cutoff, double sampleRate, double stopWeight);
    // Bands of (frequency in Hz, desired, weight) points; a negative frequency separates bands.
    void Design(const float* frequency, const float* desired, const float* weight, int points,
                double sampleRate);

    const double* Taps() const { return m_taps; }
    int TapCount() const { return m_n; }

    struct BandPoint {
        double f; // normalised: Hz / sample rate
        double desired;
        double weight;
    };
    using Band = std::vector<BandPoint>;

    // The grid of the last design (before the type factor), for inspection.
    struct Grid {
        std::vector<double> f, D, W;
    };
    static Grid BuildGrid(const std::vector<Band>& bands, int coefficients);

private:
    void Optimize(const std::vector<Band>& bands);

    int m_n;
    double* m_taps;
};

// Amplitude response of a linear-phase FIR at frequency f (normalised), as |H|.
double FirMagnitude(const double* taps, int count, double f);
// The same for a symmetric filter of even length (taps[k] == taps[count - 1 - k]), at a small
// part of the cost: two cosines a point instead of count sines and cosines.
double SymmetricFirMagnitude(const double* taps, int count, double f);

// The outcome of designing the chain's anti-imaging low-pass for a rising rate.
struct AntiImagingDesign {
    bool usable = false; // false: no sound design exists, the filter stays off
    double cutoff = 0;   // min(rates) / 2, Hz
    double passEdge = 0; // where the pass band of the chosen design ends, Hz
    double stopEdge = 0; // where its stop band starts, Hz
    double rippleDb = 0; // largest deviation from 0 dB in the pass band
    double stopDb = 0;   // largest gain in the stop band
};

// Designs the anti-imaging low-pass for inRate < outRate into `designer`. The plain design
// (pass band up to the cutoff, stop band from just above it) deviates by several dB in its
// pass band at many rate pairs, because 50 taps cannot make so narrow a transition; the pass
// band edge is then moved down, as little as needed, until the pass band stays within 0.1 dB
// (moving it by at most 15%) or else within 1 dB (by at most half). A design that still fails,
// has no stop band left or a tap that is not finite is not used.
AntiImagingDesign DesignAntiImaging(CFirDesigner& designer, DWORD inRate, DWORD outRate);

// Longest anti-aliasing filter: a lower rate that would need more taps gets a narrower pass band.
constexpr int kMaxAntiAliasingTaps = 512;

// Coherent gain of linear interpolation at f (normalised to the input rate), the mean of the
// interpolator's response over the fractional positions its outputs take. The output steps by
// in / out input samples and starts half a sample off the input grid (the delay of an even-length
// filter), so with `phases` = out / gcd(in, out) the positions are (k + phases / 2) / phases
// modulo 1, k = 0..phases-1.
double LinearInterpolationGain(double f, LONGLONG phases);

// The anti-aliasing low-pass for a falling rate, at the input rate, in front of linear
// interpolation: its pass band reaches 0.8 of the output's half rate and makes up for the
// interpolator's droop there (the response of both together stays within 0.5 dB), and its stop
// band starts at the output's half rate, at least 56 dB down. The tap count is the smallest
// (of a few candidates up to kMaxAntiAliasingTaps) that meets both; a ratio too large for the
// longest filter moves its pass band edge down instead.
struct AntiAliasingDesign {
    bool usable = false;
    std::vector<double> taps;
    double passEdge = 0; // Hz
    double stopEdge = 0; // Hz
    double rippleDb = 0; // of filter and interpolator together, over the pass band
    double stopDb = 0;   // largest gain of the filter in its stop band
};
AntiAliasingDesign DesignAntiAliasing(DWORD inRate, DWORD outRate);

} // namespace PCM_CODEC
