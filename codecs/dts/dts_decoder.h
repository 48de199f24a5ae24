// CDtsDecoder: DTS Coherent Acoustics frames (16-bit or 14-bit words, either byte order) to
// 16-bit interleaved PCM in WAVE channel order through libdca, without downmix.
#pragma once

#include <windows.h>

#include <vector>

#include "engine/framed_decoder_slot.h"

struct dca_state_s;

namespace DTS_DECODER {

class CDtsDecoder : public CFrameDecoder {
public:
    CDtsDecoder();
    ~CDtsDecoder() override;
    CDtsDecoder(const CDtsDecoder&) = delete;
    CDtsDecoder& operator=(const CDtsDecoder&) = delete;

    bool Ready() const override { return m_state != nullptr && !m_frame.empty(); }
    ULONG Decode(const BYTE* input, ULONG count, bool final, CHeapBuffer& pcm) override;
    const FramedStreamInfo& Info() const override { return m_info; }

private:
    LONG Probe(const BYTE* at, ULONG available, bool final);
    bool DecodeFrame(const BYTE* frame, ULONG length, CHeapBuffer& pcm);
    void SetLayout(int flags);

    dca_state_s* m_state = nullptr;
    std::vector<BYTE> m_frame; // the largest frame, and room for the reader's look-ahead
    FramedStreamInfo m_info;
    int m_layout = -1; // libdca flags of the current layout (amode and LFE)
    BYTE m_order[6]{}; // WAVE channel c takes decoded channel m_order[c]
};

} // namespace DTS_DECODER
