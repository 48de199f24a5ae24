// The channel mixer's place in the PCM chain: its stage, its settings, and its part of the
// drain at the end of a stream.
#include <algorithm>
#include <cstring>

#include "pcm/heap_block.h"
#include "pcm/pcm_convert.h"

namespace PCM_CODEC {

namespace {

// Blocks larger than this many frames reach the mixer in pieces, so its 32-bit byte counts
// never overflow whatever size a 64-bit block has.
constexpr LONGLONG kMixerPieceFrames = 1 << 20;

// One block holding `a` followed by `b`; both are released. Null inputs count as empty.
BYTE* Join(BYTE* a, LONGLONG aBytes, BYTE* b, LONGLONG bBytes, bool releaseA) {
    BYTE* joined = nullptr;
    try {
        joined = HeapBlock(static_cast<SIZE_T>(aBytes + bBytes) + 1024);
    } catch (...) {
        if (releaseA) HeapRelease(a);
        HeapRelease(b);
        throw;
    }
    if (aBytes > 0) std::memcpy(joined, a, static_cast<size_t>(aBytes));
    if (bBytes > 0) std::memcpy(joined + aBytes, b, static_cast<size_t>(bBytes));
    if (releaseA) HeapRelease(a);
    HeapRelease(b);
    return joined;
}

} // namespace

void CPcmConvert::SetChannelsConfigDelayPreset(LONG n) {
    if (n == 0) {
        m_mixer.SetDelayEnabled(false);
    } else {
        m_mixer.SetDelayPreset(n);
        m_mixer.SetDelayEnabled(true);
    }
    m_mixer.MarkDelayRebuild();
}

void CPcmConvert::SetChannelsConfigReverbPreset(LONG n) {
    if (n == 0) {
        m_mixer.SetReverbEnabled(false);
        return;
    }
    m_mixer.SetReverbEnabled(true);
    m_mixer.SetReverbPreset(n);
}

// Fewer output channels: the downmix runs before the rate change, on fewer channels after.
// Otherwise the mixer runs after it; at equal layouts it applies only its reverb and delays
// and hands its input back when neither is on.
bool CPcmConvert::MixerRuns(bool downmix, const PcmFormat& current) const {
    const bool reduces = m_output.nChannels < current.nChannels;
    if (downmix) return reduces;
    return current.nChannels == m_input.nChannels && !reduces;
}

LONGLONG CPcmConvert::MixInterleaved(BYTE* in, PcmBuffer& buf, LONGLONG n, int bits, bool& passed) {
    passed = false;
    const LONGLONG inFrame = static_cast<LONGLONG>(m_input.nChannels) * (bits / 8);
    const LONGLONG frames = n / inFrame;
    if (frames <= kMixerPieceFrames) {
        BYTE* out = nullptr;
        LONG got = m_mixer.Process(in, out, static_cast<LONG>(frames * inFrame), bits);
        if (out == in) {
            passed = true;
            return got;
        }
        buf.output = out;
        return got;
    }
    const LONGLONG outFrame = static_cast<LONGLONG>(m_output.nChannels) * (bits / 8);
    buf.output = HeapBlock(static_cast<SIZE_T>(m_mixer.PendingBytes() + frames * outFrame) + 1024);
    LONGLONG written = 0;
    for (LONGLONG done = 0; done < frames;) {
        LONGLONG piece = std::min(kMixerPieceFrames, frames - done);
        BYTE* at = in + done * inFrame;
        BYTE* out = nullptr;
        LONG got = m_mixer.Process(at, out, static_cast<LONG>(piece * inFrame), bits);
        std::memcpy(buf.output + written, out, static_cast<size_t>(got));
        if (out != at) HeapRelease(out);
        written += got;
        done += piece;
    }
    return written;
}

LONGLONG CPcmConvert::MixTail(BYTE* in, PcmBuffer& buf, LONGLONG n, int bits) {
    BYTE* head = nullptr;
    LONGLONG headBytes = 0;
    bool passed = false;
    if (n > 0) {
        headBytes = MixInterleaved(in, buf, n, bits, passed);
        head = passed ? in : buf.output;
        buf.output = nullptr;
    }
    BYTE* tail = nullptr;
    LONG tailBytes = 0;
    try {
        tailBytes = m_mixer.Drain(tail, bits);
    } catch (...) {
        if (!passed) HeapRelease(head);
        throw;
    }
    buf.output = Join(head, headBytes, tail, tailBytes, !passed);
    return headBytes + tailBytes;
}

LONGLONG CPcmConvert::RateWithTail(const BYTE* in, PcmBuffer& buf, LONGLONG n, int channels,
                                   int bits) {
    if (n <= 0) return RateTail(buf, channels, bits);
    LONGLONG headBytes = ResampleInterleaved(in, buf, n, channels, bits);
    BYTE* head = buf.output;
    buf.output = nullptr;
    LONGLONG tailBytes = 0;
    try {
        tailBytes = RateTail(buf, channels, bits);
    } catch (...) {
        HeapRelease(head);
        throw;
    }
    BYTE* tail = buf.output;
    buf.output = nullptr;
    buf.output = Join(head, headBytes, tail, tailBytes, true);
    return headBytes + tailBytes;
}

} // namespace PCM_CODEC
