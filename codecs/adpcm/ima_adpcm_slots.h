// IMA ADPCM (type 16) in the QuickTime or the Microsoft block layout.
#pragma once

#include "codecs/adpcm/ima_adpcm.h"
#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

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

class CImaAdpcmEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::ImaAdpcm;
    CImaAdpcmEncoderSlot() : CEncoderSlot(kType) {}
    // Platform 2 (Microsoft layout) fixes the block geometry here, so that the output header
    // and the coder agree; any other platform leaves it to the coder.
    void SetFormat(LONG rate, LONG channels, LONG bits, LONG platform);
    const ImaAdpcmSettings& Settings() const { return m_settings; }

    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG OutputSize(ULONG count) const override;
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    ULONG FlushRoom(ULONG count) const override;
    // The QuickTime layout carries the predictor from block to block.
    bool Restart() override { return Start(); }
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    bool Start();

    ImaAdpcmSettings m_settings;
    ImaAdpcmSettings m_stream; // the settings of the running stream, taken at set-up
    CImaAdpcm m_coder;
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

class CImaAdpcmDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::ImaAdpcm;
    CImaAdpcmDecoderSlot() : CDecoderSlot(kType) {}
    const ImaAdpcmInput& Input() const { return m_input; }

    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;

private:
    ImaAdpcmInput m_input;
    CImaAdpcm m_coder;
};
