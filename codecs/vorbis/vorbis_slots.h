// Ogg Vorbis (type 4) in both directions through COggVorbis: the encoder takes 16-bit frames
// of the one or two channels it codes (the chain mixes the input down to them) in whole
// 4096-byte pieces and ends the stream in the flush; the decoder learns rate and channels
// from the stream, follows chained streams of other formats, and refuses input that is no Ogg
// stream.
#pragma once

#include "codecs/vorbis/ogg_vorbis.h"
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

    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    bool Restart() override;
    void Close() override;
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    bool Start();

    OggVorbisSettings m_settings;
    OggVorbisSettings m_stream; // the settings of the running stream, taken at set-up
    LONG m_codedNominal = 0;    // bit/s the library settled on; 0 before a set-up
    COggVorbis m_coder;
};

struct OggVorbisInput {
    LONG rate = 0;
    LONG channels = 0;
};

class COggVorbisDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::OggVorbis;
    COggVorbisDecoderSlot() : CDecoderSlot(kType) {}
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    bool StoppedAtFormatChange() const override { return m_coder.StoppedAtFormatChange(); }
    bool HasMore() const override { return m_coder.HasMore(); }
    void Close() override;

private:
    void PickUpFormat();

    OggVorbisInput m_input;
    COggVorbis m_coder;
};
