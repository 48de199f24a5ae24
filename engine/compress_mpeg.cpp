// The encoder dispatcher's MPEG rows: layer III through LAME (type 2) and layer II through
// twolame (type 3), their settings, descriptions and stream headers.
#include <cstring>

#include "codecs/mpeg/mp2_encoder.h"
#include "codecs/mpeg/mp3_encoder.h"
#include "engine/compress.h"
#include "engine/format_string.h"

using MP3_ENCODER::CMp3Encoder;

namespace {

// The close step ends an unfinished stream into this much scratch, which is thrown away.
constexpr int kCloseScratchBytes = 10000;

constexpr LONG kMpeg1Bitrates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr LONG kMpeg2Bitrates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

bool IsMpegBitrate(LONG kbps) {
    for (LONG b : kMpeg1Bitrates)
        if (b == kbps) return true;
    for (LONG b : kMpeg2Bitrates)
        if (b == kbps) return true;
    return false;
}

// The largest MPEG-2 bitrate below the target (the smallest when none is).
LONG Mpeg2BitrateBelow(LONG kbps) {
    LONG below = kMpeg2Bitrates[0];
    for (LONG b : kMpeg2Bitrates)
        if (b < kbps) below = b;
    return below;
}

// The layer II encoder's mode for a channel mode; -1 when there is none.
int Mp2EncoderMode(LONG channelMode) {
    switch (channelMode) {
    case 1:
        return 3; // mono
    case 2:
        return 0; // stereo
    case 3:
        return 1; // joint stereo
    case 4:
        return 2; // dual channel
    default:
        return -1;
    }
}

void PutWord(BYTE* at, WORD value) {
    std::memcpy(at, &value, sizeof value);
}

void PutDword(BYTE* at, DWORD value) {
    std::memcpy(at, &value, sizeof value);
}

} // namespace

void CCompress::SetFormatMP2(const Mp2Settings& settings) {
    m_mp2 = settings;
    m_mp2Ancillary = 0;
    BuildFormatString(CodecType::Mpeg);
}

bool CCompress::WriteVbrHeader(const char* path) {
    return m_mp3Encoder && m_mp3Encoder->WriteVbrHeader(path) == CMp3Encoder::kVbrHeaderWritten;
}

// A wave format of tag 0x55: constant bitrate at an MPEG bitrate, else average bitrate.
void CCompress::CopyMp3Format() {
    const WAVEFORMATEX& w = m_acmRecord.wfx;
    const LONG kbps = static_cast<LONG>(w.nAvgBytesPerSec / 125);
    m_mp3.SampleRate = static_cast<LONG>(w.nSamplesPerSec);
    m_mp3.Channels = w.nChannels;
    m_mp3.WritingVBRHeader = 0;
    m_mp3.NoBitReservoir = m_mp3.BlockTypeControl = -1;
    m_mp3.NoShortBlocks = m_mp3.StrictISOCompliance = -1;
    if (IsMpegBitrate(kbps)) {
        m_mp3.VbrCodingMethod = -1;
        m_mp3.Bitrate = m_mp3.VbrBitrate = kbps;
    } else {
        m_mp3.VbrCodingMethod = 4;
        m_mp3.AbrBitrate = kbps;
        m_mp3.Bitrate = Mpeg2BitrateBelow(kbps);
        m_mp3.VbrBitrate = 0;
    }
}

void CCompress::CopyMp2Format() {
    const WAVEFORMATEX& w = m_acmRecord.wfx;
    m_mp2.rate = static_cast<LONG>(w.nSamplesPerSec);
    m_mp2.channelMode = w.nChannels;
    m_mp2.bitrate = static_cast<LONG>(w.nAvgBytesPerSec / 125);
}

// ---------------------------------------------------------------------------------------------
// MPEG layer III

bool CCompress::InitMp3(EncoderPcm& pcm) {
    m_mp3Encoder = std::make_unique<CMp3Encoder>();
    if (!m_mp3Encoder->InitEncoder(m_mp3)) return false;
    pcm.rate = m_mp3.SampleRate;
    // The engine codes one or two channels: that is the PCM it must be given.
    pcm.channels = m_mp3Encoder->GetInputChannels();
    pcm.bits = 16;
    pcm.mask = 0;
    return true;
}

ULONG CCompress::OutputSizeMp3(ULONG count) const {
    const ULONG limit = 0x7FFFFFFF / 2;
    return static_cast<ULONG>(
        CMp3Encoder::MaxOutputBytes(static_cast<int>(count < limit ? count : limit)));
}

ULONG CCompress::EncodeMp3(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    if (!m_mp3Encoder || count > 0x7FFFFFFF / 2) return 0;
    // The converter's area holds at least what OutputSizeMp3 asked for.
    int written = 0;
    const int used =
        m_mp3Encoder->Encode(reinterpret_cast<const short*>(pcm), out, static_cast<int>(count),
                             &written, static_cast<int>(OutputSizeMp3(count)));
    *outBytes = static_cast<ULONG>(written);
    return static_cast<ULONG>(used);
}

