// CFramedDecoderSlot: a decoder type whose decoder finds the frames of a raw stream itself
// and learns rate, layout and bitrate from them (AC-3, DTS). The slot makes a new decoder at
// every set-up and tells the chain the stream's format whenever the frames change it. A
// decoder ends a call in front of a frame of another layout or rate, so that the PCM of each
// call has the one format the chain is told.
#pragma once

#include <windows.h>

#include <memory>

#include "engine/decoder_slot.h"
#include "engine/heap_buffer.h"

// The layout and rates of the frames a decoder decoded last.
struct FramedStreamInfo {
    LONG rate = 0;
    LONG channels = 0;
    DWORD mask = 0;
    LONG bitrate = 0; // bit/s
};

class CFrameDecoder {
public:
    virtual ~CFrameDecoder() = default;
    virtual bool Ready() const = 0;
    // Decodes the whole frames of `count` bytes, appending their 16-bit PCM to `pcm`; returns
    // the bytes consumed (a frame still incomplete is left, unless `final`; so is a frame of
    // another format than the PCM this call has appended, with everything behind it).
    virtual ULONG Decode(const BYTE* input, ULONG count, bool final, CHeapBuffer& pcm) = 0;
    // The layout and rates of the PCM the last call appended.
    virtual const FramedStreamInfo& Info() const = 0;
    // True when the last call stopped in front of a frame of another format.
    bool StoppedAtFormatChange() const { return m_stopped; }

protected:
    // Each Decode call starts here.
    void StartCall(const CHeapBuffer& pcm) {
        m_callStart = pcm.Count();
        m_stopped = false;
    }
    // True when a frame joins the call's PCM: it is of the same format (`same`), or the call
    // has appended nothing yet. Otherwise the call ends in front of it.
    bool Joins(const CHeapBuffer& pcm, bool same) {
        m_stopped = !same && pcm.Count() > m_callStart;
        return !m_stopped;
    }

private:
    ULONG m_callStart = 0;
    bool m_stopped = false;
};

class CFramedDecoderSlot : public CDecoderSlot {
public:
    CFramedDecoderSlot(LONG type, const char16_t* name);
    ~CFramedDecoderSlot() override;
    // The stream tells its own format: a new header never sets it up again.
    bool Matches(const WaveFormatRecord&) const override { return true; }
    bool Init(DecoderFormat& format) override;
    ULONG Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    ULONG DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) override;
    bool StoppedAtFormatChange() const override;

protected:
    virtual std::unique_ptr<CFrameDecoder> MakeDecoder() const = 0;

private:
    ULONG Run(BYTE* input, ULONG count, bool final, BYTE** out, ULONG* outBytes);

    const char16_t* m_name;
    std::unique_ptr<CFrameDecoder> m_decoder;
    FramedStreamInfo m_told; // what the chain was last told
};
