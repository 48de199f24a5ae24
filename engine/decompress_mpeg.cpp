// The decoder dispatcher's MPEG rows: layers I to III through the MPEG audio decoder (types 2
// and 3), with the stream's real format picked up from the first frames decoded.
#include "codecs/mpeg/mpeg_decoder.h"
#include "engine/decompress.h"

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

bool CDecompress::InitMpeg(DecoderFormat& format) {
    m_mpeg = std::make_unique<CMpegDecoder>();
    m_mpeg->SetExpected(m_mpegInput.rate, m_mpegInput.channels, m_mpegInput.layer);
    if (!m_mpeg->InitDecoder()) return false;
    format.rate = m_mpegInput.rate;
    format.channels = m_mpegInput.channels;
    format.bits = 16;
    format.mask = 0;
    SetName(MpegName(m_mpegInput.layer, 0));
    return true;
}

ULONG CDecompress::DecodeMpeg(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    if (!m_mpeg || count < kMinMpegInput) return 0;
    const int offered = count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(count);
    int produced = 0;
    const int consumed = m_mpeg->Decode(input, out, offered, &produced);
    *outBytes = static_cast<ULONG>(produced);
    if (produced > 0) {
        PickUpMpegFormat();
        if (m_mpeg->GetBitrate() > 0) m_output.bitrate = m_mpeg->GetBitrate();
    }
    return static_cast<ULONG>(consumed);
}

// The first PCM tells the stream's rate, channels, layer and version; the chain is prepared
// again for them. A stream that changes format mid-way is followed the same way.
void CDecompress::PickUpMpegFormat() {
    const LONG layer = m_mpeg->GetLayer();
    const LONG version = m_mpeg->GetVersion();
    const LONG rate = m_mpeg->GetSampleRate();
    const LONG channels = m_mpeg->GetChannels();
    if (layer == 0) return;
    if (rate == m_mpegInput.rate && channels == m_mpegInput.channels &&
        layer == m_mpegInput.layer && version == m_mpegInput.version)
        return;
    m_mpegInput.rate = rate;
    m_mpegInput.channels = channels;
    m_mpegInput.layer = layer;
    m_mpegInput.version = version;
    SetName(MpegName(layer, version));
    m_output.rate = rate;
    m_output.channels = channels;
    m_output.bits = 16;
    m_output.mask = 0;
    m_pcm.SetInputFormat(rate, channels, 16, 0);
    m_pcm.Prepare();
}

void CDecompress::CloseMpeg() {
    if (m_mpeg) m_mpeg->Close();
}
