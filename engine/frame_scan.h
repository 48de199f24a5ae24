// The frame search the raw-stream decoders share (AC-3, DTS): frames are found by their sync
// and header wherever they begin, bytes that begin no frame are skipped one at a time, and a
// frame is decoded only when it is whole. Every decision looks only at the bytes from the
// frame's start on, so the stream cut at any points gives the same frames as one piece.
#pragma once

#include <windows.h>

// What a probe says of the bytes at a position.
enum : LONG { kNoFrame = 0, kNeedMore = -1 };

// `probe(at, available, final)` returns the length of a whole frame beginning at `at`,
// kNoFrame, or kNeedMore when it cannot tell from the bytes it has (never when `final`);
// `decode(at, length)` takes each frame found. Returns the bytes consumed: up to the first
// frame still incomplete, or all of them at the end of the stream.
template <class Probe, class Decode>
ULONG ScanFrames(const BYTE* input, ULONG count, bool final, ULONG headerBytes, Probe probe,
                 Decode decode) {
    ULONG at = 0;
    while (count - at >= headerBytes) {
        const LONG length = probe(input + at, count - at, final);
        if (length == kNeedMore) break;
        if (length <= 0 || static_cast<ULONG>(length) > count - at) {
            ++at;
            continue;
        }
        decode(input + at, static_cast<ULONG>(length));
        at += static_cast<ULONG>(length);
    }
    return final ? count : at;
}
