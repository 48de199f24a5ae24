// What the narrow-band and the wide-band coders share around their libraries: the library's
// encoder and decoder states, the mode, and the loop over whole blocks of PCM.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace AMR_STORAGE {

// One state of a library (an encoder or a decoder), closed with the library's own function
// when it is replaced and when its coder goes.
class CLibraryState {
public:
    using Close = void (*)(void*);
    explicit CLibraryState(Close close) : m_close(close) {}
    ~CLibraryState() { Reset(nullptr); }
    CLibraryState(const CLibraryState&) = delete;
    CLibraryState& operator=(const CLibraryState&) = delete;

    // Closes the state held and takes `state`; false when that is null (the library could
    // not make one).
    bool Reset(void* state) {
        if (m_state) m_close(m_state);
        m_state = state;
        return m_state != nullptr;
    }
    void* Get() const { return m_state; }
    explicit operator bool() const { return m_state != nullptr; }

private:
    void* m_state = nullptr;
    Close m_close;
};

// The band's speech modes are 0 to speechModes - 1: a higher mode (the comfort-noise index and
// anything above it) codes as the highest, a negative one as the lowest.
inline LONG SpeechMode(LONG mode, LONG speechModes) {
    return std::clamp<LONG>(mode, 0, speechModes - 1);
}

// Codes the whole blocks of `frameSamples` samples at the front of `pcm` while `encoder`
// holds a state: encode(block, frame) codes one block, a copy the library may write into, to
// the storage frame at `frame` and returns its bytes. Returns the PCM bytes of the whole
// blocks, 0 without an encoder.
template <LONG kFrameSamples, class EncodeOne>
LONG EncodeBlocks(const CLibraryState& encoder, const BYTE* pcm, BYTE* out, LONG byteCount,
                  LONG* outCount, EncodeOne encode) {
    constexpr LONG kPcmFrameBytes = 2 * kFrameSamples;
    *outCount = 0;
    if (!encoder || byteCount < kPcmFrameBytes) return 0;
    const LONG frames = byteCount / kPcmFrameBytes;
    LONG written = 0;
    for (LONG f = 0; f < frames && encoder; ++f) {
        int16_t block[kFrameSamples];
        std::memcpy(block, pcm + f * kPcmFrameBytes, sizeof block);
        written += std::max(encode(block, out + written), 0);
    }
    *outCount = written;
    return frames * kPcmFrameBytes;
}

} // namespace AMR_STORAGE
