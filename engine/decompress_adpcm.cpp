// Decoder rows of the built-in sample coders: Dialogic VOX, IMA ADPCM, A-law and u-law.
#include "engine/decompress.h"

#include "engine/coder_calls.h"

#include <algorithm>

namespace {

// Whole sample frames of a G.711 stream: a frame cut by the host's array boundary waits in the
// converter's carry-over, so that the PCM handed on stays frame-aligned.
LONG WholeFrames(ULONG count, LONG channels) {
    const LONG n = CoderCount(count);
    return channels > 0 ? n / channels * channels : 0;
}

} // namespace

// VOX and G.711 have no blocks: every byte decodes. The end of a stream therefore decodes the
// byte the converter holds back from a last one-byte array, instead of dropping it.

// ---------------------------------------------------------------------------------------------
// Dialogic VOX

void CDecompress::SetInputVox(const WaveFormatRecord& header) {
    m_voxRate = HeaderRate(header);
}

bool CDecompress::MatchesVox(const WaveFormatRecord& header) const {
    return HeaderRate(header) == m_voxRate;
}

bool CDecompress::InitVox(DecoderFormat& format) {
    m_voxDecoder.Reset();
    format.rate = m_voxRate;
    format.channels = 1;
    SetName(u"Dialogic VOX");
    return m_voxRate > 0;
}

ULONG CDecompress::DecodeVox(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return DecodeWith(m_voxDecoder, input, count, out, outBytes);
}

// ---------------------------------------------------------------------------------------------
// IMA ADPCM

void CDecompress::SetInputIma(const WaveFormatRecord& header) {
    const WAVEFORMATEX& w = header.wfx;
    m_imaInput.rate = HeaderRate(header);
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
    return HeaderRate(header) == s.rate && w.nChannels == s.channels && layout == s.layout &&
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
    return DecodeWith(m_imaDecoder, input, count, out, outBytes);
}

// ---------------------------------------------------------------------------------------------
// A-law and u-law

namespace {

G711Input ReadG711Input(const WaveFormatRecord& header) {
    return {HeaderRate(header), header.wfx.nChannels};
}

bool MatchesG711(const G711Input& input, const WaveFormatRecord& header) {
    return HeaderRate(header) == input.rate && header.wfx.nChannels == input.channels;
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
    if (whole == 0) return CoderResult(0, 0, outBytes);
    const LONG consumed = coder.Decode(bytes, out, whole, &produced);
    return CoderResult(consumed, produced, outBytes);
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
