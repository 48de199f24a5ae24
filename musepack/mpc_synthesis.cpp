#include "musepack/mpc_synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace MPC_DECODER {

using namespace MUSEPACK;

namespace {

// The first 257 coefficients of the ISO/IEC 11172-3 synthesis window times 65536 (the
// standard's values are whole multiples of 2^-16); the rest mirror them, with the sign turned
// except at multiples of 64.
constexpr int32_t kWindowHalf[257] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,     -2,     -3,
    -3,     -4,     -4,     -5,     -5,     -6,     -7,     -7,     -8,     -9,     -10,    -11,
    -13,    -14,    -16,    -17,    -19,    -21,    -24,    -26,    -29,    -31,    -35,    -38,
    -41,    -45,    -49,    -53,    -58,    -63,    -68,    -73,    -79,    -85,    -91,    -97,
    -104,   -111,   -117,   -125,   -132,   -139,   -147,   -154,   -161,   -169,   -176,   -183,
    -190,   -196,   -202,   -208,   213,    218,    222,    225,    227,    228,    228,    227,
    224,    221,    215,    208,    200,    189,    177,    163,    146,    127,    106,    83,
    57,     29,     -2,     -36,    -72,    -111,   -153,   -197,   -244,   -294,   -347,   -401,
    -459,   -519,   -581,   -645,   -711,   -779,   -848,   -919,   -991,   -1064,  -1137,  -1210,
    -1283,  -1356,  -1428,  -1498,  -1567,  -1634,  -1698,  -1759,  -1817,  -1870,  -1919,  -1962,
    -2001,  -2032,  -2057,  -2075,  -2085,  -2087,  -2080,  -2063,  2037,   2000,   1952,   1893,
    1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,    794,    605,    402,    185,
    -45,    -288,   -545,   -814,   -1095,  -1388,  -1692,  -2006,  -2330,  -2663,  -3004,  -3351,
    -3705,  -4063,  -4425,  -4788,  -5153,  -5517,  -5879,  -6237,  -6589,  -6935,  -7271,  -7597,
    -7910,  -8209,  -8491,  -8755,  -8998,  -9219,  -9416,  -9585,  -9727,  -9838,  -9916,  -9959,
    -9966,  -9935,  -9863,  -9750,  -9592,  -9389,  -9139,  -8840,  -8492,  -8092,  -7640,  -7134,
    6574,   5959,   5288,   4561,   3776,   2935,   2037,   1082,   70,     -998,   -2122,  -3300,
    -4533,  -5818,  -7154,  -8540,  -9975,  -11455, -12980, -14548, -16155, -17799, -19478, -21189,
    -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640, -37489, -39336, -41176, -43006,
    -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908,
    -74313, -74630, -74856, -74992, 75038,
};

struct Window {
    float d[512];
    Window() {
        for (int i = 0; i < 257; ++i) {
            float value = static_cast<float>(kWindowHalf[i]) / 65536.0f;
            d[i] = value;
            if (i != 0) d[512 - i] = (i % 64) != 0 ? -value : value;
        }
    }
};

// The 32-point transform behind the matrixing, X(n) = sum over k of cos((2k + 1) n pi / 64)
// S(k), by Lee's factorisation: a transform of N points is one of N/2 points over the sums
// x(i) + x(N-1-i) (the even outputs) and one over the scaled differences (the odd outputs,
// each the sum of two neighbours).
template <int N> struct LeeFactors {
    float f[N / 2];
    LeeFactors() {
        for (int i = 0; i < N / 2; ++i)
            f[i] = static_cast<float>(0.5 / std::cos((i + 0.5) * M_PI / N));
    }
};

template <int N> const LeeFactors<N>& Factors() {
    static const LeeFactors<N> factors;
    return factors;
}

template <int N> void Transform(float* x, float* scratch) {
    if constexpr (N == 1) {
        return;
    } else {
        constexpr int H = N / 2;
        const float* f = Factors<N>().f;
        for (int i = 0; i < H; ++i) {
            float a = x[i], b = x[N - 1 - i];
            scratch[i] = a + b;
            scratch[H + i] = (a - b) * f[i];
        }
        Transform<H>(scratch, x);
        Transform<H>(scratch + H, x);
        for (int i = 0; i < H - 1; ++i) {
            x[2 * i] = scratch[i];
            x[2 * i + 1] = scratch[H + i] + scratch[H + i + 1];
        }
        x[N - 2] = scratch[H - 1];
        x[N - 1] = scratch[N - 1];
    }
}

// Intensity-stereo bands carry the left samples at 2^(-1/4) in both channels.
constexpr float kIntensityFactor = 0.8408964276313782f;
// Ratio of neighbouring version 7 scale factors, 10^(100/1260).
constexpr double kSv7ScfStepUp = 1.20050805774840750476;
// Step of noise-substituted bands.
constexpr float kNoiseStep = 111.28596496582031f;

