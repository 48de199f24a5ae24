// The QuickTime placeholder (type 30): output of a fixed header and no payload; its input
// is refused and set up again at every header.
#pragma once

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

class CQuickTimeEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::QuickTime;
    CQuickTimeEncoderSlot() : CEncoderSlot(kType) {}
    bool Init(EncoderPcm& pcm) override {
        pcm = {44100, 2, 16, 0};
        return true;
    }
    ULONG Encode(BYTE*, ULONG count, BYTE*, ULONG* outBytes) override {
        *outBytes = 0;
        return count;
    }
    ULONG FlushRoom(ULONG) const override { return 0; }
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
};

class CQuickTimeDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::QuickTime;
    CQuickTimeDecoderSlot() : CDecoderSlot(kType) {}
    bool Init(DecoderFormat&) override {
        SetName(u"Quick Time Codec");
        return false;
    }
};
