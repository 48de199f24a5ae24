// ITU-T G.723.1 decoding (8000 Hz, one channel) through libavcodec's g723_1 decoder, post-filter
// on, one decoder context per object. Frames are walked by the two info bits of their first
// byte: 24 bytes at 6.3 kbit/s, 20 at 5.3 kbit/s, 4 for a silence descriptor, 1 for an
// untransmitted frame; each gives 240 samples.
#pragma once

#include <windows.h>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace G723_1_CODEC {

class CG723_1 {
public:
    static constexpr LONG kFrameSamples = 240;
    static constexpr LONG kPcmFrameBytes = 2 * kFrameSamples;
    // The most frames one call decodes (a stream of one-byte frames gives 480 PCM bytes for
    // each); the rest comes back with the next call.
    static constexpr LONG kMostFrames = 1 << 16;

    CG723_1();
    virtual ~CG723_1();
    CG723_1(const CG723_1&) = delete;
    CG723_1& operator=(const CG723_1&) = delete;

    // The size of a frame from its first byte.
    static LONG FrameBytes(BYTE first);

    // A fresh decoder; false when libavcodec cannot make one.
    bool InitDecoder();
    // Whole frames, at most `mostFrames` of them, into a process-heap block (*out, freed by
    // the caller), 480 bytes each: returns the bytes consumed; a frame not yet complete, and
    // those beyond the most, wait for the next call.
    LONG Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount,
                LONG mostFrames = kMostFrames);

private:
    void Close();
    void DecodeFrame(const BYTE* frame, LONG size, BYTE* pcm);

    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};

} // namespace G723_1_CODEC
