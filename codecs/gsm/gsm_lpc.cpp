/*
 * Turns a 160-sample frame into eight coded Log.-Area Ratios, and turns such codes back into
 * filter coefficients. LpcAnalysis runs its four steps in a fixed order with LARc as the
 * workspace: it holds reflection coefficients first, then ratios, then codes. DecodeLars reverses
 * the coding step, and InterpolatedReflection blends two decoded sets and maps the blend back to
 * reflection coefficients. Nothing is remembered here, so the caller has to keep the previous
 * frame's decoded ratios.
 */
#include "codecs/gsm/gsm_lpc.h"

#include <cstdint>

namespace GSM_OPS {
namespace {

// Largest magnitude of the frame, which decides the scaling before autocorrelation.
word FrameMaximum(const word s[kFrameSamples]) {
    word smax = 0;
    for (int k = 0; k < kFrameSamples; ++k) {
        const word temp = Abs(s[k]);
        if (temp > smax) smax = temp;
    }
    return smax;
}

// Nine autocorrelation values. The frame is scaled down so that the sums cannot overflow and
// then shifted back; the rescaled frame keeps only 16 bits, as the bit-exact coders do.
void Autocorrelation(word s[kFrameSamples], longword L_ACF[9]) {
    const word smax = FrameMaximum(s);
    // Brings the peak down to 2048 at most: 160 squares of that, doubled, make 1,342,177,280,
    // which fits 32 bits. A peak of 5000 has Norm 2, so scalauto is 2, the factor 8192 and the
    // scaled peak 1250. Zero is handled apart because Norm would never end on it.
    const int scalauto = smax == 0 ? 0 : 4 - Norm(longword{smax} << 16);
    if (scalauto > 0) {
        const word factor = static_cast<word>(16384 >> (scalauto - 1));
        for (int k = 0; k < kFrameSamples; ++k)
            s[k] = MultR(s[k], factor);
    }
    for (int k = 0; k <= 8; ++k) {
        longword sum = 0;
        for (int i = k; i < kFrameSamples; ++i)
            sum += longword{s[i]} * s[i - k];
        L_ACF[k] = sum << 1;
    }
    if (scalauto > 0) {
        for (int k = 0; k < kFrameSamples; ++k)
            s[k] = static_cast<word>(s[k] << scalauto);
    }
}

// Schur recursion from the autocorrelation to eight reflection coefficients.
void ReflectionCoefficients(const longword L_ACF[9], word r[kOrder]) {
    for (int i = 0; i < kOrder; ++i)
        r[i] = 0;
    // Silence leaves all eight coefficients at 0 and must not reach Norm below.
    if (L_ACF[0] == 0) return;

    // No other autocorrelation value exceeds L_ACF[0] in magnitude, so its shift suits all nine.
    const int shift = Norm(L_ACF[0]);
    word ACF[9];
    for (int k = 0; k <= 8; ++k)
        ACF[k] = static_cast<word>((std::int64_t{L_ACF[k]} << shift) >> 16);

    word P[9];
    word K[9];
    for (int i = 0; i <= 8; ++i) {
        P[i] = ACF[i];
        K[i] = ACF[i];
    }
    for (int n = 1; n <= 8; ++n) {
        const word temp = Abs(P[1]);
        if (P[0] < temp) return; // the remaining coefficients stay 0
        word rn = Div(temp, P[0]);
        if (P[1] > 0) rn = static_cast<word>(-rn);
        r[n - 1] = rn;
        if (n == 8) return;

        P[0] = Add(P[0], MultR(P[1], rn));
        // Ascending m lets both updates work in place: P[m + 1] still has its old value for both
        // lines, and K[m] is read before it changes.
        for (int m = 1; m <= 8 - n; ++m) {
            P[m] = Add(P[m + 1], MultR(K[m], rn));
            K[m] = Add(K[m], MultR(P[m + 1], rn));
        }
    }
}

// Log.-Area Ratios approximated by a piecewise linear function of the reflection coefficients.
void TransformToLar(word r[kOrder]) {
    for (int i = 0; i < kOrder; ++i) {
        word temp = Abs(r[i]);
        // The segments meet at their limits: 20000 becomes 10000, 25000 becomes 13941 and 32000
        // becomes 23552.
        if (temp < 22118)
            temp = static_cast<word>(temp >> 1);
        else if (temp < 31130)
            temp = static_cast<word>(temp - 11059);
        else
            temp = static_cast<word>((temp - 26112) << 2);
        r[i] = r[i] < 0 ? static_cast<word>(-temp) : temp;
    }
}

// Quantiser of each ratio: scale A, offset B, code range MIC..MAC.
constexpr word kA[kOrder] = {20480, 20480, 20480, 20480, 13964, 15360, 8534, 9036};
constexpr word kB[kOrder] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
constexpr word kMIC[kOrder] = {-32, -32, -16, -16, -8, -8, -4, -4};
constexpr word kMAC[kOrder] = {31, 31, 15, 15, 7, 7, 3, 3};
// Inverse of A for decoding.
constexpr word kINVA[kOrder] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};

void QuantizeLars(word LAR[kOrder]) {
    for (int i = 0; i < kOrder; ++i) {
        // With i = 0, a ratio of 10000 scales to 6250; adding 256, half a step of 512, and
        // shifting gives 12, and subtracting MIC stores 44. Clamping keeps codes between 0 and MAC
        // - MIC.
        word temp = Mult(kA[i], LAR[i]);
        temp = Add(temp, kB[i]);
        temp = Add(temp, 256);
        temp = static_cast<word>(temp >> 9);
        if (temp > kMAC[i])
            LAR[i] = static_cast<word>(kMAC[i] - kMIC[i]);
        else if (temp < kMIC[i])
            LAR[i] = 0;
        else
            LAR[i] = static_cast<word>(temp - kMIC[i]);
    }
}

// Reflection coefficient of an interpolated ratio: the inverse of TransformToLar.
word LarToReflection(word lar) {
    const bool negative = lar < 0;
    const word temp = negative ? Abs(lar) : lar;
    word rp;
    // Limits are those of TransformToLar's output, so 13941 returns to 25000. Add saturates in the
    // top segment, where a large ratio would pass 32767.
    if (temp < 11059)
        rp = static_cast<word>(temp << 1);
    else if (temp < 20070)
        rp = static_cast<word>(temp + 11059);
    else
        rp = Add(static_cast<word>(temp >> 2), 26112);
    return negative ? static_cast<word>(-rp) : rp;
}

} // namespace

