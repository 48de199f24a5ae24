// Scale factors, mid/side choice, noise-shaping design, bit allocation, noise substitution
// and the two quantisers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "musepack/mpc_encoder.h"

namespace MPC_ENCODER {

using MUSEPACK::kMpcMaxScf;
using MUSEPACK::MpcQuantOffset;

namespace {

constexpr int kSamples = MUSEPACK::kMpcBandSamples;
constexpr int kThirdSamples = kSamples / 3; // the samples one scale factor covers
constexpr int kMaxResolution = 15;          // the highest resolution the encoder codes
// Spare margin raises the scale factors of bands coded at up to this resolution.
constexpr int kMaxRaisedResolution = 7;
// One scale-factor step: 2^(1/4) in level, and what a raise multiplies the samples by.
constexpr float kScfStepDown = 0.8408964f;
// An index is half the biased exponent of the float peak^8 / 32: floor(4 log2 peak + 61).
constexpr float kIndexScale = 0.03125f;
// A noise-substituted band's index comes from (this x the third's energy)^4 / 32.
constexpr float kNoiseIndexScale = 0.2802988050845715f;
constexpr float kMidSideScale = 0.70710677f; // 1/sqrt 2: mid and side as an orthonormal pair
constexpr float kSmrFloorFrom = 0.1f; // SMRs at or below this keep their value under the floor
constexpr float kTiny = 1e-30f;       // keeps the noise and signal sums above 0
// A band is stationary (noise may stand in for it) when no third has more than twice the
// energy of one before it, nor less than a quarter; kEven x e2 decides which thirds share
// their energy.
constexpr float kRiseLimit = 2.0f;
constexpr float kFallLimit = 4.0f;
constexpr float kEven = 0.8f;
constexpr float kThird = 0.33333334f; // 1/3 as a float: the mean of three thirds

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
constexpr int kMergeCostAbove = 255; // raising by 12 or more, or any lowering
constexpr float kMergeAllowance[10] = {
    0.3333333432674408f, 0.4804065227508545f, 0.6923713088035583f, 0.9978591203689575f,
    1.4381340742111206f, 2.072667121887207f,  2.987168312072754f,  4.305165767669678f,
    6.204689025878906f,  8.9423189163208f};
// Noise shaping: the filter order per band (bands 16 and up are not shaped) and the highest
// order.
constexpr int kShapingOrder[kShapedBands] = {6, 5, 4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1};
constexpr int kMaxOrder = 6;

// Levels L of a resolution (2 D + 1), quantiser factor L / 65536, reconstruction 65536 / L.
float Levels(int res) {
    return static_cast<float>(2 * MpcQuantOffset(res) + 1);
}
// At resolution 1, D is 1 and L is 3: a sample just under 32768 gives just under 1.5 and rounds to
// 1, so normalised samples stay within D.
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
    // Relies on strict float evaluation; with reassociation allowed, as under fast-math options,
    // the two shifts could cancel and leave v unrounded.
    constexpr float kShift = 12582912.0f;
    return (v + kShift) - kShift;
}

// What raising a third's index by `raise` costs in merging.
int Cost(int raise) {
    return raise < 0 || raise >= 12 ? kMergeCostAbove : kMergeCost[raise];
}

// Half the biased binary exponent of a float: the scale-factor index of a value.
int HalfExponent(float y) {
    if (!(y < kUnbounded)) return kMpcMaxScf;
    uint32_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    return std::min(static_cast<int>((bits >> 23) & 0xFF) / 2, kMpcMaxScf);
}

// The factor that normalises a sample to scale-factor index `index`: 2^(30 - index / 4).
float Reciprocal(int index) {
    return std::exp2(30.0f - static_cast<float>(index) / 4.0f);
}

// The plain quantiser's noise over a band's signal and its noise allowance.
float QuantNoise(const float* samples, float allowance, int res) {
    const float nf = kNoiseFactor[res], qf = QuantFactor(res), rf = ReconFactor(res);
    float noise = kTiny, signal = kTiny;
    for (int n = 0; n < kSamples; ++n) {
        float scaled = nf * samples[n];
        float value = RoundEven(qf * scaled);
        float error = rf * value - scaled;
        noise += error * error;
        signal += scaled * scaled;
    }
    return noise / (signal * allowance);
}

// Cosine tables of the noise-shaping design over a band's 16 lines: the autocorrelation
// terms cos(pi t k / 16) / 16, and the filter response's cos(pi t k / 16) and sin(-pi t k / 16).
struct ShapingTables {
    float autocorrelation[kMaxOrder + 1][kLinesPerBand];
    float cosine[kMaxOrder + 2][kLinesPerBand], sine[kMaxOrder + 2][kLinesPerBand];
    ShapingTables() {
        for (int t = 0; t < kMaxOrder + 2; ++t)
            for (int k = 0; k < kLinesPerBand; ++k) {
                if (t <= kMaxOrder)
                    autocorrelation[t][k] = static_cast<float>(std::cos(M_PI * t * k / 16) / 16);
                cosine[t][k] = static_cast<float>(std::cos(M_PI * t * k / 16));
                sine[t][k] = static_cast<float>(std::sin(-M_PI * t * k / 16));
            }
    }
};

const ShapingTables& Shaping() {
    static const ShapingTables tables;
    return tables;
}

// Predictor coefficients [1..order] of the autocorrelation [0..order] (Levinson-Durbin).
bool Predictor(const float* autocorrelation, int order, float* coefficients) {
    float current[kMaxOrder + 1] = {}, before[kMaxOrder + 1];
    float error = autocorrelation[0];
    for (int i = 1; i <= order; ++i) {
        if (!(error > 0.0f)) return false;
        float acc = autocorrelation[i];
        for (int j = 1; j < i; ++j)
            acc -= current[j] * autocorrelation[i - j];
        float reflection = acc / error;
        std::memcpy(before, current, sizeof current);
        current[i] = reflection;
        for (int j = 1; j < i; ++j)
            current[j] = before[j] - reflection * before[i - j];
        error *= 1.0f - reflection * reflection;
    }
    std::memcpy(coefficients + 1, current + 1, static_cast<size_t>(order) * sizeof(float));
    return true;
}

} // namespace

