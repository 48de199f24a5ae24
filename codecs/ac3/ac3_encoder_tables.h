// Constant tables of the ATSC A/52 (AC-3) standard that the encoder codes with, shared by every
// encoder object.
#pragma once

#include <array>
#include <cstdint>

namespace AC3_ENCODER {

constexpr int kBitrateCount = 19;
constexpr int kBandCount = 50;
constexpr int kMaxBins = 253; // coded coefficients of a channel at bandwidth code 60

// The bitrates in kbit/s of the full sample rates; frmsizecod / 2 indexes them.
extern const uint16_t kBitrates[kBitrateCount];
// 16-bit words per sync frame by frmsizecod (0..37) and fscod (48000, 44100, 32000 Hz).
extern const uint16_t kFrameSizeWords[2 * kBitrateCount][3];

// A/52 band sizes: 28 bands of 1 bin, 7 of 3, 6 of 6, 4 of 12 and 5 of 24.
constexpr int BandSize(int band) {
    return band < 28 ? 1 : band < 35 ? 3 : band < 41 ? 6 : band < 45 ? 12 : 24;
}

// Start bin of each band, with the end of the last band (bndtab).
inline constexpr std::array<uint8_t, kBandCount + 1> kBandStart = [] {
    std::array<uint8_t, kBandCount + 1> start{};
    for (int band = 0; band < kBandCount; ++band)
        start[band + 1] = uint8_t(start[band] + BandSize(band));
    return start;
}();

// Band of each bin (masktab); bins past the last band belong to it.
inline constexpr std::array<uint8_t, 256> kBinToBand = [] {
    std::array<uint8_t, 256> map{};
    for (int bin = 0, band = 0; bin < 256; ++bin) {
        while (band < kBandCount - 1 && bin >= kBandStart[band + 1])
            ++band;
        map[bin] = uint8_t(band);
    }
    return map;
}();

// Log-addition of two power spectral densities (latab).
extern const uint8_t kLogAdd[256];
// Hearing threshold by band, for fscod 0, 1 and 2 (hth).
extern const uint16_t kHearingThreshold[3][kBandCount];
// Bit-allocation pointer by address (baptab).
extern const uint8_t kBapTab[64];

extern const uint8_t kSlowDecay[4]; // slowdec by sdcycod
extern const uint8_t kFastDecay[4]; // fastdec by fdcycod
extern const uint16_t kSlowGain[4]; // slowgain by sgaincod
extern const uint16_t kDbPerBit[4]; // dbpbtab by dbpbcod
extern const int16_t kFloor[8];     // floortab by floorcod
extern const uint16_t kFastGain[8]; // fastgain by fgaincod

// Quantised bits of a mantissa by bap, the grouped baps 1, 2 and 4 counted per value as 0 (their
// group sizes are counted separately).
extern const uint8_t kBapBits[16];

} // namespace AC3_ENCODER
