#include "codecs/g729/g729.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cstdint>
#include <cstring>

#include "pcm/heap_block.h"

CG729::CG729() {
    Reset();
}

CG729::~CG729() {
    Close();
}

void CG729::Close() {
    if (m_encoder) closeBcg729EncoderChannel(m_encoder);
    if (m_decoder) closeBcg729DecoderChannel(m_decoder);
    m_encoder = nullptr;
    m_decoder = nullptr;
}

// The old channels are closed first, or they would leak. The 0 turns voice activity detection off,
// so Encode can count on full-size frames and ignore the length returned.
void CG729::Reset() {
    Close();
    m_decoder = initBcg729DecoderChannel();
    m_encoder = initBcg729EncoderChannel(0);
}

LONG CG729::Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount) {
    *outCount = 0;
    if (!m_encoder || byteCount < kPcmFrameBytes) return 0;
    const LONG frames = byteCount / kPcmFrameBytes;
    int16_t block[kFrameSamples];
    for (LONG f = 0; f < frames; ++f) {
        // The copy gives the library aligned samples whatever the alignment of pcm.
        std::memcpy(block, pcm + f * kPcmFrameBytes, sizeof block);
        uint8_t length = 0;
        bcg729Encoder(m_encoder, block, out + f * kFrameBytes, &length);
    }
    *outCount = frames * kFrameBytes;
    return frames * kPcmFrameBytes;
}

LONG CG729::Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount) {
    *outCount = 0;
    const LONG frames = byteCount > 0 ? byteCount / kFrameBytes : 0;
    *out = PCM_CODEC::HeapBlock(static_cast<SIZE_T>(frames) * kPcmFrameBytes + 1024);
    if (!m_decoder) return 0;
    int16_t block[kFrameSamples];
    for (LONG f = 0; f < frames; ++f) {
        bcg729Decoder(m_decoder, in + f * kFrameBytes, kFrameBytes, 0, 0, 0, block);
        std::memcpy(*out + f * kPcmFrameBytes, block, sizeof block);
    }
    *outCount = frames * kPcmFrameBytes;
    return frames * kFrameBytes;
}
