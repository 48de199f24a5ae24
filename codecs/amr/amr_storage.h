// AMR storage frames (the octet-aligned storage format, frame by frame, without the file's
// magic line): a ToC byte (bits 6..3 the frame type FT, bit 2 the quality bit Q) and the
// payload bytes of its frame type. Shared by the narrow-band and the wide-band coders.
#pragma once

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "pcm/heap_block.h"

namespace AMR_STORAGE {

constexpr int FrameType(BYTE toc) {
    return (toc >> 3) & 0x0F;
}
constexpr bool GoodQuality(BYTE toc) {
    return (toc & 0x04) != 0;
}
constexpr BYTE kNoDataToc = 0x7C;

// A speech or comfort-noise frame (types 0 to speechModes) whose quality bit is clear is
// decoded as a bad one.
constexpr bool BadFrame(BYTE toc, int speechModes) {
    return FrameType(toc) <= speechModes && !GoodQuality(toc);
}

// The libraries read the whole payload of a frame's type: they get the frame in a buffer that
// holds the largest one, the rest zero.
template <size_t kLargestFrame>
std::array<BYTE, kLargestFrame> FrameBuffer(const BYTE* frame, LONG size) {
    std::array<BYTE, kLargestFrame> copy{};
    std::memcpy(copy.data(), frame, std::min(static_cast<size_t>(size), kLargestFrame));
    return copy;
}

// The most frames one call decodes (a stream of one-byte frames gives 320 or 640 PCM bytes
// for each); the rest comes back with the next call.
constexpr LONG kMostFrames = 1 << 16;

// Walks the whole frames at the front of `in`, at most `most` of them: `payload[FT]` gives
// each type's payload size. A one-byte frame at the very end waits for more input unless
// `final` says the stream ends there. Calls frame(bytes, size) for each; returns the bytes
// walked.
template <class Frame>
LONG WalkFrames(const BYTE* in, LONG count, const BYTE (&payload)[16], bool final, LONG most,
                Frame frame) {
    LONG at = 0;
    most = std::clamp<LONG>(most, 1, kMostFrames);
    for (LONG frames = 0; frames < most && count - at >= (final ? 1 : 2); ++frames) {
        const LONG size = 1 + payload[FrameType(in[at])];
        if (size > count - at) break;
        frame(in + at, size);
        at += size;
    }
    return at;
}

// The number of whole frames WalkFrames would walk.
inline LONG CountFrames(const BYTE* in, LONG count, const BYTE (&payload)[16], bool final,
                        LONG most) {
    LONG frames = 0;
    WalkFrames(in, count, payload, final, most, [&](const BYTE*, LONG) { ++frames; });
    return frames;
}

// Decodes the whole frames at the front of `in` (as WalkFrames walks them, at most `most`)
// into a process-heap block (*out, freed by the caller) of `frameSamples` samples a frame;
// decode(frame, size, pcm) decodes one, into samples that start as silence. Returns the bytes
// consumed.
template <class DecodeOne>
LONG DecodeFrames(const BYTE* in, LONG count, const BYTE (&payload)[16], bool final, LONG most,
                  LONG frameSamples, BYTE** out, LONG* outCount, DecodeOne decode) {
    *out = nullptr;
    *outCount = 0;
    if (count <= 0) return 0;
    const LONG frames = CountFrames(in, count, payload, final, most);
    const SIZE_T frameBytes = static_cast<SIZE_T>(frameSamples) * 2;
    *out = PCM_CODEC::HeapBlock(frames * frameBytes + 1024);
    int16_t* pcm = reinterpret_cast<int16_t*>(*out);
    const LONG consumed = WalkFrames(in, count, payload, final, most, [&](const BYTE* f, LONG n) {
        std::fill(pcm, pcm + frameSamples, int16_t{0});
        decode(f, n, pcm);
        pcm += frameSamples;
    });
    *outCount = static_cast<LONG>(frames * frameBytes);
    return consumed;
}

} // namespace AMR_STORAGE
