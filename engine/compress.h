// CCompress: the encoder side of a converter. It keeps the output settings of every format
// and the output description, selects the encoder by codec type, reports the PCM that encoder
// takes and forwards each block of PCM to it. Every codec type is one row of a table.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <memory>
#include <string>

#include "codecs/adpcm/ima_adpcm.h"
#include "codecs/g711/g711.h"
#include "codecs/vox/vox.h"
#include "codecs/adpcm/ms_adpcm.h"
#include "codecs/gsm/gsm.h"
#include "engine/codec_types.h"
#include "engine/lpcm_format.h"
#include "engine/output_settings.h"
#include "engine/wave_format.h"

// The PCM an encoder takes, as CCompress::Init reports it.
struct EncoderPcm {
    LONG rate = 44100;
    LONG channels = 2;
    LONG bits = 16;
    DWORD mask = 0;
};

// IMA ADPCM settings: platform 1 is the QuickTime layout, 2 the Microsoft one. A block
// align and samples per block of 0 let the coder derive its geometry.
struct ImaAdpcmSettings {
    LONG rate = 44100;
    LONG channels = 2;
    LONG bits = 4;
    LONG platform = kImaLayoutMicrosoft;
    LONG blockAlign = 0;
    LONG samplesPerBlock = 0;
};

// A-law and u-law settings.
struct G711Settings {
    LONG rate = 44100;
    LONG channels = 2;
};

namespace MP3_ENCODER {
class CMp3Encoder;
}
class CMp2Encoder;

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
    void SetFormatIMAADPCM(LONG rate, LONG channels, LONG bits, LONG platform);
    void SetFormatALAW(LONG rate, LONG channels);
    void SetFormatULAW(LONG rate, LONG channels);
    void SetFormatVOX(LONG rate);
    LONG FormatTagToType();
    void SetFormatMSADPCM(LONG rate, LONG channels); // channels above 2 taken as 2
    void SetFormatGSM(LONG rate);
    // Replace the whole record and rebuild the description of type 2 / 22.
    void SetMp3Settings(const Mp3Settings& settings);
    void SetFormatAAC(const AacEncoderSettings& settings);
    Mp3Settings& Mp3() { return m_mp3; }
    AacEncoderSettings& Aac() { return m_aac; }
    const Mp3Settings& Mp3() const { return m_mp3; }
    const AacEncoderSettings& Aac() const { return m_aac; }
    // The layer II ancillary-data flag: kept for hosts that set it; no encoder step reads it.
    void SetMp2Ancillary(SHORT flag) { m_mp2Ancillary = flag; }
    SHORT Mp2Ancillary() const { return m_mp2Ancillary; }
    // Lets the current MP3 encoder rewrite the first frame of the file at `path`, where the host
    // stored the stream just ended, with its VBR header. True when the header was written;
    // false when no MP3 encoder has been set up or it had nothing to write into that file.
    bool WriteVbrHeader(const char* path);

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
    bool InitVox(EncoderPcm& pcm);
    ULONG EncodeVox(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes);
    ULONG VoxOutputSize(ULONG count) const;
    void DescribeVox();
    void VoxHeader(WaveFormatRecord& header) const;
    bool InitIma(EncoderPcm& pcm);
    ULONG EncodeIma(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes);
    ULONG ImaOutputSize(ULONG count) const;
    void DescribeIma();
    void ImaHeader(WaveFormatRecord& header) const;
    bool InitAlaw(EncoderPcm& pcm);
    ULONG EncodeAlaw(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes);
    void DescribeAlaw();
    void AlawHeader(WaveFormatRecord& header) const;
    bool InitUlaw(EncoderPcm& pcm);
    ULONG EncodeUlaw(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes);
    void DescribeUlaw();
    void UlawHeader(WaveFormatRecord& header) const;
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
    void DescribeMp3();
    void DescribeAac();
    bool InitMp3(EncoderPcm& pcm);
    ULONG EncodeMp3(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes);
    ULONG OutputSizeMp3(ULONG count) const;
    ULONG FlushMp3(BYTE* pcm, ULONG count, BYTE* area, ULONG* size);
    void CloseMp3();
    bool InitMp2(EncoderPcm& pcm);
    ULONG EncodeMp2(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes);
    ULONG OutputSizeMp2(ULONG count) const;
    void CloseMp2();

    // ---- Output formats: settings, limits, headers and descriptions of every codec type ----
    // (engine/output_formats.cpp, engine/output_headers.cpp, engine/format_descriptions.cpp)
