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

namespace {

G711Input ReadG711Input(const WaveFormatRecord& header) {
    return {Rate(header), header.wfx.nChannels};
}

bool MatchesG711(const G711Input& input, const WaveFormatRecord& header) {
    return Rate(header) == input.rate && header.wfx.nChannels == input.channels;
}

bool InitG711(const G711Input& input, DecoderFormat& format) {
    format.rate = input.rate;
    format.channels = input.channels;
    return UsableRateAndChannels(input.rate, input.channels);
}

// Whole frames only: a frame cut by the array boundary waits for its other bytes.
template <class Coder>
ULONG DecodeG711(Coder& coder, const G711Input& input, BYTE* bytes, ULONG count, BYTE** out,
                 ULONG* outBytes) {
    LONG produced = 0;
    const LONG whole = WholeFrames(count, input.channels);
    if (whole == 0) return Decoded(0, 0, outBytes);
    const LONG consumed = coder.Decode(bytes, out, whole, &produced);
    return Decoded(consumed, produced, outBytes);
}

} // namespace

void CDecompress::SetInputAlaw(const WaveFormatRecord& header) {
    m_alawInput = ReadG711Input(header);
}

bool CDecompress::MatchesAlaw(const WaveFormatRecord& header) const {
    return MatchesG711(m_alawInput, header);
}

bool CDecompress::InitAlaw(DecoderFormat& format) {
    SetName(u"A-law");
    return InitG711(m_alawInput, format);
}

ULONG CDecompress::DecodeAlaw(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return DecodeG711(m_alawDecoder, m_alawInput, input, count, out, outBytes);
}

void CDecompress::SetInputUlaw(const WaveFormatRecord& header) {
    m_ulawInput = ReadG711Input(header);
}

bool CDecompress::MatchesUlaw(const WaveFormatRecord& header) const {
    return MatchesG711(m_ulawInput, header);
}

bool CDecompress::InitUlaw(DecoderFormat& format) {
    SetName(u"u-law");
    return InitG711(m_ulawInput, format);
}

ULONG CDecompress::DecodeUlaw(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return DecodeG711(m_ulawDecoder, m_ulawInput, input, count, out, outBytes);
}
