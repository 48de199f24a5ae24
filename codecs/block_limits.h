// Byte counts of the block decoders are LONGs, so one call decodes no more whole blocks than
// keep its PCM countable; the blocks beyond are left unconsumed for the next call.
#pragma once

#include <windows.h>

#include <algorithm>

// Whole blocks of `blockBytes` in `byteCount` input bytes that one call decodes, each to
// `pcmBytesPerBlock` bytes of PCM: all of them, or as many as a LONG's worth of PCM holds.
inline LONG DecodableBlocks(LONG byteCount, LONG blockBytes, LONG pcmBytesPerBlock) {
    if (byteCount <= 0 || blockBytes <= 0 || pcmBytesPerBlock <= 0) return 0;
    return std::min<LONG>(byteCount / blockBytes, 0x7FFFFFFF / pcmBytesPerBlock);
}
