// CFramedDecoderSlot: a decoder type whose decoder finds the frames of a raw stream itself
// and learns rate, layout and bitrate from them (AC-3, DTS). The slot makes a new decoder at
// every set-up and tells the chain the stream's format whenever the frames change it.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "engine/decoder_slot.h"

// The layout and rates of the last frame a decoder decoded.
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
    // the bytes consumed (a frame still incomplete is left, unless `final`).
    virtual ULONG Decode(const BYTE* input, ULONG count, bool final, std::vector<BYTE>& pcm) = 0;
    virtual const FramedStreamInfo& Info() const = 0;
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

protected:
    virtual std::unique_ptr<CFrameDecoder> MakeDecoder() const = 0;

private:
    ULONG Run(BYTE* input, ULONG count, bool final, BYTE** out, ULONG* outBytes);

    const char16_t* m_name;
    std::unique_ptr<CFrameDecoder> m_decoder;
    FramedStreamInfo m_told; // what the chain was last told
};
