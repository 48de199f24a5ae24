// Reverberation for one channel of doubles: a feedback comb line whose output passes a
// low-pass biquad and two allpass stages, mixed with the dry signal. Four presets.
#pragma once

#include <windows.h>

#include "pcm/filter.h"
#include "dsp/heap_array.h"

namespace PCM_CODEC {

class CReverb {
public:
    static constexpr LONG kFirstPreset = 1;
    static constexpr LONG kLastPreset = 4;

    explicit CReverb(LONG preset);
    ~CReverb();
    CReverb(const CReverb&) = delete;
    CReverb& operator=(const CReverb&) = delete;

    // Loads a preset (clamped to 1..4) and restarts the unit: zeroed lines on the next call,
    // a fresh low-pass design and a dry start of one line length.
    void SetPreset(LONG preset);

    // Writes n output values for n input values (distinct buffers) at `rate` Hz.
    void Process(const double* x, LONG n, double* y, LONG rate);

    // Samples after the end of the input until the reverberated part has fallen by 60 dB,
    // at `rate` Hz (the tail the channel mixer releases at the end of a stream).
    LONG TailLength(LONG rate) const;

    LONG LineLength() const { return m_lineLength; }
    float Cutoff() const { return m_cutoff; }
    float Wet() const { return m_wet; }

private:
    void FreeLines();
    bool AllocateLines(LONG length);
    double Step(double x);

    LONG m_samplesSincePreset = 0;
    double m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;
    LONG m_allpass1Pos = 0;
    LONG m_allpass2Pos = 0;
    CFilter m_filter; // designs the low-pass; its normalised coefficients drive Step
    DSP::CHeapArray<double> m_allpass1;
    DSP::CHeapArray<double> m_allpass2;
    // Every comb line of the bank has one length and receives one input and feedback, so the
    // bank's mean equals the signal of a single line: one line is kept.
    DSP::CHeapArray<double> m_comb;
    LONG m_combPos = 0;
    float m_delay = 0;
    float m_wet = 0;
    float m_allpassGain = 0;
    float m_feedback = 0;
    float m_cutoff = 0;
    LONG m_lineLength = 0;
    float m_designedCutoff = -1;
    LONG m_designedRate = -1;
};

} // namespace PCM_CODEC
