// Types that the stages of the PCM chain hand to one another.
#pragma once

#include <windows.h>
#include <mmreg.h>

namespace PCM_CODEC {

// A PCM format in the field order of WAVEFORMATEX.
struct PcmFormat {
    WORD wFormatTag = WAVE_FORMAT_PCM;
    WORD nChannels = 2;
    DWORD nSamplesPerSec = 44100;
    DWORD nAvgBytesPerSec = 176400;
    WORD nBlockAlign = 4;
    WORD wBitsPerSample = 16;
    WORD cbSize = 0;
};

// The descriptor passed from stage to stage: interleaved little-endian integer PCM of 8
// (unsigned, offset 128), 16, 24 or 32 bits. A stage writes into `output`, allocating it from
// the process heap (with slack) when it is null.
struct PcmBuffer {
    BYTE* output = nullptr;
    LONGLONG length = 0;
    LONG bytesPerSample = 2;
    double bytesPerSampleExact = 2.0;
    PcmFormat current;
};

// round(n x num / den) for a sample count and two rates, without overflow.
inline LONGLONG ScaleRounded(LONGLONG n, DWORD num, DWORD den) {
    if (n <= 0 || den == 0) return 0;
    unsigned __int128 v = static_cast<unsigned __int128>(n) * num + den / 2;
    return static_cast<LONGLONG>(v / den);
}

} // namespace PCM_CODEC
