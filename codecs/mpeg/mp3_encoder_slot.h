// MPEG layer III output (type 2) through the layer III encoder.
#pragma once

#include <memory>

#include "codecs/mpeg/mp3_settings.h"
#include "engine/codec_types.h"
#include "codecs/mpeg/encode_portions.h"
#include "engine/encoder_slot.h"

namespace MP3_ENCODER {
class CMp3Encoder;
}

class CMp3EncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Mp3;
    CMp3EncoderSlot();
    ~CMp3EncoderSlot() override;
    Mp3Settings& Settings() { return m_settings; }
    const Mp3Settings& Settings() const { return m_settings; }
    // Lets the current encoder rewrite the first frame of the file at `path`, where the host
    // stored the stream just ended, with its VBR header. True when the header was written;
    // false when no encoder has been set up or it had nothing to write into that file.
    bool WriteVbrHeader(const char* path);

    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG OutputSize(ULONG count) const override;
    // The most PCM bytes one call of the encoder takes (at least one frame's); an array is
    // encoded in portions of it. Tests make it small.
    void SetPortionBytes(ULONG bytes) { m_portionBytes = bytes; }
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    bool Restart() override { return Start(); }
    void Close() override;
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    // Makes the encoder for the stream's settings.
    bool Start();

    Mp3Settings m_settings;
    Mp3Settings m_stream; // the settings of the running stream, taken at set-up
    std::unique_ptr<MP3_ENCODER::CMp3Encoder> m_encoder; // made at each set-up and stream
    ULONG m_portionBytes = MPEG_PORTIONS::kPortionBytes;
};
