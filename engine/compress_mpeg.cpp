// The encoder dispatcher's MPEG coding: layer III through LAME (type 2) and layer II through
// twolame (type 3). Their settings, headers and descriptions are the format tables'.
#include "codecs/mpeg/mp2_encoder.h"
#include "codecs/mpeg/mp3_encoder.h"
#include "engine/compress.h"

using MP3_ENCODER::CMp3Encoder;

namespace {

// The close step ends an unfinished stream into this much scratch, which is thrown away.
constexpr int kCloseScratchBytes = 10000;

// The layer II encoder's mode for a channel mode; -1 when there is none.
int Mp2EncoderMode(LONG channelMode) {
    switch (channelMode) {
    case Mp2ChannelMode::Mono:
        return 3;
    case Mp2ChannelMode::Stereo:
        return 0;
    case Mp2ChannelMode::JointStereo:
        return 1;
    case Mp2ChannelMode::DualChannel:
        return 2;
    default:
        return -1;
    }
}

} // namespace

bool CCompress::WriteVbrHeader(const char* path) {
    return m_mp3Encoder && m_mp3Encoder->WriteVbrHeader(path) == CMp3Encoder::kVbrHeaderWritten;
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

// ---------------------------------------------------------------------------------------------
// MPEG layer II

bool CCompress::InitMp2(EncoderPcm& pcm) {
    m_mp2Encoder = std::make_unique<CMp2Encoder>();
    const int mode = Mp2EncoderMode(m_mp2.channelMode);
    if (mode < 0) return false; // no layer II mode serves this channel mode
    if (m_mp2Encoder->InitEncoder(m_mp2.rate, mode, m_mp2.bitrate, 1) != 0) return false;
    pcm.rate = m_mp2.rate;
    pcm.channels = m_mp2.channelMode == Mp2ChannelMode::Mono ? 1 : 2;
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
