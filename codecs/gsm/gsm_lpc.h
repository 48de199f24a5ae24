// Linear prediction of the GSM 06.10 coder: the analysis of a 160-sample frame into eight coded
// Log.-Area Ratios, their decoding, and the interpolated reflection coefficients that the
// short-term analysis and synthesis filters use over the four parts of a frame.
#pragma once

#include "codecs/gsm/gsm_ops.h"

namespace GSM_OPS {

constexpr int kFrameSamples = 160;
constexpr int kOrder = 8;

// First sample of each interpolation part of a frame (0-12, 13-26, 27-39, 40-159), with the
// frame end as the fifth entry.
constexpr int kPartStart[5] = {0, 13, 27, 40, 160};

// Autocorrelation, Schur recursion, transformation to Log.-Area Ratios and their coding.
// `s` comes back rescaled exactly as the analysis leaves it, which is what the short-term
// analysis filter then works on.
void LpcAnalysis(word s[kFrameSamples], word LARc[kOrder]);

// Decoded Log.-Area Ratios LARpp of the coded ones.
void DecodeLars(const word LARc[kOrder], word LARpp[kOrder]);

// Reflection coefficients for interpolation part `part` (0..3) between the previous frame's
// decoded ratios and the current frame's.
void InterpolatedReflection(const word previous[kOrder], const word current[kOrder], int part,
                            word rp[kOrder]);

} // namespace GSM_OPS
