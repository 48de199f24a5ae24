// Decoder rows of the built-in sample coders: Dialogic VOX, IMA ADPCM, A-law and u-law.
#include "engine/decompress.h"

#include <algorithm>

namespace {

// The coders count bytes in LONGs; a larger block is taken in more than one call.
LONG ToLong(ULONG count) {
    return static_cast<LONG>(std::min<ULONG>(count, 0x7FFFFFFF));
}

ULONG Decoded(LONG consumed, LONG produced, ULONG* outBytes) {
    *outBytes = static_cast<ULONG>(std::max<LONG>(produced, 0));
    return static_cast<ULONG>(std::max<LONG>(consumed, 0));
}

LONG Rate(const WaveFormatRecord& header) {
    return static_cast<LONG>(std::min<DWORD>(header.wfx.nSamplesPerSec, 0x7FFFFFFF));
}

// Whole sample frames of a G.711 stream: a frame cut by the host's array boundary waits in the
// converter's carry-over, so that the PCM handed on stays frame-aligned.
LONG WholeFrames(ULONG count, LONG channels) {
    const LONG n = ToLong(count);
    return channels > 0 ? n / channels * channels : 0;
}

// The G.711 and IMA decoders take one or two channels at a known rate.
bool UsableRateAndChannels(LONG rate, LONG channels) {
    return rate > 0 && channels >= 1 && channels <= 2;
}

} // namespace

// VOX and G.711 have no blocks: every byte decodes. The end of a stream therefore decodes the
// byte the converter holds back from a last one-byte array, instead of dropping it.

// ---------------------------------------------------------------------------------------------
// Dialogic VOX

void CDecompress::SetInputVox(const WaveFormatRecord& header) {
    m_voxRate = Rate(header);
}

bool CDecompress::MatchesVox(const WaveFormatRecord& header) const {
    return Rate(header) == m_voxRate;
}

bool CDecompress::InitVox(DecoderFormat& format) {
    m_voxDecoder.Reset();
    format.rate = m_voxRate;
    format.channels = 1;
    SetName(u"Dialogic VOX");
    return m_voxRate > 0;
}

ULONG CDecompress::DecodeVox(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    LONG produced = 0;
    const LONG consumed = m_voxDecoder.Decode(input, out, ToLong(count), &produced);
    return Decoded(consumed, produced, outBytes);
}

// ---------------------------------------------------------------------------------------------
// IMA ADPCM

void CDecompress::SetInputIma(const WaveFormatRecord& header) {
    const WAVEFORMATEX& w = header.wfx;
    m_imaInput.rate = Rate(header);
    m_imaInput.channels = w.nChannels;
    m_imaInput.bits = w.wBitsPerSample;
    m_imaInput.layout =
        w.wFormatTag == WAVE_FORMAT_IMA_ADPCM ? kImaLayoutMicrosoft : kImaLayoutQuickTime;
    m_imaInput.blockAlign = w.nBlockAlign;
    m_imaInput.samplesPerBlock = header.ExtraWord(0);
}

// Besides rate, channels and layout, the block geometry and sample size must stay the same:
// blocks of another geometry cannot be decoded with the old one.
bool CDecompress::MatchesIma(const WaveFormatRecord& header) const {
    const WAVEFORMATEX& w = header.wfx;
    const LONG layout =
        w.wFormatTag == WAVE_FORMAT_IMA_ADPCM ? kImaLayoutMicrosoft : kImaLayoutQuickTime;
    const ImaAdpcmInput& s = m_imaInput;
    return Rate(header) == s.rate && w.nChannels == s.channels && layout == s.layout &&
           w.wBitsPerSample == s.bits && w.nBlockAlign == s.blockAlign &&
           header.ExtraWord(0) == s.samplesPerBlock;
}

bool CDecompress::InitIma(DecoderFormat& format) {
    const ImaAdpcmInput& s = m_imaInput;
    format.rate = s.rate;
    format.channels = s.channels;
    SetName(u"IMA ADPCM");
    return s.rate > 0 && m_imaDecoder.SetFormat(s.layout, s.rate, s.channels, s.bits, s.blockAlign,
                                                s.samplesPerBlock);
}

ULONG CDecompress::DecodeIma(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    LONG produced = 0;
    const LONG consumed = m_imaDecoder.Decode(input, out, ToLong(count), &produced);
    return Decoded(consumed, produced, outBytes);
}

// ---------------------------------------------------------------------------------------------
// A-law and u-law

void CDecompress::SetInputAlaw(const WaveFormatRecord& header) {
    m_alawInput = {Rate(header), header.wfx.nChannels};
}

bool CDecompress::MatchesAlaw(const WaveFormatRecord& header) const {
    return Rate(header) == m_alawInput.rate && header.wfx.nChannels == m_alawInput.channels;
}

bool CDecompress::InitAlaw(DecoderFormat& format) {
    format.rate = m_alawInput.rate;
    format.channels = m_alawInput.channels;
    SetName(u"A-law");
    return UsableRateAndChannels(m_alawInput.rate, m_alawInput.channels);
}

ULONG CDecompress::DecodeAlaw(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    LONG produced = 0;
    const LONG whole = WholeFrames(count, m_alawInput.channels);
    if (whole == 0) return Decoded(0, 0, outBytes);
    const LONG consumed = m_alawDecoder.Decode(input, out, whole, &produced);
    return Decoded(consumed, produced, outBytes);
}

void CDecompress::SetInputUlaw(const WaveFormatRecord& header) {
    m_ulawInput = {Rate(header), header.wfx.nChannels};
}

bool CDecompress::MatchesUlaw(const WaveFormatRecord& header) const {
    return Rate(header) == m_ulawInput.rate && header.wfx.nChannels == m_ulawInput.channels;
}

bool CDecompress::InitUlaw(DecoderFormat& format) {
    format.rate = m_ulawInput.rate;
    format.channels = m_ulawInput.channels;
    SetName(u"u-law");
    return UsableRateAndChannels(m_ulawInput.rate, m_ulawInput.channels);
}

ULONG CDecompress::DecodeUlaw(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    LONG produced = 0;
    const LONG whole = WholeFrames(count, m_ulawInput.channels);
    if (whole == 0) return Decoded(0, 0, outBytes);
    const LONG consumed = m_ulawDecoder.Decode(input, out, whole, &produced);
    return Decoded(consumed, produced, outBytes);
}
