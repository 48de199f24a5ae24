// The AC-3 encoder slot: set-up, frames and the end of the stream through CAc3Encoder.
#include <climits>

#include "codecs/ac3/ac3_slots.h"
#include "engine/channel_presets.h"

bool CAc3EncoderSlot::Init(EncoderPcm& pcm) {
    m_stream = m_settings;
    if (!Start()) return false;
    pcm.rate = m_stream.rate;
    pcm.channels = m_stream.channels;
    pcm.bits = 16;
    pcm.mask = m_encoder.ChannelMask();
    return true;
}

bool CAc3EncoderSlot::Start() {
    const Ac3Settings& s = m_stream;
    // A record given for the tag keeps the mask set before it: one that does not fit the
    // channel count gives way to the count's default layout.
    DWORD mask = s.mask;
    DefaultChannelMask(s.channels, mask);
    return m_encoder.InitEncoder(s.rate, s.bitrate, s.channels, mask) == 0;
}

ULONG CAc3EncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    *outBytes = 0;
    if (count > INT_MAX) count = ULONG(INT_MAX);
    int written = 0;
    const int used =
        m_encoder.Encode(reinterpret_cast<const short*>(pcm), out, int(count), &written);
    *outBytes = ULONG(written);
    return ULONG(used);
}

// Whole frames only; a mono frame can be larger than its PCM (640 kbit/s at 32000 Hz).
ULONG CAc3EncoderSlot::OutputSize(ULONG count) const {
    const ULONG frameInput = ULONG(m_encoder.InputBytesPerFrame());
    return frameInput ? count / frameInput * ULONG(m_encoder.FrameBytes()) : 0;
}

// The rest of the stream, padded with silence, and the frame that completes its last block.
ULONG CAc3EncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    const int rest = count > INT_MAX ? INT_MAX : int(count);
    if (!pcm || ULONG(m_encoder.FlushBytes(rest)) > *size) {
        // No PCM given, or (never with the converter's area) no room: the tail alone.
        *size =
            ULONG(m_encoder.FlushBytes(0)) <= *size ? ULONG(m_encoder.Flush(nullptr, 0, area)) : 0;
        return count;
    }
    *size = ULONG(m_encoder.Flush(reinterpret_cast<const short*>(pcm), rest, area));
    return count;
}
