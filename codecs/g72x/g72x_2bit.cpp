// The 16 kbit/s (2-bit) coder's arithmetic: the adaptive predictor, quantiser and their
// updates, run once per sample. The other bit rates come from spandsp.
#include "codecs/g72x/g72x.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// The 16 kbit/s tables: codes 0 and 1 are the small and large positive differences, 3 and 2
// the small and large negative ones.
constexpr int16_t kQuant2[1] = {261};
// Indexed by code. Codes c and 3 - c share a magnitude, and bit 1 of the code gives the sign.
constexpr int16_t kDqln2[4] = {116, 365, 365, 116};
// Pulls the step size: a large difference drives it up, a small one lets it sink.
constexpr int16_t kWi2[4] = {-704, 14048, 14048, -704};
// Feeds the two averages in UpdateSpeed, which tell whether the signal's level is steady.
constexpr int16_t kFi2[4] = {0, 3584, 3584, 0};

// Counts the leading table entries not above the value, so the table must be in ascending order.
int Quan(int value, const int16_t* table, int size) {
    int i = 0;
    while (i < size && value >= table[i])
        ++i;
    return i;
}

// Quan over the powers of two 1 .. 0x4000: the bit length of a positive value, at most 15,
// and 0 for the rest. The predictor runs it eight times a sample, in place of a table search.
int Power2Index(int value) {
    return value <= 0
               ? 0
               : std::min(static_cast<int>(std::bit_width(static_cast<unsigned>(value))), 15);
}

// Multiplies a predictor coefficient by a value in the coder's floating format.
int FMult(int an, int srn) {
    // Both factors are split into a 6-bit mantissa and an exponent, so that the product needs few
    // bits. For an = 64 and srn = 498 (the value 100), the mantissas are 32 and 50 and the
    // exponent is 1 + 7 - 13 = -5: (1600 + 48) >> 4 is 103, and 103 >> 5 gives 3. The sums are at
    // twice the signal's scale, which Predict halves at the end.
    const int16_t anmag = static_cast<int16_t>(an > 0 ? an : ((-an) & 0x1FFF));
    const int16_t anexp = static_cast<int16_t>(Power2Index(anmag) - 6);
    const int16_t anmant =
        static_cast<int16_t>(anmag == 0 ? 32 : (anexp >= 0 ? anmag >> anexp : anmag << -anexp));
    const int16_t wanexp = static_cast<int16_t>(anexp + ((srn >> 6) & 0xF) - 13);
    const int16_t wanmant = static_cast<int16_t>((anmant * (srn & 077) + 0x30) >> 4);
    const int16_t r =
        static_cast<int16_t>(wanexp >= 0 ? ((wanmant << wanexp) & 0x7FFF) : (wanmant >> -wanexp));
    return ((an ^ srn) < 0) ? -r : r;
}

int Quantize(int d, int y, const int16_t* table, int size) {
    // Takes the base 2 logarithm with 7 fraction bits and subtracts the step, since a division
    // becomes a subtraction there. For d = 100 and y = 544: exponent 6, mantissa 72, dl = 840,
    // less 136 is 704, which is above 261 and gives code 1; d = -100 gives code 2.
    const int16_t dqm = static_cast<int16_t>(std::abs(d));
    const int16_t exp = static_cast<int16_t>(Power2Index(dqm >> 1));
    const int16_t mant = static_cast<int16_t>(((dqm << 7) >> exp) & 0x7F);
    const int16_t dl = static_cast<int16_t>((exp << 7) + mant);
    const int16_t dln = static_cast<int16_t>(dl - (y >> 2));
    const int i = Quan(dln, table, size);
    if (d < 0) return (size << 1) + 1 - i;
    if (i == 0) return (size << 1) + 1;
    return i;
}

int Reconstruct(bool sign, int dqln, int y) {
    // The inverse of Quantize: adds the step and leaves the logarithm. Code 1 at y = 544 gives 365
    // + 136 = 501, exponent 3, mantissa 245, so 15. The result is sign and magnitude, not two's
    // complement: a negative one is the magnitude less 0x8000, so a zero can still carry a sign.
    const int16_t dql = static_cast<int16_t>(dqln + (y >> 2));
    if (dql < 0) return sign ? -0x8000 : 0;
    const int16_t dex = static_cast<int16_t>((dql >> 7) & 15);
    const int16_t dqt = static_cast<int16_t>(128 + (dql & 127));
    const int16_t dq = static_cast<int16_t>((dqt << 7) >> (14 - dex));
    return sign ? dq - 0x8000 : dq;
}

