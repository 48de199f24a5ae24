/*
 * Predicts each 40-sample residual from earlier reconstructed residual and codes what is left as
 * 13 pulses on a grid. On the encoding side LtpParameters picks lag and gain, LongTermAnalysis
 * subtracts the prediction and RpeEncode codes the remainder. RpeEncode ends with the same
 * dequantising steps as RpeDecode, so both directions rebuild identical pulses from identical
 * codes. These functions hold no state; the history comes in through dp.
 */
#include "codecs/gsm/gsm_rpe.h"

namespace GSM_OPS {
namespace {

// Decision levels of the long-term predictor gain.
constexpr word kDLB[4] = {6554, 16384, 26214, 32767};
// The 11-tap weighting filter applied before grid selection.
constexpr word kH[11] = {-134, -374, 0, 2054, 5741, 8192, 5741, 2054, 0, -374, -134};
// Normalised inverse mantissas of the block amplitude, and the mantissas themselves.
constexpr word kNRFAC[8] = {29128, 26215, 23832, 21846, 20165, 18725, 17476, 16384};
constexpr word kFAC[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};

// Scaling of d that keeps the cross-correlation sums within 32 bits.
int LtpScale(const word d[kSubframeSamples]) {
    word dmax = 0;
    for (int k = 0; k < kSubframeSamples; ++k) {
        const word temp = Abs(d[k]);
        if (temp > dmax) dmax = temp;
    }
    // Scaled samples stay within 512 in magnitude, so 40 products with 16-bit history, even
    // doubled, fit 32 bits. A peak of 1000 has Norm 5 and is shifted by 1; peaks below 256 are not
    // shifted.
    const int shifts = dmax == 0 ? 0 : Norm(longword{dmax} << 16);
    return shifts > 6 ? 0 : 6 - shifts;
}

longword CrossCorrelation(const word wt[kSubframeSamples], const word* dp, int lag) {
    longword sum = 0;
    for (int k = 0; k < kSubframeSamples; ++k)
        sum += longword{wt[k]} * dp[k - lag];
    return sum;
}

// Coded gain from the normalised cross-correlation and power.
word CodeGain(longword L_max, longword L_power) {
    // These two exits also ensure that L_power is positive when it reaches Norm.
    if (L_max <= 0) return 0;
    if (L_max >= L_power) return 3;
    const int shift = Norm(L_power);
    const word R = static_cast<word>((L_max << shift) >> 16);
    const word S = static_cast<word>((L_power << shift) >> 16);
    word bc = 0;
    // The thresholds are about 0.2, 0.5 and 0.8 of the power. With S = 20000 they are 4000, 10000
    // and 15999, so R = 12000 gives code 2.
    while (bc <= 2 && R > Mult(S, kDLB[bc]))
        ++bc;
    return bc;
}

void WeightingFilter(const word e[kSubframeSamples], word x[kSubframeSamples]) {
    // Five zeros on either side let the 11 taps run over the sub-frame's edges.
    word padded[kSubframeSamples + 10] = {};
    for (int k = 0; k < kSubframeSamples; ++k)
        padded[k + 5] = e[k];
    for (int k = 0; k < kSubframeSamples; ++k) {
        longword sum = 4096; // rounding
        for (int i = 0; i < 11; ++i)
            sum += longword{padded[k + i]} * kH[i];
        // The taps add up to 22766, a gain of about 2.8 after the shift, so loud input needs the
        // saturation.
        x[k] = Saturate(sum >> 13);
    }
}

// Chooses the grid (0..3) of the highest energy, the first one on ties.
word SelectGrid(const word x[kSubframeSamples], word xM[kPulses]) {
    longword EM = 0;
    word Mc = 0;
    for (int m = 0; m < 4; ++m) {
        longword sum = 0;
        for (int i = 0; i < kPulses; ++i) {
            // Dropping two bits keeps the doubled sum of 13 squares within 32 bits.
            const longword temp = x[m + 3 * i] >> 2;
            sum += temp * temp;
        }
        sum <<= 1;
        if (m == 0 || sum > EM) {
            Mc = static_cast<word>(m);
            EM = sum;
        }
    }
    for (int i = 0; i < kPulses; ++i)
        xM[i] = x[Mc + 3 * i];
    return Mc;
}

// Coded block amplitude of the largest pulse magnitude.
word CodeAmplitude(word xmax) {
    // exp counts the halvings until xmax >> 9 reaches 0, at most 6. For 1000 it is 1, and 1000 >>
    // 6 = 15 plus 8 gives code 23; the top value 32767 gives 63.
    word exp = 0;
    word temp = static_cast<word>(xmax >> 9);
    bool reached = false;
    for (int i = 0; i <= 5; ++i) {
        reached = reached || temp <= 0;
        temp = static_cast<word>(temp >> 1);
        if (!reached) ++exp;
    }
    return Add(static_cast<word>(xmax >> (exp + 5)), static_cast<word>(exp << 3));
}

// Exponent and mantissa of a coded block amplitude.
void AmplitudeExpMant(word xmaxc, word& exp, word& mant) {
    exp = 0;
    if (xmaxc > 15) exp = static_cast<word>((xmaxc >> 3) - 1);
    mant = static_cast<word>(xmaxc - (exp << 3));
    // Only code 0 gets here with a zero mantissa; the loop below would turn that into 1 and end at
    // exp -3, so the case has its own values.
    if (mant == 0) {
        exp = -4;
        mant = 7;
        return;
    }
    // Small codes are widened to a mantissa of 8 to 15: code 3 goes 3, 7, 15 with exp -2.
    // Subtracting 8 then yields a table index of 0 to 7.
    while (mant <= 7) {
        mant = static_cast<word>(mant << 1 | 1);
        --exp;
    }
    mant = static_cast<word>(mant - 8);
}

void QuantizePulses(const word xM[kPulses], word exp, word mant, word xMc[kPulses]) {
    const int shift = 6 - exp;
    const word inverse = kNRFAC[mant];
    for (int i = 0; i < kPulses; ++i) {
        // xmax bounds the pulses, so this shift cannot overflow. With code 23 (exp 1, mant 7) a
        // pulse of 1000 becomes 32000, then 16000, and is coded as 7.
        word temp = static_cast<word>(xM[i] << shift);
        temp = Mult(temp, inverse);
        xMc[i] = static_cast<word>((temp >> 12) + 4);
    }
}

void DequantizePulses(const word xMc[kPulses], word exp, word mant, word xMp[kPulses]) {
    const word factor = kFAC[mant];
    const word shift = Sub(6, exp);
    // At exp 6 the shift is 0, and Asl with -1 turns the rounding term into 0. For code 23, pulse
    // 7 comes back as 28671 + 16 shifted by 5, which is 896 for the original 1000.
    const word rounding = Asl(1, Sub(shift, 1));
    for (int i = 0; i < kPulses; ++i) {
        word temp = static_cast<word>((xMc[i] << 1) - 7); // restores the sign
        temp = static_cast<word>(temp << 12);
        temp = MultR(factor, temp);
        temp = Add(temp, rounding);
        xMp[i] = Asr(temp, shift);
    }
}

void PlaceOnGrid(word Mc, const word xMp[kPulses], word ep[kSubframeSamples]) {
    for (int k = 0; k < kSubframeSamples; ++k)
        ep[k] = 0;
    for (int i = 0; i < kPulses; ++i)
        ep[Mc + 3 * i] = xMp[i];
}

} // namespace

void LtpParameters(const word d[kSubframeSamples], const word* dp, word& bc, word& Nc) {
    const int scal = LtpScale(d);
    word wt[kSubframeSamples];
    for (int k = 0; k < kSubframeSamples; ++k)
        wt[k] = static_cast<word>(d[k] >> scal);

    longword L_max = 0;
    Nc = kMinLag;
    // The shortest lag equals the sub-frame length, so dp[k - lag] never reaches past dp[-1]. The
    // strict comparison keeps the shortest lag on ties, and lag 40 stays if no correlation is
    // positive.
    for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
        const longword L_result = CrossCorrelation(wt, dp, lag);
        if (L_result > L_max) {
            Nc = static_cast<word>(lag);
            L_max = L_result;
        }
    }
    // Brings the correlation to 1/64 scale, the scale the power below gets from shifting both
    // factors by 3, so that CodeGain compares like with like.
    L_max = (L_max << 1) >> (6 - scal);

