// CLpcmConvert: little-endian PCM to and from the big-endian DVD-Video LPCM sample layout.
// 16-bit samples have their bytes exchanged; 24-bit samples go in groups of two sample
// frames, the upper 16 bits of every sample first (big-endian, in sample order), then the low
// byte of every sample. Only whole groups are converted: a cut group waits for its rest.
#pragma once

#include <windows.h>

#include "codecs/lpcm/lpcm_format.h"

namespace LPCM_CODEC {

// DVD LPCM carries up to eight channels of 16 or 24 bits.
bool IsUsableLpcm(const LpcmFormat& format);

class CLpcmConvert {
public:
    virtual ~CLpcmConvert() = default;
    void SetFormat(const LpcmFormat& format) { m_format = format; }
    // Bytes of one group: one sample frame at 16 bits, two at 24.
    ULONG GroupBytes() const;
    // Converts the whole groups of `count` bytes at `input` into `out` (encoding PCM to LPCM,
    // or decoding back); returns the bytes converted, which is also the bytes written.
    ULONG Convert(const BYTE* input, BYTE* out, ULONG count, bool encode) const;

private:
    LpcmFormat m_format;
};

} // namespace LPCM_CODEC
