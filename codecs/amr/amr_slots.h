// AMR narrow-band (8000 Hz) and wide-band (16000 Hz) speech (type 23) in storage frames, one
// frame per 20 ms.
#pragma once

#include <type_traits>
#include <variant>

#include "codecs/amr/amr_nb.h"
#include "codecs/amr/amr_wb.h"

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"
#include "engine/header_fields.h"

// The coder of a stream's band, made new at every set-up: the narrow band at 8000 Hz, the
// wide band at 16000 Hz, none at other rates.
using AmrCoder =
    std::variant<std::monostate, AMRACELPNW_CODEC::CAmrAcelpNw, AMRACELPWB_CODEC::CAmrAcelpWb>;

// Makes the coder of `rate`'s band in `coder`; false (and no coder) for other rates.
bool MakeAmrCoder(AmrCoder& coder, LONG rate);

// f(the band's coder), or `none` without a coder.
template <class R, class F> R OnAmrCoder(AmrCoder& coder, R none, F f) {
    return std::visit(
        [&](auto& c) -> R {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, std::monostate>)
                return none;
            else
                return f(c);
        },
        coder);
}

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
    AmrCoder m_coder;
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
    bool Matches(const WaveFormatRecord& h) const override { return HeaderRate(h) == m_input.rate; }
    // Rates other than 8000 and 16000 Hz have no decoder and are refused.
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    // The stream's last one-byte frame, held back while more input could follow, is decoded.
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;

private:
    ULONG DecodeFrames(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes, bool final);

    AmrInput m_input;
    AmrCoder m_coder;
};