void CMpcEncoder::ApplySmrFloor() {
    const float floor = std::pow(10.0f, m_p.minSmr / 10.0f);
    // Left, right and mid; the side ratios get no floor.
    for (int signal = 0; signal < 3; ++signal) {
        float* smr = m_smr[signal];
        int top = -1;
        for (int k = 0; k <= m_maxBand; ++k)
            if (smr[k] >= floor) top = k;
        for (int k = 0; k <= top; ++k)
            if (smr[k] > kSmrFloorFrom && smr[k] < floor) smr[k] = floor;
    }
}

void CMpcEncoder::ChooseMsBands() {
    for (int k = 0; k < kBands; ++k) {
        m_msFlag[k] = 0;
        m_frame.ms[k] = 0;
    }
    if (m_p.msMode == 0) return;
    for (int k = 0; k <= m_maxBand; ++k) {
        auto above1 = [](float v) { return v > 1.0f ? v : 1.0f; };
        float leftRight = std::max(m_smr[0][k], 1.0f) * above1(m_smr[1][k]);
        float midSide = std::max(m_smr[2][k], 1.0f) * above1(m_smr[3][k]);
        if (!(leftRight > midSide)) continue;
        m_msFlag[k] = m_frame.ms[k] = 1;
        for (int n = 0; n < kSamples; ++n) {
            float left = m_sub[0][k][n], right = m_sub[1][k][n];
            m_sub[0][k][n] = (left + right) * kMidSideScale;
            m_sub[1][k][n] = (left - right) * kMidSideScale;
        }
        m_smr[0][k] = m_smr[2][k];
        m_smr[1][k] = m_smr[3][k];
    }
}

