// DVD LPCM (type 43). The converter is not part of this build yet: the settings and the
// description work, the PCM output record heads the stream, and both directions refuse at
// set-up.
#pragma once

#include "codecs/lpcm/lpcm_format.h"
#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

class CLpcmEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Lpcm;
    CLpcmEncoderSlot() : CEncoderSlot(kType) {}
    // Rate, channels and bits of a PCM record; the mask of an extensible one.
    void SetFormat(const WaveFormatRecord& record);
    const LpcmFormat& Settings() const { return m_settings; }
    std::string Description() const override;

private:
    LpcmFormat m_settings;
};

class CLpcmDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Lpcm;
    CLpcmDecoderSlot() : CDecoderSlot(kType) {}
    const LpcmFormat& Input() const { return m_input; }
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& h) const override;

private:
    LpcmFormat m_input;
};
