// The psychoacoustic model: per 1024-sample block (three per frame, 384 samples apart) the
// signal-to-mask ratio of every band for left, right, mid and side, and line thresholds for
// noise shaping. Unpredictability from magnitude and phase prediction, spreading, a masking
// offset between tonal and noise values, threshold in quiet and a growth limit.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "musepack/mpc_encoder.h"
#include "musepack/mpc_encoder_tables.h"

namespace MPC_ENCODER {

namespace {

// Weights of the leakage across a band edge and the mirror-line limits, by a line's distance
// from the edge (0 to 6 lines).
constexpr float kLeak[7] = {0.5f, 0.2776f, 0.1176f, 0.0361f, 0.0075f, 0.000948f, 0.0000598f};
constexpr float kMirror[7] = {2.0f, 3.6023f, 8.5034f, 27.701f, 133.33f, 1054.852f, 16722.408f};
constexpr int kEdgeLines = 7;   // lines 0..6 and 9..15 of a band lie next to an edge
constexpr float kNever = 1e18f; // a threshold that keeps a signal uncoded
// Line thresholds at or above this come from partitions whose threshold is kNever.
constexpr float kNeverLine = 1e17f;
// The mid and side SMRs of a band that neither may code: the mid/side choice never takes it.
constexpr float kNeverChosen = 1e30f;
// Partitions from this one up to the rate's partition count sum their energy from the
// lines' magnitudes (as if every line carried the partition's mean).
constexpr int kFirstMagnitudePartition = 23;
// A short partition starts a transient when its energy rises and exceeds the window before by
// this ratio, or the one before that by the second.
constexpr float kTransientRatio = 100.0f;
constexpr float kTransientRatio2 = 200.0f;
// The loudness estimate (outer-ear weighted partition energy) at which the threshold in quiet
// is raised by LoudAthFactor.
constexpr float kLoudnessScale = 5.023772e-8f;
// The temporal-masking decay exponent: kHoldExponent while the slow average keeps up with the
// fast one, else kDecayBase + kDecaySlope x slow / fast.
constexpr float kHoldExponent = 0.8f;
constexpr float kDecaySlope = 0.6f;
constexpr float kDecayBase = 0.2f;
// A threshold grows by at most this factor from one block to the next.
constexpr float kGrowthLimit = 10.0f;
// Harmonic marks cap the unpredictability of the lowest lines, a tenth of the cap per mark.
constexpr int kHarmonicLines = 300;
constexpr float kMarkStep = 0.1f;
// A band's SMR is its energy times this over the least line threshold of the band.
constexpr float kSmrScale = 0.09007622f;
// Mid/side modes 11, 12, 13 and 15, where neither channel's partition energy is 4 times the
// other's: the weaker of mid and side gets a threshold drawn towards its own energy per line
// times the level (-2, -2.5, -3 dB), keeping this weight of the shared threshold (mode 15:
// none).
constexpr float kBalanceRatio = 4.0f;
constexpr float kStereoLevel11 = 0.63095737f, kStereoLevel12 = 0.56234133f,
                kStereoLevel13 = 0.5011872f;
constexpr float kStereoWeight11 = 0.25f, kStereoWeight12 = 0.125f, kStereoWeight13 = 0.0625f;

int Lines(int j) {
    return kPartLow[j + 1] - kPartLow[j];
}

// Band energies with the correction for leakage across the band edges.
void BandEnergies(const float* lineE, float* band) {
    for (int k = 0; k < kBands; ++k) {
        const int first = kLinesPerBand * k;
        float sum = 0.0f;
        for (int m = 0; m < kLinesPerBand; ++m)
            sum += lineE[first + m];
        if (k > 0)
            for (int m = 0; m < kEdgeLines; ++m)
                sum += kLeak[m] * (lineE[first - 1 - m] - lineE[first + m]);
        if (k < kBands - 1)
            for (int m = kLinesPerBand - kEdgeLines; m < kLinesPerBand; ++m)
                sum += kLeak[kLinesPerBand - 1 - m] *
                       (lineE[first + 2 * kLinesPerBand - 1 - m] - lineE[first + m]);
        band[k] = sum;
    }
}

void PartitionEnergies(const float* lineE, int partCount, float* partE) {
    for (int j = 0; j < kPartitions; ++j) {
        float sum = 0.0f;
        if (j >= kFirstMagnitudePartition && j < partCount) {
            for (int n = kPartLow[j]; n < kPartLow[j + 1]; ++n)
                sum += std::sqrt(lineE[n]);
            sum = sum * sum / static_cast<float>(Lines(j));
        } else {
            for (int n = kPartLow[j]; n < kPartLow[j + 1]; ++n)
                sum += lineE[n];
        }
        partE[j] = sum;
    }
}

} // namespace

void CMpcEncoder::ResetModel() {
    std::memset(m_magnitude, 0, sizeof m_magnitude);
    std::fill(&m_phaseRe[0][0][0], &m_phaseRe[0][0][0] + 2 * 2 * kSpectrumLines, 1.0f);
    std::memset(m_phaseIm, 0, sizeof m_phaseIm);
    std::memset(m_fastAverage, 0, sizeof m_fastAverage);
    std::memset(m_slowAverage, 0, sizeof m_slowAverage);
    std::memset(m_maskingExponent, 0, sizeof m_maskingExponent);
    for (int ch = 0; ch < 2; ++ch) {
        m_loudness[ch] = 0.0f;
        m_harmonic[ch] = false;
        std::memcpy(m_previousThreshold[ch], m_athPart, sizeof m_athPart);
        std::memcpy(m_maskingOutput[ch], m_athPart, sizeof m_athPart);
        for (int i = 0; i < kShortPartitions; ++i)
            m_shortPrev[ch][i] = m_shortPrev2[ch][i] = m_athPart[3 * i + 2];
    }
}

void CMpcEncoder::ShortWindowLimit(int ch, float* threshold) {
    const float(&windows)[3][kShortPartitions] = m_shortE[ch];
    for (int i = 0; i < kShortPartitions; ++i) {
        float& prev = m_shortPrev[ch][i];
        float& prev2 = m_shortPrev2[ch][i];
        bool transient = false;
        float least = prev;
        for (int k = 0; k < 3; ++k) {
            float energy = windows[k][i];
            if (energy > prev &&
                (energy > kTransientRatio * prev || energy > kTransientRatio2 * prev2))
                transient = true;
            if (energy <= prev && energy <= least) least = energy;
            prev2 = prev;
            prev = energy;
        }
        if (!transient) continue;
        const float limit =
            m_p.shortBlockFactor * least / static_cast<float>(kShortHigh[i] - kShortLow[i] + 1);
        for (int j = 3 * i; j < 3 * i + 3; ++j)
            threshold[j] = std::min(threshold[j], limit);
    }
}

float CMpcEncoder::Loudness(int ch, const float* partE) {
    if (!(m_p.loudAthFactor > 0.0f)) return 1.0f;
    float sum = 0.0f;
    for (int j = 0; j < kPartitions; ++j)
        sum += m_earWeight[j] * partE[j];
    m_loudness[ch] += m_loudnessSmoothing * (sum - m_loudness[ch]);
    return 1.0f + m_p.loudAthFactor * m_loudness[ch] * kLoudnessScale;
}

void CMpcEncoder::TemporalMasking(int ch, float* threshold) {
    for (int j = 0; j < kPartitions; ++j) {
        const float quiet = m_athPart[j];
        float now = threshold[j] / quiet, last = m_maskingOutput[ch][j] / quiet;
        float decayed = last > 1.0f ? std::pow(last, m_maskingExponent[ch][j]) : 1.0f;
        float& fast = m_fastAverage[ch][j];
        float& slow = m_slowAverage[ch][j];
        fast += m_fastSmoothing * (now - fast);
        slow += m_slowSmoothing * (now - slow);
        if (now > decayed)
            m_maskingExponent[ch][j] =
                slow >= fast ? kHoldExponent : kDecaySlope * slow / fast + kDecayBase;
        threshold[j] = m_maskingOutput[ch][j] = quiet * std::max(decayed, now);
    }
}

// Line thresholds of one signal from its partition thresholds, the mirror limit, and the
// band SMRs.
void CMpcEncoder::LineThresholdsToSmr(const float* bandE, const float* threshold, float lambda,
                                      float* smr, float* lines, float* least) {
    float lineThreshold[kSpectrumLines], limited[kSpectrumLines];
    // sqrt(lambda ath) as sqrt(lambda) times the stored root of each line's threshold.
    const float loud = std::sqrt(lambda);
    for (int j = 0; j < kPartitions; ++j) {
        const float root = std::sqrt(threshold[j]);
        for (int n = kPartLow[j]; n < kPartLow[j + 1]; ++n) {
            float sum = root + loud * m_athRoot[n];
            lineThreshold[n] = sum * sum;
        }
    }
    for (int k = 0; k < kBands; ++k) {
        const int first = kLinesPerBand * k;
        float lowest = kUnbounded;
        for (int m = 0; m < kLinesPerBand; ++m) {
            float v = lineThreshold[first + m];
            if (m < kEdgeLines && k >= 1)
                v = std::min(v, kMirror[m] * lineThreshold[first - 1 - m]);
            if (m >= kLinesPerBand - kEdgeLines && k < kBands - 1)
                v = std::min(v, kMirror[kLinesPerBand - 1 - m] *
                                    lineThreshold[first + 2 * kLinesPerBand - 1 - m]);
            limited[first + m] = v;
            lowest = std::min(lowest, v);
        }
        smr[k] = bandE[k] * kSmrScale / lowest;
        if (least) least[k] = lowest;
    }
    std::memcpy(lines, limited, kShapingLines * sizeof(float));
}

// One block of one channel: fills its SMRs and line thresholds, and leaves the partition
// energies in partE and its thresholds in m_limitedThreshold[ch] for the mid/side step.
void CMpcEncoder::ChannelBlock(int ch, float* partE) {
    float unpredictability[kSpectrumLines], band[kBands];
    const float* lineE = m_lineE[ch];
    const float* re = m_lineRe[ch];
    const float* im = m_lineIm[ch];
    BandEnergies(lineE, band);
    PartitionEnergies(lineE, m_partCount, partE);
    float(&magnitude)[2][kSpectrumLines] = m_magnitude[ch];
    float(&phaseRe)[2][kSpectrumLines] = m_phaseRe[ch];
    float(&phaseIm)[2][kSpectrumLines] = m_phaseIm[ch];
    for (int n = 0; n < kSpectrumLines; ++n) {
        float now = std::sqrt(lineE[n]);
        float before = magnitude[0][n], before2 = magnitude[1][n];
        float predicted = 2.0f * before - before2;
        // The predicted phase 2 phi1 - phi2 as a unit vector u1^2 conj(u2); r cos of the
        // difference to this block's phase is then the real part of X times its conjugate.
        float squareRe = phaseRe[0][n] * phaseRe[0][n] - phaseIm[0][n] * phaseIm[0][n];
        float squareIm = 2.0f * phaseRe[0][n] * phaseIm[0][n];
        float predRe = squareRe * phaseRe[1][n] + squareIm * phaseIm[1][n];
        float predIm = squareIm * phaseRe[1][n] - squareRe * phaseIm[1][n];
        float rcos = re[n] * predRe + im[n] * predIm;
        float denominator = now + std::fabs(predicted);
        float numerator = lineE[n] + predicted * (predicted - 2.0f * rcos);
        unpredictability[n] =
            denominator > 0.0f ? std::sqrt(std::max(numerator, 0.0f)) / denominator : 1.0f;
        if (m_harmonic[ch] && n < kHarmonicLines && m_marks[ch][n] > 0)
            unpredictability[n] =
                std::min(unpredictability[n],
                         m_harmonicCap * kMarkStep * static_cast<float>(m_marks[ch][n]));
        magnitude[1][n] = before;
        magnitude[0][n] = now;
        phaseRe[1][n] = phaseRe[0][n];
        phaseIm[1][n] = phaseIm[0][n];
        // A line without energy has phase 0.
        phaseRe[0][n] = now > 0.0f ? re[n] / now : 1.0f;
        phaseIm[0][n] = now > 0.0f ? im[n] / now : 0.0f;
    }
    // Per partition the energy-weighted unpredictability, then both it and the energy spread
    // over the neighbouring partitions.
    float weighted[kPartitions], spreadE[kPartitions] = {}, spreadU[kPartitions] = {};
    for (int j = 0; j < kPartitions; ++j) {
        float sum = 0.0f;
        for (int n = kPartLow[j]; n < kPartLow[j + 1]; ++n)
            sum += lineE[n] * unpredictability[n];
        weighted[j] = sum;
    }
    for (int j = 0; j < kPartitions; ++j) {
        int from = std::max(j - m_spreadBelow, 0), to = std::min(j + m_spreadAbove, kPartitions);
        for (int i = from; i < to; ++i) {
            spreadE[i] += partE[j] * m_spread[j][i];
            spreadU[i] += weighted[j] * m_spread[j][i];
        }
    }
    float threshold[kPartitions];
    float tonality = 0.0f;
    for (int j = 0; j < kPartitions; ++j) {
        if (spreadE[j] > 0.0f) tonality = spreadU[j] / spreadE[j];
        float factor = tonality <= m_tonalLimit ? m_tonalFactor
                       : tonality >= m_noiseLimit
                           ? m_noiseFactor
                           : m_tonalityScale * std::pow(tonality, m_tonalityExponent);
        factor = std::min(factor, m_offsetLimit[j]);
        threshold[j] = spreadE[j] * factor / static_cast<float>(Lines(j));
    }
    m_lambda[ch] = Loudness(ch, partE);
    if (m_p.temporalMasking != 0) TemporalMasking(ch, threshold);
    ShortWindowLimit(ch, threshold);
    for (int j = 0; j < kPartitions; ++j) {
        m_limitedThreshold[ch][j] =
            std::min(kGrowthLimit * m_previousThreshold[ch][j], threshold[j]);
        m_previousThreshold[ch][j] = threshold[j];
    }
    std::memcpy(m_bandE[ch], band, sizeof band);
    LineThresholdsToSmr(band, m_limitedThreshold[ch], m_lambda[ch], m_blockSmr[ch],
                        m_blockLineThresholds[ch], nullptr);
}

void CMpcEncoder::StereoBlock(const float* partL, const float* partR) {
    float partM[kPartitions], partS[kPartitions];
    BandEnergies(m_midE, m_bandE[2]);
    BandEnergies(m_sideE, m_bandE[3]);
    PartitionEnergies(m_midE, m_partCount, partM);
    PartitionEnergies(m_sideE, m_partCount, partS);
    float midThreshold[kPartitions], sideThreshold[kPartitions];
    for (int j = 0; j < kPartitions; ++j) {
        float left = partL[j], right = partR[j], mid = partM[j], side = partS[j];
        float maxLR = std::max(left, right);
        float shared =
            maxLR > 0.0f ? std::max(mid, side) *
                               std::min(m_limitedThreshold[0][j], m_limitedThreshold[1][j]) / maxLR
                         : 0.0f;
        midThreshold[j] = sideThreshold[j] = shared;
        const int mode = m_p.msMode;
        if ((mode == 3 || mode == 4) && j >= 1) {
            float maxMS = std::max(mid, side);
            bool undefined = maxLR == 0.0f || maxMS == 0.0f;
            bool msBetter =
                undefined || std::min(mid, side) / maxMS < std::min(left, right) / maxLR;
            if (msBetter)
                (side < mid ? sideThreshold[j] : midThreshold[j]) = kNever;
            else if (mode == 3)
                midThreshold[j] = sideThreshold[j] = kNever;
        } else if (mode == 5) {
            sideThreshold[j] = 2.0f * shared;
        } else if (mode >= 11 && right < kBalanceRatio * left && left < kBalanceRatio * right) {
            const float level = (mode == 11   ? kStereoLevel11
                                 : mode == 12 ? kStereoLevel12
                                              : kStereoLevel13) /
                                static_cast<float>(Lines(j));
            const float weight = mode == 11   ? kStereoWeight11
                                 : mode == 12 ? kStereoWeight12
                                              : kStereoWeight13;
            if (side < mid && shared > side * level)
                sideThreshold[j] =
                    mode == 15 ? side * level : weight * shared + (1.0f - weight) * side * level;
            else if (side > mid && midThreshold[j] > mid * level)
                midThreshold[j] = mode == 15
                                      ? mid * level
                                      : (1.0f - weight) * mid * level + weight * midThreshold[j];
        }
    }
    float leastM[kBands], leastS[kBands];
    const float lambda = (m_lambda[0] + m_lambda[1]) / 2.0f;
    LineThresholdsToSmr(m_bandE[2], midThreshold, lambda, m_blockSmr[2], m_blockLineThresholds[2],
                        leastM);
    LineThresholdsToSmr(m_bandE[3], sideThreshold, lambda, m_blockSmr[3], m_blockLineThresholds[3],
                        leastS);
    // Where neither mid nor side may be coded, the band stays left/right: huge mid and side
    // ratios keep the mid/side choice from taking it (their SMRs of 0 would look cheapest).
    for (int k = 0; k < kBands; ++k)
        if (leastM[k] >= kNeverLine && leastS[k] >= kNeverLine)
            m_blockSmr[2][k] = m_blockSmr[3][k] = kNeverChosen;
}

void CMpcEncoder::PsychoacousticModel() {
    if (m_p.harmonicMode != 0)
        DetectHarmonics();
    else
        m_harmonic[0] = m_harmonic[1] = false;
    for (int s = 0; s < 4; ++s) {
        std::fill(m_smr[s], m_smr[s] + kBands, 0.0f);
        std::fill(m_lineThresholds[s], m_lineThresholds[s] + kShapingLines, kUnbounded);
    }
    for (int block = 0; block < 3; ++block) {
        float partL[kPartitions], partR[kPartitions];
        BlockSpectra(block);
        ChannelBlock(0, partL);
        ChannelBlock(1, partR);
        StereoBlock(partL, partR);
        for (int s = 0; s < 4; ++s) {
            for (int k = 0; k <= m_maxBand; ++k)
                m_smr[s][k] = std::max(m_smr[s][k], m_blockSmr[s][k]);
            for (int n = 0; n < kShapingLines; ++n)
                m_lineThresholds[s][n] =
                    std::min(m_lineThresholds[s][n], m_blockLineThresholds[s][n]);
        }
    }
}

} // namespace MPC_ENCODER
