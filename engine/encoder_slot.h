// CEncoderSlot: what one codec type gives the encoder dispatcher (CCompress). A codec type is
// one slot class in its codec's folder, holding its settings record and its coder, and one
// line in the list of engine/encoder_slots.cpp.
//
// To add an encoder, derive from CEncoderSlot, pass your CodecType to the constructor (and
// name it `kType` in the class so that CCompress::Encoder<S>() finds you), and override:
//   Init        required: set up the coder from your settings; report the PCM you take in
//               `pcm` (rate, channels, bits, mask; the converter feeds interleaved PCM of that
//               format). false refuses the type ("File format error.").
//   Encode      required: code whole blocks of `count` PCM bytes into `out`, set *outBytes,
//               return the PCM bytes consumed; the rest comes back with the next call.
//   OutputSize  the largest output `count` PCM bytes can give (default: count).
//   Flush       the end of the stream: code the `count` bytes the converter still holds (less
//               than a block, possibly 0; `pcm` may then be null) and any frames you keep into
//               `area` (*size: room on entry, bytes written on return); return the PCM bytes
//               coded. It runs at the end of every stream, PCM carried or not. A block coder
//               pads its last block with silence (FlushPadded in engine/coder_calls.h; the
//               built-in block coders fill in engine/block_coder_slot.h), so that no sample
//               is lost (default: no tail, nothing coded).
//   FlushRoom   the most bytes Flush may write for `count` PCM bytes (default: kFlushRoom). A
//               coder without a tail says 0 and a block coder the blocks of `count`, which
//               spares the converter the whole area at the end of every stream.
//   Restart     start the next stream after the end (Flush) when the host pushes one without
//               a new set-up: the coder begins afresh with the settings of the last Init (a
//               format set since is for the next InitConverter), so that the second stream is
//               coded as a fresh converter codes it. Called before the next stream's first
//               Encode or Flush; false when the coder cannot be made (default: nothing to do,
//               for coders that keep no state from stream to stream).
//   Close       end an unfinished stream before the next set-up (default: nothing).
//   Header      write your wave-format header into `h` (zeroed first) and return true
//               (default: false, the PCM output record heads the stream).
//   Description the one-line text of your settings (default: empty).
//   TakeAcmRecord copy a host-given wave-format record of your tag into your settings
//               (SetFormatAudio; default: nothing taken).
// Front-end setters reach your settings through CCompress::Encoder<YourSlot>() and rebuild
// the description with CCompress::BuildFormatString(kType).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/wave_format.h"

// The PCM an encoder takes, as CCompress::Init reports it.
struct EncoderPcm {
    LONG rate = 44100;
    LONG channels = 2;
    LONG bits = 16;
    DWORD mask = 0;
};

// The two records every converter keeps whatever the codec: the PCM output record (set by
// SetFormatPCM) and the record a host gave for a system codec (SetWaveFormat).
struct EncoderRecords {
    WaveFormatRecord pcm = WaveFormatRecord::Pcm(44100, 2, 16);
    WaveFormatRecord acm = WaveFormatRecord::Pcm(44100, 2, 16);
};

class CEncoderSlot {
public:
    explicit CEncoderSlot(LONG type) : m_type(type) {}
    virtual ~CEncoderSlot() = default;
    CEncoderSlot(const CEncoderSlot&) = delete;
    CEncoderSlot& operator=(const CEncoderSlot&) = delete;

    LONG Type() const { return m_type; }

    static constexpr ULONG kFlushRoom = 1000000;

    virtual bool Init(EncoderPcm& pcm) { return false; }
    virtual ULONG Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
        *outBytes = 0;
        return 0;
    }
    virtual ULONG OutputSize(ULONG count) const { return count; }
    virtual ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
        *size = 0;
        return 0;
    }
    virtual ULONG FlushRoom(ULONG count) const { return kFlushRoom; }
    virtual bool Restart() { return true; }
    virtual void Close() {}
    virtual bool Header(WaveFormatRecord& h) const { return false; }
    virtual std::string Description() const { return {}; }
    virtual void TakeAcmRecord(const WaveFormatRecord& record) {}

    // Set by CCompress when it makes the slot.
    void Attach(EncoderRecords* records) { m_records = records; }

protected:
    EncoderRecords& Records() const { return *m_records; }

private:
    LONG m_type;
    EncoderRecords* m_records = nullptr;
};

using EncoderSlots = std::vector<std::unique_ptr<CEncoderSlot>>;

// Every encoder slot of this build, one per codec type (engine/encoder_slots.cpp).
EncoderSlots MakeEncoderSlots();
