// Microsoft ADPCM (type 15): blocks of 256, 512 or 1024 bytes per channel by rate, one or two
// channels.
#pragma once

#include "codecs/adpcm/ms_adpcm.h"
#include "engine/block_coder_slot.h"
#include "engine/codec_types.h"

struct MsAdpcmSettings {
    LONG rate = 44100;
    LONG channels = 2;
};

class CMsAdpcmEncoderSlot
    : public CBlockEncoderSlot<MSADPCM_CODEC::CMsAdpcm, MsAdpcmSettings, BlockChannels::OneOrTwo> {
public:
    static constexpr LONG kType = CodecType::MsAdpcm;
    CMsAdpcmEncoderSlot() : CBlockEncoderSlot(kType) {}
    // Channels above 2 are taken as 2.
    void SetFormat(LONG rate, LONG channels) { m_settings = {rate, channels > 2 ? 2 : channels}; }

    ULONG OutputSize(ULONG count) const override { return count / 3; }
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;

private:
    // The coder's blocks follow the rate and channels; it keeps no state between blocks.
    bool Start() override { return m_coder.SetFormat(m_stream.rate, m_stream.channels, 0); }
    BlockGeometry Blocks() const override { return CoderBlocks(m_coder); }
};

// Refuses a header it cannot decode at set-up, so that no payload of such a stream reaches
// the coder. The block size is part of the match: blocks of another size cannot be read with
// the decoder's geometry.
class CMsAdpcmDecoderSlot
    : public CBlockDecoderSlot<MSADPCM_CODEC::CMsAdpcm, BlockChannels::OneOrTwo> {
public:
    static constexpr LONG kType = CodecType::MsAdpcm;
    CMsAdpcmDecoderSlot() : CBlockDecoderSlot(kType, u"MS ADPCM") {}
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;

private:
    bool Start() override;

    bool m_tableOk = true; // the header's coefficient table is the standard one
};