void LpcAnalysis(word s[kFrameSamples], word LARc[kOrder]) {
    longword L_ACF[9];
    Autocorrelation(s, L_ACF);
    ReflectionCoefficients(L_ACF, LARc);
    TransformToLar(LARc);
    QuantizeLars(LARc);
}

void DecodeLars(const word LARc[kOrder], word LARpp[kOrder]) {
    for (int i = 0; i < kOrder; ++i) {
        // 1/A is above 1 and does not fit a word fraction, so kINVA holds a quarter of it; the
        // shift by 10 instead of 9 and the final doubling supply the factor 4. Code 44 of ratio 0
        // gives 12288, then 4915, then 9830.
        word temp = static_cast<word>(Add(LARc[i], kMIC[i]) << 10);
        temp = Sub(temp, static_cast<word>(kB[i] << 1));
        temp = MultR(kINVA[i], temp);
        LARpp[i] = Add(temp, temp);
    }
}

void InterpolatedReflection(const word previous[kOrder], const word current[kOrder], int part,
                            word rp[kOrder]) {
    for (int i = 0; i < kOrder; ++i) {
        const word p = previous[i];
        const word c = current[i];
        word lar;
        // Terms are shifted before they are added, so the sum stays in range. From 8000 to 4000
        // the parts give 7000, 6000, 5000 and 4000.
        switch (part) {
        case 0: // 3/4 previous + 1/4 current
            lar = Add(Add(static_cast<word>(p >> 2), static_cast<word>(c >> 2)),
                      static_cast<word>(p >> 1));
            break;
        case 1: // halfway
            lar = Add(static_cast<word>(p >> 1), static_cast<word>(c >> 1));
            break;
        case 2: // 1/4 previous + 3/4 current
            lar = Add(Add(static_cast<word>(p >> 2), static_cast<word>(c >> 2)),
                      static_cast<word>(c >> 1));
            break;
        default:
            lar = c;
            break;
        }
        rp[i] = LarToReflection(lar);
    }
}

} // namespace GSM_OPS
