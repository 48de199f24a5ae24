// The frame search the raw-stream decoders share (AC-3, DTS): frames are found by their sync
// and header wherever they begin, bytes that begin no frame are skipped one at a time, and a
// frame is decoded only when it is whole. Every decision looks only at the bytes from the
// frame's start on (and at what the search decided before it), so the stream cut at any
// points gives the same frames as one piece.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/heap_buffer.h"

// What a probe says of the bytes at a position.
enum : LONG { kNoFrame = 0, kNeedMore = -1 };

// `probe(at, available, final)` returns the length of a whole frame beginning at `at`,
// kNoFrame, or kNeedMore when it cannot tell from the bytes it has (never when `final`);
// `decode(at, length)` takes each frame found, or returns false to leave it (and the rest) for
// a call of its own (a frame of another format). Returns the bytes consumed: up to the first
// frame still incomplete or left, or all of them at the end of the stream.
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
        if (!decode(input + at, static_cast<ULONG>(length))) return at;
        at += static_cast<ULONG>(length);
    }
    return final ? count : at;
}

// WAVE speaker bits, and the speakers of a coded layout in its decoder's order.
constexpr DWORD kFL = 0x1, kFR = 0x2, kFC = 0x4, kLFE = 0x8, kBL = 0x10, kBR = 0x20, kBC = 0x100;
struct SpeakerLayout {
    int channels;
    DWORD speakers[5];
};

// The WAVE channel order of a decoder's channels given their speaker bits: WAVE channel c
// takes decoded channel order[c] (speakers in rising bit order). Returns the channel mask.
inline DWORD WaveOrder(const DWORD* speakers, int channels, BYTE* order) {
    DWORD mask = 0;
    for (int i = 0; i < channels; ++i) {
        mask |= speakers[i];
        order[i] = static_cast<BYTE>(i);
    }
    for (int i = 1; i < channels; ++i)
        for (int j = i; j > 0 && speakers[order[j]] < speakers[order[j - 1]]; --j) {
            const BYTE t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    return mask;
}

// One channel of float samples as 16-bit samples: `scale` times each value, rounded to the
// nearest (halves to even, as the peers' float conversion does) and clamped to -32768..32767
// (NaN to -32768).
inline void ConvertChannel16(const float* from, int frames, float scale, std::int16_t* to) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 factor = _mm_set1_ps(scale), low = _mm_set1_ps(-32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    for (; i + 8 <= frames; i += 8) {
        __m128 a = _mm_mul_ps(_mm_loadu_ps(from + i), factor);
        __m128 b = _mm_mul_ps(_mm_loadu_ps(from + i + 4), factor);
        a = _mm_min_ps(_mm_max_ps(a, low), high);
        b = _mm_min_ps(_mm_max_ps(b, low), high);
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), packed);
    }
#endif
    // Adding and taking away 1.5 x 2^23 leaves a float of that range rounded to a whole number.
    constexpr float kRound = 12582912.0f;
    for (; i < frames; ++i) {
        float v = from[i] * scale;
        v = v > -32768.0f ? v : -32768.0f;
        v = v < 32767.0f ? v : 32767.0f;
        to[i] = static_cast<std::int16_t>((v + kRound) - kRound);
    }
}

// Writes one block of planar float channels (`frames` per channel, at most kMaxBlockFrames) at
// `out` as interleaved 16-bit PCM in WAVE order (ConvertChannel16); no samples gives a block
// of silence.
constexpr int kMaxBlockFrames = 256;
inline void WriteBlock16(BYTE* out, const float* samples, const BYTE* order, int channels,
                         int frames, float scale) {
    const size_t bytes = size_t(frames) * size_t(channels) * 2;
    if (!samples || frames > kMaxBlockFrames || channels > 6) {
        std::memset(out, 0, bytes);
        return;
    }
    std::int16_t converted[6][kMaxBlockFrames];
    for (int c = 0; c < channels; ++c)
        ConvertChannel16(samples + order[c] * frames, frames, scale, converted[c]);
    std::int16_t interleaved[6 * kMaxBlockFrames];
    std::int16_t* to = interleaved;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            *to++ = converted[c][i];
    std::memcpy(out, interleaved, bytes); // WAVE PCM is little-endian, as the host is
}
