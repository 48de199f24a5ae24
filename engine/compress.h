// CCompress: the encoder side of a converter. It keeps the output settings of every format
// and the output description, selects the encoder by codec type, reports the PCM that encoder
// takes and forwards each block of PCM to it. Every codec type is one row of a table.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>

#include "codecs/adpcm/ms_adpcm.h"
#include "codecs/gsm/gsm.h"
#include "engine/codec_types.h"
#include "engine/wave_format.h"

// The PCM an encoder takes, as CCompress::Init reports it.
struct EncoderPcm {
    LONG rate = 44100;
    LONG channels = 2;
    LONG bits = 16;
    DWORD mask = 0;
};

// DVD LPCM settings: follow the PCM output format.
struct LpcmFormat {
    LONG rate = 48000;
    LONG bits = 16;
    LONG channels = 2;
    DWORD mask = 0;
    DWORD word1 = 0;
    DWORD word2 = 0;
};

class CCompress {
public:
    CCompress();
    virtual ~CCompress();
    CCompress(const CCompress&) = delete;
    CCompress& operator=(const CCompress&) = delete;

    // Creates or resets the encoder of `type` and reports the PCM it takes.
    bool Init(LONG type, LONG& rate, LONG& channels, LONG& bits, DWORD& mask);
    // Encodes whole blocks of `count` PCM bytes into `out`; returns the PCM bytes consumed.
    ULONG Compress(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes);
    // The largest output the current encoder can produce from `count` PCM bytes.
    ULONG GetOutputSize(ULONG count) const;
    // Ends the stream: codes what the encoder can of the rest and writes its tail into `area`
    // (`size`: usable bytes on entry, bytes written on return). Returns `count`.
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size);
    void Close();

    // The header of the encoded stream for the current type.
    void GetOutputFormat(WaveFormatRecord& header) const;

    // Output settings.
    void SetFormatPCM(const WaveFormatRecord& record);
    void SetFormatLPCM(const WaveFormatRecord& record);
    void SetWaveFormat(const WaveFormatRecord& record);
    LONG FormatTagToType();
    void SetFormatMSADPCM(LONG rate, LONG channels); // channels above 2 taken as 2
    void SetFormatGSM(LONG rate);

    // Description of the output format configured last.
    void BuildFormatString(LONG type);
    BSTR Description() const { return m_description; }

    LONG Type() const { return m_type; }
    const WaveFormatRecord& PcmRecord() const { return m_pcmRecord; }
    const WaveFormatRecord& AcmRecord() const { return m_acmRecord; }

private:
    struct Row;
    static const Row* FindRow(LONG type);
    void SetDescription(const std::string& text);

    // Rows.
    bool InitPcm(EncoderPcm& pcm);
    ULONG EncodePcm(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes);
    void DescribePcm();
    bool InitMsAdpcm(EncoderPcm& pcm);
    ULONG EncodeMsAdpcm(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes);
    ULONG MsAdpcmOutputSize(ULONG count) const;
    void DescribeMsAdpcm();
    void MsAdpcmHeader(WaveFormatRecord& header) const;
    bool InitGsm(EncoderPcm& pcm);
    ULONG EncodeGsm(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes);
    ULONG GsmOutputSize(ULONG count) const;
    void DescribeGsm();
    void GsmHeader(WaveFormatRecord& header) const;

    // Settings.
    WaveFormatRecord m_acmRecord;
    WaveFormatRecord m_pcmRecord;
    LpcmFormat m_lpcm;
    LONG m_msAdpcmRate = 44100;
    LONG m_msAdpcmChannels = 2;
    LONG m_gsmRate = 8000;

    BSTR m_description = nullptr;
    LONG m_type = CodecType::None;

    // Embedded encoders.
    MSADPCM_CODEC::CMsAdpcm m_msAdpcm;
    CGsm m_gsm;
};
