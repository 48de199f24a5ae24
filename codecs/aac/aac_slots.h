// AAC (type 22): the decoder through FAAD2 (CAACDecoder), the encoder through FFmpeg's AAC
// encoder (CAACEncoder), with their settings, header extra bytes and description.
#pragma once

#include <memory>

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

// AAC encoder settings. The encoder writes the stream's AudioSpecificConfig back into the
// record when it starts.
constexpr ULONG kAacConfigBytes = 100;

struct AacEncoderSettings {
    LONG Channels = 2;
    DWORD ChannelMask = 3;
    LONG SampleRate = 44100;
    LONG Bitrate = 128;  // kbit/s
    LONG ObjectType = 1; // 1 Main, 2 LC, 3 SSR, 4 LTP
    LONG Quality = 200;
    SHORT MpegVersion = 1; // 0 MPEG-4, 1 MPEG-2
    BYTE Tns = 0;
    BYTE Lfe = 0;
    LONG BandWidth = -1;
    BYTE AudioSpecificConfig[kAacConfigBytes] = {};
    LONG AudioSpecificConfigLength = 0;
    BYTE Adts = 1; // ADTS headers in front of every frame; 0: raw AAC
};

// The extra bytes of an AAC header of tag 0xA106, as the converter writes them and reads
// them back: MPEG version (u16), object type (u16), channel mask (u32), then the
// AudioSpecificConfig.
constexpr WORD kAacTag = 0xA106;
constexpr ULONG kAacExtraFixedBytes = 8;
struct AacExtraFields {
    WORD mpegVersion = 0;
    WORD objectType = 0;
    DWORD mask = 0;
    const BYTE* config = nullptr; // inside the record
    ULONG configBytes = 0;
};
AacExtraFields ReadAacExtra(const WaveFormatRecord& header);

namespace AAC_ENCODER {
class CAACEncoder;
}

class CAacEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Aac;
    CAacEncoderSlot();
    ~CAacEncoderSlot() override;
    void SetFormat(const AacEncoderSettings& settings) { m_settings = settings; }
    AacEncoderSettings& Settings() { return m_settings; }
    const AacEncoderSettings& Settings() const { return m_settings; }

    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    bool Restart() override;
    void Close() override;
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;
    // The speakers coded for the settings' channel count (the settings' mask names none of
    // them: the encoder codes one layout per count); the mask set for a count not coded.
    DWORD CodedMask() const;

private:
    AacEncoderSettings m_settings;
    std::unique_ptr<AAC_ENCODER::CAACEncoder> m_encoder;
};

constexpr ULONG kAacDecoderConfigBytes = 500;

// What the AAC decoder is opened with, built from an AAC input header.
struct AacDecoderFormat {
    DWORD channels = 0;
    DWORD mask = 0;
    DWORD rate = 0;
    DWORD bitrate = 128; // kbit/s
    DWORD objectType = 0;
    DWORD quality = 100;
    WORD mpegVersion = 0;
    BYTE tns = 1;
    BYTE lfe = 1;
    LONG bandwidth = -1;
    BYTE config[kAacDecoderConfigBytes] = {}; // decoder-specific bytes
    DWORD configBytes = 0;
};

// Builds the record from a header of tag 0xA106 (our own layout) or 0x6172 (decoder-specific
// bytes counted by extra byte 11, from extra byte 12 on).
AacDecoderFormat AacDecoderFormatFromHeader(const WaveFormatRecord& header);

namespace AAC_DECODER {
class CAACDecoder;
}

class CAacDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Aac;
    CAacDecoderSlot();
    ~CAacDecoderSlot() override;
    void SetInput(const WaveFormatRecord& header) override {
        m_input = AacDecoderFormatFromHeader(header);
    }
    bool Matches(const WaveFormatRecord& header) const override;
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    bool StoppedAtFormatChange() const override;

private:
    void PickUpFormat(bool delivered);

    AacDecoderFormat m_input;
    DecoderFormat m_found; // the format last reported to the chain
    std::unique_ptr<AAC_DECODER::CAACDecoder> m_decoder;
};
