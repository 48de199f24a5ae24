// Ogg Vorbis (type 4). The encoder and decoder are not part of this build yet: the settings,
// header and description work, and both directions refuse at set-up.
#pragma once

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

struct OggVorbisSettings {
    LONG rate = 44100;
    LONG channels = 2;
    LONG nominal = 128000; // bit/s
    LONG minimum = -1;     // bit/s
    LONG maximum = -1;     // bit/s
    LONG quality = -1;     // above 0: quality mode; 0 or negative: bitrate mode
};

class COggVorbisEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::OggVorbis;
    COggVorbisEncoderSlot() : CEncoderSlot(kType) {}
    // Bitrates in kbit/s; channels above 2 are taken as 2.
    void SetFormat(LONG rate, LONG channels, LONG bitrate, LONG minimum, LONG maximum,
                   LONG quality);
    const OggVorbisSettings& Settings() const { return m_settings; }

    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    OggVorbisSettings m_settings;
};

struct OggVorbisInput {
    LONG rate = 0;
    LONG channels = 0;
};

class COggVorbisDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::OggVorbis;
    COggVorbisDecoderSlot() : CDecoderSlot(kType) {}
    const OggVorbisInput& Input() const { return m_input; }
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;

private:
    OggVorbisInput m_input;
};
