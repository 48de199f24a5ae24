// MPEG layers I to III input (types 2 and 3) through the MPEG audio decoder, with the
// stream's real format picked up from the first frames decoded.
#pragma once

#include <memory>

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"

struct MpegInput {
    LONG rate = 0;
    LONG channels = 0;
    LONG layer = 0; // 0 any, 1..3 as the stream shows
    LONG version = 0;
};

namespace MPEG_DECODER {
class CMpegDecoder;
}

class CMpegDecoderSlot : public CDecoderSlot {
public:
    // Type 2 (tag 0x55) expects layer III, type 3 (tag 0x50) layer I or II.
    explicit CMpegDecoderSlot(LONG type);
    ~CMpegDecoderSlot() override;

    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    bool StoppedAtFormatChange() const override;
    void Close() override;

private:
    void PickUpFormat();

    MpegInput m_input;
    struct {
        LONG rate = 0;
        LONG channels = 0;
    } m_stated;                                            // what the stream's header said
    std::unique_ptr<MPEG_DECODER::CMpegDecoder> m_decoder; // made at each set-up
};

class CMp3DecoderSlot : public CMpegDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Mp3;
    CMp3DecoderSlot() : CMpegDecoderSlot(kType) {}
};

class CMp2DecoderSlot : public CMpegDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Mpeg;
    CMp2DecoderSlot() : CMpegDecoderSlot(kType) {}
};
