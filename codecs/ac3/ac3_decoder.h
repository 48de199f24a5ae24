// CAc3Decoder: AC-3 frames to 16-bit interleaved PCM in WAVE channel order through liba52,
// without downmix: every frame gives its six blocks of 256 sample frames in its own layout, at
// liba52's own level. A frame that fails its CRC gives its length in silence.
#pragma once

#include <windows.h>

#include <cstdint>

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
    ULONG Decode(const BYTE* input, ULONG count, bool final, CHeapBuffer& pcm) override;
    const FramedStreamInfo& Info() const override { return m_info; }

private:
    LONG Probe(const BYTE* at, ULONG available, bool final);
    bool DecodeFrame(const BYTE* frame, ULONG length, CHeapBuffer& pcm);
    void NewLayout(int flags);
    void SetLayout(int flags);

    a52_state_t* m_state = nullptr;
    FramedStreamInfo m_info;
    int m_layout = -1;         // liba52 flags of the current layout (acmod and LFE)
    BYTE m_order[6]{};         // WAVE channel c takes decoded channel m_order[c]
    BYTE m_frame[3840 + 16]{}; // the largest frame, and room for the reader's look-ahead
    bool m_inSync = false;     // the search stands where the last frame ended
    bool m_damaged = false;    // the frame the probe found fails its CRC
};

} // namespace AC3_DECODER
