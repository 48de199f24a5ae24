// DVD LPCM (type 43) through CLpcmConvert, both ways. The stream is headed by the PCM output
// record with the LPCM tag (0x674D), so that it is read back as LPCM and not as PCM.
#pragma once

#include "codecs/lpcm/lpcm_convert.h"
#include "codecs/lpcm/lpcm_format.h"
#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

class CLpcmEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Lpcm;
    CLpcmEncoderSlot() : CEncoderSlot(kType) {}
    // Rate, channels and bits of a PCM record; the mask of an extensible one.
    void SetFormat(const WaveFormatRecord& record);
    const LpcmFormat& Settings() const { return m_settings; }
    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;

private:
    LpcmFormat m_settings;
    LPCM_CODEC::CLpcmConvert m_convert;
};

class CLpcmDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Lpcm;
    CLpcmDecoderSlot() : CDecoderSlot(kType) {}
    const LpcmFormat& Input() const { return m_input; }
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& h) const override;
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;

private:
    LpcmFormat m_input;
    LPCM_CODEC::CLpcmConvert m_convert;
};
