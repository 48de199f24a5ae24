// FLAC input (type 36). The decoder is not part of this build yet: its input is refused.
#pragma once

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"

struct FlacInput {
    LONG rate = 0;
    LONG channels = 0;
    LONG bits = 0;
};

class CFlacDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Flac;
    CFlacDecoderSlot() : CDecoderSlot(kType) {}
    const FlacInput& Input() const { return m_input; }
    void SetInput(const WaveFormatRecord& h) override {
        m_input = {static_cast<LONG>(h.wfx.nSamplesPerSec), h.wfx.nChannels, h.wfx.wBitsPerSample};
    }
    bool Matches(const WaveFormatRecord& h) const override {
        return static_cast<LONG>(h.wfx.nSamplesPerSec) == m_input.rate &&
               h.wfx.nChannels == m_input.channels && h.wfx.wBitsPerSample == m_input.bits;
    }

private:
    FlacInput m_input;
};