// A value in the coder's 4-bit exponent, 6-bit mantissa form (negative ones offset by
// 0x400).
int16_t ToFloat(int mag, bool negative) {
    // 100 has exponent 7 and mantissa 50, so 498. Its negative is -526, which has the same low ten
    // bits, so FMult reads exponent and mantissa alike for both signs. Callers handle zero
    // themselves.
    const int16_t exp = static_cast<int16_t>(Power2Index(mag));
    const int f = (exp << 6) + ((mag << 6) >> exp);
    return static_cast<int16_t>(negative ? f - 0x400 : f);
}

// Tone and transition detection: a large step while a tone was seen.
bool Transition(const CG72x::State& s, int mag) {
    // yl is read as a logarithm with 5 fraction bits and turned into a linear threshold, of which
    // three quarters count. At the starting yl of 34816 that is 34 << 1 = 68, so a magnitude above
    // 51 is a transition if td is set.
    const int ylint = s.yl >> 15;
    const int ylfrac = (s.yl >> 10) & 0x1F;
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    return s.td != 0 && mag > dqthr;
}

int16_t PoleA2(const CG72x::State& s, int pk0, int dqsez) {
    // The coefficient leaks by 1/128 and then moves by how the present sign agrees with the last
    // two. The bounds are tested before the step of 128, so that the result stays within -12288
    // and 12288.
    int a2p = s.a[1] - (s.a[1] >> 7);
    if (dqsez == 0) return static_cast<int16_t>(a2p);
    const int pks1 = pk0 ^ s.pk[0];
    const int fa1 = pks1 ? s.a[0] : -s.a[0];
    if (fa1 < -8191)
        a2p -= 0x100;
    else if (fa1 > 8191)
        a2p += 0xFF;
    else
        a2p += fa1 >> 5;
    if (pk0 ^ s.pk[1]) {
        if (a2p <= -12160)
            a2p = -12288;
        else if (a2p >= 12416)
            a2p = 12288;
        else
            a2p -= 0x80;
    } else if (a2p <= -12416) {
        a2p = -12288;
    } else if (a2p >= 12160) {
        a2p = 12288;
    } else {
        a2p += 0x80;
    }
    return static_cast<int16_t>(a2p);
}

void UpdatePredictor(CG72x::State& s, int codeSize, int pk0, int dq, int dqsez) {
    // The second pole coefficient comes first because it bounds the other: at 12288 a[0] may only
    // reach 3072 either way. That keeps the recursive filter stable.
    const int16_t a2p = PoleA2(s, pk0, dqsez);
    s.a[1] = a2p;
    s.a[0] = static_cast<int16_t>(s.a[0] - (s.a[0] >> 8));
    if (dqsez != 0) s.a[0] = static_cast<int16_t>(s.a[0] + ((pk0 ^ s.pk[0]) == 0 ? 192 : -192));
    const int a1ul = 15360 - a2p;
    if (s.a[0] < -a1ul)
        s.a[0] = static_cast<int16_t>(-a1ul);
    else if (s.a[0] > a1ul)
        s.a[0] = static_cast<int16_t>(a1ul);
    for (int i = 0; i < 6; ++i) {
        s.b[i] = static_cast<int16_t>(s.b[i] - (s.b[i] >> (codeSize == 5 ? 9 : 8)));
        // Sign agreement alone steers each weight; a zero difference leaves just the leak.
        if (dq & 0x7FFF) s.b[i] = static_cast<int16_t>(s.b[i] + ((dq ^ s.dq[i]) >= 0 ? 128 : -128));
    }
}

void UpdateHistory(CG72x::State& s, int dq, int sr, int pk0) {
    const int mag = dq & 0x7FFF;
    for (int i = 5; i > 0; --i)
        s.dq[i] = s.dq[i - 1];
    // ToFloat would give a zero without a mantissa, so zero is stored as 32, or as 32 less 0x400
    // when its sign is negative.
    if (mag == 0)
        s.dq[0] = static_cast<int16_t>(dq >= 0 ? 0x20 : 0xFC20);
    else
        s.dq[0] = ToFloat(mag, dq < 0);
    s.sr[1] = s.sr[0];
    if (sr == 0)
        s.sr[0] = 0x20;
    else if (sr > 0)
        s.sr[0] = ToFloat(sr, false);
    else if (sr > -32768)
        s.sr[0] = ToFloat(-sr, true);
    else
        s.sr[0] = static_cast<int16_t>(0xFC20);
    s.pk[1] = s.pk[0];
    s.pk[0] = static_cast<int16_t>(pk0);
}

