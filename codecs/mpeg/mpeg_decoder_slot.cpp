#include "codecs/mpeg/mpeg_decoder_slot.h"

#include "codecs/mpeg/mpeg_decoder.h"

using MPEG_DECODER::CMpegDecoder;

namespace {

// Shorter input than this is left for the next call.
constexpr ULONG kMinMpegInput = 10;

const char16_t* MpegName(LONG layer, LONG version) {
    switch (layer) {
    case 1:
        return u"MPEG Layer 1";
    case 2:
        return u"MPEG Layer 2";
    case 3:
        return version == 3   ? u"MPEG 2.5 Layer 3"
               : version == 2 ? u"MPEG 2 Layer 3"
               : version == 1 ? u"MPEG 1 Layer 3"
                              : u"MPEG Layer 3";
    default:
        return u"MPEG";
    }
}

} // namespace

CMpegDecoderSlot::CMpegDecoderSlot(LONG type) : CDecoderSlot(type) {}
CMpegDecoderSlot::~CMpegDecoderSlot() = default;

void CMpegDecoderSlot::SetInput(const WaveFormatRecord& h) {
    m_input.rate = static_cast<LONG>(h.wfx.nSamplesPerSec);
    m_input.channels = h.wfx.nChannels;
    m_input.layer = Type() == CodecType::Mp3 ? 3 : 0; // layer I or II, as the stream shows
    m_input.version = 0;
    m_stated = {m_input.rate, m_input.channels};
}

// The stream itself tells rate and channels; a header that leaves them 0, or states what the
// header that set the stream up stated, says nothing new.
bool CMpegDecoderSlot::Matches(const WaveFormatRecord& h) const {
    const LONG rate = static_cast<LONG>(h.wfx.nSamplesPerSec);
    const LONG channels = h.wfx.nChannels;
    return (rate == 0 || rate == m_input.rate || rate == m_stated.rate) &&
           (channels == 0 || channels == m_input.channels || channels == m_stated.channels);
}

// The frames are found by their own format: a header that states another rate or channel
// count than its frames would otherwise hide every frame of the stream.
bool CMpegDecoderSlot::Init(DecoderFormat& format) {
    m_decoder = std::make_unique<CMpegDecoder>();
    m_decoder->SetExpected(0, 0, m_input.layer);
    if (!m_decoder->InitDecoder()) return false;
    format.rate = m_input.rate;
    format.channels = m_input.channels;
    format.bits = 16;
    format.mask = 0;
    SetName(MpegName(m_input.layer, 0));
    return true;
}

ULONG CMpegDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    if (!m_decoder || count < kMinMpegInput) return 0;
    const int offered = count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(count);
    int produced = 0;
    const int consumed = m_decoder->Decode(input, out, offered, &produced);
    *outBytes = static_cast<ULONG>(produced);
    if (produced > 0) {
        PickUpFormat();
        if (m_decoder->GetBitrate() > 0) SetStreamBitrate(m_decoder->GetBitrate());
    }
    return static_cast<ULONG>(consumed);
}

bool CMpegDecoderSlot::StoppedAtFormatChange() const {
    return m_decoder && m_decoder->StoppedAtFormatChange();
}

// The first PCM tells the stream's rate, channels, layer and version. A stream that changes
// format mid-way is followed the same way.
void CMpegDecoderSlot::PickUpFormat() {
    const LONG layer = m_decoder->GetLayer();
    const LONG version = m_decoder->GetVersion();
    const LONG rate = m_decoder->GetSampleRate();
    const LONG channels = m_decoder->GetChannels();
    if (layer == 0) return;
    if (rate == m_input.rate && channels == m_input.channels && layer == m_input.layer &&
        version == m_input.version)
        return;
    m_input = {rate, channels, layer, version};
    SetName(MpegName(layer, version));
    StreamFormatFound(rate, channels, 16, 0);
}

void CMpegDecoderSlot::Close() {
    if (m_decoder) m_decoder->Close();
}
