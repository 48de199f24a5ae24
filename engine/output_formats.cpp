// Output format settings: what each format-setting method stores, with its limits, and the
// mapping of a host-given wave format to the built-in codec that serves its tag.
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/format_rules.h"
#include "engine/channel_presets.h"
#include "engine/compress.h"

namespace {

LONG AtMostTwo(LONG channels) {
    return channels > 2 ? 2 : channels;
}

// Nominal Musepack bitrate of each quality profile, kbit/s.
constexpr LONG kMpcProfileBitrate[] = {18, 32, 56, 80, 128, 160, 192, 216, 256, 296, 320};

constexpr LONG kMpeg1Kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// Must stay in rising order: Mpeg2BitrateBelow keeps the last entry that is small enough.
constexpr LONG kMpeg2Kbps[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

template <size_t N> bool Contains(const LONG (&list)[N], LONG value) {
    for (LONG v : list)
        if (v == value) return true;
    return false;
}

// The largest MPEG-2 bitrate below `kbps`; the lowest one when none is below.
LONG Mpeg2BitrateBelow(LONG kbps) {
    // Starting from the lowest entry covers a request that has nothing below it: 5 gives 8, 100
    // gives 96, and 200 gives 160. An exact entry is passed over too, as the comparison is strict.
    LONG best = kMpeg2Kbps[0];
    for (LONG v : kMpeg2Kbps)
        if (v < kbps) best = v;
    return best;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Setters

void CCompress::SetFormatG721(LONG rate) {
    m_g721.rate = rate;
    // Called after the store, because it takes no arguments and can see the new rate only through
    // the member. The setters below keep the same order.
    DescribeG721();
}

void CCompress::SetFormatG723(LONG rate, LONG bits) {
    m_g723.rate = rate;
    m_g723.bits = bits;
    DescribeG723();
}

void CCompress::SetFormatG726(LONG rate, LONG bits) {
    m_g726.rate = rate;
    m_g726.bits = bits;
    DescribeG726();
}

void CCompress::SetFormatG729(LONG rate) {
    m_g729.rate = rate;
    DescribeG729();
}

void CCompress::SetFormatMP2(const Mp2Settings& settings) {
    m_mp2 = settings;
    m_mp2Ancillary = 0; // only the option key sets it
    DescribeMp2();
}

void CCompress::SetFormatMPC(LONG rate, LONG channels, FLOAT quality) {
    m_mpc.rate = rate;
    m_mpc.channels = channels;
    m_mpc.quality = ClampMpcQuality(quality);
    // The clamp must come first: it keeps the index within 0..10, the eleven entries of the table.
    // The cast drops the fraction, so quality 5.9 uses entry 5, 160 kbit/s.
    m_mpc.bitrate = kMpcProfileBitrate[static_cast<int>(m_mpc.quality)];
    DescribeMpc();
}

void CCompress::SetFormatAC3(LONG rate, LONG channels, LONG bitrate, DWORD mask) {
    m_ac3.rate = rate;
    m_ac3.channels = channels;
    m_ac3.bitrate = bitrate;
    m_ac3.mask = mask;
    DescribeAc3();
}

void CCompress::SetFormatAMR(LONG rate, LONG mode, BYTE dtx) {
    // Only the two rates that AmrModeBitrate knows are stored: 11025 becomes 8000 and 22050
    // becomes 16000. The lookup below must therefore use the stored rate, not the argument.
    m_amr.rate = rate <= 12000 ? 8000 : 16000;
    m_amr.mode = mode;
    m_amr.dtx = dtx;
    // A mode outside its rate's table (negative ones too) keeps the bitrate as it was.
    if (FLOAT kbps = AmrModeBitrate(m_amr.rate, mode); kbps != 0) m_amr.bitrate = kbps;
    DescribeAmr();
}

void CCompress::SetFormatOggVorbis(LONG rate, LONG channels, LONG bitrate, LONG minimum,
                                   LONG maximum, LONG quality) {
    m_vorbis.rate = rate;
    m_vorbis.channels = AtMostTwo(channels);
    // Quality and bitrate control exclude each other. A positive quality clears all three
    // bitrates; zero or a negative one stores -1 and uses the bitrates instead.
    if (quality > 0) {
        m_vorbis.quality = quality;
        m_vorbis.nominal = m_vorbis.minimum = m_vorbis.maximum = 0;
    } else {
        // The method takes kbit/s, the encoder bit/s; wrapping like the 32-bit original.
        auto bps = [](LONG kbps) { return static_cast<LONG>(static_cast<ULONG>(kbps) * 1000u); };
        m_vorbis.quality = -1;
        m_vorbis.nominal = bps(bitrate);
        m_vorbis.minimum = bps(minimum);
        m_vorbis.maximum = bps(maximum);
    }
    BuildFormatString(CodecType::OggVorbis);
}

// ---------------------------------------------------------------------------------------------
// The ACM record's tag, served by a built-in codec

struct CCompress::AcmTag {
    // One row of the tag table: the wave-format tag, the codec type that serves it, and the method
    // that copies the record's values into that codec's settings. The method pointer may be null
    // when there is nothing to copy.
    WORD tag;
    LONG type;
    void (CCompress::*take)();
};

LONG CCompress::FormatTagToType() {
    using C = CCompress;
    // Several tags may lead to one type. The two IMA tags share ImaAdpcm but need separate
    // methods, since each selects its own block layout. The first row with the tag wins, so a tag
    // should appear once.
    static constexpr AcmTag kTags[] = {
        {WAVE_FORMAT_PCM, CodecType::Pcm, &C::TakeAcmPcm},
        {WAVE_FORMAT_EXTENSIBLE, CodecType::Pcm, &C::TakeAcmPcm},
        {2, CodecType::MsAdpcm, &C::TakeAcmMsAdpcm},
        {6, CodecType::Alaw, &C::TakeAcmAlaw},
        {7, CodecType::Ulaw, &C::TakeAcmUlaw},
        {17, CodecType::ImaAdpcm, &C::TakeAcmImaMicrosoft},
        {3017, CodecType::ImaAdpcm, &C::TakeAcmImaQuickTime},
        {20, CodecType::G723, &C::TakeAcmG723},
        {23, CodecType::Vox, &C::TakeAcmVox},
        {49, CodecType::Gsm, &C::TakeAcmGsm},
        {64, CodecType::G721, &C::TakeAcmG721},
        {80, CodecType::Mpeg, &C::TakeAcmMp2},
        {85, CodecType::Mp3, &C::TakeAcmMp3},
        {100, CodecType::G726, &C::TakeAcmG726},
        {146, CodecType::Ac3, &C::TakeAcmAc3},
        {310, CodecType::Amr, &C::TakeAcmAmr},
        {1911, CodecType::G729, &C::TakeAcmG729},
        {2184, CodecType::Musepack, &C::TakeAcmMpc},
        {4001, CodecType::QuickTime, nullptr},
        {26447, CodecType::OggVorbis, &C::TakeAcmOggVorbis},
        {41222, CodecType::Aac, &C::TakeAcmAac},
    };
    for (const AcmTag& t : kTags) {
        if (t.tag != m_acmRecord.wfx.wFormatTag) continue;
        // The settings are filled before the type is returned, so a caller that acts on the type
        // finds them in place. The QuickTime row has no method and must not be called through.
        if (t.take) (this->*t.take)();
        return t.type;
    }
    // A tag without a row leaves the built-in codecs' settings untouched.
    return CodecType::Acm;
}

namespace {

LONG Rate(const WaveFormatRecord& r) {
    return static_cast<LONG>(r.wfx.nSamplesPerSec);
}
LONG Kbps(const WaveFormatRecord& r) {
    // 125 bytes per second are 1 kbit/s. The integer division drops the fraction: 16000 gives 128,
    // and 17640 gives 141.
    return static_cast<LONG>(r.wfx.nAvgBytesPerSec / 125);
}

} // namespace

void CCompress::TakeAcmPcm() {
    // The whole record is kept, not just rate and channels, because the plain and the extensible
    // tag both arrive here.
    m_pcmRecord = m_acmRecord;
}

void CCompress::TakeAcmMsAdpcm() {
    m_msAdpcmRate = Rate(m_acmRecord);
    m_msAdpcmChannels = m_acmRecord.wfx.nChannels;
}

void CCompress::TakeAcmAlaw() {
    m_alaw = {Rate(m_acmRecord), m_acmRecord.wfx.nChannels};
}

void CCompress::TakeAcmUlaw() {
    m_ulaw = {Rate(m_acmRecord), m_acmRecord.wfx.nChannels};
}

// The block geometry follows the new rate and channels, as SetFormatIMAADPCM derives it, so
// that a geometry stored for another format does not head this one.
void CCompress::TakeAcmImaMicrosoft() {
    // The bits come from the present setting, not from the record; only rate and channels are
    // taken over.
    SetFormatIMAADPCM(Rate(m_acmRecord), m_acmRecord.wfx.nChannels, m_ima.bits,
                      kImaLayoutMicrosoft);
}

void CCompress::TakeAcmImaQuickTime() {
    SetFormatIMAADPCM(Rate(m_acmRecord), m_acmRecord.wfx.nChannels, m_ima.bits,
                      kImaLayoutQuickTime);
}

void CCompress::TakeAcmG723() {
    // Stores the values without rebuilding the description, unlike SetFormatG723.
    m_g723.rate = Rate(m_acmRecord);
    m_g723.bits = m_acmRecord.wfx.wBitsPerSample;
}

void CCompress::TakeAcmVox() {
    m_voxRate = Rate(m_acmRecord);
}

void CCompress::TakeAcmGsm() {
    m_gsmRate = Rate(m_acmRecord);
}

void CCompress::TakeAcmG721() {
    m_g721.rate = Rate(m_acmRecord);
}

void CCompress::TakeAcmMp2() {
    m_mp2.rate = Rate(m_acmRecord);
    m_mp2.channelMode = m_acmRecord.wfx.nChannels;
    m_mp2.bitrate = Kbps(m_acmRecord);
}

void CCompress::TakeAcmMp3() {
    Mp3Settings& s = m_mp3;
    LONG kbps = Kbps(m_acmRecord);
    s.SampleRate = Rate(m_acmRecord);
    s.Channels = m_acmRecord.wfx.nChannels;
    s.WritingVBRHeader = 0;
    s.NoBitReservoir = s.BlockTypeControl = s.NoShortBlocks = s.StrictISOCompliance = -1;
    // A byte rate of 16000 gives 128, which is in the lists and becomes the bitrate directly.
    // 17640 gives 141, which is in neither: the average is then set to 141 and Bitrate to 128, the
    // next lower MPEG-2 value.
    if (Contains(kMpeg1Kbps, kbps) || Contains(kMpeg2Kbps, kbps)) {
        s.VbrCodingMethod = -1;
        s.Bitrate = s.VbrBitrate = kbps;
    } else {
        // Not an MPEG bitrate: average-bitrate coding aiming at it.
        s.VbrCodingMethod = 4;
        s.AbrBitrate = kbps;
        s.Bitrate = Mpeg2BitrateBelow(kbps);
        s.VbrBitrate = 0;
    }
}

void CCompress::TakeAcmG726() {
    m_g726.rate = Rate(m_acmRecord);
    m_g726.bits = m_acmRecord.wfx.wBitsPerSample;
}

void CCompress::TakeAcmAc3() {
    m_ac3.rate = Rate(m_acmRecord);
    m_ac3.channels = m_acmRecord.wfx.nChannels;
    m_ac3.bitrate = Kbps(m_acmRecord);
}

void CCompress::TakeAcmAmr() {
    // Keyed by the bitrate without its fraction. Modes 2 (5.9) and 5 (7.95) have no row, because
    // they share their whole number with modes 1 (5.15) and 4 (7.4).
    static constexpr struct {
        LONG kbps;
        LONG mode;
    } kModes[] = {{4, 0}, {5, 1}, {6, 3}, {7, 4}, {10, 6}, {12, 7}};
    m_amr.rate = 8000;
    // Divided as floating point to keep the fraction: 1525 bytes per second give 12.2, whose whole
    // part 12 selects mode 7. A whole number without a row leaves the mode as it was.
    m_amr.bitrate = static_cast<FLOAT>(m_acmRecord.wfx.nAvgBytesPerSec / 125.0);
    LONG whole = static_cast<LONG>(m_amr.bitrate);
    for (const auto& m : kModes)
        if (m.kbps == whole) m_amr.mode = m.mode;
    m_amr.dtx = 0;
}

void CCompress::TakeAcmG729() {
    m_g729.rate = Rate(m_acmRecord);
}

void CCompress::TakeAcmMpc() {
    m_mpc.rate = Rate(m_acmRecord);
    m_mpc.channels = m_acmRecord.wfx.nChannels;
    m_mpc.bitrate = Kbps(m_acmRecord);
}

void CCompress::TakeAcmOggVorbis() {
    m_vorbis.rate = Rate(m_acmRecord);
    m_vorbis.channels = m_acmRecord.wfx.nChannels;
    // The record has a single byte rate, so nominal, minimum and maximum all get it: 16000 bytes
    // per second become 128000 bit/s. The unsigned product avoids signed overflow.
    LONG bps = static_cast<LONG>(static_cast<ULONG>(Kbps(m_acmRecord)) * 1000u);
    m_vorbis.nominal = m_vorbis.minimum = m_vorbis.maximum = bps;
}

void CCompress::TakeAcmAac() {
    AacEncoderSettings& a = m_aac;
    // The config pointer in the result points into m_acmRecord, so the bytes are copied below
    // rather than the pointer kept.
    AacExtraFields extra = ReadAacExtra(m_acmRecord);
    a.Channels = m_acmRecord.wfx.nChannels;
    a.SampleRate = Rate(m_acmRecord);
    a.Bitrate = Kbps(m_acmRecord);
    a.ChannelMask = extra.mask;
    a.MpegVersion = static_cast<SHORT>(extra.mpegVersion);
    a.ObjectType = extra.objectType;
    // Cleared first, so that a shorter configuration leaves no tail of an earlier one behind it.
    std::memset(a.AudioSpecificConfig, 0, sizeof a.AudioSpecificConfig);
    // The encoder's configuration area holds 100 bytes; a longer one is cut there.
    ULONG bytes = extra.configBytes < kAacConfigBytes ? extra.configBytes : kAacConfigBytes;
    // With no configuration the pointer is null and the length 0, and the copy is skipped.
    if (bytes) std::memcpy(a.AudioSpecificConfig, extra.config, bytes);
    a.AudioSpecificConfigLength = static_cast<LONG>(bytes);
    a.Quality = 150;
    a.Adts = 1;
}

// ---------------------------------------------------------------------------------------------
// Rows of codec types without an encoder of their own

bool CCompress::InitUnavailable(EncoderPcm&) {
    // Reports failure and leaves the PCM format untouched.
    return false;
}

// The QuickTime placeholder heads a stream that carries no payload.
bool CCompress::InitQuickTime(EncoderPcm& pcm) {
    // A fixed format, as the QuickTime row of the tag table takes no settings from the record.
    pcm.rate = 44100;
    pcm.channels = 2;
    pcm.bits = 16;
    pcm.mask = 0;
    return true;
}

ULONG CCompress::EncodeQuickTime(BYTE*, ULONG count, BYTE*, ULONG* outBytes) {
    *outBytes = 0;
    // The whole input counts as consumed although nothing is written, so no PCM is left over for a
    // later call.
    return count;
}

// ---------------------------------------------------------------------------------------------
// Output sizes

namespace {

ULONG Saturate(ULONGLONG value) {
    // The comparison is made in 64 bits before the cast, so a size that is too large becomes the
    // greatest ULONG instead of wrapping to a small one.
    constexpr ULONGLONG kMax = std::numeric_limits<ULONG>::max();
    return static_cast<ULONG>(value > kMax ? kMax : value);
}

// A negative bits setting would wrap into a huge size; it sizes as 0 bits.
ULONG SizeForBits(ULONG count, LONG bits) {
    // 16 bytes hold eight 16-bit samples, and eight codes of n bits fill n bytes. So 1600 bytes at
    // 4 bits give 100 * 4 = 400.
    return Saturate(static_cast<ULONGLONG>(count / 16) *
                    static_cast<ULONGLONG>(bits > 0 ? bits : 0));
}

// The Musepack encoder may release its whole store of 12,545 32-bit words in one call.
constexpr ULONG kMpcWordStoreBytes = 12545 * 4;

} // namespace

ULONG CCompress::SizeQuarter(ULONG count) const {
    // The ratio of 16-bit samples to 4-bit codes: 4096 bytes give 1024.
    return count / 4;
}

ULONG CCompress::SizeG723(ULONG count) const {
    return SizeForBits(count, m_g723.bits);
}

ULONG CCompress::SizeG726(ULONG count) const {
    return SizeForBits(count, m_g726.bits);
}

ULONG CCompress::SizeMpc(ULONG count) const {
    // Added in 64 bits so that a count near the ULONG limit saturates. The store is 50180 bytes,
    // so an input of 4096 is sized as 54276.
    return Saturate(static_cast<ULONGLONG>(count) + kMpcWordStoreBytes);
}
