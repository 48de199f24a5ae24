// CAc3Decoder: AC-3 frames to 16-bit interleaved PCM in WAVE channel order through liba52,
// without downmix: every frame gives its six blocks of 256 sample frames in its own layout.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "engine/framed_decoder_slot.h"

extern "C" {
#include <a52dec/a52.h>
}

namespace AC3_DECODER {

class CAc3Decoder : public CFrameDecoder {
public:
    CAc3Decoder();
    ~CAc3Decoder() override;
    CAc3Decoder(const CAc3Decoder&) = delete;
    CAc3Decoder& operator=(const CAc3Decoder&) = delete;

    bool Ready() const override { return m_state != nullptr; }
    // Decodes the whole frames of `count` bytes, appending their PCM to `pcm`; returns the
    // bytes consumed (a frame still incomplete is left, unless `final`: the end of the stream).
    ULONG Decode(const BYTE* input, ULONG count, bool final, std::vector<BYTE>& pcm) override;
    const FramedStreamInfo& Info() const override { return m_info; }
    ULONG Frames() const { return m_frames; }
    ULONG Errors() const { return m_errors; }

private:
    LONG Probe(const BYTE* at, ULONG available, bool final);
    void DecodeFrame(const BYTE* frame, ULONG length, std::vector<BYTE>& pcm);
    void Emit(const float* samples, std::vector<BYTE>& pcm) const;

    a52_state_t* m_state = nullptr;
    FramedStreamInfo m_info;
    int m_layout = -1;         // liba52 flags of the current layout (acmod and LFE)
    BYTE m_order[6]{};         // WAVE channel c takes decoded channel m_order[c]
    BYTE m_frame[3840 + 16]{}; // the largest frame, and room for the reader's look-ahead
    ULONG m_frames = 0;
    ULONG m_errors = 0;
};

} // namespace AC3_DECODER