    longword L_power = 0;
    for (int k = 0; k < kSubframeSamples; ++k) {
        const longword temp = dp[k - Nc] >> 3;
        L_power += temp * temp;
    }
    L_power <<= 1;
    bc = CodeGain(L_max, L_power);
}

void LongTermAnalysis(word bc, word Nc, const word* dp, const word d[kSubframeSamples],
                      word dpp[kSubframeSamples], word e[kSubframeSamples]) {
    const word gain = kQLB[bc & 3];
    for (int k = 0; k < kSubframeSamples; ++k) {
        dpp[k] = MultR(gain, dp[k - Nc]);
        e[k] = Sub(d[k], dpp[k]);
    }
}

void RpeEncode(word e[kSubframeSamples], word& xmaxc, word& Mc, word xMc[kPulses]) {
    word x[kSubframeSamples];
    word xM[kPulses];
    WeightingFilter(e, x);
    Mc = SelectGrid(x, xM);

    word xmax = 0;
    for (int i = 0; i < kPulses; ++i) {
        const word temp = Abs(xM[i]);
        if (temp > xmax) xmax = temp;
    }
    xmaxc = CodeAmplitude(xmax);
    word exp;
    word mant;
    AmplitudeExpMant(xmaxc, exp, mant);
    QuantizePulses(xM, exp, mant, xMc);

    // Must follow the filtering and quantising above, because it overwrites e.
    word xMp[kPulses];
    DequantizePulses(xMc, exp, mant, xMp);
    PlaceOnGrid(Mc, xMp, e);
}

void RpeDecode(word xmaxc, word Mc, const word xMc[kPulses], word erp[kSubframeSamples]) {
    word exp;
    word mant;
    AmplitudeExpMant(xmaxc, exp, mant);
    word xMp[kPulses];
    DequantizePulses(xMc, exp, mant, xMp);
    PlaceOnGrid(Mc, xMp, erp);
}

} // namespace GSM_OPS
