// FLAC input (type 36) through CFlacDecoder, a new one at every set-up. The PCM keeps the
// stream's sample size (12 and 20 bits left-justified in 16 and 24) and FLAC's channel order,
// which is WAVE order, under the mask of FLAC's layout or of the stream's channel-mask tag;
// input that holds no FLAC stream is refused.
#pragma once

#include <memory>

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"

namespace FLAC_DECODER {
class CFlacDecoder;
}

struct FlacInput {
    LONG rate = 0;
    LONG channels = 0;
    LONG bits = 0;
};

class CFlacDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Flac;
    CFlacDecoderSlot();
    ~CFlacDecoderSlot() override;
    void SetInput(const WaveFormatRecord& h) override;
    bool Matches(const WaveFormatRecord& h) const override;
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    bool HasMore() const override;
    void Close() override;

private:
    void PickUpFormat();

    FlacInput m_input;
    LONG m_streamBits = 0; // the stream's own sample size once known
    std::unique_ptr<FLAC_DECODER::CFlacDecoder> m_decoder;
};
