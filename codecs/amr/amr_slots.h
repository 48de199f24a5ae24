// AMR narrow-band (8000 Hz) and wide-band (16000 Hz) speech (type 23). The coders are not part
// of this build yet: the settings, header and description work, and both directions refuse
// at set-up.
#pragma once

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

// The AMR bitrate in kbit/s of a mode at 8000 Hz (modes 0..7) or 16000 Hz (modes 0..8); 0 for
// any other rate or mode.
FLOAT AmrModeBitrate(LONG rate, LONG mode);

struct AmrSettings {
    LONG rate = 8000;
    LONG mode = 4;
    FLOAT bitrate = 7.4f; // kbit/s
    BYTE dtx = 0;
};

class CAmrEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Amr;
    CAmrEncoderSlot() : CEncoderSlot(kType) {}
    // Rates up to 12000 Hz take the narrow band, higher ones the wide band.
    void SetFormat(LONG rate, LONG mode, BYTE dtx);
    const AmrSettings& Settings() const { return m_settings; }

    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    AmrSettings m_settings;
};

struct AmrInput {
    LONG rate = 8000;
    LONG mode = 0;
    FLOAT bitrate = 0; // kbit/s of the mode
};

class CAmrDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Amr;
    CAmrDecoderSlot() : CDecoderSlot(kType) {}
    const AmrInput& Input() const { return m_input; }
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& h) const override {
        return static_cast<LONG>(h.wfx.nSamplesPerSec) == m_input.rate;
    }

private:
    AmrInput m_input;
};
