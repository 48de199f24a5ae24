// CDecoderSlot: what one decoder type gives the decoder dispatcher (CDecompress). A decoder
// type is one slot class in its codec's folder, holding its input parameters and its decoder,
// and one line in the list of engine/decoder_slots.cpp.
//
// To add a decoder, derive from CDecoderSlot, pass your CodecType to the constructor (and name
// it `kType` in the class so that CDecompress::Decoder<S>() finds you), and override:
//   SetInput    keep what you need of the input header (called before every set-up).
//   Matches     true when a later header still describes your stream, so the decoder goes on
//               without a new set-up (default: false, every header sets up again).
//   Init        required: set up the decoder; fill `format` with the PCM you deliver (rate,
//               channels, bits, mask; `bitrate` in kbit/s if known) and call SetName. false
//               refuses the input ("File format error.").
//   Decode      required: decode `count` input bytes; *out receives a process-heap block the
//               dispatcher frees (or `input` itself for data passed through), *outBytes its
//               size; return the input bytes consumed (the rest comes back with more bytes).
//   DecodeFinal the end of the stream: decode the rest the converter holds (`count` bytes,
//               possibly 0) and whatever the decoder still keeps (default: nothing, the rest
//               is dropped).
//   HasMore     true when the last DecodeFinal stopped at the call's bound with PCM of its own
//               still to come (default: false); the end of the stream then takes another call.
//   StoppedAtFormatChange true when the last Decode (or DecodeFinal) stopped in front of a
//               frame of another format, which a decoder delivers from a call of its own
//               (default: false); the dispatcher then calls again on the rest of the array,
//               or, for a decoder that holds the rest itself, with no input, as long as each
//               such call delivers PCM.
//   Close       end the stream (default: nothing).
//   HeaderStatesFormat true when the header alone fixes the format and Init set the chain's
//               input itself (PCM): a chain that cannot serve it refuses the stream.
// A decoder that learns its stream format from the stream itself (frame headers, a stream
// header) calls StreamFormatFound when it does, and the chain is prepared again for it.
// SetStreamBitrate reports the stream's bitrate as it is found. RefuseStream says the stream
// turned out to be one the decoder cannot deliver, or none of its format at all: it is refused
// with "File format error.", as a header stating its format would be.
//
// One call hands out a bounded amount of PCM, so that a few bytes that decode to hours of
// silence cannot take all memory: Decode and DecodeFinal stop taking frames once their output
// reaches CallPcmBudget() (one frame at least, so that the stream always moves on) and leave
// the rest of the input unconsumed; it comes back with the next call. A decoder that holds
// input of its own takes no more while what it holds gives a call's worth of PCM.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "engine/wave_format.h"

// PCM one conversion call hands out at most, in the decoder's format and again after the chain
// (a call whose input is more than this, as PCM, may hand out that much).
constexpr ULONG kMaxCallPcmBytes = 32u << 20;

// The PCM a decoder delivers, and its stream's bitrate in kbit/s.
struct DecoderFormat {
    LONG rate = 0;
    LONG channels = 0;
    LONG bits = 0;
    DWORD mask = 0;
    LONG bitrate = 0;
};

namespace PCM_CODEC {
class CPcmConvert;
}
class CDecompress;

class CDecoderSlot {
public:
    explicit CDecoderSlot(LONG type) : m_type(type) {}
    virtual ~CDecoderSlot() = default;
    CDecoderSlot(const CDecoderSlot&) = delete;
    CDecoderSlot& operator=(const CDecoderSlot&) = delete;

    LONG Type() const { return m_type; }

    virtual void SetInput(const WaveFormatRecord& header) {}
    virtual bool Matches(const WaveFormatRecord& header) const { return false; }
    virtual bool Init(DecoderFormat& format) { return false; }
    virtual ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) { return 0; }
    virtual ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) { return 0; }
    virtual bool HasMore() const { return false; }
    virtual bool StoppedAtFormatChange() const { return false; }
    virtual void Close() {}
    virtual bool HeaderStatesFormat() const { return false; }

    // Set by CDecompress when it makes the slot.
    void Attach(CDecompress* host) { m_host = host; }

protected:
    void SetName(const char16_t* name);
    void StreamFormatFound(LONG rate, LONG channels, LONG bits, DWORD mask);
    void SetStreamBitrate(LONG kbps);
    void RefuseStream();
    // The PCM bytes, in the decoder's own format, the current call may still hand out.
    ULONG CallPcmBudget() const;
    PCM_CODEC::CPcmConvert& Chain() const;

private:
    LONG m_type;
    CDecompress* m_host = nullptr;
};

using DecoderSlots = std::vector<std::unique_ptr<CDecoderSlot>>;

// Every decoder slot of this build, one per decoder type (engine/decoder_slots.cpp).
DecoderSlots MakeDecoderSlots();
