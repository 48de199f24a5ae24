// GSM 06.10 (type 19): one channel, 65-byte blocks of 320 samples.
#pragma once

#include "codecs/gsm/gsm.h"
#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

struct GsmSettings {
    LONG rate = 8000;
};

class CGsmEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Gsm;
    CGsmEncoderSlot() : CEncoderSlot(kType) {}
    void SetFormat(LONG rate) { m_settings.rate = rate; }
    const GsmSettings& Settings() const { return m_settings; }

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
    static constexpr ULONG kBlockPcmBytes = 2 * CGsm::kFrameSamples * 2;
    GsmSettings m_settings;
    CGsm m_coder;
};

// A header declaring more channels or another block size describes some other layout of the
// codes: it is refused at set-up.
class CGsmDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Gsm;
    CGsmDecoderSlot() : CDecoderSlot(kType) {}
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;

private:
    struct Input {
        LONG rate = 0;
        LONG channels = 1;
        LONG blockAlign = CGsm::kBlockBytes;
    } m_input;
    CGsm m_coder;
};
