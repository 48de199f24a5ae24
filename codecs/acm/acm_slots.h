// The codec manager path (type 1): a host-given wave format that no built-in codec serves,
// converted by the codec manager (msacm.cpp beside it) in both directions.
#pragma once

#include "codecs/acm/acm_driver.h"
#include "codecs/pcm/pcm_slots.h"

class CAcmEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Acm;
    CAcmEncoderSlot() : CEncoderSlot(kType) {}
    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG OutputSize(ULONG count) const override {
        return m_driver.GetOutputSize(count) + CAcmDriver::kConvertSlack;
    }
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    // The codec's stream ends with the flush: the next one is a stream of its own.
    bool Restart() override;
    void Close() override { m_driver.Close(); }
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;

private:
    CAcmDriver m_driver;
    WaveFormatRecord m_stream{}; // the record the open stream codes, as the codec completes it
};

class CAcmDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Acm;
    CAcmDecoderSlot() : CDecoderSlot(kType) {}
    void SetInput(const WaveFormatRecord& header) override { m_input = header; }
    bool Matches(const WaveFormatRecord& header) const override {
        return SamePcmHeader(header, m_input);
    }
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    void Close() override { m_driver.Close(); }

private:
    WaveFormatRecord m_input = WaveFormatRecord::Pcm(44100, 2, 16);
    CAcmDriver m_driver;
};
