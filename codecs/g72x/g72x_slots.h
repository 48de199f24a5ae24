// CCITT G.721 (type 6), G.723 (type 7) and G.726 (type 8) ADPCM: mono, at the rate set, in
// codes of 4 bits (G.721) or of the bits set. A code size the type cannot code (G.723 takes 3
// and 5, G.726 2 to 5) is refused at set-up.
#pragma once

#include "codecs/g72x/g72x.h"

#include "engine/block_coder_slot.h"
#include "engine/codec_types.h"

// Rate and bits per code (G.721 always codes 4 bits).
struct G72xSettings {
    LONG rate = 8000;
    LONG bits = 5;
};
using G721Settings = G72xSettings;
using G723Settings = G72xSettings;
using G726Settings = G72xSettings;

// CG72x coding one stream: its type and code size are fixed when the stream starts.
class CG72xStream {
public:
    void Start(LONG type, LONG bits) {
        m_coder.Reset();
        m_type = type;
        m_bits = bits;
    }
    LONG Bits() const { return m_bits; }
    bool Usable() const { return CG72x::Usable(m_type, m_bits); }
    // Usable, and the coder it needs is at hand.
    bool Ready() { return Usable() && m_coder.Ready(m_bits); }

    LONG Encode(const BYTE* pcm, BYTE* out, LONG count, LONG* written) {
        return m_coder.Encode(pcm, out, count, written, m_type, m_bits);
    }
    LONG Decode(const BYTE* in, BYTE** out, LONG count, LONG* produced) {
        return m_coder.Decode(in, out, count, produced, m_type, m_bits);
    }
    // The last group of a stream may be short: its whole codes are decoded.
    LONG DecodeRest(const BYTE* in, BYTE** out, LONG count, LONG* produced) {
        return m_coder.DecodeRest(in, out, count, produced, m_bits);
    }

private:
    CG72x m_coder;
    LONG m_type = 0;
    LONG m_bits = 0;
};

class CG72xEncoderSlot : public CBlockEncoderSlot<CG72xStream, G72xSettings, BlockChannels::Mono> {
public:
    // `tag` heads the output; `fixedBits` is 4 for G.721, 0 where the bits setting counts.
    CG72xEncoderSlot(LONG type, WORD tag, const char* prefix, LONG fixedBits);
    void SetFormat(LONG rate, LONG bits = 0);

    ULONG OutputSize(ULONG count) const override;
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    bool Start() override;
    // The last partial group of 128 samples is coded padded with silence.
    BlockGeometry Blocks() const override {
        return {2 * CG72x::kGroupSamples, 16 * static_cast<ULONG>(m_coder.Bits())};
    }

    WORD m_tag;
    const char* m_prefix;
    LONG m_fixedBits;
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
class CG72xDecoderSlot : public CBlockDecoderSlot<CG72xStream, BlockChannels::Mono> {
public:
    CG72xDecoderSlot(LONG type, bool bitsCount, const char16_t* name)
        : CBlockDecoderSlot(type, name), m_bitsCount(bitsCount) {}
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;

private:
    bool Start() override;

    bool m_bitsCount;
    LONG m_bits = 0; // the header's bits per code, where they count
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
