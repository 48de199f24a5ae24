/*
 * Feeds AC-3 bytes to the frame decoder and hands its PCM to the chain. Decode and DecodeFinal
 * share Run, differing only in the flag that marks the end of the stream. Format and bitrate are
 * announced when they differ from the last ones reported, before the PCM is handed out.
 */
#include "codecs/ac3/ac3_decoder.h"
#include "codecs/ac3/ac3_slots.h"
#include "engine/pcm_out.h"

using AC3_DECODER::CAc3Decoder;

CAc3DecoderSlot::CAc3DecoderSlot() : CDecoderSlot(kType) {}
CAc3DecoderSlot::~CAc3DecoderSlot() = default;

bool CAc3DecoderSlot::Init(DecoderFormat& format) {
    m_decoder = std::make_unique<CAc3Decoder>();
    // Zeros match no decoded frame, so the first PCM of a new stream reports its format.
    m_rate = m_channels = m_bitrate = 0;
    m_mask = 0;
    format = {0, 0, 16, 0, 0};
    SetName(u"AC3");
    return m_decoder->Ready();
}

ULONG CAc3DecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return Run(input, count, false, out, outBytes);
}

ULONG CAc3DecoderSlot::DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return Run(input, count, true, out, outBytes);
}

ULONG CAc3DecoderSlot::Run(BYTE* input, ULONG count, bool final, BYTE** out, ULONG* outBytes) {
    if (!m_decoder) return 0;
    std::vector<BYTE> pcm;
    const ULONG consumed = m_decoder->Decode(input, count, final, pcm);
    if (pcm.empty()) return consumed;
    const AC3_DECODER::Ac3StreamInfo& s = m_decoder->Info();
    if (s.rate != m_rate || s.channels != m_channels || s.mask != m_mask) {
        m_rate = s.rate;
        m_channels = s.channels;
        m_mask = s.mask;
        StreamFormatFound(s.rate, s.channels, 16, s.mask);
    }
    // Compared in kbit/s, the unit kept in m_bitrate: 448000 becomes 448.
    if (s.bitrate / 1000 != m_bitrate) {
        m_bitrate = s.bitrate / 1000;
        SetStreamBitrate(m_bitrate);
    }
    HandOut(pcm, out, outBytes);
    return consumed;
}
