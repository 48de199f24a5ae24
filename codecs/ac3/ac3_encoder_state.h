// The per-stream state of the AC-3 encoder and the steps of one frame, shared by the encoder's
// source files: the transform and exponents, the bit allocation and the frame writer.
#pragma once

#include <windows.h>

#include <cstdint>

#include "dsp/mdct.h"

namespace AC3_ENCODER {

constexpr int kBlocks = 6;
constexpr int kBlockSamples = 256;
constexpr int kChannels = 6;
constexpr int kLfeBins = 7;

enum ExponentStrategy : uint8_t { kReuse = 0, kD15 = 1, kD25 = 2, kD45 = 3 };

// Rematrixing bands of a stereo stream without coupling: bins 13..24, 25..36, 37..60, 61..end.
constexpr int kRematrixBands = 4;
constexpr int kRematrixStart[kRematrixBands + 1] = {13, 25, 37, 61, 256};

// The A/52 window (Kaiser-Bessel derived, alpha 5) and 512-point MDCT of one windowed block,
// X(k) = -(1/256) sum x(n) cos(2pi/512 (n + 128.5)(k + 1/2)), for samples on the 16-bit
// scale, as 24-bit fixed-point coefficients.
class CAc3Transform {
public:
    CAc3Transform();
    const float* Window() const { return m_window; }
    void Mdct512(const float* block, int32_t* coef);

private:
    float m_window[2 * kBlockSamples];
    DSP::CMdct<float> m_mdct;
};

struct Ac3EncoderState {
    // Stream settings.
    int fscod = 0;
    int halfratecod = 0;
    int bsid = 8;
    int frmsizecod = 0;
    int frameWords = 0;
    int acmod = 2;
    int lfeOn = 0;
    int fullChannels = 2;        // nfchans
    int channels = 2;            // with the LFE channel, which comes last
    int wavePos[kChannels] = {}; // WAVE position of each AC-3 channel
    DWORD speakerMask = 0;
    int bandwidthCode = 0;
    int endBin[kChannels] = {}; // coded coefficients per channel

    CAc3Transform transform;
    // Carried from frame to frame: each channel's last block of samples.
    float history[kChannels][kBlockSamples] = {};

    // One frame, [block][channel][bin].
    int32_t coef[kBlocks][kChannels][256];
    uint8_t rawExp[kBlocks][kChannels][256];
    uint8_t exp[kBlocks][kChannels][256];
    uint8_t bap[kBlocks][kChannels][256];
    int16_t mask[kBlocks][kChannels][50];
    uint8_t strategy[kBlocks][kChannels] = {};
    uint8_t expSource[kBlocks][kChannels] = {}; // block whose exponents a block uses
    uint8_t rematFlags[kBlocks][kRematrixBands] = {};
    uint8_t rematStr[kBlocks] = {};
    int exponentBits = 0;

    // Bit-allocation choices: the codes sent in block 0 of every frame, and the offsets and
    // fast gain chosen per frame.
    int sdcycod = 2;
    int fdcycod = 1;
    int sgaincod = 1;
    int dbpbcod = 2;
    int floorcod = 4;
    int csnroffst = 15;
    int fsnroffst = 0;
    int fgaincod = 4;
    int lastOffset = 40 * 16; // csnroffst * 16 + fsnroffst of the last frame

    // Steps of a frame (ac3_encoder_transform.cpp).
    void Analyse(const short* pcm, int waveChannels);
    void Rematrix();
    void ExtractExponents();
    void ChooseStrategies(bool reuseAll);
    void CodeExponents();

    // Bit allocation (ac3_encoder_bitalloc.cpp): false when the frame's fields other than
    // the mantissas leave no room.
    bool AllocateBits();
    int FixedBits() const;
    int MantissaBits(int offset) const;
    void ComputeMasks();
    void FillBap(int offset);

    // The frame writer (ac3_encoder_bitstream.cpp): returns the bytes written.
    int WriteFrame(BYTE* out) const;
};

// A/52 symmetric and asymmetric quantisers of a mantissa m (|m| < 2^24, the coefficient
// scaled by its exponent) for one bap.
int QuantiseMantissa(int32_t m, int bap);

// Sum of absolute differences of two exponent arrays.
int ExponentDistance(const uint8_t* a, const uint8_t* b, int count);

// Codes one set of exponents in place (group minima, differences limited to +-2, DC at most
// 15); returns the exponent bits of the strategy.
int EncodeExponents(uint8_t* exp, int count, int strategy);

// Group values of a strategy for count coefficients.
int ExponentGroups(int count, int strategy);

} // namespace AC3_ENCODER
