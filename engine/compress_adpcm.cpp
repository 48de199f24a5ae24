// Encoder rows of the built-in sample coders: Dialogic VOX, IMA ADPCM, A-law and u-law.
#include "engine/compress.h"

#include <algorithm>

#include "engine/coder_calls.h"
#include "engine/format_string.h"

namespace {

void FillHeader(WaveFormatRecord& header, WORD tag, LONG channels, LONG rate, DWORD bytesPerSec,
                WORD blockAlign, WORD bits) {
    WAVEFORMATEX& w = header.wfx;
    w.wFormatTag = tag;
    w.nChannels = static_cast<WORD>(channels);
    w.nSamplesPerSec = static_cast<DWORD>(rate);
    w.nAvgBytesPerSec = bytesPerSec;
    w.nBlockAlign = blockAlign;
    w.wBitsPerSample = bits;
    w.cbSize = 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void CCompress::SetFormatVOX(LONG rate) {
    m_voxRate = rate;
    DescribeVox();
}

void CCompress::SetFormatALAW(LONG rate, LONG channels) {
    m_alaw = {rate, channels};
    DescribeAlaw();
}

void CCompress::SetFormatULAW(LONG rate, LONG channels) {
    m_ulaw = {rate, channels};
    DescribeUlaw();
}

// Platform 2 (Microsoft layout) fixes the block geometry here, so that the output header and
// the coder agree; any other platform leaves it to the coder.
void CCompress::SetFormatIMAADPCM(LONG rate, LONG channels, LONG bits, LONG platform) {
    m_ima = {rate, channels, bits, platform, 0, 0};
    if (platform == kImaLayoutMicrosoft && channels > 0 && bits > 0) {
        LONG align = 256 * channels;
        if (rate >= 22050) align *= 2;
        if (rate >= 44100) align *= 2;
        m_ima.blockAlign = align;
        m_ima.samplesPerBlock = (align * 8 - 32 * channels) / (channels * bits) + 1;
    }
    DescribeIma();
}

// ---------------------------------------------------------------------------------------------
// Dialogic VOX: mono 4-bit codes, two samples to a byte.

bool CCompress::InitVox(EncoderPcm& pcm) {
    m_voxEncoder.Reset();
    pcm = {m_voxRate, 1, 16, 0};
    return m_voxRate > 0;
}

ULONG CCompress::EncodeVox(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    return EncodeWith(m_voxEncoder, pcm, count, out, outBytes);
}

ULONG CCompress::VoxOutputSize(ULONG count) const {
    return count / 4;
}

void CCompress::DescribeVox() {
    FormatDescription d;
    d.prefix = "Dialogic ADPCM: ";
    d.rate = static_cast<DWORD>(m_voxRate);
    d.bitrate = m_voxRate * 4.0 / 1000;
    SetDescription(DescribeFormat(d));
}

// The byte rate is that of the coded stream: 4 bits per sample.
void CCompress::VoxHeader(WaveFormatRecord& header) const {
    const DWORD rate = static_cast<DWORD>(m_voxRate);
    FillHeader(header, kWaveFormatDialogicVox, 1, m_voxRate, rate / 2, 4, 4);
}

// ---------------------------------------------------------------------------------------------
// IMA ADPCM in the QuickTime or the Microsoft block layout.

bool CCompress::InitIma(EncoderPcm& pcm) {
    const ImaAdpcmSettings& s = m_ima;
    pcm = {s.rate, s.channels, 16, 0};
    return s.rate > 0 && m_imaEncoder.SetFormat(s.platform, s.rate, s.channels, s.bits,
                                                s.blockAlign, s.samplesPerBlock);
}

ULONG CCompress::EncodeIma(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    return EncodeWith(m_imaEncoder, pcm, count, out, outBytes);
}

// A third of the PCM covers real blocks; the exact count also covers small ones.
ULONG CCompress::ImaOutputSize(ULONG count) const {
    const LONG per = m_imaEncoder.PcmBytesPerBlock();
    const ULONG exact =
        per > 0 ? count / static_cast<ULONG>(per) * static_cast<ULONG>(m_imaEncoder.BlockSize())
                : 0;
    return std::max(count / 3, exact);
}

void CCompress::DescribeIma() {
    FormatDescription d;
    d.prefix =
        m_ima.platform == kImaLayoutQuickTime ? "IMA ADPCM 4:1 (QT): " : "IMA ADPCM 4:1 (MS): ";
    d.rate = static_cast<DWORD>(m_ima.rate);
    d.channels = m_ima.channels;
    SetDescription(DescribeFormat(d));
}

// The geometry is the one the coder takes from the same settings, so that the header always
// describes the blocks that follow it.
void CCompress::ImaHeader(WaveFormatRecord& header) const {
    const ImaAdpcmSettings& s = m_ima;
    CImaAdpcm geometry;
    geometry.SetFormat(s.platform, s.rate, s.channels, s.bits, s.blockAlign, s.samplesPerBlock);
    const LONG channels = std::max<LONG>(s.channels, 0);
    LONG block = geometry.BlockSize();
    LONG samples = geometry.SamplesPerBlock();
    DWORD bytesPerSec = 0;
    WORD tag = WAVE_FORMAT_IMA_ADPCM;
    if (s.platform == kImaLayoutQuickTime) {
        tag = kWaveFormatImaQuickTime;
        block = 34 * channels;
        samples = 65; // the field's customary value; every chunk holds 64 frames
        // MulDiv(channels x rate x 2, 34 x channels, 128 x channels) in 64 bits, so that a large
        // host-given rate cannot overflow the product.
        const LONGLONG num = 68LL * channels * channels * s.rate;
        const LONGLONG den = 128LL * channels;
        const LONGLONG perSec = den > 0 ? (num + den / 2) / den : 0;
        bytesPerSec = static_cast<DWORD>(std::clamp<LONGLONG>(perSec, 0, 0xFFFFFFFFLL));
    } else if (samples > 0) {
        bytesPerSec = static_cast<DWORD>(double(block) * s.rate / samples);
    }
    FillHeader(header, tag, channels, s.rate, bytesPerSec, static_cast<WORD>(block), 4);
    header.wfx.cbSize = 2;
    header.extra[0] = static_cast<BYTE>(samples & 0xFF);
    header.extra[1] = static_cast<BYTE>((samples >> 8) & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// A-law and u-law: one byte per sample, any rate, one or two channels.

namespace {

bool InitG711(const G711Settings& s, EncoderPcm& pcm) {
    pcm = {s.rate, s.channels, 16, 0};
    return UsableRateAndChannels(s.rate, s.channels);
}

std::string DescribeG711(const char* prefix, const G711Settings& s) {
    FormatDescription d;
    d.prefix = prefix;
    d.rate = static_cast<DWORD>(s.rate);
    d.channels = s.channels;
    return DescribeFormat(d);
}

void G711Header(WaveFormatRecord& header, WORD tag, const G711Settings& s) {
    FillHeader(header, tag, s.channels, s.rate,
               static_cast<DWORD>(s.channels) * static_cast<DWORD>(s.rate),
               static_cast<WORD>(s.channels), 8);
}

} // namespace

bool CCompress::InitAlaw(EncoderPcm& pcm) {
    return InitG711(m_alaw, pcm);
}

ULONG CCompress::EncodeAlaw(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    return EncodeWith(m_alawEncoder, pcm, count, out, outBytes);
}

void CCompress::DescribeAlaw() {
    SetDescription(DescribeG711("CCITT A-law 2:1 ", m_alaw));
}

void CCompress::AlawHeader(WaveFormatRecord& header) const {
    G711Header(header, WAVE_FORMAT_ALAW, m_alaw);
}

bool CCompress::InitUlaw(EncoderPcm& pcm) {
    return InitG711(m_ulaw, pcm);
}

ULONG CCompress::EncodeUlaw(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    return EncodeWith(m_ulawEncoder, pcm, count, out, outBytes);
}

void CCompress::DescribeUlaw() {
    SetDescription(DescribeG711("CCITT u-law 2:1 ", m_ulaw));
}

void CCompress::UlawHeader(WaveFormatRecord& header) const {
    G711Header(header, WAVE_FORMAT_MULAW, m_ulaw);
}
