// ITU-T G.729 at 8 kbit/s for one channel through bcg729 (Annex A, bitstream compatible): 80
// samples to a 10-byte frame and back. Every object owns its own encoder and decoder channel,
// so objects code independently of each other.
#pragma once

#include <windows.h>

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

class CG729 {
public:
    static constexpr LONG kFrameSamples = 80;
    static constexpr LONG kFrameBytes = 10;
    static constexpr LONG kPcmFrameBytes = 2 * kFrameSamples;

    CG729();
    virtual ~CG729();
    CG729(const CG729&) = delete;
    CG729& operator=(const CG729&) = delete;

    // Fresh decoder and encoder channels.
    void Reset();
    // Whole 160-byte blocks into 10-byte frames in `out`: returns the PCM bytes consumed.
    LONG Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount);
    // Whole 10-byte frames into a process-heap block (*out, freed by the caller): returns the
    // bytes consumed.
    LONG Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount);

private:
    void Close();

    bcg729EncoderChannelContextStruct_struct* m_encoder = nullptr;
    bcg729DecoderChannelContextStruct_struct* m_decoder = nullptr;
};
