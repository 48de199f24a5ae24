// Scale factors, mid/side choice, noise-shaping design, bit allocation, noise substitution
// and the two quantisers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "musepack/mpc_encoder.h"

namespace MPC_ENCODER {

using MUSEPACK::MpcQuantOffset;

namespace {

constexpr float kNoiseFactor[18] = {1.0f,
                                    0.8846210241317749f,
                                    0.9357110261917114f,
                                    0.9708290100097656f,
                                    0.9879410266876221f,
                                    0.9943150281906128f,
                                    0.9978259801864624f,
                                    0.9997439980506897f,
                                    1,
                                    1,
                                    1,
                                    1,
                                    1,
                                    1,
                                    1,
                                    1,
                                    1,
                                    1};
constexpr int kMergeCost[12] = {0, 2, 5, 9, 15, 23, 36, 54, 79, 116, 169, 246};
constexpr float kMergeAllowance[10] = {
    0.3333333432674408f, 0.4804065227508545f, 0.6923713088035583f, 0.9978591203689575f,
    1.4381340742111206f, 2.072667121887207f,  2.987168312072754f,  4.305165767669678f,
    6.204689025878906f,  8.9423189163208f};
constexpr int kShapingOrder[16] = {6, 5, 4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1};

// Levels L of a resolution (2 D + 1), quantiser factor L / 65536, reconstruction 65536 / L.
float Levels(int res) {
    return static_cast<float>(2 * MpcQuantOffset(res) + 1);
}
float QuantFactor(int res) {
    return res == 0 || res >= 17 ? 0.0f : Levels(res) / 65536.0f;
}
float ReconFactor(int res) {
    return 65536.0f / Levels(res);
}

// Round to nearest, ties to even, without a library call: adding and taking away 1.5 x 2^23
// leaves no fraction bits. Exact for |v| < 2^22; quantised values stay far below that (the
// samples are normalised under 2^15), and a larger one is clamped or refused all the same.
float RoundEven(float v) {
    constexpr float kShift = 12582912.0f;
    return (v + kShift) - kShift;
}

int Cost(int d) {
    return d < 0 || d >= 12 ? 255 : kMergeCost[d];
}

// Half the biased binary exponent of a float: the scale-factor index of a value.
int HalfExponent(float y) {
    if (!(y < 3.4e38f)) return 127;
    uint32_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    return std::min(static_cast<int>((bits >> 23) & 0xFF) / 2, 127);
}

float Reciprocal(int s) {
    return std::exp2(30.0f - static_cast<float>(s) / 4.0f);
}

float QuantNoise(const float* x, float allowance, int res) {
    const float nf = kNoiseFactor[res], qf = QuantFactor(res), rf = ReconFactor(res);
    float noise = 1e-30f, signal = 1e-30f;
    for (int n = 0; n < 36; ++n) {
        float h = nf * x[n];
        float q = RoundEven(qf * h);
        float e = rf * q - h;
        noise += e * e;
        signal += h * h;
    }
    return noise / (signal * allowance);
}

struct ShapingTables {
    float ct[7][16];
    float c[8][16], s[8][16];
    ShapingTables() {
        for (int t = 0; t < 8; ++t)
            for (int k = 0; k < 16; ++k) {
                if (t < 7) ct[t][k] = static_cast<float>(std::cos(M_PI * t * k / 16) / 16);
                c[t][k] = static_cast<float>(std::cos(M_PI * t * k / 16));
                s[t][k] = static_cast<float>(std::sin(-M_PI * t * k / 16));
            }
    }
};

const ShapingTables& Shaping() {
    static const ShapingTables tables;
    return tables;
}

// Predictor coefficients c[1..order] of the autocorrelation r[0..order] (Levinson-Durbin).
bool Predictor(const float* r, int order, float* c) {
    float a[7] = {}, tmp[7];
    float err = r[0];
    for (int i = 1; i <= order; ++i) {
        if (!(err > 0.0f)) return false;
        float acc = r[i];
        for (int j = 1; j < i; ++j)
            acc -= a[j] * r[i - j];
        float k = acc / err;
        std::memcpy(tmp, a, sizeof a);
        a[i] = k;
        for (int j = 1; j < i; ++j)
            a[j] = tmp[j] - k * tmp[i - j];
        err *= 1.0f - k * k;
    }
    std::memcpy(c + 1, a + 1, static_cast<size_t>(order) * sizeof(float));
    return true;
}

} // namespace

void CMpcEncoder::ApplySmrFloor() {
    const float floor = std::pow(10.0f, m_p.minSmr / 10.0f);
    for (int s = 0; s < 3; ++s) {
        int top = -1;
        for (int k = 0; k <= m_maxBand; ++k)
            if (m_smr[s][k] >= floor) top = k;
        for (int k = 0; k <= top; ++k)
            if (m_smr[s][k] > 0.1f && m_smr[s][k] < floor) m_smr[s][k] = floor;
    }
}

void CMpcEncoder::ChooseMsBands() {
    for (int k = 0; k < 32; ++k) {
        m_msFlag[k] = 0;
        m_frame.ms[k] = 0;
    }
    if (m_p.msMode == 0) return;
    for (int k = 0; k <= m_maxBand; ++k) {
        auto above1 = [](float v) { return v > 1.0f ? v : 1.0f; };
        float a = std::max(m_smr[0][k], 1.0f) * above1(m_smr[1][k]);
        float b = std::max(m_smr[2][k], 1.0f) * above1(m_smr[3][k]);
        if (!(a > b)) continue;
        m_msFlag[k] = m_frame.ms[k] = 1;
        for (int n = 0; n < 36; ++n) {
            float l = m_sub[0][k][n], r = m_sub[1][k][n];
            m_sub[0][k][n] = (l + r) * 0.70710677f;
            m_sub[1][k][n] = (l - r) * 0.70710677f;
        }
        m_smr[0][k] = m_smr[2][k];
        m_smr[1][k] = m_smr[3][k];
    }
}

void CMpcEncoder::CalcScaleFactors(int ch) {
    const int tol = m_p.scfTolerance;
    for (int k = 0; k <= m_maxBand; ++k) {
        float* x = m_sub[ch][k];
        int* s = m_frame.scf[ch][k];
        int first[3];
        for (int t = 0; t < 3; ++t) {
            float m = 0.0f, e = 0.0f;
            for (int n = 12 * t; n < 12 * t + 12; ++n) {
                m = std::max(m, std::fabs(x[n]));
                e += x[n] * x[n];
            }
            m_energy[ch][k][t] = e;
            float m2 = m * m, m4 = m2 * m2;
            s[t] = m == 0.0f ? 0 : HalfExponent(m4 * m4 * 0.03125f);
            first[t] = s[t];
        }
        if (tol > 0) {
            if (Cost(s[0] - s[1]) + Cost(s[0] - s[2]) <= tol)
                s[1] = s[2] = s[0];
            else if (Cost(s[1] - s[0]) + Cost(s[1] - s[2]) <= tol)
                s[0] = s[2] = s[1];
            else if (Cost(s[2] - s[0]) + Cost(s[2] - s[1]) <= tol)
                s[0] = s[1] = s[2];
            else if (Cost(s[0] - s[1]) <= tol)
                s[1] = s[0];
            else if (Cost(s[1] - s[0]) <= tol)
                s[0] = s[1];
            else if (Cost(s[1] - s[2]) <= tol)
                s[2] = s[1];
            else if (Cost(s[2] - s[1]) <= tol)
                s[1] = s[2];
        }
        float allowance = 0.0f;
        for (int t = 0; t < 3; ++t) {
            allowance += kMergeAllowance[std::clamp(s[t] - first[t], 0, 9)];
            const float f = Reciprocal(s[t]);
            for (int n = 12 * t; n < 12 * t + 12; ++n)
                x[n] *= f;
        }
        m_allowance[ch][k] = allowance;
    }
}

void CMpcEncoder::DesignNoiseShaping(int ch) {
    std::memset(m_order[ch], 0, sizeof m_order[ch]);
    std::memset(m_filter[ch], 0, sizeof m_filter[ch]);
    std::fill(m_shapeGain[ch], m_shapeGain[ch] + 32, 1.0f);
    if (m_p.noiseShaping == 0) return;
    const ShapingTables& tb = Shaping();
    for (int k = 0; k < 16 && k <= m_maxBand; ++k) {
        const int* s = m_frame.scf[ch][k];
        const float smr = m_smr[ch][k];
        if (s[0] != s[1] || s[1] != s[2] || !(smr >= 1.0f)) continue;
        const float* lines = m_lines[m_msFlag[k] ? ch + 2 : ch] + 16 * k;
        float th[16], w[16], v[16], sum = 0.0f;
        for (int l = 0; l < 16; ++l) {
            th[l] = lines[(k & 1) ? 15 - l : l];
            sum += th[l];
        }
        float wmin = 3.4e38f;
        for (int l = 0; l < 16; ++l) {
            w[l] = 16.0f * th[l] / (sum + 1e-30f);
            wmin = std::min(wmin, w[l]);
            v[l] = 1.0f / w[l];
        }
        const int n = kShapingOrder[k];
        float R[7] = {};
        for (int t = 0; t <= n; ++t)
            for (int l = 0; l < 16; ++l)
                R[t] += v[l] * tb.ct[t][l];
        float best = 1.0f;
        for (int j = 1; j <= n; ++j) {
            float c[7] = {};
            if (!Predictor(R, j, c)) break;
            float G = 1e-30f, r = 3.4e38f;
            for (int l = 0; l < 16; ++l) {
                float re = 1.0f, im = 0.0f;
                for (int t = 1; t <= j; ++t) {
                    re -= c[t] * tb.c[t][l];
                    im += c[t] * tb.s[t][l];
                }
                float a2 = re * re + im * im;
                G += a2;
                r = std::min(r, w[l] / a2);
            }
            float gain = 16.0f * r / (G * wmin);
            if (gain > best && smr > G) {
                best = gain;
                m_order[ch][k] = j;
                std::fill(m_filter[ch][k], m_filter[ch][k] + 6, 0.0f);
                std::memcpy(m_filter[ch][k], c + 1, static_cast<size_t>(j) * sizeof(float));
            }
        }
        // The shaped noise may be louder than plain noise, but never louder than the band's
        // own signal: a larger credit drives the output into clipping where the threshold in
        // quiet is high.
        best = std::min(best, smr / m_allowance[ch][k]);
        if (!(best > 1.0f)) {
            m_order[ch][k] = 0;
            continue;
        }
        m_shapeGain[ch][k] = best;
        m_allowance[ch][k] *= best;
    }
}

bool CMpcEncoder::IsStationaryBand(int ch, int band) {
    float* e = m_energy[ch][band];
    float e0 = e[0], e1 = e[1], e2 = e[2];
    if (e1 > 2 * e0 || e2 > 2 * e1 || e2 > 2 * e0 || e1 < e0 / 4 || e2 < e1 / 4 || e2 < e0 / 4)
        return false;
    const float g = 0.8f * e2;
    if (e0 >= 0.8f * e1) {
        if (e0 >= g && e1 > g) {
            e0 = e1 = e2 = (e0 + e1 + e2) * 0.33333334f;
        } else {
            e0 = e1 = (e0 + e1) / 2;
        }
    } else if (e1 >= g) {
        e1 = e2 = (e1 + e2) / 2;
    }
    const float et[3] = {e0, e1, e2};
    for (int t = 0; t < 3; ++t) {
        float y = 0.2802988050845715f * et[t];
        y *= y;
        m_frame.scf[ch][band][t] = y == 0.0f ? 0 : HalfExponent(y * y * 0.03125f);
    }
    return true;
}

void CMpcEncoder::AllocateBits(int ch) {
    for (int i = 0; i <= m_maxBand; ++i) {
        AllocateBand(ch, i);
        if (m_order[ch][i] == 0 || m_frame.res[ch][i] <= 0) continue;
        if (QuantizeShaped(ch, i)) continue;
        // The shaped quantiser overloads: the band is allocated again without the shaping
        // gain (before the next band's noise-substitution test looks at its resolution).
        m_order[ch][i] = 0;
        m_allowance[ch][i] /= m_shapeGain[ch][i];
        AllocateBand(ch, i);
    }
}

void CMpcEncoder::AllocateBand(int ch, int i) {
    int& res = m_frame.res[ch][i];
    res = 0;
    const float smr = m_smr[ch][i];
    float* x = m_sub[ch][i];
    const float x0 = m_allowance[ch][i];
    if (i > 0 && m_frame.res[ch][i - 1] < 3 && smr >= 1.0f &&
        smr < m_p.pnsThreshold * static_cast<float>(i) && IsStationaryBand(ch, i)) {
        res = -1;
        return;
    }
    float nmr = smr;
    while (nmr > 1.0f && res < 15) {
        ++res;
        nmr = QuantNoise(x, x0, res) * smr;
    }
    // Spare margin buys coarser scale factors, judged by the plain quantiser's noise; so only
    // a band the plain quantiser codes takes it. A noise-shaped band keeps its own: where the
    // raise leaves its samples under the first step (a shaping gain near the band's SMR lets
    // the plain noise reach the signal's level, and the raise runs on to index 127), the
    // shaped quantiser's fed-back error grows until it crosses the step, and those values
    // come back at the raised scale, far above the signal (near +-52,000 at 127).
    if (res < 1 || res > 7 || m_order[ch][i] != 0 || !(nmr > 0.0f && nmr < 1.0f)) return;
    int* s = m_frame.scf[ch][i];
    while (s[0] < 127 && s[1] < 127 && s[2] < 127) {
        float saved[36];
        std::memcpy(saved, x, sizeof saved);
        for (int n = 0; n < 36; ++n)
            x[n] *= 0.8408964f;
        if (QuantNoise(x, x0, res) * smr > 1.0f) {
            std::memcpy(x, saved, sizeof saved);
            break;
        }
        ++s[0], ++s[1], ++s[2];
    }
}

// The noise-shaped quantiser of one band; false when a value had to be clamped (the
// feedback then no longer shapes the noise it was designed for).
bool CMpcEncoder::QuantizeShaped(int ch, int k) {
    const int res = m_frame.res[ch][k];
    const int d = MpcQuantOffset(res);
    const float nf = kNoiseFactor[res], qf = QuantFactor(res), rf = ReconFactor(res);
    const float* x = m_sub[ch][k];
    const float* h = m_filter[ch][k];
    int* q = m_frame.q[ch][k];
    float err[36 + 6] = {};
    for (int n = 0; n < 36; ++n) {
        float fb = 0.0f;
        for (int t = 0; t < 6; ++t)
            fb += h[t] * err[n + 5 - t];
        float o = nf * x[n] - fb;
        float v = RoundEven(qf * o);
        err[n + 6] = rf * v - o;
        if (v > static_cast<float>(d) || v < static_cast<float>(-d)) return false;
        q[n] = static_cast<int>(v);
    }
    return true;
}

// Noise-shaped bands were quantised when they were allocated.
void CMpcEncoder::QuantizeSubbands(int ch) {
    for (int k = 0; k <= m_maxBand; ++k) {
        const int res = m_frame.res[ch][k];
        if (res <= 0 || m_order[ch][k] != 0) continue;
        const int d = MpcQuantOffset(res);
        const float qnf = QuantFactor(res) * kNoiseFactor[res];
        const float* x = m_sub[ch][k];
        int* q = m_frame.q[ch][k];
        for (int n = 0; n < 36; ++n)
            q[n] = std::clamp(static_cast<int>(RoundEven(qnf * x[n])), -d, d);
    }
}

} // namespace MPC_ENCODER
