// PCM (type 20): the encoder copies the PCM it is given in the format of the PCM output
// record; the decoder hands the input to the chain, which reads the header.
#pragma once

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

class CPcmEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Pcm;
    CPcmEncoderSlot() : CEncoderSlot(kType) {}
    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG FlushRoom(ULONG) const override { return 0; }
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;
};

// True when two PCM headers give the same tag, rate, channels and sample size.
bool SamePcmHeader(const WaveFormatRecord& a, const WaveFormatRecord& b);

class CPcmDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Pcm;
    CPcmDecoderSlot();
    void SetInput(const WaveFormatRecord& header) override { m_input = header; }
    bool Matches(const WaveFormatRecord& header) const override {
        return SamePcmHeader(header, m_input);
    }
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    bool HeaderStatesFormat() const override { return true; }

private:
    WaveFormatRecord m_input;
};
