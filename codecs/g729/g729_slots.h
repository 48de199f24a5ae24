// CCITT G.729 (type 10): mono, 80 samples to a 10-byte frame, at the rate set.
#pragma once

#include "codecs/g729/g729.h"

#include "engine/block_coder_slot.h"
#include "engine/codec_types.h"

// The coder itself takes no rate, so this value only sets how fast frames follow each other: 80
// samples last 10 ms at 8000 Hz but 5 ms at 16000 Hz, which doubles the bit rate to 16 kbit/s.
struct G729Settings {
    LONG rate = 8000;
};

class CG729EncoderSlot : public CBlockEncoderSlot<CG729, G729Settings, BlockChannels::Mono> {
public:
    static constexpr LONG kType = CodecType::G729;
    CG729EncoderSlot() : CBlockEncoderSlot(kType) {}
    void SetFormat(LONG rate) { m_settings.rate = rate; }

    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;

    // Samples by which the coder's look-ahead delays the decoded signal.
    static constexpr ULONG kDelaySamples = 40;

private:
    // The last partial frame is coded padded with silence, and a frame more where the
    // look-ahead would leave the last samples out of the decoded stream.
    BlockGeometry Blocks() const override {
        return {CG729::kPcmFrameBytes, CG729::kFrameBytes, 2 * kDelaySamples};
    }
};

class CG729DecoderSlot : public CBlockDecoderSlot<CG729, BlockChannels::Mono> {
public:
    static constexpr LONG kType = CodecType::G729;
    CG729DecoderSlot() : CBlockDecoderSlot(kType, u"G.729") {}
};
