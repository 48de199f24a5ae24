/*
 * Gives the framed slot a new DTS decoder, owned by the caller.
 */
#include "codecs/dts/dts_slots.h"

#include "codecs/dts/dts_decoder.h"

std::unique_ptr<CFrameDecoder> CDtsDecoderSlot::MakeDecoder() const {
    return std::make_unique<DTS_DECODER::CDtsDecoder>();
}
