// Input setters and re-initialisation rules of the decoder types: what each type keeps of an
// input header, and when a later header still describes the stream its decoder is set up for.
#include "engine/input_formats.h"

#include <cstring>

#include "engine/decompress.h"
#include "engine/format_rules.h"

namespace {

LONG Rate(const WaveFormatRecord& h) {
    return static_cast<LONG>(h.wfx.nSamplesPerSec);
}
LONG Channels(const WaveFormatRecord& h) {
    return h.wfx.nChannels;
}
LONG Bits(const WaveFormatRecord& h) {
    return h.wfx.wBitsPerSample;
}

// The other producer's AAC header (tag 0x6172): a count at extra byte 11, the bytes from 12.
constexpr WORD kAacOtherTag = 24946;
constexpr ULONG kAacOtherCountAt = 11;
constexpr ULONG kAacOtherConfigAt = 12;

void TakeConfig(AacDecoderFormat& f, const BYTE* config, ULONG bytes) {
    if (bytes > kAacDecoderConfigBytes) bytes = kAacDecoderConfigBytes;
    std::memcpy(f.config, config, bytes);
    f.configBytes = bytes;
}

} // namespace

AacDecoderFormat AacDecoderFormatFromHeader(const WaveFormatRecord& header) {
    AacDecoderFormat f;
    f.channels = header.wfx.nChannels;
    f.rate = header.wfx.nSamplesPerSec;
    ULONG extra = header.wfx.cbSize < kMaxExtraBytes ? header.wfx.cbSize : kMaxExtraBytes;
    if (header.wfx.wFormatTag == kAacTag) {
        AacExtraFields e = ReadAacExtra(header);
        f.mask = e.mask;
        f.mpegVersion = e.mpegVersion;
        f.objectType = e.objectType;
        if (e.config) TakeConfig(f, e.config, e.configBytes);
    } else if (header.wfx.wFormatTag == kAacOtherTag && extra > kAacOtherCountAt) {
        // The count must not reach past the header's own extra bytes.
        LONG count = static_cast<signed char>(header.extra[kAacOtherCountAt]);
        LONG room = static_cast<LONG>(extra) - static_cast<LONG>(kAacOtherConfigAt);
        if (count > room) count = room;
        if (count > 0) TakeConfig(f, header.extra + kAacOtherConfigAt, static_cast<ULONG>(count));
    }
    return f;
}

// ---------------------------------------------------------------------------------------------
// Input setters

void CDecompress::SetInputMp3(const WaveFormatRecord& h) {
    m_mpegInput.rate = Rate(h);
    m_mpegInput.channels = Channels(h);
    m_mpegInput.layer = 3;
}

void CDecompress::SetInputMpeg(const WaveFormatRecord& h) {
    m_mpegInput.rate = Rate(h);
    m_mpegInput.channels = Channels(h);
    m_mpegInput.layer = 0; // layer I or II, as the stream shows
}

void CDecompress::SetInputOggVorbis(const WaveFormatRecord& h) {
    m_vorbisInput.rate = Rate(h);
    m_vorbisInput.channels = Channels(h);
}

void CDecompress::SetInputG721(const WaveFormatRecord& h) {
    m_g721Input.rate = Rate(h);
}

void CDecompress::SetInputG723(const WaveFormatRecord& h) {
    m_g723Input.rate = Rate(h);
    m_g723Input.bits = Bits(h);
}

void CDecompress::SetInputG726(const WaveFormatRecord& h) {
    m_g726Input.rate = Rate(h);
    m_g726Input.bits = Bits(h);
}

void CDecompress::SetInputG729(const WaveFormatRecord& h) {
    m_g729Input.rate = Rate(h);
}

void CDecompress::SetInputMpc(const WaveFormatRecord& h) {
    MpcInput& m = m_mpcInput;
    m.rate = Rate(h);
    m.channels = 2;
    m.kbps = static_cast<LONG>(h.wfx.nAvgBytesPerSec / 125);
    m.extraBytes = h.wfx.cbSize < kMaxExtraBytes ? h.wfx.cbSize : kMaxExtraBytes;
    std::memset(m.extra, 0, sizeof m.extra);
    std::memcpy(m.extra, h.extra, m.extraBytes);
}

void CDecompress::SetInputAac(const WaveFormatRecord& h) {
    m_aacInput = AacDecoderFormatFromHeader(h);
}

void CDecompress::SetAmrFormat(const WaveFormatRecord& h) {
    m_amrInput.rate = Rate(h);
    m_amrInput.mode = h.ExtraWord(0);
    // A rate or mode without a table entry keeps the bitrate as it was.
    if (FLOAT kbps = AmrModeBitrate(m_amrInput.rate, m_amrInput.mode); kbps != 0)
        m_amrInput.bitrate = kbps;
}

