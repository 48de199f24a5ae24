// G.723.1 input (type 9): 8000 Hz, one channel, 240 samples per frame. A stream of this type is
// never set up again while the type stays the same.
#pragma once

#include "codecs/g723_1/g723_1.h"
#include "engine/codec_types.h"
#include "engine/decoder_slot.h"

class CG7231DecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::G723_1;
    CG7231DecoderSlot() : CDecoderSlot(kType) {}
    bool Matches(const WaveFormatRecord&) const override { return true; }
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;

private:
    G723_1_CODEC::CG723_1 m_coder;
};
