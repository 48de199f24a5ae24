#include "codecs/flac/flac_slots.h"

#include "codecs/flac/flac_decoder.h"
#include "engine/coder_calls.h"
#include "engine/header_fields.h"

using FLAC_DECODER::CFlacDecoder;

CFlacDecoderSlot::CFlacDecoderSlot() : CDecoderSlot(kType) {}
CFlacDecoderSlot::~CFlacDecoderSlot() = default;

void CFlacDecoderSlot::SetInput(const WaveFormatRecord& h) {
    m_input = {RecordRate(h), h.wfx.nChannels, h.wfx.wBitsPerSample};
    m_streamBits = 0;
}

// The stream's STREAMINFO tells the format; a header field left 0 says nothing new, and the
// bits may be given as the stream's own size or as the container's.
bool CFlacDecoderSlot::Matches(const WaveFormatRecord& h) const {
    const LONG rate = RecordRate(h), channels = h.wfx.nChannels, bits = h.wfx.wBitsPerSample;
    return (rate == 0 || rate == m_input.rate) && (channels == 0 || channels == m_input.channels) &&
           (bits == 0 || bits == m_input.bits || bits == m_streamBits);
}

bool CFlacDecoderSlot::Init(DecoderFormat& format) {
    m_decoder = std::make_unique<CFlacDecoder>();
    if (!m_decoder->InitDecoder()) return false;
    // The format comes from STREAMINFO; a header may give it wrong.
    format = {0, 0, 16, 0, 0};
    SetName(u"Flac");
    return true;
}

ULONG CFlacDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    if (!m_decoder) return 0;
    m_decoder->SetCallBound(CallPcmBudget());
    const ULONG consumed = DecodeWith(*m_decoder, input, count, out, outBytes);
    PickUpFormat();
    if (m_decoder->NoStream()) RefuseStream();
    return consumed;
}

ULONG CFlacDecoderSlot::DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    if (!m_decoder) return 0;
    m_decoder->SetCallBound(CallPcmBudget());
    int produced = 0;
    const int consumed = m_decoder->DecodeFinal(input, out, CoderCount(count), &produced);
    PickUpFormat();
    if (m_decoder->NoStream()) RefuseStream();
    return CoderResult(consumed, produced, outBytes);
}

bool CFlacDecoderSlot::HasMore() const {
    return m_decoder && m_decoder->HasMore();
}

// STREAMINFO fixes the format for the whole stream, and the metadata after it the speakers:
// the chain is prepared for it once all of it is read.
void CFlacDecoderSlot::PickUpFormat() {
    if (!m_decoder->MetadataRead()) return;
    const LONG rate = m_decoder->GetSampleRate(), channels = m_decoder->GetChannels();
    const LONG bits = m_decoder->GetBitsPerSample();
    if (rate <= 0 || (rate == m_input.rate && channels == m_input.channels &&
                      bits == m_input.bits && m_streamBits != 0))
        return;
    m_input = {rate, channels, bits};
    m_streamBits = m_decoder->GetStreamBits();
    StreamFormatFound(rate, channels, bits, m_decoder->GetChannelMask());
    SetStreamBitrate(static_cast<LONG>(LONGLONG(bits) * rate * channels / 1000));
}

void CFlacDecoderSlot::Close() {
    if (m_decoder) m_decoder->Close();
}
