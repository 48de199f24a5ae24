// CDecompress: the decoder side of a converter. It keeps the parameters of the current input
// stream, initialises the decoder for a decoder type, decodes each block of input, picks up
// the real stream format when a decoder discovers it, and runs the decoded PCM through the
// PCM chain so that it leaves in the encoder's format. Every decoder type is one row.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <memory>

#include "codecs/adpcm/ima_adpcm.h"
#include "codecs/g711/g711.h"
#include "codecs/vox/vox.h"
#include "codecs/adpcm/ms_adpcm.h"
#include "codecs/gsm/gsm.h"
#include "engine/codec_types.h"
#include "engine/input_formats.h"
#include "engine/lpcm_format.h"
#include "engine/wave_format.h"
#include "pcm/pcm_convert.h"

// The PCM a decoder delivers, and its stream's bitrate in kbit/s.
struct DecoderFormat {
    LONG rate = 0;
    LONG channels = 0;
    LONG bits = 0;
    DWORD mask = 0;
    LONG bitrate = 0;
};

// IMA ADPCM input parameters: layout 2 for tag 0x11, 1 for the QuickTime tag.
struct ImaAdpcmInput {
    LONG rate = 0;
    LONG channels = 0;
    LONG bits = 0;
    LONG layout = kImaLayoutMicrosoft;
    LONG blockAlign = 0;
    LONG samplesPerBlock = 0;
};

// A-law and u-law input parameters.
struct G711Input {
    LONG rate = 0;
    LONG channels = 0;
};
namespace MPEG_DECODER {
class CMpegDecoder;
}

class CDecompress {
public:
    CDecompress();
    virtual ~CDecompress();
    CDecompress(const CDecompress&) = delete;
    CDecompress& operator=(const CDecompress&) = delete;

    // Prepares the decoder of `type` to deliver PCM of the given (encoder) format.
    bool Init(LONG type, LONG rate, LONG channels, LONG bits, DWORD mask);
    // Decodes `count` input bytes; returns the input bytes consumed. `pcm` receives the
    // converted PCM: the input itself (PCM passed through) or a process-heap block.
    ULONG Decode(BYTE* input, ULONG count, BYTE** pcm, ULONG* pcmBytes);
    // End of stream: decodes what the decoder can of the rest and releases what the chain
    // holds back. Returns the PCM byte count.
    ULONG DecodeFramed(BYTE* input, ULONG count, BYTE** pcm, ULONG* pcmBytes);
    void Close();

    // Stores the input header's fields for `type` (the type's input setter).
    void SetInput(LONG type, const WaveFormatRecord& header);
    // True when `header` describes the stream the decoder of `type` is set up for, so that
    // the decoder can go on without re-initialisation.
    bool Matches(LONG type, const WaveFormatRecord& header) const;

    LONG Type() const { return m_type; }
    // Sample frames the last Decode call produced, and their rate, before the chain.
    ULONG LastDecodedFrames() const { return m_decodedFrames; }
    LONG DecodedRate() const { return static_cast<LONG>(m_pcm.InputFormat().nSamplesPerSec); }
    const DecoderFormat& Output() const { return m_output; }
    BSTR InputName() const { return m_name; }
    PCM_CODEC::CPcmConvert& Chain() { return m_pcm; }

private:
    struct Row;
    static const Row* FindRow(LONG type);
    void SetName(const char16_t* name);
    // Runs decoded PCM through the chain and frees the decoder's block when it is not needed.
    ULONG ConvertDecoded(BYTE* input, BYTE* decoded, ULONG decodedBytes, BYTE** pcm);

    // Rows.
    void SetInputPcm(const WaveFormatRecord& header);
    bool MatchesPcm(const WaveFormatRecord& header) const;
    bool InitPcm(DecoderFormat& format);
    ULONG DecodePcm(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes);
    void SetInputVox(const WaveFormatRecord& header);
    bool MatchesVox(const WaveFormatRecord& header) const;
    bool InitVox(DecoderFormat& format);
    ULONG DecodeVox(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes);
    void SetInputIma(const WaveFormatRecord& header);
    bool MatchesIma(const WaveFormatRecord& header) const;
    bool InitIma(DecoderFormat& format);
    ULONG DecodeIma(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes);
    void SetInputAlaw(const WaveFormatRecord& header);
    bool MatchesAlaw(const WaveFormatRecord& header) const;
    bool InitAlaw(DecoderFormat& format);
    ULONG DecodeAlaw(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes);
    void SetInputUlaw(const WaveFormatRecord& header);
    bool MatchesUlaw(const WaveFormatRecord& header) const;
    bool InitUlaw(DecoderFormat& format);
    ULONG DecodeUlaw(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes);
    void SetInputMsAdpcm(const WaveFormatRecord& header);
    bool MatchesMsAdpcm(const WaveFormatRecord& header) const;
    bool InitMsAdpcm(DecoderFormat& format);
    ULONG DecodeMsAdpcm(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes);
    void SetInputGsm(const WaveFormatRecord& header);
    bool MatchesGsm(const WaveFormatRecord& header) const;
    bool InitGsm(DecoderFormat& format);
    ULONG DecodeGsm(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes);
    bool InitMpeg(DecoderFormat& format);
    ULONG DecodeMpeg(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes);
    void PickUpMpegFormat();
    void CloseMpeg();

