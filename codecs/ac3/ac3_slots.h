// AC-3 (type 14). The encoder and decoder are not part of this build yet: the settings,
// header and description work, and both directions refuse at set-up. An input stream of this
// type is never set up again while the type stays the same.
#pragma once

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

struct Ac3Settings {
    LONG rate = 44100;
    LONG channels = 2;
    LONG bitrate = 128; // kbit/s
    DWORD mask = 0;
};

class CAc3EncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Ac3;
    CAc3EncoderSlot() : CEncoderSlot(kType) {}
    void SetFormat(LONG rate, LONG channels, LONG bitrate, DWORD mask) {
        m_settings = {rate, channels, bitrate, mask};
    }
    const Ac3Settings& Settings() const { return m_settings; }

    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    Ac3Settings m_settings;
};

class CAc3DecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Ac3;
    CAc3DecoderSlot() : CDecoderSlot(kType) {}
    bool Matches(const WaveFormatRecord&) const override { return true; }
};
