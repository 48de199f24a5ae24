// High-quality sample-rate conversion of one channel of integer PCM over libresample's
// band-limited interpolation. Samples enter the engine at the integer scale of their width;
// the output gain drops (and stays down) from the first sample that would exceed full scale.
#pragma once

#include <windows.h>

#include "dsp/heap_array.h"

namespace PCM_CODEC {

class CAudioResample {
public:
    // Input samples per engine call.
    static constexpr LONG kFeed = 1024;

    CAudioResample() = default;
    virtual ~CAudioResample();
    CAudioResample(const CAudioResample&) = delete;
    CAudioResample& operator=(const CAudioResample&) = delete;

    // Back to the unopened state: the next Process opens the engine with its rates.
    void Reset();

    // Converts n samples of one channel, read every `stride` bytes from `in` (width `bits`).
    // Returns the number of output samples, kept until Store writes them; 0 when
    // the engine could not be opened (tried again next time), -1 when the engine reported an
    // error for this block. Up to kFeed - 1 input samples wait for the next call or Drain.
    LONG Process(const BYTE* in, LONG stride, LONG n, DWORD inRate, DWORD outRate, int bits);
    // Ends the stream: the engine releases what it holds, and the total output of the stream is
    // made round(input samples x output rate / input rate). Returns the samples kept.
    LONG Drain(int bits);
    // Writes the first `count` samples of the last output, each times the gain in force at that
    // sample, truncated, every `stride` bytes.
    void Store(BYTE* out, LONG stride, LONG count, int bits) const;

    double Gain() const { return m_gain; }
    bool IsOpen() const { return m_handle != nullptr; }
    int Opens() const { return m_opens; }

    // Raises the peak and lowers the gain when values go beyond low..high.
    void TrackPeak(const float* y, LONG count, double low, double high);

private:
    void Level(LONG count, int bits);
    void Raise(double v, double low, double high);
    bool Open(DWORD inRate, DWORD outRate);
    LONG Trim(LONG count);

    void* m_handle = nullptr;
    bool m_reopen = true;
    int m_quality = 1;
    DSP::CHeapArray<float> m_in; // kept samples first, then the new block
    LONG m_kept = 0;
    DSP::CHeapArray<float> m_out;
    DSP::CHeapArray<double> m_leveled; // m_out times the gain in force at each sample
    double m_gain = 1.0;
    double m_peak = 0.0;
    double m_factor = 1.0;
    DWORD m_inRate = 0, m_outRate = 0;
    LONGLONG m_totalIn = 0;
    LONGLONG m_totalOut = 0;
    int m_opens = 0;
};

// Full scale of a width at the resampler's integer scale (8 bits: 127, 16: 32767, 24 and 32:
// 2147483647, 24-bit samples being carried times 256).
double ResampleFullScale(int bits);

} // namespace PCM_CODEC
