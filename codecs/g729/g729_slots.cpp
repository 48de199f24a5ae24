#include "codecs/g729/g729_slots.h"

#include "engine/coder_calls.h"
#include "engine/format_string.h"
#include "engine/header_fields.h"

bool CG729EncoderSlot::Header(WaveFormatRecord& h) const {
    WriteHeaderBase(h, {0x777, 1, m_settings.rate, 2LL * m_settings.rate, 2, 16});
    return true;
}

std::string CG729EncoderSlot::Description() const {
    return DescribeFormat(Described("CCITT G.729 ADPCM: ", m_settings.rate));
}

void CG729EncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    m_settings.rate = RecordRate(record);
}

bool CG729EncoderSlot::Init(EncoderPcm& pcm) {
    if (m_settings.rate <= 0) return false;
    Restart();
    pcm = {m_settings.rate, 1, 16, 0};
    return true;
}

bool CG729EncoderSlot::Restart() {
    m_coder.Reset();
    m_started = false;
    return true;
}

ULONG CG729EncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    const ULONG consumed = EncodeWith(m_coder, pcm, count, out, outBytes);
    m_started = m_started || consumed > 0;
    return consumed;
}

// The last partial frame of 80 samples is coded padded with silence, and a frame more where
// the look-ahead would leave the last samples out of the decoded stream.
ULONG CG729EncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    const bool started = m_started || (pcm && count >= 2);
    return FlushCoder(m_coder, CG729::kPcmFrameBytes, CG729::kFrameBytes, pcm, count, area, size,
                      started ? 2 * kDelaySamples : 0);
}

bool CG729DecoderSlot::Init(DecoderFormat& format) {
    if (m_rate <= 0) return false;
    m_coder.Reset();
    format.rate = m_rate;
    format.channels = 1;
    format.bits = 16;
    format.mask = 0;
    SetName(u"G.729");
    return true;
}

ULONG CG729DecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return DecodeWith(m_coder, input, count, out, outBytes);
}