void CMpcEncoder::CalcScaleFactors(int ch) {
    const int tolerance = m_p.scfTolerance;
    for (int k = 0; k <= m_maxBand; ++k) {
        float* samples = m_sub[ch][k];
        int* scf = m_frame.scf[ch][k];
        int unmerged[3];
        for (int t = 0; t < 3; ++t) {
            float peak = 0.0f, energy = 0.0f;
            for (int n = kThirdSamples * t; n < kThirdSamples * (t + 1); ++n) {
                peak = std::max(peak, std::fabs(samples[n]));
                energy += samples[n] * samples[n];
            }
            m_thirdEnergy[ch][k][t] = energy;
            float peak2 = peak * peak, peak4 = peak2 * peak2;
            scf[t] = peak == 0.0f ? 0 : HalfExponent(peak4 * peak4 * kIndexScale);
            unmerged[t] = scf[t];
        }
        // Thirds whose indexes lie close take a common (larger) one.
        if (tolerance > 0) {
            if (Cost(scf[0] - scf[1]) + Cost(scf[0] - scf[2]) <= tolerance)
                scf[1] = scf[2] = scf[0];
            else if (Cost(scf[1] - scf[0]) + Cost(scf[1] - scf[2]) <= tolerance)
                scf[0] = scf[2] = scf[1];
            else if (Cost(scf[2] - scf[0]) + Cost(scf[2] - scf[1]) <= tolerance)
                scf[0] = scf[1] = scf[2];
            else if (Cost(scf[0] - scf[1]) <= tolerance)
                scf[1] = scf[0];
            else if (Cost(scf[1] - scf[0]) <= tolerance)
                scf[0] = scf[1];
            else if (Cost(scf[1] - scf[2]) <= tolerance)
                scf[2] = scf[1];
            else if (Cost(scf[2] - scf[1]) <= tolerance)
                scf[1] = scf[2];
        }
        float allowance = 0.0f;
        for (int t = 0; t < 3; ++t) {
            allowance += kMergeAllowance[std::clamp(scf[t] - unmerged[t], 0, 9)];
            const float factor = Reciprocal(scf[t]);
            for (int n = kThirdSamples * t; n < kThirdSamples * (t + 1); ++n)
                samples[n] *= factor;
        }
        m_allowance[ch][k] = allowance;
    }
}

