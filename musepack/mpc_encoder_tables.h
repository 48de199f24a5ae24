// Constant tables of the Musepack encoder's model, and the spectrum helper its parts share.
#pragma once

#include <cstdint>

namespace MPC_ENCODER {

// Lowest line of each of the 57 partitions of a 1024-point spectrum, and 512 behind the last.
inline constexpr int kPartLow[58] = {0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,
                                     13,  15,  17,  19,  21,  23,  25,  27,  29,  31,  33,  35,
                                     38,  41,  44,  47,  50,  54,  58,  62,  67,  72,  78,  84,
                                     91,  98,  106, 115, 124, 134, 145, 157, 170, 184, 199, 216,
                                     234, 254, 276, 301, 329, 360, 396, 437, 485, 512};

// The threshold in quiet in hundredths of a dB, 40 steps per decade from 10 Hz.
inline constexpr int16_t kAthTable[140] = {
    9669, 9669, 9626, 9512, 9353, 9113, 8882, 8676, 8469, 8243, 7997, 7748, 7492, 7239, 7000, 6762,
    6529, 6302, 6084, 5900, 5717, 5534, 5351, 5167, 5004, 4812, 4638, 4466, 4310, 4173, 4050, 3922,
    3723, 3577, 3451, 3281, 3132, 3036, 2902, 2760, 2658, 2591, 2441, 2301, 2212, 2125, 2018, 1900,
    1770, 1682, 1594, 1512, 1430, 1341, 1260, 1198, 1136, 1057, 998,  943,  887,  846,  744,  712,
    693,  668,  637,  606,  580,  555,  529,  502,  475,  448,  422,  398,  375,  351,  327,  322,
    312,  301,  291,  268,  246,  215,  182,  146,  107,  61,   13,   -35,  -96,  -156, -179, -235,
    -295, -350, -401, -421, -446, -499, -532, -535, -513, -476, -431, -313, -179, 8,    203,  403,
    580,  736,  881,  1022, 1154, 1251, 1348, 1421, 1479, 1399, 1285, 1193, 1287, 1519, 1914, 2369,
    3352, 4352, 5352, 6352, 7352, 8352, 9352, 9999, 9999, 9999, 9999, 9999};

// Short partitions of the 128-line short spectrum: lowest and highest line.
inline constexpr int kShortLow[19] = {0,  1,  2,  3,  4,  5,  6,  8,  10, 12,
                                      15, 18, 23, 29, 36, 46, 59, 75, 99};
inline constexpr int kShortHigh[19] = {0,  1,  2,  3,  5,  6,  7,  9,  12, 14,
                                       18, 23, 29, 36, 46, 58, 75, 99, 127};

// The complex transform z of (l + i r) over n points holds both real spectra: X_l(k) = (Z(k) +
// conj Z(n-k)) / 2 and X_r(k) = (Z(k) - conj Z(n-k)) / 2i. The energies of lines 0..lines-1 of
// each; line 0 holds the DC and Nyquist terms together.
void SplitEnergies(const float* z, int n, int lines, float* el, float* er);

} // namespace MPC_ENCODER
