// Musepack (type 12). The decoder reads stream versions 7 and 0x17 and our own 0xF7; the
// encoder writes 0xF7.
#pragma once

#include <memory>

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

// The Musepack quality limited to 0.0 .. 10.0; NaN counts as 0.0.
float ClampMpcQuality(float quality);

struct MpcSettings {
    LONG rate = 44100;
    LONG channels = 2;
    FLOAT quality = 5.0f; // 0.0 .. 10.0
    LONG bitrate = 160;   // nominal kbit/s of the quality profile
};

namespace MPC_ENCODER {
class CMpcEncoder;
}

class CMpcEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Musepack;
    CMpcEncoderSlot();
    ~CMpcEncoderSlot() override;
    void SetFormat(LONG rate, LONG channels, FLOAT quality);
    const MpcSettings& Settings() const { return m_settings; }

    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    // A new stream, with its own stream header, after the end of the last one.
    bool Restart() override;
    ULONG OutputSize(ULONG count) const override;
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    bool Start();

    MpcSettings m_settings;
    MpcSettings m_stream; // the settings of the running stream, taken at set-up
    // Made at the first set-up and kept for later streams.
    std::unique_ptr<MPC_ENCODER::CMpcEncoder> m_encoder;
    bool m_open = false;
};

struct MpcInput {
    LONG rate = 44100;
    LONG channels = 2;
    LONG kbps = 0; // header byte rate / 125
    WORD extraBytes = 0;
    BYTE extra[kMaxExtraBytes] = {};
};

namespace MPC_DECODER {
class CMpcDecoder;
}

class CMpcDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Musepack;
    CMpcDecoderSlot();
    ~CMpcDecoderSlot() override;
    const MpcInput& Input() const { return m_input; }
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;

private:
    void PickUpFormat();

    MpcInput m_input;
    std::unique_ptr<MPC_DECODER::CMpcDecoder> m_decoder;
    LONG m_chainRate = 0; // the rate the chain was told the decoder delivers
};
