// MPEG layer II output (type 3) through the layer II encoder.
#pragma once

#include <memory>

#include "engine/codec_types.h"
#include "codecs/mpeg/encode_portions.h"
#include "engine/encoder_slot.h"

// The MPEG layer II channel setting.
namespace Mp2ChannelMode {
constexpr LONG Mono = 1;
constexpr LONG Stereo = 2;
constexpr LONG JointStereo = 3;
constexpr LONG DualChannel = 4;
} // namespace Mp2ChannelMode

struct Mp2Settings {
    LONG bitrate = 128; // kbit/s
    LONG channelMode = Mp2ChannelMode::Stereo;
    LONG rate = 44100;
};

class CMp2Encoder;

class CMp2EncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Mpeg;
    CMp2EncoderSlot();
    ~CMp2EncoderSlot() override;
    void SetFormat(const Mp2Settings& settings) {
        m_settings = settings;
        m_ancillary = 0; // only the option key sets it
    }
    const Mp2Settings& Settings() const { return m_settings; }
    // The ancillary-data flag: kept for hosts that set it; no encoder step reads it.
    void SetAncillary(SHORT flag) { m_ancillary = flag; }
    SHORT Ancillary() const { return m_ancillary; }

    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG OutputSize(ULONG count) const override;
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    // The most PCM bytes one call of the encoder takes (at least one frame's); an array is
    // encoded in portions of it. Tests make it small.
    void SetPortionBytes(ULONG bytes) { m_portionBytes = bytes; }
    bool Restart() override;
    void Close() override;
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    // Makes the encoder for the stream's settings.
    bool Start();

    Mp2Settings m_settings;
    Mp2Settings m_stream; // the settings of the running stream, taken at set-up
    SHORT m_ancillary = 0;
    std::unique_ptr<CMp2Encoder> m_encoder; // made at each set-up
    ULONG m_portionBytes = MPEG_PORTIONS::kPortionBytes;
};