void CMpcEncoder::DesignNoiseShaping(int ch) {
    std::memset(m_shapingOrder[ch], 0, sizeof m_shapingOrder[ch]);
    std::memset(m_shapingFilter[ch], 0, sizeof m_shapingFilter[ch]);
    std::fill(m_shapingGain[ch], m_shapingGain[ch] + kBands, 1.0f);
    if (m_p.noiseShaping == 0) return;
    const ShapingTables& tables = Shaping();
    for (int k = 0; k < kShapedBands && k <= m_maxBand; ++k) {
        const int* scf = m_frame.scf[ch][k];
        const float smr = m_smr[ch][k];
        if (scf[0] != scf[1] || scf[1] != scf[2] || !(smr >= 1.0f)) continue;
        // The band's line thresholds (an odd band's in reverse: its subband is mirrored),
        // as weights of mean 1, and their reciprocals.
        const float* lines = m_lineThresholds[m_msFlag[k] ? ch + 2 : ch] + kLinesPerBand * k;
        float threshold[kLinesPerBand], weight[kLinesPerBand], inverse[kLinesPerBand], sum = 0.0f;
        for (int l = 0; l < kLinesPerBand; ++l) {
            threshold[l] = lines[(k & 1) ? kLinesPerBand - 1 - l : l];
            sum += threshold[l];
        }
        float leastWeight = kUnbounded;
        for (int l = 0; l < kLinesPerBand; ++l) {
            weight[l] = static_cast<float>(kLinesPerBand) * threshold[l] / (sum + kTiny);
            leastWeight = std::min(leastWeight, weight[l]);
            inverse[l] = 1.0f / weight[l];
        }
        const int order = kShapingOrder[k];
        float autocorrelation[kMaxOrder + 1] = {};
        for (int t = 0; t <= order; ++t)
            for (int l = 0; l < kLinesPerBand; ++l)
                autocorrelation[t] += inverse[l] * tables.autocorrelation[t][l];
        // Of the orders up to the band's, the filter that gains most: its noise power response
        // |A|^2 summed over the lines, and the least weight over the response.
        float best = 1.0f;
        for (int j = 1; j <= order; ++j) {
            float coefficients[kMaxOrder + 1] = {};
            if (!Predictor(autocorrelation, j, coefficients)) break;
            float responseSum = kTiny, leastRatio = kUnbounded;
            for (int l = 0; l < kLinesPerBand; ++l) {
                float re = 1.0f, im = 0.0f;
                for (int t = 1; t <= j; ++t) {
                    re -= coefficients[t] * tables.cosine[t][l];
                    im += coefficients[t] * tables.sine[t][l];
                }
                float response = re * re + im * im;
                responseSum += response;
                leastRatio = std::min(leastRatio, weight[l] / response);
            }
            float gain =
                static_cast<float>(kLinesPerBand) * leastRatio / (responseSum * leastWeight);
            if (gain > best && smr > responseSum) {
                best = gain;
                m_shapingOrder[ch][k] = j;
                std::fill(m_shapingFilter[ch][k], m_shapingFilter[ch][k] + kMaxOrder, 0.0f);
                std::memcpy(m_shapingFilter[ch][k], coefficients + 1,
                            static_cast<size_t>(j) * sizeof(float));
            }
        }
        // The shaped noise may be louder than plain noise, but never louder than the band's
        // own signal: a larger credit drives the output into clipping where the threshold in
        // quiet is high.
        best = std::min(best, smr / m_allowance[ch][k]);
        if (!(best > 1.0f)) {
            m_shapingOrder[ch][k] = 0;
            continue;
        }
        m_shapingGain[ch][k] = best;
        m_allowance[ch][k] *= best;
    }
}

bool CMpcEncoder::IsStationaryBand(int ch, int band) {
    float* energy = m_thirdEnergy[ch][band];
    float e0 = energy[0], e1 = energy[1], e2 = energy[2];
    if (e1 > kRiseLimit * e0 || e2 > kRiseLimit * e1 || e2 > kRiseLimit * e0 ||
        e1 < e0 / kFallLimit || e2 < e1 / kFallLimit || e2 < e0 / kFallLimit)
        return false;
    const float even = kEven * e2;
    if (e0 >= kEven * e1) {
        if (e0 >= even && e1 > even) {
            e0 = e1 = e2 = (e0 + e1 + e2) * kThird;
        } else {
            e0 = e1 = (e0 + e1) / 2;
        }
    } else if (e1 >= even) {
        e1 = e2 = (e1 + e2) / 2;
    }
    const float shared[3] = {e0, e1, e2};
    for (int t = 0; t < 3; ++t) {
        float level = kNoiseIndexScale * shared[t];
        level *= level;
        m_frame.scf[ch][band][t] = level == 0.0f ? 0 : HalfExponent(level * level * kIndexScale);
    }
    return true;
}

void CMpcEncoder::AllocateBits(int ch) {
    for (int i = 0; i <= m_maxBand; ++i) {
        AllocateBand(ch, i);
        if (m_shapingOrder[ch][i] == 0 || m_frame.res[ch][i] <= 0) continue;
        if (QuantizeShaped(ch, i)) continue;
        // The shaped quantiser overloads: the band is allocated again without the shaping
        // gain (before the next band's noise-substitution test looks at its resolution).
        m_shapingOrder[ch][i] = 0;
        m_allowance[ch][i] /= m_shapingGain[ch][i];
        AllocateBand(ch, i);
    }
}

