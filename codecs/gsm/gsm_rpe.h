// Long-term prediction and regular-pulse excitation of the GSM 06.10 coder, for one 40-sample
// sub-frame. Residual histories are passed as a pointer to the sub-frame's first sample, so
// that index -1 is the sample before it and -120 the oldest one a lag can reach.
#pragma once

#include "codecs/gsm/gsm_ops.h"

namespace GSM_OPS {

constexpr int kSubframeSamples = 40;
constexpr int kPulses = 13;
constexpr int kMinLag = 40;
constexpr int kMaxLag = 120;

// Quantised long-term predictor gains, indexed by the coded gain bc.
constexpr word kQLB[4] = {3277, 11469, 21299, 32767};

// Lag Nc (40..120) and coded gain bc that best predict the short-term residual d from the
// reconstructed residual history dp[-120..-1].
void LtpParameters(const word d[kSubframeSamples], const word* dp, word& bc, word& Nc);

// Long-term analysis filter: the prediction dpp and the long-term residual e = d - dpp.
void LongTermAnalysis(word bc, word Nc, const word* dp, const word d[kSubframeSamples],
                      word dpp[kSubframeSamples], word e[kSubframeSamples]);

// Codes the long-term residual e into grid position Mc, block amplitude xmaxc and 13 pulses,
// and replaces e with its reconstruction, which the encoder's history needs.
void RpeEncode(word e[kSubframeSamples], word& xmaxc, word& Mc, word xMc[kPulses]);

// Reconstructed long-term residual of the coded parameters.
void RpeDecode(word xmaxc, word Mc, const word xMc[kPulses], word erp[kSubframeSamples]);

} // namespace GSM_OPS
