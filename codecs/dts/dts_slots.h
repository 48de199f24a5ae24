// DTS input (type 21). The decoder is not part of this build yet: its input is refused. A
// stream of this type is never set up again while the type stays the same.
#pragma once

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"

class CDtsDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Dts;
    CDtsDecoderSlot() : CDecoderSlot(kType) {}
    bool Matches(const WaveFormatRecord&) const override { return true; }
};
