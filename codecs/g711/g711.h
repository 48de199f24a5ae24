// G.711 companders: A-law (wave format tag 6) and u-law (tag 7). Each 16-bit sample becomes one
// byte and back, without state, so any rate and channel count works and interleaving is kept.
#pragma once

#include <windows.h>

// Shared by both companders: byte counts in and out, the process-heap output of the decoders.
namespace G711 {
// Largest input one Decode call expands, so that its output block size fits a LONG.
constexpr LONG kMaxDecodeBytes = (0x7FFFFFFF - 1024) / 4;
} // namespace G711

class CAlaw {
public:
    CAlaw();
    virtual ~CAlaw() = default;

    // Codes byteCount/2 samples into as many bytes at `out` (at least byteCount/2 bytes);
    // returns byteCount: an odd last byte is consumed and dropped.
    LONG Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount) const;
    // Expands every byte into one sample in a process-heap block stored in *out (the caller
    // frees it); returns the bytes consumed. A failed allocation throws std::bad_alloc.
    LONG Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount) const;

    BYTE LinearToAlaw(SHORT sample) const;
    static SHORT AlawToLinear(BYTE code);

private:
    SHORT m_segmentEnd[8];
};

class CUlaw {
public:
    CUlaw();
    virtual ~CUlaw() = default;

    LONG Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount) const;
    LONG Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount) const;

    BYTE LinearToUlaw(SHORT sample) const;
    static SHORT UlawToLinear(BYTE code);

private:
    SHORT m_segmentEnd[8];
};
