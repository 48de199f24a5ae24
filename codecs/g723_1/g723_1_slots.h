// G.723.1 input (type 9). The decoder is not part of this build yet: its input is refused. A
// stream of this type is never set up again while the type stays the same.
#pragma once

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"

class CG7231DecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::G723_1;
    CG7231DecoderSlot() : CDecoderSlot(kType) {}
    bool Matches(const WaveFormatRecord&) const override { return true; }
};
