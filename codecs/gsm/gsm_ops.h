// The 16- and 32-bit fixed-point operations of the GSM 06.10 full-rate coder. Every value the
// coder keeps is a 16-bit "word" or a 32-bit "longword"; additions saturate, products keep the
// high half, and right shifts are arithmetic.
#pragma once

#include <cstdint>

namespace GSM_OPS {

using word = std::int16_t;
using longword = std::int32_t;

constexpr word kMinWord = -32768;
constexpr word kMaxWord = 32767;
constexpr longword kMinLongword = INT32_MIN;
constexpr longword kMaxLongword = INT32_MAX;

constexpr word Saturate(longword x) {
    return x < kMinWord ? kMinWord : (x > kMaxWord ? kMaxWord : static_cast<word>(x));
}

constexpr word Add(word a, word b) {
    return Saturate(longword{a} + b);
}
constexpr word Sub(word a, word b) {
    return Saturate(longword{a} - b);
}

// a * b / 2^15, truncated; the one overflowing product saturates.
constexpr word Mult(word a, word b) {
    if (a == kMinWord && b == kMinWord) return kMaxWord;
    return static_cast<word>((longword{a} * b) >> 15);
}

// a * b / 2^15, rounded.
constexpr word MultR(word a, word b) {
    if (a == kMinWord && b == kMinWord) return kMaxWord;
    return static_cast<word>((longword{a} * b + 16384) >> 15);
}

constexpr word Abs(word a) {
    if (a == kMinWord) return kMaxWord;
    return a < 0 ? static_cast<word>(-a) : a;
}

constexpr longword LAdd(longword a, longword b) {
    const std::int64_t sum = std::int64_t{a} + b;
    if (sum < kMinLongword) return kMinLongword;
    if (sum > kMaxLongword) return kMaxLongword;
    return static_cast<longword>(sum);
}

// Number of left shifts that bring a positive value to at least 2^30. The coder only ever
// normalises positive values.
constexpr int Norm(longword a) {
    int shifts = 0;
    while (a < 0x40000000) {
        a <<= 1;
        ++shifts;
    }
    return shifts;
}

// num / denum as a 15-bit fraction, for 0 <= num <= denum; num == denum gives 32767.
constexpr word Div(word num, word denum) {
    if (num == 0) return 0;
    longword rest = num;
    word quotient = 0;
    for (int k = 0; k < 15; ++k) {
        quotient = static_cast<word>(quotient << 1);
        rest <<= 1;
        if (rest >= denum) {
            rest -= denum;
            ++quotient;
        }
    }
    return quotient;
}

constexpr word Asr(word a, int n);

// Shift left by n (right for negative n); shifts of 16 or more leave only the sign.
constexpr word Asl(word a, int n) {
    if (n >= 16) return 0;
    if (n <= -16) return static_cast<word>(a < 0 ? -1 : 0);
    if (n < 0) return Asr(a, -n);
    return static_cast<word>(a << n);
}

constexpr word Asr(word a, int n) {
    if (n >= 16) return static_cast<word>(a < 0 ? -1 : 0);
    if (n <= -16) return 0;
    if (n < 0) return static_cast<word>(a << -n);
    return static_cast<word>(a >> n);
}

} // namespace GSM_OPS
