// Dialogic VOX: headerless 4-bit ADPCM of one channel of 12-bit samples, two codes to a byte,
// the earlier sample in the high nibble. The decoder's predictor leaks towards zero by 1/32
// per sample (streams written by earlier versions rely on it); the encoder writes the standard
// stream, tracking a decoder without the leak, so that every decoder reads it.
#pragma once

#include <windows.h>

// Wave format tag of the stream.
constexpr WORD kWaveFormatDialogicVox = 0x17;

class CVox {
public:
    CVox();
    virtual ~CVox() = default;

    // Predictor and step index back to 0.
    void Reset();

    // Codes the complete sample pairs of byteCount bytes of 16-bit PCM, one byte per pair at
    // `out` (at least byteCount/4 bytes). A last unpaired sample (and an odd byte) is not
    // consumed, so the caller carries it into the next call. Returns the bytes consumed.
    LONG Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount);
    // Decodes every byte into two 16-bit samples in a process-heap block stored in *out (the
    // caller frees it). Returns the bytes consumed; a failed allocation throws std::bad_alloc.
    LONG Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount);

    BYTE EncodeNibble(SHORT sample12);
    SHORT DecodeNibble(BYTE code);
    static SHORT StepIndexDelta(BYTE magnitude);

    SHORT Predictor() const { return m_predictor; }
    SHORT StepIndex() const { return m_stepIndex; }

    // Largest input one Decode call expands, so that its output block size fits a LONG.
    static constexpr LONG kMaxDecodeBytes = (0x7FFFFFFF - 1024) / 4;

private:
    SHORT m_steps[49];
    SHORT m_predictor = 0;
    SHORT m_stepIndex = 0;
};
