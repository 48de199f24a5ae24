// CGsm: the GSM 06.10 full-rate speech coder, both directions, one channel of 16-bit PCM, stored
// as 65-byte blocks (wave format tag 0x31) that each carry two consecutive 160-sample frames.
#pragma once

#include <windows.h>

// The 76 parameters of one 20 ms frame, in coded form.
struct GsmFrameParams {
    SHORT LARc[8];    // Log.-Area Ratios, 6, 6, 5, 5, 4, 4, 3, 3 bits
    SHORT Nc[4];      // long-term lag per sub-frame, 7 bits
    SHORT bc[4];      // long-term gain, 2 bits
    SHORT Mc[4];      // pulse grid position, 2 bits
    SHORT xmaxc[4];   // block amplitude, 6 bits
    SHORT xmc[4][13]; // pulses, 3 bits each
};

class CGsm {
public:
    static constexpr LONG kFrameSamples = 160;
    static constexpr LONG kBlockBytes = 65;
    static constexpr LONG kPcmBytesPerBlock = 640; // two frames of 16-bit samples

    CGsm();
    virtual ~CGsm();
    CGsm(const CGsm&) = delete;
    CGsm& operator=(const CGsm&) = delete;

    // Initial state of both directions: everything 0, previous lag 40.
    void Reset();

    // Codes whole blocks of 320 samples from `pcm` into `out` (65 bytes each). Returns the PCM
    // bytes consumed (640 per block); fewer than 640 bytes code nothing.
    LONG Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount);

    // Decodes whole 65-byte blocks into a process-heap buffer stored in `*out`, which the caller
    // frees. Returns the bytes consumed; an incomplete last block stays unconsumed, and so do
    // the blocks beyond the PCM a LONG can count (DecodableBlocks). A failed
    // allocation throws std::bad_alloc.
    LONG Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount);

    // One frame through the coder's state.
    void EncodeFrame(const SHORT pcm[kFrameSamples], GsmFrameParams& params);
    void DecodeFrame(const GsmFrameParams& params, SHORT pcm[kFrameSamples]);

    // Block layout: bit k of a block is bit k % 8 of byte k / 8, every parameter least
    // significant bit first; the first frame takes bits 0-259, the second bits 260-519.
    static void PackFirstFrame(BYTE block[kBlockBytes], const GsmFrameParams& params);
    static void PackSecondFrame(BYTE block[kBlockBytes], const GsmFrameParams& params);
    static void UnpackFirstFrame(const BYTE block[kBlockBytes], GsmFrameParams& params);
    static void UnpackSecondFrame(const BYTE block[kBlockBytes], GsmFrameParams& params);

private:
    struct EncoderState {
        SHORT dp[120]; // reconstructed short-term residual history
        SHORT z1;      // offset compensation
        LONG L_z2;
        SHORT mp;       // pre-emphasis
        SHORT u[8];     // short-term analysis lattice
        SHORT LARpp[8]; // previous frame's decoded ratios
    };
    struct DecoderState {
        SHORT drp[160]; // 120 past reconstructed residual samples, then the current 40
        SHORT v[9];     // short-term synthesis lattice
        SHORT msr;      // de-emphasis
        SHORT nrp;      // previous valid lag
        SHORT LARpp[8];
    };

    void Preprocess(const SHORT* s, SHORT* so);
    void ShortTermAnalysis(const SHORT* LARc, SHORT* s);
    void LongTermSynthesis(SHORT Nc, SHORT bc, const SHORT* erp, SHORT* out);
    void ShortTermSynthesis(const SHORT* LARc, const SHORT* wt, SHORT* s);
    void Postprocess(SHORT* s);

    EncoderState m_enc{};
    DecoderState m_dec{};
};
