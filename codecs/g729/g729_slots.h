// CCITT G.729 (type 10): mono, 80 samples to a 10-byte frame, at the rate set.
#pragma once

#include "codecs/g729/g729.h"

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

struct G729Settings {
    LONG rate = 8000;
};

class CG729EncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::G729;
    CG729EncoderSlot() : CEncoderSlot(kType) {}
    void SetFormat(LONG rate) { m_settings.rate = rate; }
    const G729Settings& Settings() const { return m_settings; }

    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;
    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    bool Restart() override;

    // Samples by which the coder's look-ahead delays the decoded signal.
    static constexpr ULONG kDelaySamples = 40;

private:
    G729Settings m_settings;
    CG729 m_coder;
    bool m_started = false; // the stream has had samples
};

class CG729DecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::G729;
    CG729DecoderSlot() : CDecoderSlot(kType) {}
    void SetInput(const WaveFormatRecord& h) override {
        m_rate = static_cast<LONG>(h.wfx.nSamplesPerSec);
    }
    bool Matches(const WaveFormatRecord& h) const override {
        return static_cast<LONG>(h.wfx.nSamplesPerSec) == m_rate;
    }
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;

private:
    LONG m_rate = 8000;
    CG729 m_coder;
};
