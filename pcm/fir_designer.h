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

    CFirDesigner();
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

} // namespace PCM_CODEC