void CMpcEncoder::AllocateBand(int ch, int i) {
    int& res = m_frame.res[ch][i];
    res = 0;
    const float smr = m_smr[ch][i];
    float* samples = m_sub[ch][i];
    const float allowance = m_allowance[ch][i];
    if (i > 0 && m_frame.res[ch][i - 1] < 3 && smr >= 1.0f &&
        smr < m_p.pnsThreshold * static_cast<float>(i) && IsStationaryBand(ch, i)) {
        res = -1;
        return;
    }
    float nmr = smr;
    while (nmr > 1.0f && res < kMaxResolution) {
        ++res;
        nmr = QuantNoise(samples, allowance, res) * smr;
    }
    // Spare margin buys coarser scale factors, judged by the plain quantiser's noise; so only
    // a band the plain quantiser codes takes it. A noise-shaped band keeps its own: where the
    // raise leaves its samples under the first step (a shaping gain near the band's SMR lets
    // the plain noise reach the signal's level, and the raise runs on to index 127), the
    // shaped quantiser's fed-back error grows until it crosses the step, and those values
    // come back at the raised scale, far above the signal (near +-52,000 at 127).
    if (res < 1 || res > kMaxRaisedResolution || m_shapingOrder[ch][i] != 0 ||
        !(nmr > 0.0f && nmr < 1.0f))
        return;
    int* scf = m_frame.scf[ch][i];
    while (scf[0] < kMpcMaxScf && scf[1] < kMpcMaxScf && scf[2] < kMpcMaxScf) {
        float saved[kSamples];
        std::memcpy(saved, samples, sizeof saved);
        for (int n = 0; n < kSamples; ++n)
            samples[n] *= kScfStepDown;
        if (QuantNoise(samples, allowance, res) * smr > 1.0f) {
            std::memcpy(samples, saved, sizeof saved);
            break;
        }
        ++scf[0], ++scf[1], ++scf[2];
    }
}

// The noise-shaped quantiser of one band; false when a value had to be clamped (the
// feedback then no longer shapes the noise it was designed for).
bool CMpcEncoder::QuantizeShaped(int ch, int k) {
    const int res = m_frame.res[ch][k];
    const int offset = MpcQuantOffset(res);
    const float nf = kNoiseFactor[res], qf = QuantFactor(res), rf = ReconFactor(res);
    const float* samples = m_sub[ch][k];
    const float* filter = m_shapingFilter[ch][k];
    int* values = m_frame.q[ch][k];
    // The quantisation errors, the last kMaxOrder before each sample in front of it.
    float error[kSamples + kMaxOrder] = {};
    for (int n = 0; n < kSamples; ++n) {
        float feedback = 0.0f;
        for (int t = 0; t < kMaxOrder; ++t)
            feedback += filter[t] * error[n + kMaxOrder - 1 - t];
        float shaped = nf * samples[n] - feedback;
        float value = RoundEven(qf * shaped);
        error[n + kMaxOrder] = rf * value - shaped;
        if (value > static_cast<float>(offset) || value < static_cast<float>(-offset)) return false;
        values[n] = static_cast<int>(value);
    }
    return true;
}

// Noise-shaped bands were quantised when they were allocated.
void CMpcEncoder::QuantizeSubbands(int ch) {
    for (int k = 0; k <= m_maxBand; ++k) {
        const int res = m_frame.res[ch][k];
        if (res <= 0 || m_shapingOrder[ch][k] != 0) continue;
        const int offset = MpcQuantOffset(res);
        const float scale = QuantFactor(res) * kNoiseFactor[res];
        const float* samples = m_sub[ch][k];
        int* values = m_frame.q[ch][k];
        for (int n = 0; n < kSamples; ++n)
            values[n] =
                std::clamp(static_cast<int>(RoundEven(scale * samples[n])), -offset, offset);
    }
}

} // namespace MPC_ENCODER
