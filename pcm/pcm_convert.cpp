#include "pcm/pcm_convert.h"

#include "engine/channel_presets.h"

namespace PCM_CODEC {

namespace {

PcmFormat MakeFormat(WORD tag, LONG rate, LONG channels, LONG bits) {
    PcmFormat f;
    f.wFormatTag = tag;
    f.nChannels = static_cast<WORD>(channels);
    f.nSamplesPerSec = static_cast<DWORD>(rate);
    f.wBitsPerSample = static_cast<WORD>(bits);
    f.nBlockAlign = static_cast<WORD>(channels * (bits / 8));
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    f.cbSize = 0;
    return f;
}

} // namespace

bool IsUsablePcm(LONG rate, LONG channels, LONG bits) {
    return rate > 0 && channels >= 1 && channels <= kMaxChannels &&
           (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

CPcmConvert::CPcmConvert() {
    Prepare();
}

CPcmConvert::~CPcmConvert() = default;

void CPcmConvert::SetOutputFormat(LONG rate, LONG channels, LONG bits, DWORD mask) {
    m_output = MakeFormat(WAVE_FORMAT_PCM, rate, channels, bits);
    DefaultChannelMask(channels, mask);
    m_outputMask = mask;
}

void CPcmConvert::SetInputFormat(LONG rate, LONG channels, LONG bits, DWORD mask) {
    m_input = MakeFormat(WAVE_FORMAT_PCM, rate, channels, bits);
    if (mask == 0) DefaultChannelMask(channels, mask);
    m_inputMask = mask;
}

void CPcmConvert::SetInputWaveFormat(const WaveFormatRecord& header) {
    const WAVEFORMATEX& w = header.wfx;
    WORD tag = w.wFormatTag;
    DWORD mask = 0;
    if (header.IsExtensible()) {
        mask = header.Extensible().dwChannelMask;
        if (IsEqualGUID(header.Extensible().SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
            tag = WAVE_FORMAT_IEEE_FLOAT;
        else if (IsEqualGUID(header.Extensible().SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
            tag = WAVE_FORMAT_PCM;
    }
    SetInputFormat(static_cast<LONG>(w.nSamplesPerSec), w.nChannels, w.wBitsPerSample, mask);
    m_input.wFormatTag = tag;
}

bool CPcmConvert::Prepare() {
    m_passThrough = m_input.wFormatTag == WAVE_FORMAT_PCM &&
                    m_input.nChannels == m_output.nChannels &&
                    m_input.nSamplesPerSec == m_output.nSamplesPerSec &&
                    m_input.wBitsPerSample == m_output.wBitsPerSample;
    return m_passThrough && IsUsablePcm(static_cast<LONG>(m_input.nSamplesPerSec),
                                        m_input.nChannels, m_input.wBitsPerSample);
}

void CPcmConvert::Convert(BYTE* input, BYTE*& output, LONGLONG inputBytes, LONGLONG& outputBytes) {
    // Only whole sample frames leave the chain.
    LONGLONG frame = m_input.nBlockAlign ? m_input.nBlockAlign : 1;
    output = input;
    outputBytes = m_passThrough ? inputBytes / frame * frame : 0;
}

} // namespace PCM_CODEC
