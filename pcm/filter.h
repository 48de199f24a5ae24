// One filter of the chain: a 50-tap FIR (type 9, the default) or one biquad section of eight
// kinds (types 1 to 8: low-pass, high-pass, two band-passes, notch, peaking, low and high
// shelf). Its state carries from block to block, so consecutive blocks filter as one stream.
#pragma once

#include <windows.h>

#include <memory>

#include "dsp/heap_array.h"

namespace PCM_CODEC {

class CFilter {
public:
    static constexpr int kTaps = 50;
    static constexpr int kFir = 9;
    enum Type {
        kLowPass = 1,
        kHighPass,
        kBandPassSkirt,
        kBandPass,
        kNotch,
        kPeaking,
        kLowShelf,
        kHighShelf
    };

    CFilter();
    virtual ~CFilter();
    CFilter(const CFilter&) = delete;
    CFilter& operator=(const CFilter&) = delete;

    // Stores the type; types 1 to 8 compute the biquad coefficients (the biquad state stays).
    void Design(double type, double gainDb, double frequency, double sampleRate, double q100);
    // Filters n samples; in and out must not overlap.
    void Process(const double* in, double* out, LONG n);

    // The FIR taps h0..h49; the chain copies designed taps here.
    double* Coefficients() { return m_h; }
    const double* Coefficients() const { return m_h; }
    // Loads a FIR of `count` taps (the chain's anti-aliasing filters are longer than 50); the
    // delay line is cleared when the length changes.
    void SetTaps(const double* taps, int count);
    int TapCount() const { return m_tapCount; }
    // Clears the FIR delay line and the biquad history.
    void ClearState();

    int Type() const { return m_type; }
    double A0() const { return m_a0; }
    double A1() const { return m_a1; }
    double A2() const { return m_a2; }
    double B0() const { return m_b0; }
    double B1() const { return m_b1; }
    double B2() const { return m_b2; }
    double X1() const { return m_x1; }
    double X2() const { return m_x2; }
    double Y1() const { return m_y1; }
    double Y2() const { return m_y2; }

private:
    void ProcessFir(const double* in, double* out, LONG n);
    void ProcessBiquad(const double* in, double* out, LONG n);

    // Taps and delay line live in the object up to this length (every chain has 18 filters,
    // most never used) and on the heap beyond it.
    static constexpr int kInlineStore = 60;
    int m_tapCount = kTaps;
    double m_hInline[kInlineStore] = {};
    double m_delayInline[kInlineStore] = {};
    std::unique_ptr<double[]> m_hHeap;
    std::unique_ptr<double[]> m_delayHeap;
    double* m_h = m_hInline;
    double m_a0 = 0, m_a1 = 0, m_a2 = 0;
    double m_b0 = 0, m_b1 = 0, m_b2 = 0;
    double* m_delay = m_delayInline; // the last inputs, most recent last
    double m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;
    int m_type = kFir;
    DSP::CHeapArray<double> m_work; // delay line followed by the block
};

} // namespace PCM_CODEC