void CDecompress::SetInputQcelp(const WaveFormatRecord& h) {
    if (h.wfx.cbSize != kQcelpExtraBytes) return;
    std::memcpy(m_qcelpInput.extra, h.extra, kQcelpExtraBytes);
    m_qcelpInput.present = true;
}

void CDecompress::SetInputFlac(const WaveFormatRecord& h) {
    m_flacInput = {Rate(h), Channels(h), Bits(h)};
}

void CDecompress::SetInputLpcm(const WaveFormatRecord& h) {
    LpcmFormat& l = m_lpcmInput;
    l = LpcmFormat{};
    l.rate = Rate(h);
    l.channels = Channels(h);
    l.bits = Bits(h);
    l.mask = 0;
    if (h.wfx.cbSize > 0) {
        // The words at header bytes 20 and 32 both carry speaker bits.
        l.word1 = h.ExtraDword(2);
        l.word2 = h.ExtraDword(14);
        l.mask = l.word1 | l.word2;
    }
}

// ---------------------------------------------------------------------------------------------
// Re-initialisation rules: true when the header still describes the decoder's stream

bool CDecompress::MatchesAlways(const WaveFormatRecord&) const {
    return true;
}

// The stream itself tells rate and channels; a header that leaves them 0 says nothing new.
bool CDecompress::MatchesMpeg(const WaveFormatRecord& h) const {
    return (Rate(h) == 0 || Rate(h) == m_mpegInput.rate) &&
           (Channels(h) == 0 || Channels(h) == m_mpegInput.channels);
}

bool CDecompress::MatchesOggVorbis(const WaveFormatRecord& h) const {
    return (m_vorbisInput.rate == 0 || m_vorbisInput.rate == Rate(h)) &&
           (m_vorbisInput.channels == 0 || m_vorbisInput.channels == Channels(h));
}

bool CDecompress::MatchesG721(const WaveFormatRecord& h) const {
    return Rate(h) == m_g721Input.rate;
}

bool CDecompress::MatchesG723(const WaveFormatRecord& h) const {
    return Rate(h) == m_g723Input.rate && Bits(h) == m_g723Input.bits;
}

bool CDecompress::MatchesG726(const WaveFormatRecord& h) const {
    return Rate(h) == m_g726Input.rate && Bits(h) == m_g726Input.bits;
}

bool CDecompress::MatchesG729(const WaveFormatRecord& h) const {
    return Rate(h) == m_g729Input.rate;
}

bool CDecompress::MatchesMpc(const WaveFormatRecord& h) const {
    return static_cast<ULONGLONG>(static_cast<LONGLONG>(m_mpcInput.kbps) * 125) ==
           h.wfx.nAvgBytesPerSec;
}

bool CDecompress::MatchesAac(const WaveFormatRecord& h) const {
    const AacDecoderFormat& a = m_aacInput;
    if (h.wfx.wFormatTag == kAacTag) {
        // The decoder-specific bytes are the stream's configuration: same bytes, same stream.
        AacExtraFields e = ReadAacExtra(h);
        return e.configBytes == a.configBytes &&
               (a.configBytes == 0 || std::memcmp(e.config, a.config, a.configBytes) == 0);
    }
    return static_cast<DWORD>(Rate(h)) == a.rate && static_cast<DWORD>(Channels(h)) == a.channels;
}

bool CDecompress::MatchesAmr(const WaveFormatRecord& h) const {
    return Rate(h) == m_amrInput.rate;
}

bool CDecompress::MatchesFlac(const WaveFormatRecord& h) const {
    const FlacInput& f = m_flacInput;
    return Rate(h) == f.rate && Channels(h) == f.channels && Bits(h) == f.bits;
}

bool CDecompress::MatchesLpcm(const WaveFormatRecord& h) const {
    const LpcmFormat& l = m_lpcmInput;
    return Rate(h) == l.rate && Channels(h) == l.channels && Bits(h) == l.bits;
}

// ---------------------------------------------------------------------------------------------
// Decoder types without a decoder

bool CDecompress::InitUnavailable(DecoderFormat&) {
    return false;
}

// QCELP streams come in QuickTime files, which are refused as input.
bool CDecompress::InitQcelp(DecoderFormat& format) {
    SetName(u"QCELP 13K PureVoice");
    return InitQuickTime(format);
}

bool CDecompress::InitQuickTime(DecoderFormat&) {
    SetName(u"Quick Time Codec");
    return false;
}
