// The PCM chain between decoder and encoder. This build passes PCM through unchanged when the
// decoder already delivers the encoder's format and refuses every other pairing.
#pragma once

#include <windows.h>

#include "engine/wave_format.h"

namespace PCM_CODEC {

// A PCM format in the field order of WAVEFORMATEX.
struct PcmFormat {
    WORD wFormatTag = WAVE_FORMAT_PCM;
    WORD nChannels = 2;
    DWORD nSamplesPerSec = 44100;
    DWORD nAvgBytesPerSec = 176400;
    WORD nBlockAlign = 4;
    WORD wBitsPerSample = 16;
    WORD cbSize = 0;
};

class CPcmConvert {
public:
    CPcmConvert();
    virtual ~CPcmConvert();
    CPcmConvert(const CPcmConvert&) = delete;
    CPcmConvert& operator=(const CPcmConvert&) = delete;

    void SetOutputFormat(LONG rate, LONG channels, LONG bits, DWORD mask);
    void SetInputFormat(LONG rate, LONG channels, LONG bits, DWORD mask);
    void SetInputWaveFormat(const WaveFormatRecord& header);

    // Configures the stages for the stored formats; false when the chain cannot deliver the
    // output format from the input format (for example a format without channels or rate).
    bool Prepare();

    // Converts `inputBytes` of input PCM. `output` receives the converted block: the input
    // pointer itself when no stage changes anything, else a process-heap block the caller frees.
    void Convert(BYTE* input, BYTE*& output, LONGLONG inputBytes, LONGLONG& outputBytes);

    const PcmFormat& InputFormat() const { return m_input; }
    const PcmFormat& OutputFormat() const { return m_output; }
    DWORD InputMask() const { return m_inputMask; }
    DWORD OutputMask() const { return m_outputMask; }

private:
    PcmFormat m_input;
    PcmFormat m_output;
    DWORD m_inputMask = 3;
    DWORD m_outputMask = 3;
    bool m_passThrough = true;
};

// True for integer PCM the chain handles: 1..18 channels, a rate, 8/16/24/32 bits.
bool IsUsablePcm(LONG rate, LONG channels, LONG bits);

} // namespace PCM_CODEC
