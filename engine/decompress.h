// CDecompress: the decoder side of a converter. It keeps one decoder slot per decoder type
// (each with its input parameters and its decoder, engine/decoder_slot.h), initialises the
// slot of a decoder type, decodes each block of input, picks up the real stream format when
// a decoder discovers it, and runs the decoded PCM through the PCM chain so that it leaves in
// the encoder's format.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "engine/codec_types.h"
#include "engine/decoder_slot.h"
#include "engine/pcm_block.h"
#include "engine/wave_format.h"
#include "pcm/pcm_convert.h"

// The length of decoded PCM whose rate may change from part to part (the links of a chained
// stream): each part counted at its own rate.
class CDecodedLength {
public:
    void Clear() { *this = CDecodedLength(); }
    void Add(ULONGLONG frames, LONG rate);
    // Whole milliseconds (truncated); for one rate, frames x 1000 / rate exactly.
    double Milliseconds() const;

private:
    double m_earlierMs = 0; // the parts before the current rate
    ULONGLONG m_frames = 0; // at m_rate
    LONG m_rate = 0;
};

class CDecompress {
public:
    CDecompress();
    virtual ~CDecompress();
    CDecompress(const CDecompress&) = delete;
    CDecompress& operator=(const CDecompress&) = delete;

    // Prepares the decoder of `type` to deliver PCM of the given (encoder) format.
    bool Init(LONG type, LONG rate, LONG channels, LONG bits, DWORD mask);
    // A conversion call begins, with `inputBytes` of new input: what every Decode and
    // DecodeFramed until the next StartCall hands out counts against the bound of one call,
    // kMaxCallPcmBytes before the chain and after it, or more for a larger input (as much as
    // it would be as PCM of the decoder's format). Init starts one too.
    void StartCall(ULONG inputBytes = 0);
    // True once the call holds all the PCM it may: the input behind waits for the next call.
    bool CallBoundReached() const;
    // Decodes `count` input bytes; returns the input bytes consumed. `pcm` receives the
    // converted PCM: bytes of the input itself (PCM passed through) or a block it owns. The
    // decoder stops at the call's bound and leaves the input behind unconsumed.
    ULONG Decode(BYTE* input, ULONG count, CPcmBlock& pcm);
    // End of stream: decodes what the decoder can of the rest, within the same bound, and
    // once nothing is left (MoreToCome() false) releases what the chain holds back. Returns
    // the PCM byte count; *consumed receives the input bytes consumed.
    ULONG DecodeFramed(BYTE* input, ULONG count, CPcmBlock& pcm, ULONG* consumed = nullptr);
    // True after a DecodeFramed that stopped at the bound: the input it left, or what the
    // decoder holds, needs another DecodeFramed.
    bool MoreToCome() const { return m_moreToCome; }
    // The PCM bytes, in the decoder's format, the current call may still hand out: what keeps
    // both the decoded PCM and what the chain makes of it within the call's bound (at least 1).
    ULONG CallPcmBudget() const;
    void Close();
    // A change of input format: what the chain still holds of the stream so far (the rate
    // stage's last samples, the mixer's runs) is kept and goes out ahead of the next PCM, in
    // the same output format. A new conversion drops it.
    void KeepChainTail();
    void DropChainTail() { m_chainTail.Reset(); }

    // Stores the input header's fields for `type` (the type's input setter).
    void SetInput(LONG type, const WaveFormatRecord& header);
    // True when `header` describes the stream the decoder of `type` is set up for, so that
    // the decoder can go on without re-initialisation.
    bool Matches(LONG type, const WaveFormatRecord& header) const;

    // The slot of decoder type `type`; null when this build has none.
    CDecoderSlot* Slot(LONG type) const;
    // The slot of class S for `type` (S::kType by default).
    template <class S> S& Decoder(LONG type = S::kType) const {
        return dynamic_cast<S&>(*Slot(type));
    }

    // Sample frames the last Decode call produced, before the chain.
    ULONG LastDecodedFrames() const { return m_decodedFrames; }
    // The length of all the PCM decoded since the decoder was set up, every part at its rate.
    const CDecodedLength& DecodedLength() const { return m_decodedLength; }
    const DecoderFormat& Output() const { return m_output; }
    // True once the stream turned out to have a format the chain cannot serve: its input is
    // refused with "File format error.", as a header stating that format is. Decode and
    // DecodeFramed keep the PCM decoded before the refused part.
    bool Refused() const { return m_refused; }
    // True when the current call has decoded PCM.
    bool CallDecoded() const { return m_callDecoded > 0; }
    // Counts the stream formats decoders have found in their streams; a caller that shows the
    // input format reads Output() again when it moves.
    ULONG FormatChanges() const { return m_formatChanges; }
    BSTR InputName() const { return m_name; }
    PCM_CODEC::CPcmConvert& Chain() { return m_pcm; }

private:
    friend class CDecoderSlot;
    void SetName(const char16_t* name);
    void StreamFormatFound(LONG rate, LONG channels, LONG bits, DWORD mask);
    // Runs decoded PCM through the chain.
    CPcmBlock ConvertDecoded(CPcmBlock decoded);
    // Output bytes of the chain per input byte at the current formats.
    double ChainGrowth() const;
    ULONGLONG CallDecodedLimit() const;
    double CallConvertedLimit() const;
    void TakePortion(CPcmBlock decoded, CPcmBlock& pcm);
    // Puts the kept chain tail in front of `pcm`.
    void PrependChainTail(CPcmBlock& pcm);

    DecoderSlots m_slots;
    CDecoderSlot* m_current = nullptr;
    BSTR m_name = nullptr;
    PCM_CODEC::CPcmConvert m_pcm;
    DecoderFormat m_output;
    LONG m_type = CodecType::None;
    ULONG m_decodedFrames = 0;
    CDecodedLength m_decodedLength;
    ULONG m_formatChanges = 0;
    CPcmBlock m_chainTail;
    bool m_refused = false; // the stream's format is one the chain cannot serve
    // This call's PCM so far, before and after the chain.
    ULONGLONG m_callDecoded = 0;
    ULONGLONG m_callConverted = 0;
    ULONG m_callInput = 0;
    bool m_moreToCome = false;
};
