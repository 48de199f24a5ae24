// Microsoft ADPCM (type 15): blocks of 256, 512 or 1024 bytes per channel by rate, one or two
// channels.
#pragma once

#include "codecs/adpcm/ms_adpcm.h"
#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

struct MsAdpcmSettings {
    LONG rate = 44100;
    LONG channels = 2;
};

class CMsAdpcmEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::MsAdpcm;
    CMsAdpcmEncoderSlot() : CEncoderSlot(kType) {}
    // Channels above 2 are taken as 2.
    void SetFormat(LONG rate, LONG channels) { m_settings = {rate, channels > 2 ? 2 : channels}; }
    const MsAdpcmSettings& Settings() const { return m_settings; }

    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG OutputSize(ULONG count) const override { return count / 3; }
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    ULONG FlushRoom(ULONG count) const override;
    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;

private:
    MsAdpcmSettings m_settings;
    MSADPCM_CODEC::CMsAdpcm m_coder;
};

// Refuses a header it cannot decode at set-up, so that no payload of such a stream reaches
// the coder.
class CMsAdpcmDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::MsAdpcm;
    CMsAdpcmDecoderSlot() : CDecoderSlot(kType) {}
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& header) const override;
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;

private:
    struct Input {
        LONG rate = 0;
        LONG channels = 0;
        LONG blockAlign = 0;
        bool tableOk = true; // the header's coefficient table is the standard one
    } m_input;
    MSADPCM_CODEC::CMsAdpcm m_coder;
};
