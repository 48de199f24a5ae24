#include "codecs/vorbis/vorbis_slots.h"

#include <charconv>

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

bool COggVorbisEncoderSlot::Header(WaveFormatRecord& h) const {
    const OggVorbisSettings& s = m_settings;
    WriteHeaderBase(h, {0x674F, s.channels, s.rate, 125LL * s.nominal / 1000, 4, 16});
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
    m_settings.channels = record.wfx.nChannels;
    const LONG bps = BitsPerSecond(RecordKbps(record));
    m_settings.nominal = m_settings.minimum = m_settings.maximum = bps;
}

void COggVorbisDecoderSlot::SetInput(const WaveFormatRecord& h) {
    m_input = {RecordRate(h), h.wfx.nChannels};
}

bool COggVorbisDecoderSlot::Matches(const WaveFormatRecord& h) const {
    return (m_input.rate == 0 || m_input.rate == RecordRate(h)) &&
           (m_input.channels == 0 || m_input.channels == h.wfx.nChannels);
}
