// The frame search the raw-stream decoders share (AC-3, DTS): frames are found by their sync
// and header wherever they begin, bytes that begin no frame are skipped one at a time, and a
// frame is decoded only when it is whole. Every decision looks only at the bytes from the
// frame's start on, so the stream cut at any points gives the same frames as one piece.
#pragma once

#include <windows.h>

#include <vector>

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

// Appends one block of planar float channels (`frames` per channel) as interleaved 16-bit
// PCM in WAVE order, each sample `toSample(value)` clamped to -32768..32767; no samples gives
// a block of silence.
template <class ToSample>
void AppendBlock16(std::vector<BYTE>& pcm, const float* samples, const BYTE* order, int channels,
                   int frames, ToSample toSample) {
    const size_t start = pcm.size();
    pcm.resize(start + size_t(frames) * channels * 2, 0);
    if (!samples) return;
    BYTE* out = pcm.data() + start;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double v = toSample(samples[order[c] * frames + i]);
            const int s = static_cast<int>(v < -32768.0 ? -32768.0 : (v > 32767.0 ? 32767.0 : v));
            *out++ = static_cast<BYTE>(s);
            *out++ = static_cast<BYTE>(s >> 8);
        }
}
