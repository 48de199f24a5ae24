// CCITT G.721 (type 6), G.723 (type 7) and G.726 (type 8) ADPCM: mono, at the rate set, in
// codes of 4 bits (G.721) or of the bits set. A code size the type cannot code (G.723 takes 3
// and 5, G.726 2 to 5) is refused at set-up.
#pragma once

#include "codecs/g72x/g72x.h"

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

// Rate and bits per code (G.721 always codes 4 bits).
struct G72xSettings {
    LONG rate = 8000;
    LONG bits = 5;
};
using G721Settings = G72xSettings;
using G723Settings = G72xSettings;
using G726Settings = G72xSettings;

class CG72xEncoderSlot : public CEncoderSlot {
public:
    // `tag` heads the output; `fixedBits` is 4 for G.721, 0 where the bits setting counts.
    CG72xEncoderSlot(LONG type, WORD tag, const char* prefix, LONG fixedBits);
    void SetFormat(LONG rate, LONG bits = 0);
    const G72xSettings& Settings() const { return m_settings; }

    ULONG OutputSize(ULONG count) const override;
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;
    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    bool Restart() override {
        m_coder.Reset();
        return true;
    }

private:
    LONG Bits() const { return m_fixedBits ? m_fixedBits : m_settings.bits; }

    WORD m_tag;
    const char* m_prefix;
    LONG m_fixedBits;
    G72xSettings m_settings;
    LONG m_streamBits = 0; // the code size of the running stream, taken at set-up
    CG72x m_coder;
};

class CG721EncoderSlot : public CG72xEncoderSlot {
public:
    static constexpr LONG kType = CodecType::G721;
    CG721EncoderSlot() : CG72xEncoderSlot(kType, 0x40, "CCITT G.721 ADPCM: ", 4) {}
};

class CG723EncoderSlot : public CG72xEncoderSlot {
public:
    static constexpr LONG kType = CodecType::G723;
    CG723EncoderSlot() : CG72xEncoderSlot(kType, 0x14, "CCITT G.723 ADPCM: ", 0) {}
};

class CG726EncoderSlot : public CG72xEncoderSlot {
public:
    static constexpr LONG kType = CodecType::G726;
    CG726EncoderSlot() : CG72xEncoderSlot(kType, 0x64, "CCITT G.726 ADPCM: ", 0) {}
};

// Input: the rate, and for G.723 and G.726 the bits per code, must stay for the stream to
// go on.
struct G72xInput {
    LONG rate = 8000;
    LONG bits = 0;
};

class CG72xDecoderSlot : public CDecoderSlot {
public:
    CG72xDecoderSlot(LONG type, bool bitsCount, const char16_t* name)
        : CDecoderSlot(type), m_bitsCount(bitsCount), m_name(name) {}
    const G72xInput& Input() const { return m_input; }
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    // The last group of a stream may be short: its whole codes are decoded.
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;

private:
    LONG Bits() const { return m_bitsCount ? m_input.bits : 4; }

    bool m_bitsCount;
    const char16_t* m_name;
    G72xInput m_input;
    CG72x m_coder;
};

class CG721DecoderSlot : public CG72xDecoderSlot {
public:
    static constexpr LONG kType = CodecType::G721;
    CG721DecoderSlot() : CG72xDecoderSlot(kType, false, u"G.721") {}
};

class CG723DecoderSlot : public CG72xDecoderSlot {
public:
    static constexpr LONG kType = CodecType::G723;
    CG723DecoderSlot() : CG72xDecoderSlot(kType, true, u"G.723") {}
};

class CG726DecoderSlot : public CG72xDecoderSlot {
public:
    static constexpr LONG kType = CodecType::G726;
    CG726DecoderSlot() : CG72xDecoderSlot(kType, true, u"G.726") {}
};
