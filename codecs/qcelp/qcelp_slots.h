// QCELP input (type 25). QCELP streams come in QuickTime files, which are refused as input;
// the header's 132 extra bytes are kept for the decoder to come.
#pragma once

#include <cstring>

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
    bool Init(DecoderFormat&) override {
        SetName(u"Quick Time Codec"); // refused as the QuickTime placeholder is
        return false;
    }

private:
    QcelpInput m_input;
};