void UpdateSpeed(CG72x::State& s, int y, int fi, bool tr) {
    // dms averages over about 32 samples and dml over about 128, at four times the scale. When
    // they differ by an eighth or more, the step is small or a tone is present, ap climbs towards
    // 0x200 and the fast scale gains weight; otherwise it decays to 0.
    s.dms = static_cast<int16_t>(s.dms + ((fi - s.dms) >> 5));
    s.dml = static_cast<int16_t>(s.dml + (((fi << 2) - s.dml) >> 7));
    if (tr)
        s.ap = 256;
    else if (y < 1536 || s.td == 1 || std::abs((s.dms << 2) - s.dml) >= (s.dml >> 3))
        s.ap = static_cast<int16_t>(s.ap + ((0x200 - s.ap) >> 4));
    else
        s.ap = static_cast<int16_t>(s.ap + ((-s.ap) >> 4));
}

// The G.726 state update after one code.
void Update(CG72x::State& s, int codeSize, int y, int wi, int fi, int dq, int sr, int dqsez) {
    const int pk0 = dqsez < 0 ? 1 : 0;
    const bool tr = Transition(s, dq & 0x7FFF);
    int yu = y + ((wi - y) >> 5);
    s.yu = static_cast<int16_t>(yu < 544 ? 544 : (yu > 5120 ? 5120 : yu));
    // yl settles at 64 times yu, a slow average beside the fast one, and so needs the clamped yu
    // from the line above.
    s.yl += s.yu + ((-s.yl) >> 6);
    if (tr) {
        std::memset(s.a, 0, sizeof s.a);
        std::memset(s.b, 0, sizeof s.b);
    } else {
        UpdatePredictor(s, codeSize, pk0, dq, dqsez);
    }
    // Must follow UpdatePredictor, which compares the new signs with the histories before they
    // shift.
    UpdateHistory(s, dq, sr, pk0);
    // Reads the a[1] just updated; UpdateSpeed in turn needs this new td.
    s.td = static_cast<int16_t>(!tr && s.a[1] < -11776);
    UpdateSpeed(s, y, fi, tr);
}

} // namespace

CG72x::Step CG72x::Predict() const {
    int sezi = 0;
    for (int i = 0; i < 6; ++i)
        sezi += FMult(m_state.b[i] >> 2, m_state.dq[i]);
    const int sei =
        sezi + FMult(m_state.a[1] >> 2, m_state.sr[1]) + FMult(m_state.a[0] >> 2, m_state.sr[0]);
    const State& s = m_state;
    int y = s.yu;
    // Below 256 ap mixes the slow and fast scales: with ap = 128, yl >> 6 = 600 and yu = 1000, y
    // is 600 + (400 * 32 >> 6) = 800. The 0x3F makes a negative difference round towards zero as
    // well.
    if (s.ap < 256) {
        y = s.yl >> 6;
        const int dif = s.yu - y;
        const int al = s.ap >> 2;
        if (dif > 0)
            y += (dif * al) >> 6;
        else if (dif < 0)
            y += (dif * al + 0x3F) >> 6;
    }
    return {sei >> 1, sezi >> 1, y};
}

int CG72x::Finish2Bit(const Step& step, int code) {
    const int dq = Reconstruct((code & 2) != 0, kDqln2[code], step.y);
    // dq is sign and magnitude, so the mask recovers the magnitude to subtract; adding dq itself
    // would be wrong for negative values.
    const int sr = dq < 0 ? step.se - (dq & 0x3FFF) : step.se + dq;
    const int dqsez = sr + step.sez - step.se;
    Update(m_state, 2, step.y, kWi2[code], kFi2[code], dq, sr, dqsez);
    return sr;
}

int CG72x::Encode2Bit(int sample) {
    // Encoder and decoder both finish with Finish2Bit on the same code, which keeps their states
    // equal. From a fresh state the sample 400 becomes 100 at 14 bits and code 1, and the decoder
    // returns 15 << 2 = 60; the step then grows to follow.
    const Step step = Predict();
    const int d = (sample >> 2) - step.se;
    int code = Quantize(d, step.y, kQuant2, 1);
    // The quantiser gives 3 for any small difference; a small positive one is code 0.
    if (code == 3 && d >= 0) code = 0;
    Finish2Bit(step, code);
    return code;
}

int CG72x::Decode2Bit(int code) {
    // The mask keeps the table index within 0 to 3 whatever the caller passes.
    const int sr = Finish2Bit(Predict(), code & 3);
    return static_cast<int16_t>(sr << 2);
}
