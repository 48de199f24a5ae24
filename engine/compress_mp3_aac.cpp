// MP3 and AAC output settings: the records the format objects fill, and their descriptions.
#include "engine/compress.h"
#include "engine/format_string.h"

// Keeps a whole copy of the record and rebuilds the description from it. InitMp3 hands this copy
// to the encoder, so a change made here takes effect at the next set-up.
void CCompress::SetMp3Settings(const Mp3Settings& settings) {
    m_mp3 = settings;
    DescribeMp3();
}

void CCompress::SetFormatAAC(const AacEncoderSettings& settings) {
    m_aac = settings;
    DescribeAac();
}

void CCompress::DescribeMp3() {
    const Mp3Settings& s = m_mp3;
    FormatDescription d;
    d.prefix = s.SampleRate >= 32000 ? "MPEG 2.5 layer-3: " : "MPEG 2.0 layer-3: ";
    d.rate = static_cast<DWORD>(s.SampleRate);
    d.channels = s.Channels;
    // Method 4 shows the average bitrate. Other non-negative methods show Bitrate with VbrBitrate
    // as upper value, and a negative one shows Bitrate alone.
    d.bitrate = s.VbrCodingMethod == 4 ? s.AbrBitrate : s.Bitrate;
    if (s.VbrCodingMethod >= 0 && s.VbrCodingMethod != 4) d.upper = s.VbrBitrate;
    SetDescription(DescribeFormat(d));
}

void CCompress::DescribeAac() {
    static const char* const kObjectNames[] = {"Main: ", "LC: ", "SSR: ", "LTP: "};
    const AacEncoderSettings& s = m_aac;
    FormatDescription d;
    d.prefix = "MPEG2/4 ";
    // ObjectType counts from 1, so 2 picks index 1, "LC: "; other values add no name.
    if (s.ObjectType >= 1 && s.ObjectType <= 4) d.prefix += kObjectNames[s.ObjectType - 1];
    d.rate = static_cast<DWORD>(s.SampleRate);
    d.channels = s.Channels;
    d.mask = s.ChannelMask;
    d.bitrate = static_cast<DWORD>(s.Bitrate);
    SetDescription(DescribeFormat(d));
}
