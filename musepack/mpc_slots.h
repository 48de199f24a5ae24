// Musepack (type 12). The encoder and decoder are not part of this build yet: the settings,
// header and description work, and both directions refuse at set-up.
#pragma once

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

// The Musepack quality limited to 0.0 .. 10.0; NaN counts as 0.0.
float ClampMpcQuality(float quality);

struct MpcSettings {
    LONG rate = 44100;
    LONG channels = 2;
    FLOAT quality = 5.0f; // 0.0 .. 10.0
    LONG bitrate = 160;   // nominal kbit/s of the quality profile
};

class CMpcEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Musepack;
    CMpcEncoderSlot() : CEncoderSlot(kType) {}
    void SetFormat(LONG rate, LONG channels, FLOAT quality);
    const MpcSettings& Settings() const { return m_settings; }

    ULONG OutputSize(ULONG count) const override;
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    MpcSettings m_settings;
};

struct MpcInput {
    LONG rate = 44100;
    LONG channels = 2;
    LONG kbps = 0; // header byte rate / 125
    WORD extraBytes = 0;
    BYTE extra[kMaxExtraBytes] = {};
};

class CMpcDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Musepack;
    CMpcDecoderSlot() : CDecoderSlot(kType) {}
    const MpcInput& Input() const { return m_input; }
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;

private:
    MpcInput m_input;
};
