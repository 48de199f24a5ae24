// The end-of-stream step of decoders that hold back more PCM than one call hands out (they say
// so with HasMore()): the step is repeated and the blocks are joined into one, as long as the
// format stays the same and the joined PCM stays within a bound.
#pragma once

#include <windows.h>

#include "engine/coder_calls.h"
#include "engine/heap_buffer.h"

// PCM the last call of a stream hands out at most; what a decoder holds beyond it is dropped.
constexpr ULONG kMaxFinalPcmBytes = 512u << 20;

// `step(input, count, &out, &outBytes)` is the coder's end-of-stream call (LONG counts); the
// coder reports HasMore(), GetSampleRate() and GetChannels(). Returns the input consumed.
template <class Coder, class Step>
ULONG DecodeFinalJoined(Coder& coder, Step step, BYTE* input, ULONG count, BYTE** out,
                        ULONG* outBytes) {
    LONG produced = 0;
    const LONG consumed = step(input, CoderCount(count), out, &produced);
    const ULONG result = CoderResult(consumed, produced, outBytes);
    if (!coder.HasMore()) return result;
    const auto rate = coder.GetSampleRate();
    const auto channels = coder.GetChannels();
    CHeapBuffer joined;
    bool ok = !*out || joined.Append(*out, *outBytes);
    while (ok && coder.HasMore()) {
        BYTE* more = nullptr;
        LONG moreBytes = 0;
        step(nullptr, 0, &more, &moreBytes);
        // A block of another format (a chained stream) cannot join this call's PCM.
        const bool same = coder.GetSampleRate() == rate && coder.GetChannels() == channels;
        const bool fits = ULONGLONG(joined.Count()) + ULONG(moreBytes) <= kMaxFinalPcmBytes;
        ok = same && fits && (!more || joined.Append(more, ULONG(moreBytes)));
        if (more) HeapFree(GetProcessHeap(), 0, more);
    }
    if (joined.Count() > *outBytes) {
        if (*out) HeapFree(GetProcessHeap(), 0, *out);
        *outBytes = joined.Count();
        *out = joined.Detach();
    }
    return result;
}
