// The wave-format header that heads the encoded stream of each codec type, built from the
// type's stored settings. CCompress::GetOutputFormat zeroes the record first, so a builder
// writes only the fields its format has.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/compress.h"
#include "engine/format_rules.h"

namespace {

// Header fields are unsigned: a negative setting is written as 0 rather than wrapping into
// a huge count, and a value beyond the field is cut to its largest value.
WORD Field16(LONGLONG v) {
    return static_cast<WORD>(v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v));
}
DWORD Field32(LONGLONG v) {
    constexpr LONGLONG kMax = std::numeric_limits<DWORD>::max();
    return static_cast<DWORD>(v < 0 ? 0 : (v > kMax ? kMax : v));
}

struct Fields {
    WORD tag;
    LONGLONG channels, rate, bytesPerSecond, blockAlign, bits;
};

void Base(WaveFormatRecord& h, const Fields& f) {
    h.wfx.wFormatTag = f.tag;
    h.wfx.nChannels = Field16(f.channels);
    h.wfx.nSamplesPerSec = Field32(f.rate);
    h.wfx.nAvgBytesPerSec = Field32(f.bytesPerSecond);
    h.wfx.nBlockAlign = Field16(f.blockAlign);
    h.wfx.wBitsPerSample = Field16(f.bits);
    h.wfx.cbSize = 0;
}

// Appends little-endian values to the extra bytes and keeps cbSize in step.
class Extra {
public:
    explicit Extra(WaveFormatRecord& h) : m_h(h) { m_h.wfx.cbSize = 0; }
    Extra& Word(WORD v) { return Put(v, 2); }
    Extra& Dword(DWORD v) { return Put(v, 4); }
    Extra& Bytes(const BYTE* p, ULONG n) {
        ULONG room = kMaxExtraBytes - m_h.wfx.cbSize;
        if (n > room) n = room;
        std::memcpy(m_h.extra + m_h.wfx.cbSize, p, n);
        m_h.wfx.cbSize = static_cast<WORD>(m_h.wfx.cbSize + n);
        return *this;
    }
    Extra& Zeros(ULONG n) {
        for (ULONG i = 0; i < n; ++i)
            Put(0, 1);
        return *this;
    }

private:
    Extra& Put(DWORD v, ULONG n) {
        BYTE b[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                     static_cast<BYTE>(v >> 24)};
        return Bytes(b, n);
    }
    WaveFormatRecord& m_h;
};

LONGLONG AtMostTwo(LONGLONG channels) {
    return channels > 2 ? 2 : channels;
}

// The coded stream's byte rate of a speech coder of `bits` per sample.
LONGLONG CodedByteRate(LONG rate, LONG bits) {
    return static_cast<LONGLONG>(rate) * bits / 8;
}

// The MPEG-1 wave format's head mode for a layer II channel setting.
WORD Mp2HeadMode(LONG channelMode) {
    switch (channelMode) {
    case Mp2ChannelMode::Stereo:
        return 1;
    case Mp2ChannelMode::JointStereo:
        return 2;
    case Mp2ChannelMode::DualChannel:
        return 4;
    case Mp2ChannelMode::Mono:
        return 8;
    default:
        return 0;
    }
}
constexpr WORD kMpegLayer2 = 2;

} // namespace

void CCompress::HeaderMp3(WaveFormatRecord& h) const {
    const Mp3Settings& s = m_mp3;
    Base(h, {0x55, AtMostTwo(s.Channels), s.SampleRate, 125LL * s.Bitrate, 1, 0});
    LONGLONG blockSize = 0;
    if (s.SampleRate > 0) {
        blockSize = 144000LL * s.Bitrate / s.SampleRate;
        if (s.SampleRate < 32000) blockSize /= 2; // half-size frames of MPEG-2 and 2.5
    }
    Extra(h).Word(1).Dword(0x22).Word(static_cast<WORD>(blockSize)).Word(1).Word(0);
}

