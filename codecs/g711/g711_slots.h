// A-law (type 17) and u-law (type 18): one byte per sample, any rate, one or two channels.
#pragma once

#include "codecs/g711/g711.h"
#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

// A-law and u-law settings (output) and input parameters.
struct G711Settings {
    LONG rate = 44100;
    LONG channels = 2;
};

struct G711Input {
    LONG rate = 0;
    LONG channels = 0;
};

// The steps of both laws; `Coder` is CAlaw or CUlaw.
template <class Coder> class CG711EncoderSlot : public CEncoderSlot {
public:
    CG711EncoderSlot(LONG type, WORD tag, const char* prefix)
        : CEncoderSlot(type), m_tag(tag), m_prefix(prefix) {}
    void SetFormat(LONG rate, LONG channels) { m_settings = {rate, channels}; }
    const G711Settings& Settings() const { return m_settings; }

    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG FlushRoom(ULONG) const override { return 0; }
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    WORD m_tag;
    const char* m_prefix;
    G711Settings m_settings;
    Coder m_coder;
};

// G.711 has no blocks: every whole frame decodes, so the end of a stream decodes the bytes
// the converter holds back instead of dropping them.
template <class Coder> class CG711DecoderSlot : public CDecoderSlot {
public:
    CG711DecoderSlot(LONG type, const char16_t* name) : CDecoderSlot(type), m_name(name) {}
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override {
        return Decode(input, count, out, outBytes);
    }

private:
    const char16_t* m_name;
    G711Input m_input;
    Coder m_coder;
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
