// AC-3 (type 14). The encoder is the system's own (codecs/ac3/ac3_encoder.h); the decoder is
// not part of this build yet and refuses at set-up. An input stream of this type is never set
// up again while the type stays the same.
#pragma once

#include <memory>

#include "codecs/ac3/ac3_encoder.h"
#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/framed_decoder_slot.h"
#include "engine/encoder_slot.h"

struct Ac3Settings {
    LONG rate = 44100;
    LONG channels = 2;
    LONG bitrate = 128; // kbit/s
    DWORD mask = 0;
};

class CAc3EncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Ac3;
    CAc3EncoderSlot() : CEncoderSlot(kType) {}
    void SetFormat(LONG rate, LONG channels, LONG bitrate, DWORD mask) {
        m_settings = {rate, channels, bitrate, mask};
    }
    const Ac3Settings& Settings() const { return m_settings; }

    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG OutputSize(ULONG count) const override;
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    bool Restart() override { return Start(); }
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    // Sets the encoder up for the running stream's settings.
    bool Start();

    Ac3Settings m_settings;
    Ac3Settings m_stream; // the settings of the running stream, taken at set-up
    AC3_ENCODER::CAc3Encoder m_encoder;
};

// The decoder (codecs/ac3/ac3_decoder.h) finds the frames itself and tells the stream's
// rate, layout and bitrate from them.
class CAc3DecoderSlot : public CFramedDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Ac3;
    CAc3DecoderSlot() : CFramedDecoderSlot(kType, u"AC3") {}

protected:
    std::unique_ptr<CFrameDecoder> MakeDecoder() const override;
};