// The rest of the PCM is coded before the engine's last frames, so no sample is lost.
ULONG CCompress::FlushMp3(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    const ULONG capacity = *size;
    *size = 0;
    if (!m_mp3Encoder || count > 0x7FFFFFFF / 2 || capacity > 0x7FFFFFFF) return count;
    int written = 0;
    m_mp3Encoder->Flush(reinterpret_cast<const short*>(pcm), static_cast<int>(count), area,
                        static_cast<int>(capacity), &written);
    *size = static_cast<ULONG>(written);
    return count;
}

void CCompress::CloseMp3() {
    if (!m_mp3Encoder) return;
    BYTE scratch[kCloseScratchBytes];
    int written = 0;
    m_mp3Encoder->Flush(nullptr, 0, scratch, sizeof scratch, &written);
}

// MPEGLAYER3WAVEFORMAT: wID 1, flags 0x22 (no padding bits), the frame size, one frame per
// block, no codec delay. The rate is the one the engine writes into the frames.
void CCompress::HeaderMp3(WaveFormatRecord& header) const {
    const int coded = m_mp3Encoder ? m_mp3Encoder->GetOutputSampleRate() : 0;
    const DWORD rate = coded > 0 ? static_cast<DWORD>(coded) : static_cast<DWORD>(m_mp3.SampleRate);
    const DWORD kbps = static_cast<DWORD>(m_mp3.Bitrate);
    WAVEFORMATEX& w = header.wfx;
    w.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    w.nChannels = m_mp3.Channels == 1 ? 1 : 2;
    w.nSamplesPerSec = rate;
    w.nAvgBytesPerSec = kbps * 125;
    w.nBlockAlign = 1;
    w.wBitsPerSample = 0;
    w.cbSize = 12;
    DWORD blockSize = rate ? kbps * 144000 / rate : 0;
    if (rate < 32000) blockSize /= 2;
    PutWord(header.extra, 1);
    PutDword(header.extra + 2, 0x22);
    PutWord(header.extra + 6, static_cast<WORD>(blockSize));
    PutWord(header.extra + 8, 1);
    PutWord(header.extra + 10, 0);
}

// ---------------------------------------------------------------------------------------------
// MPEG layer II

bool CCompress::InitMp2(EncoderPcm& pcm) {
    m_mp2Encoder = std::make_unique<CMp2Encoder>();
    const int mode = Mp2EncoderMode(m_mp2.channelMode);
    if (mode < 0) return false; // no layer II mode serves this channel mode
    if (m_mp2Encoder->InitEncoder(m_mp2.rate, mode, m_mp2.bitrate, 1) != 0) return false;
    pcm.rate = m_mp2.rate;
    pcm.channels = m_mp2.channelMode == 1 ? 1 : 2;
    pcm.bits = 16;
    pcm.mask = 0;
    return true;
}

ULONG CCompress::OutputSizeMp2(ULONG count) const {
    return count + CMp2Encoder::kMaxFrameBytes;
}

ULONG CCompress::EncodeMp2(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    if (!m_mp2Encoder || count > 0x7FFFFFFF / 2) return 0;
    int written = 0;
    const int used =
        m_mp2Encoder->Encode(reinterpret_cast<const short*>(pcm), out, static_cast<int>(count),
                             &written, static_cast<int>(OutputSizeMp2(count)));
    *outBytes = static_cast<ULONG>(written);
    return static_cast<ULONG>(used);
}

void CCompress::CloseMp2() {
    if (m_mp2Encoder) m_mp2Encoder->Close();
}

void CCompress::DescribeMp2() {
    FormatDescription d;
    d.prefix = "MPEG layer-2: ";
    d.rate = static_cast<DWORD>(m_mp2.rate);
    d.channels = m_mp2.channelMode;
    d.bitrate = m_mp2.bitrate;
    SetDescription(DescribeFormat(d));
}

// MPEG1WAVEFORMAT: layer 2, the bitrate in bit/s, the mode of the frames (1 stereo, 2 joint
// stereo, 4 dual channel, 8 single channel), mode extension 1, no emphasis (1), no flags, no
// time stamps.
void CCompress::HeaderMp2(WaveFormatRecord& header) const {
    static const WORD kHeadModes[5] = {1, 8, 1, 2, 4};
    const LONG mode = m_mp2.channelMode;
    WAVEFORMATEX& w = header.wfx;
    w.wFormatTag = WAVE_FORMAT_MPEG;
    w.nChannels = mode == 1 ? 1 : 2;
    w.nSamplesPerSec = static_cast<DWORD>(m_mp2.rate);
    w.nAvgBytesPerSec = static_cast<DWORD>(m_mp2.bitrate) * 125;
    w.nBlockAlign = 1;
    w.wBitsPerSample = 0;
    w.cbSize = 22;
    PutWord(header.extra, 2);
    PutDword(header.extra + 2, static_cast<DWORD>(m_mp2.bitrate) * 1000);
    PutWord(header.extra + 6, mode >= 1 && mode <= 4 ? kHeadModes[mode] : 1);
    PutWord(header.extra + 8, 1);
    PutWord(header.extra + 10, 1);
    PutWord(header.extra + 12, 0);
    PutDword(header.extra + 14, 0);
    PutDword(header.extra + 18, 0);
}
