// Dialogic VOX (type 5): mono 4-bit codes, two samples to a byte, at the rate set.
#pragma once

#include "codecs/vox/vox.h"
#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

struct VoxSettings {
    LONG rate = 8000;
};

class CVoxEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Vox;
    CVoxEncoderSlot() : CEncoderSlot(kType) {}
    void SetFormat(LONG rate) { m_settings.rate = rate; }
    const VoxSettings& Settings() const { return m_settings; }

    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG OutputSize(ULONG count) const override { return count / 4; }
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    ULONG FlushRoom(ULONG count) const override;
    bool Restart() override {
        m_coder.Reset();
        return true;
    }
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    // Two samples to a byte: the last partial block is four PCM bytes to one code byte.
    static constexpr ULONG kBlockPcmBytes = 4, kBlockBytes = 1;
    VoxSettings m_settings;
    CVox m_coder;
};

// VOX has no blocks: every byte decodes, so the end of a stream decodes the byte the
// converter holds back from a last one-byte array instead of dropping it.
class CVoxDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Vox;
    CVoxDecoderSlot() : CDecoderSlot(kType) {}
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override {
        return Decode(input, count, out, outBytes);
    }

private:
    LONG m_rate = 0;
    CVox m_coder;
};
