// AMR narrow-band (8000 Hz) and wide-band (16000 Hz) speech (type 23) in storage frames, one
// frame per 20 ms.
#pragma once

#include <memory>

#include "codecs/amr/amr_nb.h"
#include "codecs/amr/amr_wb.h"

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"

// The AMR bitrate in kbit/s of a mode at 8000 Hz (modes 0..7) or 16000 Hz (modes 0..8); 0 for
// any other rate or mode.
FLOAT AmrModeBitrate(LONG rate, LONG mode);

struct AmrSettings {
    LONG rate = 8000;
    LONG mode = 4;
    FLOAT bitrate = 7.4f; // kbit/s
    BYTE dtx = 0;
};

class CAmrEncoderSlot : public CEncoderSlot {
public:
    static constexpr LONG kType = CodecType::Amr;
    CAmrEncoderSlot() : CEncoderSlot(kType) {}
    // Rates up to 12000 Hz take the narrow band, higher ones the wide band.
    void SetFormat(LONG rate, LONG mode, BYTE dtx);
    const AmrSettings& Settings() const { return m_settings; }
    // The mode the coder codes for the settings: a mode beyond its band's speech modes codes
    // as the highest, a negative one as the lowest. The header and the description state it
    // and its bitrate, whatever mode was stored.
    LONG CodedMode() const;
    FLOAT CodedBitrate() const { return AmrModeBitrate(m_settings.rate, CodedMode()); }

    // Samples by which each band's look-ahead (and the wide band's resampling) delays the
    // decoded signal.
    static constexpr ULONG kNarrowDelaySamples = 40;
    static constexpr ULONG kWideDelaySamples = 95;

    bool Header(WaveFormatRecord& h) const override;
    std::string Description() const override;
    void TakeAcmRecord(const WaveFormatRecord& record) override;
    bool Init(EncoderPcm& pcm) override;
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override;
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override;
    bool Restart() override;

private:
    AmrSettings m_settings;
    AmrSettings m_stream;   // the settings of the running stream, taken at set-up
    bool m_started = false; // the stream has had samples
    // A new coder at every set-up, of the settings' band.
    std::unique_ptr<AMRACELPNW_CODEC::CAmrAcelpNw> m_narrow;
    std::unique_ptr<AMRACELPWB_CODEC::CAmrAcelpWb> m_wide;
};

struct AmrInput {
    LONG rate = 8000;
    LONG mode = 0;
    FLOAT bitrate = 0; // kbit/s of the mode
};

class CAmrDecoderSlot : public CDecoderSlot {
public:
    static constexpr LONG kType = CodecType::Amr;
    CAmrDecoderSlot() : CDecoderSlot(kType) {}
    const AmrInput& Input() const { return m_input; }
    void SetInput(const WaveFormatRecord& header) override;
    bool Matches(const WaveFormatRecord& h) const override {
        return static_cast<LONG>(h.wfx.nSamplesPerSec) == m_input.rate;
    }
    // Rates other than 8000 and 16000 Hz have no decoder and are refused.
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    // The stream's last one-byte frame, held back while more input could follow, is decoded.
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;

private:
    ULONG DecodeFrames(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes, bool final);

    AmrInput m_input;
    std::unique_ptr<AMRACELPNW_CODEC::CAmrAcelpNw> m_narrow;
    std::unique_ptr<AMRACELPWB_CODEC::CAmrAcelpWb> m_wide;
};
