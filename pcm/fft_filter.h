// Zero-phase block filter for the derived low-frequency channel: each bin of a 4096-point
// Hartley transform is scaled by a gain from a table (0 dB below the cutoff, -50 dB above),
// over sine-windowed, half-overlapping blocks joined by overlap-add.
#pragma once

#include <windows.h>

#include "dsp/fft.h"
#include "dsp/heap_array.h"

namespace PCM_CODEC {

class CFftFilter {
public:
    static constexpr LONG kBins = 2048;
    static constexpr LONG kBlock = 2 * kBins;

    CFftFilter();
    ~CFftFilter();
    CFftFilter(const CFftFilter&) = delete;
    CFftFilter& operator=(const CFftFilter&) = delete;

    // Restarts the filter for a stream whose top frequency (half its rate) is `top` Hz:
    // carried input, saved half and tail are forgotten.
    void Init(float top);

    // Filters n new input values. `x` holds at least max(n, kBlock / 2) values and may be
    // overwritten; `y` holds at least n + kBlock / 2 values. `delivered` receives how many
    // filtered positions were written to y, oldest first; the rest stay carried.
    void Process(double* x, LONG n, double* y, LONG& delivered);

    // Delivers every carried position (the end of the stream) into y, which holds at least
    // Carried() values; returns their number. The filter then starts afresh.
    LONG Flush(double* y);

    // Positions received but not yet delivered.
    LONG Carried() const { return m_carried; }

    // A new cutoff: the gain table is rebuilt at once and used from the next block on, and
    // carried positions are kept, so output already owed stays aligned with its frames.
    void SetCutoff(float hz);
    float Cutoff() const { return m_cutoff; }
    float Gain(LONG bin) const { return m_gains[static_cast<size_t>(bin)]; }

    // In-place discrete Hartley transform of n values (a power of two), not normalised.
    void FastHartleyTransform(double* values, LONG n) { m_fft.Hartley(values, n); }

private:
    void BuildGainTable();
    void FreeBuffers();
    // The work areas of a stream, allocated (zeroed) by its first block rather than by Init:
    // most chains never derive a low-frequency channel.
    void AllocateBuffers();
    void FilterBlock(double* w, LONG p);
    void FilterBins();

    DSP::CHeapArray<double> m_work;
    DSP::CHeapArray<double> m_block;
    const double* m_window = nullptr; // the shared sine window; null until Init
    DSP::CHeapArray<double> m_savedHalf;
    DSP::CHeapArray<double> m_tail;
    LONG m_n = kBlock;
    DSP::CHeapArray<double> m_carry;
    LONG m_carried = 0;
    CFFT<double> m_fft;
    float m_topFrequency = 22050.0f;
    float m_passLevel = 0.0f;
    float m_stopLevel = -50.0f;
    LONG m_binCount = kBins;
    DSP::CHeapArray<float> m_gains;
    float m_cutoff = 200.0f;
    float m_bottomFrequency = 0.0f;
    float m_builtCutoff = 200.0f;
    DSP::CHeapArray<double> m_flushIn;
    DSP::CHeapArray<double> m_flushOut;
};

} // namespace PCM_CODEC
