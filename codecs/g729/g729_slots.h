// CCITT G.729 (type 10): mono, 16 bits, at the rate set. The coder is not part of this build
// yet: the settings, header and description work, and both directions refuse at set-up.
#pragma once

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

struct G729Settings {
    LONG rate = 8000;
};

class CG729EncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::G729;
    CG729EncoderSlot() : CEncoderSlot(kType) {}
    void SetFormat(LONG rate) { m_settings.rate = rate; }
    const G729Settings& Settings() const { return m_settings; }

    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    G729Settings m_settings;
};

class CG729DecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::G729;
    CG729DecoderSlot() : CDecoderSlot(kType) {}
    void SetInput(const WaveFormatRecord& h) override {
        m_rate = static_cast<LONG>(h.wfx.nSamplesPerSec);
    }
    bool Matches(const WaveFormatRecord& h) const override {
        return static_cast<LONG>(h.wfx.nSamplesPerSec) == m_rate;
    }

private:
    LONG m_rate = 8000;
};