    // ---- Input formats: input setters and re-initialisation rules of every decoder type ----
    // (engine/input_formats.cpp)
public:
    const MpegInput& Mpeg() const { return m_mpegInput; }
    const OggVorbisInput& OggVorbis() const { return m_vorbisInput; }
    const MpcInput& Mpc() const { return m_mpcInput; }
    const ImaAdpcmInput& ImaAdpcm() const { return m_imaInput; }
    const AmrInput& Amr() const { return m_amrInput; }
    const AacDecoderFormat& Aac() const { return m_aacInput; }
    const LpcmFormat& Lpcm() const { return m_lpcmInput; }
    const QcelpInput& Qcelp() const { return m_qcelpInput; }
    const FlacInput& Flac() const { return m_flacInput; }
    void SetAmrFormat(const WaveFormatRecord& header);

private:
    void SetInputMp3(const WaveFormatRecord& header);
    void SetInputMpeg(const WaveFormatRecord& header);
    void SetInputOggVorbis(const WaveFormatRecord& header);
    void SetInputG721(const WaveFormatRecord& header);
    void SetInputG723(const WaveFormatRecord& header);
    void SetInputG726(const WaveFormatRecord& header);
    void SetInputG729(const WaveFormatRecord& header);
    void SetInputMpc(const WaveFormatRecord& header);
    void SetInputAac(const WaveFormatRecord& header);
    void SetInputQcelp(const WaveFormatRecord& header);
    void SetInputFlac(const WaveFormatRecord& header);
    void SetInputLpcm(const WaveFormatRecord& header);

    bool MatchesAlways(const WaveFormatRecord& header) const;
    bool MatchesMpeg(const WaveFormatRecord& header) const;
    bool MatchesOggVorbis(const WaveFormatRecord& header) const;
    bool MatchesG721(const WaveFormatRecord& header) const;
    bool MatchesG723(const WaveFormatRecord& header) const;
    bool MatchesG726(const WaveFormatRecord& header) const;
    bool MatchesG729(const WaveFormatRecord& header) const;
    bool MatchesMpc(const WaveFormatRecord& header) const;
    bool MatchesAac(const WaveFormatRecord& header) const;
    bool MatchesAmr(const WaveFormatRecord& header) const;
    bool MatchesFlac(const WaveFormatRecord& header) const;
    bool MatchesLpcm(const WaveFormatRecord& header) const;

    // A decoder type whose decoder is not part of this build: its input is refused.
    bool InitUnavailable(DecoderFormat& format);
    bool InitQcelp(DecoderFormat& format);
    bool InitQuickTime(DecoderFormat& format);

    MpegInput m_mpegInput;
    OggVorbisInput m_vorbisInput;
    RateInput m_g721Input;
    G72xInput m_g723Input;
    G72xInput m_g726Input;
    RateInput m_g729Input;
    MpcInput m_mpcInput;
    AacDecoderFormat m_aacInput;
    AmrInput m_amrInput;
    QcelpInput m_qcelpInput;
    FlacInput m_flacInput;
    LpcmFormat m_lpcmInput;
    // ---- end of input formats --------------------------------------------------------------

    BSTR m_name = nullptr;
    PCM_CODEC::CPcmConvert m_pcm;
    // Input parameters per type.
    WaveFormatRecord m_pcmInput;
    LONG m_voxRate = 0;
    ImaAdpcmInput m_imaInput;
    G711Input m_alawInput;
    G711Input m_ulawInput;
    struct MsAdpcmInput {
        LONG rate = 0;
        LONG channels = 0;
        LONG blockAlign = 0;
        bool tableOk = true; // the header's coefficient table is the standard one
    } m_msAdpcmInput;
    struct GsmInput {
        LONG rate = 0;
        LONG channels = 1;
        LONG blockAlign = CGsm::kBlockBytes;
    } m_gsmInput;

    DecoderFormat m_output;
    LONG m_type = CodecType::None;
    ULONG m_decodedFrames = 0;

    // Embedded decoders.
    CVox m_voxDecoder;
    CImaAdpcm m_imaDecoder;
    CAlaw m_alawDecoder;
    CUlaw m_ulawDecoder;
    MSADPCM_CODEC::CMsAdpcm m_msAdpcm;
    CGsm m_gsm;
    // Decoders made at the initialisation of their type.
    std::unique_ptr<MPEG_DECODER::CMpegDecoder> m_mpeg;
};
