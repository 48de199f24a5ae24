// CMpcDecoder: Musepack streams of versions 7 and 0x17 (other encoders') and our own 0xF7 to
// interleaved 16-bit stereo PCM. Input moves in 2048-byte chunks into a ring of four chunks,
// so a frame is read without bounds checks; a chunk is loaded once the reader has entered
// the last one loaded, and a frame longer than what is loaded ahead has chunks loaded up to
// its end (the largest frame the format can hold is about 5 KB). The first 481 samples (the
// synthesis filter's delay) are skipped and made up for at the end of the stream.
#pragma once

#include <windows.h>

#include <cstdint>

#include "musepack/mpc_bitstream.h"
#include "musepack/mpc_frame.h"
#include "musepack/mpc_stream_header.h"
#include "musepack/mpc_synthesis.h"

namespace MPC_DECODER {

class CMpcDecoder {
public:
    static constexpr ULONG kChunkBytes = 2048;
    static constexpr ULONG kRingBytes = 4 * kChunkBytes;
    // A stream starts with two chunks: its header and the frames behind it.
    static constexpr ULONG kStartBytes = 2 * kChunkBytes;
    // A frame (with its length field) up to this size is read wherever it starts in a chunk;
    // a longer one cannot stay whole in the ring and ends the stream.
    static constexpr ULONG kMaxFrameBytes = kRingBytes - kChunkBytes;
    static constexpr int kDelay = 481;
    static constexpr ULONG kFramePcmBytes = MUSEPACK::kMpcFrameSamples * 4;

    CMpcDecoder();
    virtual ~CMpcDecoder();
    CMpcDecoder(const CMpcDecoder&) = delete;
    CMpcDecoder& operator=(const CMpcDecoder&) = delete;

    // The bitrate the container header names (kbit/s), until a stream header gives its own.
    void SetBitrate(int kbps) { m_bitrate = kbps < 0 ? 0 : kbps; }

    // Decodes what `input` holds. *output null: the decoder allocates the PCM on the process
    // heap (the caller frees it; null when nothing came out); otherwise *outputBytes is the
    // capacity of the caller's buffer. Returns the input bytes consumed; 0 asks for more.
    ULONG Decode(const BYTE* input, BYTE** output, ULONG inputBytes, ULONG* outputBytes);
    // End of stream: decodes every frame left in the ring and in `input`, then the samples
    // still in the synthesis filter. Returns the input bytes taken.
    ULONG DecodeFinal(const BYTE* input, BYTE** output, ULONG inputBytes, ULONG* outputBytes);

    int GetSampleRate() const { return m_sampleRate; }
    int GetBitrate() const { return m_bitrate; }
    bool StreamOpen() const { return m_open; }
    const MUSEPACK::MpcStreamHeader& Header() const { return m_header; }

private:
    enum class FrameResult { Decoded, End };
    struct Output;

    bool StartStream(const BYTE* input, ULONG count);
    // Starts the stream at the first "MP+" from input[*consumed] on. What lies in front is
    // dropped (bytes that are no stream, or that follow the end of one), and so is a start
    // whose header is refused, the same whatever the pieces. False while too few bytes are
    // there to tell; at the end of the stream, when there is none.
    bool OpenStream(const BYTE* input, ULONG count, ULONG* consumed, bool final);
    void LoadChunk(const BYTE* bytes, ULONG count);
    bool NeedsChunk() const;
    // Loads chunks from input[*consumed...] while the reader needs one and a whole chunk (or,
    // at the end of the stream, any rest) is there.
    void LoadChunks(const BYTE* input, ULONG count, ULONG* consumed, bool final);
    // Loads chunks up to the end of the frame at the reader when it reaches beyond the data
    // loaded and fits in the ring. False when it must wait for more input.
    bool LoadFrame(const BYTE* input, ULONG count, ULONG* consumed, bool final);
    void DecodeFrames(const BYTE* input, ULONG count, ULONG* consumed, Output& out, bool final);
    FrameResult DecodeFrame();
    // Past the counted frames: true while a tail frame is still to be decoded (stepping over
    // the valid-sample field in front of it).
    bool TailFrameNext();
    void Finish(Output& out);
    void Append(Output& out, int firstSample);
    static void PutPcm(Output& out, const int16_t* pairs, uint64_t count);
    uint64_t TargetSamples(ULONG frames) const;

    // Stream state.
    bool m_open = false;
    MUSEPACK::MpcStreamHeader m_header;
    int m_sampleRate = 44100;
    int m_bitrate = 0;
    MUSEPACK::MpcFrameLayout m_layout;
    ULONG m_frames = 0;
    bool m_inTail = false; // past the counted frames, reading a gapless stream's tail frame
    int m_skip = 0;
    uint64_t m_samplesOut = 0;

    // Input ring and reader; byte counts are absolute stream offsets.
    uint32_t m_ring[kRingBytes / 4] = {};
    uint64_t m_loadedBytes = 0; // chunk space filled, whole chunks
    uint64_t m_streamBytes = 0; // stream bytes among them
    uint64_t m_endBits = 0;     // where the stream's data ends, once the end is known
    MUSEPACK::CMpcBitReader m_reader;

    // Frame decoding and synthesis.
    MUSEPACK::MpcFrameData m_frame;
    MUSEPACK::CMpcNoise m_noise;
    CMpcRequantizer m_requant;
    MpcSubbands m_subbands[2] = {};
    CMpcSynthesisFilter m_synthesis[2];
    int16_t m_pcm[MUSEPACK::kMpcFrameSamples * 2] = {};
};

} // namespace MPC_DECODER
