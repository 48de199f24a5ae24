// Small steps the dispatcher rows share when they call the built-in block coders, whose byte
// counts are 32-bit signed.
#pragma once

#include <windows.h>

#include <algorithm>

#include "engine/header_fields.h"

// The coders count bytes in LONGs; a larger block is taken in more than one call.
inline LONG CoderCount(ULONG count) {
    return static_cast<LONG>(std::min<ULONG>(count, 0x7FFFFFFF));
}

// A coder's consumed and produced counts as the dispatcher reports them (never negative).
inline ULONG CoderResult(LONG consumed, LONG produced, ULONG* outBytes) {
    *outBytes = static_cast<ULONG>(std::max<LONG>(produced, 0));
    return static_cast<ULONG>(std::max<LONG>(consumed, 0));
}

// The sample coders take one or two channels at a known rate.
inline bool UsableRateAndChannels(LONG rate, LONG channels) {
    return rate > 0 && channels >= 1 && channels <= 2;
}

// Encode(pcm, out, count, &written) of a block coder.
template <class Coder>
ULONG EncodeWith(Coder& coder, BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    LONG written = 0;
    const LONG consumed = coder.Encode(pcm, out, CoderCount(count), &written);
    return CoderResult(consumed, written, outBytes);
}

// Decode(input, &out, count, &produced) of a block coder.
template <class Coder>
ULONG DecodeWith(Coder& coder, BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    LONG produced = 0;
    const LONG consumed = coder.Decode(input, out, CoderCount(count), &produced);
    return CoderResult(consumed, produced, outBytes);
}
