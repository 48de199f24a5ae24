// AMR wide-band: vo-amrwbenc encodes and opencore-amrwb decodes, 320 samples at 16000 Hz to
// one storage frame and back; both libraries do the standard's homing themselves. Samples are
// cut to 14 bits both ways, as the codec works at that precision.
#pragma once

#include <windows.h>

#include <cstdint>

#include "codecs/amr/amr_coder.h"
#include "codecs/amr/amr_storage.h"

namespace AMRACELPWB_CODEC {

class CAmrAcelpWb {
public:
    static constexpr LONG kFrameSamples = 320;
    static constexpr LONG kPcmFrameBytes = 2 * kFrameSamples;
    static constexpr LONG kLargestFrame = 61;
    // Samples by which the coder's look-ahead (and its resampling) delays the decoded signal.
    static constexpr ULONG kDelaySamples = 95;

    CAmrAcelpWb();
    virtual ~CAmrAcelpWb();
    CAmrAcelpWb(const CAmrAcelpWb&) = delete;
    CAmrAcelpWb& operator=(const CAmrAcelpWb&) = delete;

    // Modes 0..8; the comfort-noise index 9 (and anything above) codes as 8, 23.85 kbit/s.
    bool InitEncoder(LONG mode, bool dtx);
    bool InitDecoder();
    // Whole 640-byte blocks into storage frames in `out`: returns the PCM bytes consumed.
    LONG Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount);
    // Whole storage frames, at most `mostFrames` of them, into a process-heap block (*out,
    // freed by the caller); `final` takes a last one-byte frame too. Returns the bytes
    // consumed.
    LONG Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount, bool final,
                LONG mostFrames = AMR_STORAGE::kMostFrames);

private:
    AMR_STORAGE::CLibraryState m_encoder;
    AMR_STORAGE::CLibraryState m_decoder;
    LONG m_mode = 0;
    bool m_dtx = false;
};

} // namespace AMRACELPWB_CODEC
