// Dialogic VOX (type 5): mono 4-bit codes, two samples to a byte, at the rate set.
#pragma once

#include "codecs/vox/vox.h"
#include "engine/block_coder_slot.h"
#include "engine/codec_types.h"

struct VoxSettings {
    LONG rate = 8000;
};

class CVoxEncoderSlot : public CBlockEncoderSlot<CVox, VoxSettings, BlockChannels::Mono> {
public:
    static constexpr LONG kType = CodecType::Vox;
    CVoxEncoderSlot() : CBlockEncoderSlot(kType) {}
    void SetFormat(LONG rate) { m_settings.rate = rate; }

    ULONG OutputSize(ULONG count) const override { return count / 4; }
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;

private:
    // Two samples to a byte: a last unpaired sample is coded paired with silence.
    BlockGeometry Blocks() const override { return {4, 1}; }
};

// VOX has no blocks: every byte decodes, so the end of a stream decodes the byte the
// converter holds back from a last one-byte array instead of dropping it.
class CVoxDecoderSlot : public CBlockDecoderSlot<CVox, BlockChannels::Mono> {
public:
    static constexpr LONG kType = CodecType::Vox;
    CVoxDecoderSlot() : CBlockDecoderSlot(kType, u"Dialogic VOX") {}
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override {
        return Decode(input, count, out, outBytes);
    }
};
