// CBlockEncoderSlot and CBlockDecoderSlot: the skeleton the slots of the built-in block
// coders share (G.711, VOX, G.72x, G.729, GSM 06.10, IMA and Microsoft ADPCM). A codec fills it
// with its coder, its settings record and its block; what is left to it is its header, its
// description and what it checks beyond the rate and channels.
//
// Encoding: the settings of InitConverter become the stream's (a format set later is for the
// next set-up); the stream takes 16-bit PCM at the set rate, of one channel or, for a coder of
// one or two, of the channels set; whole blocks are coded as they come, the last partial one
// padded with silence at the end, followed by the blocks of silence a coder with a look-ahead
// needs; a second stream pushed after the end starts the coder afresh.
//
// Decoding: the header's rate (and its channels, for a coder of one or two) must stay the same
// for a stream to go on; a mono coder decodes one channel whatever the header says unless the
// codec refuses it.
//
// The coder is a policy: a class with Encode(pcm, out, count, &written) and
// Decode(input, &out, count, &produced) over whole blocks, and Reset() where a stream starts
// with it; a codec whose coder starts otherwise (from its format) overrides Start.
#pragma once

#include <windows.h>

#include <algorithm>

#include "engine/coder_calls.h"
#include "engine/decoder_slot.h"
#include "engine/encoder_slot.h"
#include "engine/header_fields.h"

// The channels a block coder codes: one, or one or two as set (G.711, the ADPCM coders).
enum class BlockChannels { Mono, OneOrTwo };

// What a block coder codes in one piece: `pcmBytes` of PCM to at most `codedBytes`, and the
// PCM by which its decoder gives the signal back late (`delayBytes`), covered by blocks of
// silence after the last one when the stream had samples.
struct BlockGeometry {
    ULONG pcmBytes = 0;
    ULONG codedBytes = 0;
    ULONG delayBytes = 0;
};

// The block of a coder that derives it from its format (the ADPCM coders), none while the
// coder has no usable format.
template <class Coder> BlockGeometry CoderBlocks(const Coder& coder) {
    return {static_cast<ULONG>(std::max<LONG>(coder.PcmBytesPerBlock(), 0)),
            static_cast<ULONG>(std::max<LONG>(coder.BlockSize(), 0))};
}

// Sets up a coder for a stream: afresh through Reset() where it keeps state, nothing for a
// coder without state.
template <class Coder> void ResetCoder(Coder& coder) {
    if constexpr (requires { coder.Reset(); }) coder.Reset();
}

// `SettingsRecord` holds `rate` and, for BlockChannels::OneOrTwo, `channels`.
template <class Coder, class SettingsRecord, BlockChannels kChannels>
class CBlockEncoderSlot : public CEncoderSlot {
public:
    explicit CBlockEncoderSlot(LONG type) : CEncoderSlot(type) {}
    const SettingsRecord& Settings() const { return m_settings; }

    bool Init(EncoderPcm& pcm) override {
        m_stream = m_settings;
        m_started = false;
        const LONG channels = StreamChannels();
        if (!UsableRateAndChannels(m_stream.rate, channels) || !Start()) return false;
        pcm = {m_stream.rate, channels, 16, 0};
        return true;
    }
    ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) override {
        const ULONG consumed = EncodeWith(m_coder, pcm, count, out, outBytes);
        m_started = m_started || consumed > 0;
        return consumed;
    }
    // The rest is coded as blocks, the last one padded with silence.
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) override {
        const BlockGeometry b = Blocks();
        const bool started = m_started || (pcm && count >= FrameBytes());
        return FlushCoder(m_coder, b.pcmBytes, b.codedBytes, pcm, count, area, size,
                          started ? b.delayBytes : 0);
    }
    ULONG FlushRoom(ULONG count) const override {
        const BlockGeometry b = Blocks();
        return PaddedFlushRoom(b.pcmBytes, b.codedBytes, count, b.delayBytes);
    }
    bool Restart() override {
        m_started = false;
        return Start();
    }
    void TakeAcmRecord(const WaveFormatRecord& record) override {
        m_settings.rate = RecordRate(record);
        if constexpr (kChannels == BlockChannels::OneOrTwo)
            m_settings.channels = record.wfx.nChannels;
    }

protected:
    // Sets the coder up for the stream's settings (`m_stream`); false refuses them. By
    // default the coder starts afresh.
    virtual bool Start() {
        ResetCoder(m_coder);
        return true;
    }
    // The running stream's block.
    virtual BlockGeometry Blocks() const = 0;

    LONG StreamChannels() const {
        if constexpr (kChannels == BlockChannels::OneOrTwo)
            return m_stream.channels;
        else
            return 1;
    }

    SettingsRecord m_settings; // as last set: for the next set-up, the header and the description
    SettingsRecord m_stream;   // as the running stream was set up
    Coder m_coder;

private:
    ULONG FrameBytes() const { return 2 * static_cast<ULONG>(std::max<LONG>(StreamChannels(), 0)); }

    bool m_started = false; // the stream has had samples
};

// The input fields a block decoder reads from the header: the rate clamped to a LONG.
struct BlockCoderInput {
    LONG rate = 0;
    LONG channels = 0;
    LONG blockAlign = 0;
};

template <class Coder, BlockChannels kChannels> class CBlockDecoderSlot : public CDecoderSlot {
public:
    CBlockDecoderSlot(LONG type, const char16_t* name) : CDecoderSlot(type), m_name(name) {}

    void SetInput(const WaveFormatRecord& header) override {
        m_input = {HeaderRate(header), header.wfx.nChannels, header.wfx.nBlockAlign};
    }
    bool Matches(const WaveFormatRecord& header) const override {
        if constexpr (kChannels == BlockChannels::OneOrTwo)
            if (header.wfx.nChannels != m_input.channels) return false;
        return HeaderRate(header) == m_input.rate;
    }
    bool Init(DecoderFormat& format) override {
        const LONG channels = kChannels == BlockChannels::OneOrTwo ? m_input.channels : 1;
        if (!UsableRateAndChannels(m_input.rate, channels) || !Start()) return false;
        format.rate = m_input.rate;
        format.channels = channels;
        format.bits = 16;
        format.mask = 0;
        SetName(m_name);
        return true;
    }
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override {
        return DecodeWith(m_coder, input, count, out, outBytes);
    }

protected:
    // Sets the coder up for the input (`m_input`); false refuses it. By default the coder
    // starts afresh.
    virtual bool Start() {
        ResetCoder(m_coder);
        return true;
    }

    BlockCoderInput m_input;
    Coder m_coder;

private:
    const char16_t* m_name;
};
