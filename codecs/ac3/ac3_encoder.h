// The system's own ATSC A/52 (AC-3) encoder: interleaved 16-bit PCM in, sync frames of 1536
// samples per channel out, at a constant frame size.
#pragma once

#include <windows.h>

#include <memory>

namespace AC3_ENCODER {

struct Ac3EncoderState;

class CAc3Encoder {
public:
    static constexpr int kFrameSamples = 1536;
    static constexpr int kMaxChannels = 6;
    // 640 kbit/s at 32000 Hz.
    static constexpr int kMaxFrameBytes = 3840;

    CAc3Encoder();
    virtual ~CAc3Encoder();
    CAc3Encoder(const CAc3Encoder&) = delete;
    CAc3Encoder& operator=(const CAc3Encoder&) = delete;

    // 0 on success; -1 for a rate other than the nine AC-3 rates, a bitrate not in the table
    // for that rate, or a speaker layout AC-3 cannot carry (the mask, or the default layout
    // of the channel count when the mask is 0, must name 1/0, 2/0, 3/0, 2/1, 3/1, 2/2 or 3/2
    // speakers, with or without LFE). Starts a new stream.
    int InitEncoder(int sampleRate, int kbps, int channels, DWORD mask);

    // Codes every whole frame of pcm (16-bit, interleaved in WAVE channel order) into out;
    // returns the PCM bytes consumed, *outBytes the bytes written. Less than one frame
    // consumes and writes nothing.
    int Encode(const short* pcm, BYTE* out, int inBytes, int* outBytes);

    // Ends the stream: codes the rest of the input (less than a frame, possibly none) padded
    // with silence, then one silent frame more when the transform's overlap would otherwise
    // leave the last samples out of the stream. Returns the bytes written, at most
    // FlushBytes(). Later calls write nothing until InitEncoder starts a stream again.
    int Flush(const short* pcm, int inBytes, BYTE* out);
    // Output bound of Flush for inBytes of input.
    int FlushBytes(int inBytes) const;

    int InputBytesPerFrame() const { return m_inputBytesPerFrame; }
    int FrameBytes() const { return m_frameBytes; }
    // The speaker mask of the coded layout, the A/52 audio coding mode and LFE flag.
    DWORD ChannelMask() const;
    int Acmod() const;
    bool LfeOn() const;
    // Coded coefficients of each full-bandwidth channel.
    int CodedBins() const;

private:
    int EncodeFrame(const short* pcm, BYTE* out);

    std::unique_ptr<Ac3EncoderState> m_state;
    int m_inputBytesPerFrame = 0;
    int m_frameBytes = 0;
    // Whether the stream has had samples since InitEncoder, and whether it has been ended.
    bool m_hasSamples = false;
    bool m_ended = false;
};

} // namespace AC3_ENCODER
