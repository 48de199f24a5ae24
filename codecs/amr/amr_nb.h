// AMR narrow-band through opencore-amrnb: 160 samples at 8000 Hz to one storage frame and back,
// with the encoder and decoder homing of the standard added here (the library has none).
#pragma once

#include <windows.h>

#include <cstdint>

#include "codecs/amr/amr_coder.h"
#include "codecs/amr/amr_storage.h"

namespace AMRACELPNW_CODEC {

class CAmrAcelpNw {
public:
    static constexpr LONG kFrameSamples = 160;
    static constexpr LONG kPcmFrameBytes = 2 * kFrameSamples;
    static constexpr LONG kLargestFrame = 32;
    // Samples by which the coder's look-ahead delays the decoded signal.
    static constexpr ULONG kDelaySamples = 40;

    CAmrAcelpNw();
    virtual ~CAmrAcelpNw();
    CAmrAcelpNw(const CAmrAcelpNw&) = delete;
    CAmrAcelpNw& operator=(const CAmrAcelpNw&) = delete;

    // Modes 0..7; the comfort-noise index 8 (and anything above) codes as 7, 12.2 kbit/s.
    bool InitEncoder(LONG mode, bool dtx);
    bool InitDecoder();
    // Whole 320-byte blocks into storage frames in `out`: returns the PCM bytes consumed.
    LONG Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount);
    // Whole storage frames, at most `mostFrames` of them, into a process-heap block (*out,
    // freed by the caller); `final` takes a last one-byte frame too. Returns the bytes
    // consumed.
    LONG Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount, bool final,
                LONG mostFrames = AMR_STORAGE::kMostFrames);

private:
    void DecodeFrame(const BYTE* frame, LONG size, int16_t* pcm);

    AMR_STORAGE::CLibraryState m_encoder;
    AMR_STORAGE::CLibraryState m_decoder;
    LONG m_mode = 0;
    bool m_dtx = false;
    bool m_previousHoming = true;
};

} // namespace AMRACELPNW_CODEC
