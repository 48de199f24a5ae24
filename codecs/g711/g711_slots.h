// A-law (type 17) and u-law (type 18): one byte per sample, any rate, one or two channels.
#pragma once

#include "codecs/g711/g711.h"
#include "engine/block_coder_slot.h"
#include "engine/codec_types.h"

// A-law and u-law settings.
struct G711Settings {
    LONG rate = 44100;
    LONG channels = 2;
};

// The steps of both laws; `Coder` is CAlaw or CUlaw, which keep no state.
template <class Coder>
class CG711EncoderSlot : public CBlockEncoderSlot<Coder, G711Settings, BlockChannels::OneOrTwo> {
public:
    CG711EncoderSlot(LONG type, WORD tag, const char* prefix)
        : CBlockEncoderSlot<Coder, G711Settings, BlockChannels::OneOrTwo>(type), m_tag(tag),
          m_prefix(prefix) {}
    void SetFormat(LONG rate, LONG channels) { this->m_settings = {rate, channels}; }

    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;

private:
    // Every frame is coded as it comes: nothing is left at the end of a stream.
    BlockGeometry Blocks() const override {
        const ULONG channels = static_cast<ULONG>(std::max<LONG>(this->StreamChannels(), 0));
        return {2 * channels, channels};
    }

    WORD m_tag;
    const char* m_prefix;
};

// G.711 has no blocks: every whole frame decodes, so the end of a stream decodes the bytes
// the converter holds back instead of dropping them.
template <class Coder>
class CG711DecoderSlot : public CBlockDecoderSlot<Coder, BlockChannels::OneOrTwo> {
public:
    CG711DecoderSlot(LONG type, const char16_t* name)
        : CBlockDecoderSlot<Coder, BlockChannels::OneOrTwo>(type, name) {}
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override {
        return Decode(input, count, out, outBytes);
    }
};

class CAlawEncoderSlot : public CG711EncoderSlot<CAlaw> {
public:
    static constexpr LONG kType = CodecType::Alaw;
    CAlawEncoderSlot();
};

class CUlawEncoderSlot : public CG711EncoderSlot<CUlaw> {
public:
    static constexpr LONG kType = CodecType::Ulaw;
    CUlawEncoderSlot();
};

class CAlawDecoderSlot : public CG711DecoderSlot<CAlaw> {
public:
    static constexpr LONG kType = CodecType::Alaw;
    CAlawDecoderSlot() : CG711DecoderSlot(kType, u"A-law") {}
};

class CUlawDecoderSlot : public CG711DecoderSlot<CUlaw> {
public:
    static constexpr LONG kType = CodecType::Ulaw;
    CUlawDecoderSlot() : CG711DecoderSlot(kType, u"u-law") {}
};