struct Pan {
    float c, s;
};
// (cos, sin) of k pi / 16: where a band of an empty channel is placed between left and right.
const Pan* PanTable() {
    static const struct Table {
        Pan p[16];
        Table() {
            for (int k = 0; k < 16; ++k)
                p[k] = {static_cast<float>(std::cos(k * M_PI / 16)),
                        static_cast<float>(std::sin(k * M_PI / 16))};
        }
    } table;
    return table.p;
}

} // namespace

const float* SynthesisWindow() {
    static const Window window;
    return window.d;
}

// ---------------------------------------------------------------------------------------------
// Requantisation

void CMpcRequantizer::SetBandLimits(int maxBand, int kbps) {
    if (maxBand > 0)
        m_maxBand = maxBand;
    else
        m_maxBand = kbps > 384 ? 31 : kbps > 160 ? 29 : kbps > 64 ? 26 : kbps > 0 ? 20 : 31;
    if (!m_intensityStereo) {
        m_intensityStart = m_maxBand + 1;
        return;
    }
    if (kbps <= 384) m_intensityStart = kbps > 160 ? 16 : kbps > 112 ? 12 : kbps > 64 ? 8 : 4;
    m_intensityStart = std::min(m_intensityStart, m_maxBand);
}

void CMpcRequantizer::InitRequantTables(int maxBand, bool intensityStereo, double g, int version,
                                        int nominalKbps) {
    m_version = version;
    m_intensityStereo = intensityStereo;
    SetBandLimits(maxBand, nominalKbps);
    for (int r = kMpcMinResolution; r <= kMpcMaxResolution; ++r) {
        float step = 0.0f; // resolutions -3 and -2 code no samples of their own
        if (r == -1) step = kNoiseStep;
        if (r >= 0) step = static_cast<float>(32768.0 / (MpcQuantOffset(r) + 0.5));
        m_step[r - kMpcMinResolution] = step;
    }
    // Versions 7 and 0x17 step by -100/63 dB with SCF6(0) = 1.2005081, the scale of the
    // format's reference decoders; our own version by 2^(1/4) with SCF6(120) = 1, the
    // counterpart of our encoder's scale factors 2^(s/4 - 30), so that it decodes at unit
    // gain (the noise factors of the low resolutions aside).
    bool own = version == kMpcVersionF7;
    double value = own ? g * std::exp2(-31.5) : g * std::pow(kSv7ScfStepUp, 7);
    double ratio = own ? 1.189207115002721 : 1.0 / kSv7ScfStepUp;
    for (int e = 0; e < kScfEntries; ++e) {
        m_scf[e] = static_cast<float>(value);
        value *= ratio;
    }
}

void CMpcRequantizer::Requantize(const MpcFrameData& frame, MpcSubbands* out) const {
    int last = m_intensityStereo ? m_intensityStart - 1 : m_maxBand;
    if (m_version == kMpcVersionF7)
        RequantizeF7(last, frame, out);
    else
        RequantizeSV7(last, frame, out);
    if (m_intensityStereo) RequantizeIntensity(m_intensityStart, m_maxBand, frame, out);
}

namespace {

// One channel's factor SCF x step of third k, rounded to float; 0 for a silent band.
inline float Factor(const CMpcRequantizer& r, int res, const int* scf, int k, bool at4) {
    if (res == 0) return 0.0f;
    return (at4 ? r.Scf4(scf[k]) : r.Scf6(scf[k])) * r.Step(res);
}

// Writes the 12 samples of third k of band b for both channels from two factors and the
// coded samples: left = a qa + b qb, right = c qa + d qb.
inline void Mix(MpcSubbands* out, int band, int k, const int* qa, const int* qb, float a, float b,
                float c, float d) {
    for (int i = 12 * k; i < 12 * k + 12; ++i) {
        float x = a * static_cast<float>(qa[i]);
        float y = b * static_cast<float>(qb[i]);
        float u = c * static_cast<float>(qa[i]);
        float w = d * static_cast<float>(qb[i]);
        out[0][32 * i + band] = x + y;
        out[1][32 * i + band] = u + w;
    }
}

} // namespace

