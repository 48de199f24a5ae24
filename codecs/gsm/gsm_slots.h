// GSM 06.10 (type 19): one channel, 65-byte blocks of 320 samples.
#pragma once

#include "codecs/gsm/gsm.h"
#include "engine/block_coder_slot.h"
#include "engine/codec_types.h"

// Rate is the one adjustable setting, as channels, sample width and block size are fixed by the
// format.
struct GsmSettings {
    LONG rate = 8000;
};

class CGsmEncoderSlot : public CBlockEncoderSlot<CGsm, GsmSettings, BlockChannels::Mono> {
public:
    static constexpr LONG kType = CodecType::Gsm;
    CGsmEncoderSlot() : CBlockEncoderSlot(kType) {}
    void SetFormat(LONG rate) { m_settings.rate = rate; }

    ULONG OutputSize(ULONG count) const override { return count / 4; }
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;

private:
    BlockGeometry Blocks() const override { return {CGsm::kPcmBytesPerBlock, CGsm::kBlockBytes}; }
};

// A header declaring more channels or another block size describes some other layout of the
// codes: it is refused at set-up.
class CGsmDecoderSlot : public CBlockDecoderSlot<CGsm, BlockChannels::Mono> {
public:
    static constexpr LONG kType = CodecType::Gsm;
    CGsmDecoderSlot() : CBlockDecoderSlot(kType, u"MS GSM 6.10") {}

private:
    bool Start() override;
};
