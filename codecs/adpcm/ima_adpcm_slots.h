// IMA ADPCM (type 16) in the QuickTime or the Microsoft block layout.
#pragma once

#include "codecs/adpcm/ima_adpcm.h"
#include "engine/block_coder_slot.h"
#include "engine/codec_types.h"

// Platform 1 is the QuickTime layout, 2 the Microsoft one. A block align and samples per
// block of 0 let the coder derive its geometry.
struct ImaAdpcmSettings {
    LONG rate = 44100;
    LONG channels = 2;
    LONG bits = 4;
    LONG platform = kImaLayoutMicrosoft;
    LONG blockAlign = 0;
    LONG samplesPerBlock = 0;
};

class CImaAdpcmEncoderSlot
    : public CBlockEncoderSlot<CImaAdpcm, ImaAdpcmSettings, BlockChannels::OneOrTwo> {
public:
    static constexpr LONG kType = CodecType::ImaAdpcm;
    CImaAdpcmEncoderSlot() : CBlockEncoderSlot(kType) {}
    // Platform 2 (Microsoft layout) fixes the block geometry here, so that the output header
    // and the coder agree; any other platform leaves it to the coder.
    void SetFormat(LONG rate, LONG channels, LONG bits, LONG platform);

    ULONG OutputSize(ULONG count) const override;
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    // The QuickTime layout carries the predictor from block to block: a second stream sets
    // the coder up afresh.
    bool Start() override;
    BlockGeometry Blocks() const override { return CoderBlocks(m_coder); }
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

class CImaAdpcmDecoderSlot : public CBlockDecoderSlot<CImaAdpcm, BlockChannels::OneOrTwo> {
public:
    static constexpr LONG kType = CodecType::ImaAdpcm;
    CImaAdpcmDecoderSlot() : CBlockDecoderSlot(kType, u"IMA ADPCM") {}
    ImaAdpcmInput Input() const;

    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;

private:
    bool Start() override;

    // Beyond rate, channels and block size.
    LONG m_bits = 0;
    LONG m_layout = kImaLayoutMicrosoft;
    LONG m_samplesPerBlock = 0;
};
