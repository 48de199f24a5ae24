// DTS input (type 21) through CDtsDecoder (codecs/dts/dts_decoder.h), which finds the frames
// itself and tells the stream's rate, layout and bitrate from them. A stream of this type is
// never set up again while the type stays the same.
#pragma once

#include "engine/codec_types.h"
#include "engine/framed_decoder_slot.h"

class CDtsDecoderSlot : public CFramedDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Dts;
    CDtsDecoderSlot() : CFramedDecoderSlot(kType, u"DTS") {}

protected:
    std::unique_ptr<CFrameDecoder> MakeDecoder() const override;
};