void CCompress::HeaderMp2(WaveFormatRecord& h) const {
    const Mp2Settings& s = m_mp2;
    LONGLONG channels = s.channelMode < 1 ? 0 : AtMostTwo(s.channelMode);
    Base(h, {0x50, channels, s.rate, 125LL * s.bitrate, 1, 0});
    Extra(h)
        .Word(kMpegLayer2)
        .Dword(Field32(1000LL * s.bitrate))
        .Word(Mp2HeadMode(s.channelMode))
        .Word(1) // mode extension
        .Word(1) // emphasis: none
        .Word(0) // flags
        .Dword(0)
        .Dword(0); // presentation time stamp
}

void CCompress::HeaderOggVorbis(WaveFormatRecord& h) const {
    const OggVorbisSettings& s = m_vorbis;
    Base(h, {0x674F, s.channels, s.rate, 125LL * s.nominal / 1000, 4, 16});
    Extra(h).Dword(0x20020201).Dword(0x20020717);
}

void CCompress::HeaderG721(WaveFormatRecord& h) const {
    Base(h, {0x40, 1, m_g721.rate, CodedByteRate(m_g721.rate, 4), 4, 4});
    Extra(h).Word(4);
}

void CCompress::HeaderG723(WaveFormatRecord& h) const {
    const G723Settings& s = m_g723;
    Base(h, {0x14, 1, s.rate, CodedByteRate(s.rate, s.bits), 4LL * s.bits, s.bits});
    Extra(h).Word(0).Word(Field16(s.bits));
}

void CCompress::HeaderG726(WaveFormatRecord& h) const {
    const G726Settings& s = m_g726;
    Base(h, {0x64, 1, s.rate, CodedByteRate(s.rate, s.bits), 4LL * s.bits, s.bits});
    Extra(h).Word(0).Word(Field16(s.bits));
}

void CCompress::HeaderG729(WaveFormatRecord& h) const {
    Base(h, {0x777, 1, m_g729.rate, 2LL * m_g729.rate, 2, 16});
}

void CCompress::HeaderMpc(WaveFormatRecord& h) const {
    Base(h, {0x888, m_mpc.channels, m_mpc.rate, 125LL * m_mpc.bitrate, 4, 16});
}

void CCompress::HeaderAc3(WaveFormatRecord& h) const {
    Base(h, {0x92, m_ac3.channels, m_ac3.rate, 125LL * m_ac3.bitrate, 1, 16});
}

void CCompress::HeaderAac(WaveFormatRecord& h) const {
    const AacEncoderSettings& s = m_aac;
    Base(h, {kAacTag, s.Channels, s.SampleRate, 125LL * s.Bitrate, 1, 16});
    LONG length = s.AudioSpecificConfigLength;
    ULONG configBytes =
        length < 0 ? 0 : std::min<ULONG>(static_cast<ULONG>(length), kAacConfigBytes);
    // The layout ReadAacExtra reads back (engine/format_rules.h).
    Extra(h)
        .Word(static_cast<WORD>(s.MpegVersion))
        .Word(Field16(s.ObjectType))
        .Dword(s.ChannelMask)
        .Bytes(s.AudioSpecificConfig, configBytes);
}

void CCompress::HeaderAmr(WaveFormatRecord& h) const {
    // The AMR bitrates are known to 10 bit/s; counting in those units keeps 12.2 kbit/s at
    // 1525 bytes per second, where the float's 12.1999998 would give 1524.
    LONGLONG centiKbps = std::llround(static_cast<double>(m_amr.bitrate) * 100);
    LONGLONG bytesPerSecond = centiKbps * 125 / 100;
    Base(h, {0x136, 1, m_amr.rate, bytesPerSecond, 1, 16});
    Extra(h).Word(Field16(m_amr.mode));
}

void CCompress::HeaderQuickTime(WaveFormatRecord& h) const {
    Base(h, {4001, 2, 44100, 176400, 4, 16});
    Extra(h).Zeros(24);
}
