// The system codec path (type 1): a host-given wave format that no built-in codec serves.
// There is no system codec manager on this platform, so both directions refuse at set-up;
// the record still heads the output and names the format in the description.
#pragma once

#include "codecs/pcm/pcm_slots.h"

class CAcmEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Acm;
    CAcmEncoderSlot() : CEncoderSlot(kType) {}
    bool Header(WaveFormatRecord& h) const override {
        h = Records().acm;
        return true;
    }
    std::string Description() const override;
};

class CAcmDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Acm;
    CAcmDecoderSlot() : CDecoderSlot(kType) {}
    void SetInput(const WaveFormatRecord& header) override { m_input = header; }
    bool Matches(const WaveFormatRecord& header) const override {
        return SamePcmHeader(header, m_input);
    }

private:
    WaveFormatRecord m_input = WaveFormatRecord::Pcm(44100, 2, 16);
};
