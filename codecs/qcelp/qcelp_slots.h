// QCELP 13K input (type 25): rate-byte packets decoded by the libNurv.so library to 8000 Hz
// mono 16-bit PCM. The header's 132 extra bytes are kept as they came.
#pragma once

#include <cstring>
#include <memory>

#include "codecs/qcelp/qcelp_codec.h"
#include "engine/codec_types.h"
#include "engine/decoder_slot.h"

constexpr ULONG kQcelpExtraBytes = 132;
struct QcelpInput {
    bool present = false;
    BYTE extra[kQcelpExtraBytes] = {};
};

class CQcelpDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Qcelp;
    CQcelpDecoderSlot() : CDecoderSlot(kType) {}
    const QcelpInput& Input() const { return m_input; }
    void SetInput(const WaveFormatRecord& h) override {
        if (h.wfx.cbSize != kQcelpExtraBytes) return;
        std::memcpy(m_input.extra, h.extra, kQcelpExtraBytes);
        m_input.present = true;
    }
    bool Matches(const WaveFormatRecord&) const override { return true; }
    bool Init(DecoderFormat& format) override;
    // A blank packet is one byte for 20 ms: the packets stop at the call's budget.
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override {
        *outBytes = 0;
        *out = nullptr;
        return m_codec ? m_codec->Decode(input, out, count, outBytes, CallPcmBudget()) : 0;
    }

private:
    QcelpInput m_input;
    // Loaded by the first Init: every converter has this slot, few ever decode QCELP.
    std::unique_ptr<QCELP_CODEC::CQcelpCodec> m_codec;
};
