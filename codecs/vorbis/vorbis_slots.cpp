#include "codecs/vorbis/vorbis_slots.h"

#include <algorithm>
#include <charconv>

#include "engine/coder_calls.h"
#include "engine/format_string.h"
#include "engine/header_fields.h"

namespace {

// kbit/s to bit/s, wrapping like the 32-bit original.
LONG BitsPerSecond(LONG kbps) {
    return static_cast<LONG>(static_cast<ULONG>(kbps) * 1000u);
}

// Vorbis qualities are given in hundredths in the text.
std::string QualityText(LONG quality) {
    char buffer[64];
    auto r =
        std::to_chars(buffer, buffer + sizeof buffer, quality / 100.0, std::chars_format::fixed, 2);
    return "Quality - " + std::string(buffer, r.ptr) + "; ";
}

} // namespace

void COggVorbisEncoderSlot::SetFormat(LONG rate, LONG channels, LONG bitrate, LONG minimum,
                                      LONG maximum, LONG quality) {
    OggVorbisSettings& s = m_settings;
    s.rate = rate;
    s.channels = channels > 2 ? 2 : channels;
    if (quality > 0) {
        s.quality = quality;
        s.nominal = s.minimum = s.maximum = 0;
    } else {
        s.quality = -1;
        s.nominal = BitsPerSecond(bitrate);
        s.minimum = BitsPerSecond(minimum);
        s.maximum = BitsPerSecond(maximum);
    }
}

bool COggVorbisEncoderSlot::Init(EncoderPcm& pcm) {
    m_stream = m_settings;
    m_codedNominal = 0;
    if (!Start()) return false;
    // The one or two channels coded: the chain mixes the input down to them.
    pcm = {m_stream.rate, m_stream.channels, 16, 0};
    m_codedNominal = m_coder.NominalBitrate();
    return true;
}

bool COggVorbisEncoderSlot::Start() {
    const OggVorbisSettings& s = m_stream;
    return m_coder.InitEncoder(s.rate, s.channels, s.nominal, s.minimum, s.maximum, s.quality);
}

bool COggVorbisEncoderSlot::Restart() {
    return Start();
}

ULONG COggVorbisEncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    // Whole pieces only: a shorter call would end the stream. The pieces' byte count is the
    // room the output area is sure to have; pages beyond it wait in the coder.
    const ULONG pieces =
        std::min<ULONG>(count, 0x7FFFF000) / COggVorbis::kPieceBytes * COggVorbis::kPieceBytes;
    *outBytes = 0;
    if (pieces == 0) return 0;
    LONG written = static_cast<LONG>(pieces);
    const LONG consumed = m_coder.Encode(pcm, out, static_cast<LONG>(pieces), &written);
    return CoderResult(consumed, written, outBytes);
}

ULONG COggVorbisEncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    // Whole pieces first (the converter normally has coded them already), then the rest,
    // fewer bytes than a piece, which ends the stream; the pages still waiting follow.
    const LONG room = CoderCount(*size);
    const ULONG pieces = pcm ? count / COggVorbis::kPieceBytes * COggVorbis::kPieceBytes : 0;
    LONG written = 0;
    for (ULONG at = 0; at < pieces; at += COggVorbis::kPieceBytes) {
        LONG piece = room - written;
        m_coder.Encode(pcm + at, area + written, COggVorbis::kPieceBytes, &piece);
        written += std::clamp<LONG>(piece, 0, room - written);
    }
    LONG last = room - written;
    m_coder.Encode(pcm ? pcm + pieces : nullptr, area + written,
                   pcm ? CoderCount(count - pieces) : 0, &last);
    written += std::clamp<LONG>(last, 0, room - written);
    written += m_coder.Flush(area + written, room - written);
    *size = static_cast<ULONG>(written);
    return count;
}

void COggVorbisEncoderSlot::Close() {
    m_coder.Close();
}

bool COggVorbisEncoderSlot::Header(WaveFormatRecord& h) const {
    const OggVorbisSettings& s = m_settings;
    // The rate the library settled on: in quality mode the settings hold none.
    const LONGLONG nominal = m_codedNominal > 0 ? m_codedNominal : s.nominal;
    WriteHeaderBase(h, {0x674F, s.channels, s.rate, 125LL * nominal / 1000, 4, 16});
    CHeaderExtra(h).Dword(0x20020201).Dword(0x20020717);
    return true;
}

std::string COggVorbisEncoderSlot::Description() const {
    const OggVorbisSettings& s = m_settings;
    FormatDescription d = Described("", s.rate, s.channels);
    d.prefix = "Ogg Vorbis: ";
    if (s.quality > 0) d.prefix += QualityText(s.quality);
    d.bitrate = (s.minimum != 0 ? s.minimum : s.nominal) / 1000.0;
    if (s.maximum > 0) d.upper = s.maximum / 1000.0;
    return DescribeFormat(d);
}

void COggVorbisEncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    m_settings.rate = RecordRate(record);
    m_settings.channels = std::min<LONG>(record.wfx.nChannels, 2); // as SetFormat takes them
    const LONG bps = BitsPerSecond(RecordKbps(record));
    m_settings.nominal = m_settings.minimum = m_settings.maximum = bps;
}

void COggVorbisDecoderSlot::SetInput(const WaveFormatRecord& h) {
    m_input = {RecordRate(h), h.wfx.nChannels};
}

// The stream tells rate and channels; a header that leaves them 0 says nothing new.
bool COggVorbisDecoderSlot::Matches(const WaveFormatRecord& h) const {
    const LONG rate = RecordRate(h), channels = h.wfx.nChannels;
    return (m_input.rate == 0 || rate == 0 || m_input.rate == rate) &&
           (m_input.channels == 0 || channels == 0 || m_input.channels == channels);
}

bool COggVorbisDecoderSlot::Init(DecoderFormat& format) {
    if (!m_coder.InitDecoder()) return false;
    m_input = {};
    format = {0, 0, 16, 0, 0};
    SetName(u"Ogg Vorbis");
    return true;
}

ULONG COggVorbisDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    m_coder.SetCallBound(CallPcmBudget());
    const ULONG consumed = DecodeWith(m_coder, input, count, out, outBytes);
    PickUpFormat();
    if (m_coder.NoStream()) RefuseStream();
    return consumed;
}

ULONG COggVorbisDecoderSlot::DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    m_coder.SetCallBound(CallPcmBudget());
    LONG produced = 0;
    const LONG consumed = m_coder.DecodeFinal(input, out, CoderCount(count), &produced);
    PickUpFormat();
    if (m_coder.NoStream()) RefuseStream();
    return CoderResult(consumed, produced, outBytes);
}

// Rate and channels come from the stream's identification header, and again from each
// chained stream that differs; the channels are those of Vorbis's layout for their count.
void COggVorbisDecoderSlot::PickUpFormat() {
    const LONG rate = m_coder.GetSampleRate(), channels = m_coder.GetChannels();
    if (rate <= 0 || channels <= 0 || (rate == m_input.rate && channels == m_input.channels))
        return;
    m_input = {rate, channels};
    StreamFormatFound(rate, channels, 16, COggVorbis::ChannelMask(channels));
    SetStreamBitrate(m_coder.GetBitrate() / 1000);
}

void COggVorbisDecoderSlot::Close() {
    m_coder.Reset();
}