public:
    void SetFormatG721(LONG rate);
    void SetFormatG723(LONG rate, LONG bits);
    void SetFormatG726(LONG rate, LONG bits);
    void SetFormatG729(LONG rate);
    void SetFormatMP2(const Mp2Settings& settings);
    void SetFormatMPC(LONG rate, LONG channels, FLOAT quality);
    void SetFormatAC3(LONG rate, LONG channels, LONG bitrate, DWORD mask);
    void SetFormatAMR(LONG rate, LONG mode, BYTE dtx);
    void SetFormatOggVorbis(LONG rate, LONG channels, LONG bitrate, LONG minimum, LONG maximum,
                            LONG quality);

    const Ac3Settings& Ac3() const { return m_ac3; }
    const G726Settings& G726() const { return m_g726; }
    const G723Settings& G723() const { return m_g723; }
    const G721Settings& G721() const { return m_g721; }
    const G729Settings& G729() const { return m_g729; }
    const OggVorbisSettings& OggVorbis() const { return m_vorbis; }
    const Mp2Settings& Mp2() const { return m_mp2; }
    const MpcSettings& Mpc() const { return m_mpc; }
    const AmrSettings& Amr() const { return m_amr; }
    const LpcmFormat& Lpcm() const { return m_lpcm; }
    const ImaAdpcmSettings& ImaAdpcm() const { return m_ima; }
    const G711Settings& Alaw() const { return m_alaw; }
    const G711Settings& Ulaw() const { return m_ulaw; }

private:
    // A codec type whose encoder is not part of this build: its settings, header and
    // description work, its initialisation refuses.
    bool InitUnavailable(EncoderPcm& pcm);
    bool InitQuickTime(EncoderPcm& pcm);
    ULONG EncodeQuickTime(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes);

    ULONG SizeQuarter(ULONG count) const;
    ULONG SizeG723(ULONG count) const;
    ULONG SizeG726(ULONG count) const;
    ULONG SizeMpc(ULONG count) const;

    void HeaderMp3(WaveFormatRecord& header) const;
    void HeaderMp2(WaveFormatRecord& header) const;
    void HeaderOggVorbis(WaveFormatRecord& header) const;
    void HeaderG721(WaveFormatRecord& header) const;
    void HeaderG723(WaveFormatRecord& header) const;
    void HeaderG726(WaveFormatRecord& header) const;
    void HeaderG729(WaveFormatRecord& header) const;
    void HeaderMpc(WaveFormatRecord& header) const;
    void HeaderAc3(WaveFormatRecord& header) const;
    void HeaderAac(WaveFormatRecord& header) const;
    void HeaderAmr(WaveFormatRecord& header) const;
    void HeaderQuickTime(WaveFormatRecord& header) const;

    void DescribeAcm();
    void DescribeMp2();
    void DescribeOggVorbis();
    void DescribeG721();
    void DescribeG723();
    void DescribeG726();
    void DescribeG729();
    void DescribeMpc();
    void DescribeAc3();
    void DescribeAmr();
    void DescribeQuickTime();
    void DescribeLpcm();

    // Copy the ACM record's parameters into the settings of the built-in type its tag names.
    struct AcmTag;
    void TakeAcmPcm();
    void TakeAcmMsAdpcm();
    void TakeAcmAlaw();
    void TakeAcmUlaw();
    void TakeAcmImaMicrosoft();
    void TakeAcmImaQuickTime();
    void TakeAcmG723();
    void TakeAcmVox();
    void TakeAcmGsm();
    void TakeAcmG721();
    void TakeAcmMp2();
    void TakeAcmMp3();
    void TakeAcmG726();
    void TakeAcmAc3();
    void TakeAcmAmr();
    void TakeAcmG729();
    void TakeAcmMpc();
    void TakeAcmOggVorbis();
    void TakeAcmAac();

    Ac3Settings m_ac3;
    G726Settings m_g726;
    G723Settings m_g723;
    G721Settings m_g721;
    G729Settings m_g729;
    OggVorbisSettings m_vorbis;
    Mp2Settings m_mp2;
    MpcSettings m_mpc;
    AmrSettings m_amr;
    // ---- end of output formats -------------------------------------------------------------

    // Settings.
    WaveFormatRecord m_acmRecord;
    WaveFormatRecord m_pcmRecord;
    LpcmFormat m_lpcm;
    ImaAdpcmSettings m_ima;
    G711Settings m_alaw;
    G711Settings m_ulaw;
    LONG m_voxRate = 8000;
    LONG m_msAdpcmRate = 44100;
    LONG m_msAdpcmChannels = 2;
    LONG m_gsmRate = 8000;
    Mp3Settings m_mp3;
    AacEncoderSettings m_aac;
    SHORT m_mp2Ancillary = 0;

    BSTR m_description = nullptr;
    LONG m_type = CodecType::None;

    // Embedded encoders.
    CVox m_voxEncoder;
    CImaAdpcm m_imaEncoder;
    CAlaw m_alawEncoder;
    CUlaw m_ulawEncoder;
    MSADPCM_CODEC::CMsAdpcm m_msAdpcm;
    CGsm m_gsm;

    // Encoders made at the initialisation of their type.
    std::unique_ptr<MP3_ENCODER::CMp3Encoder> m_mp3Encoder;
    std::unique_ptr<CMp2Encoder> m_mp2Encoder;
};
