// The one-line description of each codec type's output format, built from its settings:
// a prefix, then the rate, channel, bitrate and sample-size parts (engine/format_string.h).
#include <charconv>

#include "engine/compress.h"
#include "engine/format_rules.h"
#include "engine/format_string.h"

namespace {

// Fills the parts the descriptions share; bitrate, upper bound and sample size keep the record's
// defaults until a caller sets them. A caller that builds its prefix at run time passes "" and
// assigns the string afterwards.
FormatDescription Described(const char* prefix, LONG rate, LONG channels = 1, DWORD mask = 0) {
    FormatDescription d;
    d.prefix = prefix;
    d.rate = static_cast<DWORD>(rate);
    d.channels = channels;
    d.mask = mask;
    return d;
}

// Vorbis qualities are given in hundredths in the text.
std::string QualityText(LONG quality) {
    // to_chars writes no terminating null, so the text ends at r.ptr. A quality of 450 gives
    // "Quality - 4.50; ".
    char buffer[64];
    auto r =
        std::to_chars(buffer, buffer + sizeof buffer, quality / 100.0, std::chars_format::fixed, 2);
    return "Quality - " + std::string(buffer, r.ptr) + "; ";
}

// Indexed by quality, 0 to 10: 5 is "Standard ". The order must not change, and the trailing space
// separates the name from what follows.
constexpr const char* kMpcProfiles[] = {
    "pre Telephone 2 ", "pre Telephone ",  "Telephone ",        "Thumb ",
    "Radio ",           "Standard ",       "Xtreme ",           "Insane ",
    "BrainDead ",       "post BrainDead ", "post BrainDead 2 ",
};

} // namespace

void CCompress::DescribeAcm() {
    // The name of a system codec's format is the system's to give; none is installed here.
    const WAVEFORMATEX& w = m_acmRecord.wfx;
    FormatDescription d = Described("", static_cast<LONG>(w.nSamplesPerSec), w.nChannels);
    // Bytes per second to kbit/s: times 8, over 1000. The division is integral, so 176400 gives
    // 1411.
    d.bitrate = w.nAvgBytesPerSec / 125;
    SetDescription(DescribeFormat(d));
}

void CCompress::DescribeMp2() {
    FormatDescription d = Described("MPEG layer-2: ", m_mp2.rate, m_mp2.channelMode);
    d.bitrate = m_mp2.bitrate;
    SetDescription(DescribeFormat(d));
}

void CCompress::DescribeOggVorbis() {
    const OggVorbisSettings& s = m_vorbis;
    std::string prefix = "Ogg Vorbis: ";
    if (s.quality > 0) prefix += QualityText(s.quality);
    FormatDescription d = Described("", s.rate, s.channels);
    d.prefix = prefix;
    // A nonzero minimum takes the place of the nominal rate. Minimum 96000 with maximum 160000
    // gives 96 and an upper bound of 160; the nominal rate is then not shown.
    d.bitrate = (s.minimum != 0 ? s.minimum : s.nominal) / 1000.0;
    if (s.maximum > 0) d.upper = s.maximum / 1000.0;
    SetDescription(DescribeFormat(d));
}

void CCompress::DescribeG721() {
    FormatDescription d = Described("CCITT G.721 ADPCM: ", m_g721.rate);
    // Four bits per sample: 8000 Hz gives 32 kbit/s. The 4.0 keeps fractions, so 11025 Hz gives
    // 44.1.
    d.bitrate = m_g721.rate * 4.0 / 1000;
    SetDescription(DescribeFormat(d));
}

void CCompress::DescribeG723() {
    FormatDescription d = Described("CCITT G.723 ADPCM: ", m_g723.rate);
    // The cast comes before the product, so the division keeps its fraction: 11025 Hz at 3 bits
    // gives 33.075.
    d.bitrate = static_cast<double>(m_g723.rate) * m_g723.bits / 1000;
    SetDescription(DescribeFormat(d));
}

void CCompress::DescribeG726() {
    FormatDescription d = Described("CCITT G.726 ADPCM: ", m_g726.rate);
    d.bitrate = static_cast<double>(m_g726.rate) * m_g726.bits / 1000;
    SetDescription(DescribeFormat(d));
}

void CCompress::DescribeG729() {
    SetDescription(DescribeFormat(Described("CCITT G.729 ADPCM: ", m_g729.rate)));
}

void CCompress::DescribeMpc() {
    // The setter keeps the quality within 0..10, so it always names a profile.
    std::string prefix = "MP Plus SV-8: ";
    prefix += kMpcProfiles[static_cast<int>(ClampMpcQuality(m_mpc.quality))];
    FormatDescription d = Described("", m_mpc.rate, m_mpc.channels);
    d.prefix = prefix;
    d.bitrate = m_mpc.bitrate;
    SetDescription(DescribeFormat(d));
}

void CCompress::DescribeAc3() {
    FormatDescription d = Described("AC3: ", m_ac3.rate, m_ac3.channels, m_ac3.mask);
    d.bitrate = m_ac3.bitrate;
    SetDescription(DescribeFormat(d));
}

void CCompress::DescribeAmr() {
    // Only a rate of exactly 16000 selects the AWB text; every other rate reads as AMR.
    const char* prefix = m_amr.rate == 16000 ? "AWB ACELP: " : "AMR ACELP: ";
    FormatDescription d = Described(prefix, m_amr.rate);
    d.bitrate = m_amr.bitrate;
    SetDescription(DescribeFormat(d));
}

void CCompress::DescribeQuickTime() {
    // No settings are read here: the rate is 0 and the channel count stays at its default of 1.
    SetDescription(DescribeFormat(Described("QT: ", 0)));
}

void CCompress::DescribeLpcm() {
    FormatDescription d = Described("LPCM: ", m_lpcm.rate, m_lpcm.channels, m_lpcm.mask);
    // Uncompressed samples are described by their size, so bits is set and the bitrate left alone.
    d.bits = m_lpcm.bits;
    SetDescription(DescribeFormat(d));
}