void CMpcRequantizer::RequantizeSV7(int lastBand, const MpcFrameData& f, MpcSubbands* out) const {
    const Pan* pan = PanTable();
    for (int band = 0; band <= lastBand; ++band) {
        int rl = f.res[0][band], rr = f.res[1][band], m = f.ms[band];
        const int* ql = f.q[0][band];
        const int* qr = f.q[1][band];
        for (int k = 0; k < 3; ++k) {
            float fl = Factor(*this, rl, f.scf[0][band], k, false);
            float fr = Factor(*this, rr, f.scf[1][band], k, false);
            if (m != 0 && rr < -1) {
                const Pan& p = pan[m & 15];
                Mix(out, band, k, ql, qr, p.c * fl, 0.0f, p.s * fl, 0.0f);
            } else if (m != 0 && rl < -1) {
                const Pan& p = pan[m & 15];
                Mix(out, band, k, ql, qr, 0.0f, p.s * fr, 0.0f, p.c * fr);
            } else if (m != 0) {
                Mix(out, band, k, ql, qr, fl, fr, fl, -fr);
            } else {
                Mix(out, band, k, ql, qr, fl, 0.0f, 0.0f, fr);
            }
        }
    }
}

void CMpcRequantizer::RequantizeF7(int lastBand, const MpcFrameData& f, MpcSubbands* out) const {
    for (int band = 0; band <= lastBand; ++band) {
        int rl = f.res[0][band], rr = f.res[1][band], m = f.ms[band];
        const int* ql = f.q[0][band];
        const int* qr = f.q[1][band];
        for (int k = 0; k < 3; ++k) {
            if (rr < -1) {
                // The right channel carries the left one's samples at its own scale factor.
                float fl = Factor(*this, rl, f.scf[0][band], k, false);
                float fr = rl == 0 ? 0.0f : Scf6(f.scf[1][band][k]) * Step(rl);
                Mix(out, band, k, ql, qr, fl, 0.0f, m != 0 ? -fr : fr, 0.0f);
            } else if (m != 0) {
                float fl = Factor(*this, rl, f.scf[0][band], k, true);
                float fr = Factor(*this, rr, f.scf[1][band], k, true);
                Mix(out, band, k, ql, qr, fl, fr, fl, -fr);
            } else {
                float fl = Factor(*this, rl, f.scf[0][band], k, false);
                float fr = Factor(*this, rr, f.scf[1][band], k, false);
                Mix(out, band, k, ql, qr, fl, 0.0f, 0.0f, fr);
            }
        }
    }
}

void CMpcRequantizer::RequantizeIntensity(int firstBand, int lastBand, const MpcFrameData& f,
                                          MpcSubbands* out) const {
    for (int band = firstBand; band <= lastBand; ++band) {
        int rl = f.res[0][band];
        const int* ql = f.q[0][band];
        for (int k = 0; k < 3; ++k) {
            float fl = rl == 0 ? 0.0f : Scf6(f.scf[0][band][k]) * Step(rl) * kIntensityFactor;
            float fr = rl == 0 ? 0.0f : Scf6(f.scf[1][band][k]) * Step(rl) * kIntensityFactor;
            Mix(out, band, k, ql, ql, fl, 0.0f, fr, 0.0f);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Synthesis

void CMpcSynthesisFilter::Reset() {
    std::memset(m_history, 0, sizeof(m_history));
    m_position = 0;
}

void CMpcSynthesisFilter::CalculateNewV(const float* s, float* v) {
    float x[32], scratch[32];
    std::memcpy(x, s, sizeof(x));
    Transform<32>(x, scratch);
    // V(i) = X(16 + i) folded back onto X(0..31): X(32) = 0, X(64 - n) = -X(n) and
    // X(128 - n) = X(n).
    for (int i = 0; i < 16; ++i)
        v[i] = x[16 + i];
    v[16] = 0.0f;
    for (int i = 17; i <= 48; ++i)
        v[i] = -x[48 - i];
    for (int i = 49; i < 64; ++i)
        v[i] = -x[i - 48];
}

void CMpcSynthesisFilter::SynthesizeFrame(const float* subbands, int16_t* out, int stride) {
    const float* d = SynthesisWindow();
    for (int t = 0; t < 36; ++t, subbands += 32) {
        m_position -= 64;
        if (m_position < 0) {
            // The history moves up by one block of 18 slots instead of by 64 every slot.
            m_position += 1152;
            std::memmove(m_history + 1152, m_history, 960 * sizeof(float));
        }
        float* v = m_history + m_position;
        CalculateNewV(subbands, v);
        float sum[32] = {};
        for (int i = 0; i < 16; ++i) {
            const float* h = v + ((i & 1) ? 64 * (i - 1) + 96 : 64 * i);
            const float* w = d + 32 * i;
            for (int j = 0; j < 32; ++j)
                sum[j] += w[j] * h[j];
        }
        for (int j = 0; j < 32; ++j) {
            float rounded = std::floor(sum[j] + 0.5f);
            rounded = std::min(32767.0f, std::max(-32768.0f, rounded));
            out[(32 * t + j) * stride] = static_cast<int16_t>(rounded);
        }
    }
}

} // namespace MPC_DECODER
