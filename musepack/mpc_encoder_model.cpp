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

// kLeak[m] is the share of energy that a line m places from a band edge shows at its mirror line
// across the edge; kMirror holds the reciprocals, 1 / 0.2776 = 3.6023.
constexpr float kLeak[7] = {0.5f, 0.2776f, 0.1176f, 0.0361f, 0.0075f, 0.000948f, 0.0000598f};
constexpr float kMirror[7] = {2.0f, 3.6023f, 8.5034f, 27.701f, 133.33f, 1054.852f, 16722.408f};
constexpr float kNever = 1e18f; // a threshold that keeps a signal uncoded

int Lines(int j) {
    return kPartLow[j + 1] - kPartLow[j];
}

// Band energies with the correction for leakage across the band edges.
void BandEnergies(const float* e, float* band) {
    for (int k = 0; k < 32; ++k) {
        float sum = 0.0f;
        for (int m = 0; m < 16; ++m)
            sum += e[16 * k + m];
        if (k > 0)
            for (int m = 0; m <= 6; ++m)
                sum += kLeak[m] * (e[16 * k - 1 - m] - e[16 * k + m]);
        if (k < 31)
            for (int m = 9; m <= 15; ++m)
                sum += kLeak[15 - m] * (e[16 * k + 31 - m] - e[16 * k + m]);
        band[k] = sum;
    }
}

void PartitionEnergies(const float* e, int partCount, float* p) {
    for (int j = 0; j < kPartitions; ++j) {
        float sum = 0.0f;
        // Summing roots gives the plain sum for a flat partition and less for a peaky one: lines
        // of 4 and 0 give 2 * 2 / 2 = 2 instead of 4, which lowers the threshold derived from it.
        if (j >= 23 && j < partCount) {
            for (int n = kPartLow[j]; n < kPartLow[j + 1]; ++n)
                sum += std::sqrt(e[n]);
            sum = sum * sum / static_cast<float>(Lines(j));
        } else {
            for (int n = kPartLow[j]; n < kPartLow[j + 1]; ++n)
                sum += e[n];
        }
        p[j] = sum;
    }
}

} // namespace

// Needs m_athPart, so InitAbsoluteThreshold comes first. The phase vectors start as (1, 0), a
// phase of 0.
void CMpcEncoder::ResetModel() {
    std::memset(m_mag, 0, sizeof m_mag);
    std::fill(&m_phaseRe[0][0][0], &m_phaseRe[0][0][0] + 2 * 2 * 512, 1.0f);
    std::memset(m_phaseIm, 0, sizeof m_phaseIm);
    std::memset(m_fast, 0, sizeof m_fast);
    std::memset(m_slow, 0, sizeof m_slow);
    std::memset(m_exponent, 0, sizeof m_exponent);
    for (int ch = 0; ch < 2; ++ch) {
        m_loudness[ch] = 0.0f;
        m_harmonic[ch] = false;
        // The histories start at the threshold in quiet; from 0 the growth limit would hold the
        // first block's thresholds at 0.
        std::memcpy(m_prevT[ch], m_athPart, sizeof m_athPart);
        std::memcpy(m_lastOut[ch], m_athPart, sizeof m_athPart);
        // With a start of 0 any sound would count as a transient and bring the limit down to 0.
        for (int i = 0; i < kShortPartitions; ++i)
            m_shortPrev[ch][i] = m_shortPrev2[ch][i] = m_athPart[3 * i + 2];
    }
}

void CMpcEncoder::ShortWindowLimit(int ch, float* T) {
    const float(&e)[3][kShortPartitions] = m_shortE[ch];
    for (int i = 0; i < kShortPartitions; ++i) {
        // References into the history, so each window is compared with the two before it, even
        // across blocks, and the history moves on whether or not a transient is found.
        float& prev = m_shortPrev[ch][i];
        float& prev2 = m_shortPrev2[ch][i];
        bool transient = false;
        float least = prev;
        for (int k = 0; k < 3; ++k) {
            float v = e[k][i];
            // A jump of 20 dB over one window or 23 dB over two: after energies 1 and 3, a value
            // of 250 passes by the second test though it is below 300.
            if (v > prev && (v > 100.0f * prev || v > 200.0f * prev2)) transient = true;
            // Ends as the lowest energy among these three windows and the one before them, the
            // quiet part that noise spread ahead of an attack would disturb.
            if (v <= prev && v <= least) least = v;
            prev2 = prev;
            prev = v;
        }
        if (!transient) continue;
        // T is per line, so the summed short energy is divided by its line count. The 19 short
        // partitions of three cover all 57 long ones.
        const float ts =
            m_p.shortBlockFactor * least / static_cast<float>(kShortHigh[i] - kShortLow[i] + 1);
        for (int j = 3 * i; j < 3 * i + 3; ++j)
            T[j] = std::min(T[j], ts);
    }
}

// Returns a factor for the threshold in quiet: 1 when switched off, otherwise growing with the
// slowly smoothed, ear-weighted energy.
float CMpcEncoder::Loudness(int ch, const float* partE) {
    if (!(m_p.loudAthFactor > 0.0f)) return 1.0f;
    float sum = 0.0f;
    for (int j = 0; j < kPartitions; ++j)
        sum += m_earWeight[j] * partE[j];
    m_loudness[ch] += m_alpha1 * (sum - m_loudness[ch]);
    return 1.0f + m_p.loudAthFactor * m_loudness[ch] * 5.023772e-8f;
}

void CMpcEncoder::TemporalMasking(int ch, float* T) {
    for (int j = 0; j < kPartitions; ++j) {
        const float a = m_athPart[j];
        float x = T[j] / a, y = m_lastOut[ch][j] / a;
        // Thresholds are relative to quiet here. With an exponent below 1 the last output decays
        // towards 1: 100 becomes 39.8 at an exponent of 0.8, then 19.1. As g is at least 1, the
        // result never falls below the threshold in quiet.
        float g = y > 1.0f ? std::pow(y, m_exponent[ch][j]) : 1.0f;
        float& fast = m_fast[ch][j];
        float& slow = m_slow[ch][j];
        fast += m_alpha3 * (x - fast);
        slow += m_alpha2 * (x - slow);
        // The exponent changes when the signal rises above the decay and is then held while it
        // decays. A sudden sound has slow well below fast and gets a small exponent, thus a quick
        // decay; a sustained one approaches 0.8.
        if (x > g) m_exponent[ch][j] = slow >= fast ? 0.8f : 0.6f * slow / fast + 0.2f;
        T[j] = m_lastOut[ch][j] = a * std::max(g, x);
    }
}

// Line thresholds of one signal from its partition thresholds, the mirror limit, and the
// band SMRs.
void CMpcEncoder::LineThresholdsToSmr(const float* bandE, const float* T, float lambda, float* smr,
                                      float* lines, float* least) {
    float th[512], limited[512];
    // sqrt(lambda ath) as sqrt(lambda) times the stored root of each line's threshold.
    const float loud = std::sqrt(lambda);
    for (int j = 0; j < kPartitions; ++j) {
        float t = std::sqrt(T[j]);
        for (int n = kPartLow[j]; n < kPartLow[j + 1]; ++n) {
            // Masking and quiet thresholds add as amplitudes: 4 and 1 give (2 + 1)^2 = 9. The
            // quiet part keeps each threshold above 0, which the division for the ratio needs.
            float a = t + loud * m_athRoot[n];
            th[n] = a * a;
        }
    }
    for (int k = 0; k < 32; ++k) {
        float lowest = 3.4e38f;
        for (int m = 0; m < 16; ++m) {
            int n = 16 * k + m;
            float v = th[n];
            // Noise at a line near a band edge also shows at its mirror line, so its threshold is
            // held to what that line tolerates; the first line of a band gets at most twice the
            // threshold of the line below. Reading th rather than limited keeps the result
            // independent of the band order.
            if (m <= 6 && k >= 1) v = std::min(v, kMirror[m] * th[16 * k - 1 - m]);
            if (m >= 9 && k <= 30) v = std::min(v, kMirror[15 - m] * th[16 * k + 31 - m]);
            limited[n] = v;
            lowest = std::min(lowest, v);
        }
        smr[k] = bandE[k] * 0.09007622f / lowest;
        if (least) least[k] = lowest;
    }
    std::memcpy(lines, limited, 256 * sizeof(float));
}

// One block of one channel: fills its SMRs and line thresholds, and leaves the partition
// energies in partE and its thresholds in m_T2[ch] for the mid/side step.
void CMpcEncoder::ChannelBlock(int ch, float* partE) {
    float cw[512], band[32];
    const float* e = m_lineE[ch];
    const float* re = m_lineRe[ch];
    const float* im = m_lineIm[ch];
    BandEnergies(e, band);
    PartitionEnergies(e, m_partCount, partE);
    float(&mag)[2][512] = m_mag[ch];
    float(&ur)[2][512] = m_phaseRe[ch];
    float(&ui)[2][512] = m_phaseIm[ch];
    for (int n = 0; n < 512; ++n) {
        float r = std::sqrt(e[n]);
        float r1 = mag[0][n], r2 = mag[1][n];
        // Linear extrapolation of the magnitude: 2 and then 3 predict 4. It can turn negative
        // after a sharp fall, hence the fabs in the denominator.
        float predicted = 2.0f * r1 - r2;
        // The predicted phase 2 phi1 - phi2 as a unit vector u1^2 conj(u2); r cos of the
        // difference to this block's phase is then the real part of X times its conjugate.
        float sr = ur[0][n] * ur[0][n] - ui[0][n] * ui[0][n], si = 2.0f * ur[0][n] * ui[0][n];
        float pr = sr * ur[1][n] + si * ui[1][n], pi = si * ur[1][n] - sr * ui[1][n];
        float rcos = re[n] * pr + im[n] * pi;
        float den = r + std::fabs(predicted);
        // The squared distance between the line and its prediction. Divided by the sum of both
        // lengths it gives 0 for a perfect prediction and at most 1; the max catches a slightly
        // negative rounding result.
        float num = e[n] + predicted * (predicted - 2.0f * rcos);
        cw[n] = den > 0.0f ? std::sqrt(std::max(num, 0.0f)) / den : 1.0f;
        // m_harmonic has to be tested because m_marks keeps old marks when a frame has no
        // harmonics. At 44100 Hz a mark of 10 caps the value at 0.0267, under m_tonD = 0.0383,
        // which is fully tonal.
        if (m_harmonic[ch] && n < 300 && m_marks[ch][n] > 0)
            cw[n] = std::min(cw[n], m_harmonicCap * 0.1f * static_cast<float>(m_marks[ch][n]));
        // The older entry is filled before the newer one is overwritten.
        mag[1][n] = r1;
        mag[0][n] = r;
        ur[1][n] = ur[0][n];
        ui[1][n] = ui[0][n];
        // A line without energy has phase 0.
        ur[0][n] = r > 0.0f ? re[n] / r : 1.0f;
        ui[0][n] = r > 0.0f ? im[n] / r : 0.0f;
    }
    float U[kPartitions], Es[kPartitions] = {}, Us[kPartitions] = {};
    for (int j = 0; j < kPartitions; ++j) {
        float sum = 0.0f;
        for (int n = kPartLow[j]; n < kPartLow[j + 1]; ++n)
            sum += e[n] * cw[n];
        U[j] = sum;
    }
    for (int j = 0; j < kPartitions; ++j) {
        int from = std::max(j - m_below, 0), to = std::min(j + m_above, kPartitions);
        for (int i = from; i < to; ++i) {
            Es[i] += partE[j] * m_spread[j][i];
            Us[i] += U[j] * m_spread[j][i];
        }
    }
    float T[kPartitions];
    float t = 0.0f;
    for (int j = 0; j < kPartitions; ++j) {
        // The energy-weighted mean unpredictability after spreading. Without energy t keeps its
        // last value, which has no effect as T becomes 0.
        if (Es[j] > 0.0f) t = Us[j] / Es[j];
        float factor = t <= m_tonD ? m_At : t >= m_tonE ? m_An : m_tonK * std::pow(t, m_tonJ);
        factor = std::min(factor, m_offsetLimit[j]);
        T[j] = Es[j] * factor / static_cast<float>(Lines(j));
    }
    m_lambda[ch] = Loudness(ch, partE);
    // The short-window limit comes last, so it can also cut a threshold that temporal masking has
    // held up, while m_lastOut keeps the uncut value for later blocks.
    if (m_p.temporalMasking != 0) TemporalMasking(ch, T);
    ShortWindowLimit(ch, T);
    for (int j = 0; j < kPartitions; ++j) {
        // The growth limit compares with the previous block's T before limiting, so it delays a
        // rise by one block: T of 1, 1000, 1000 gives 10 and then 1000 after the first.
        m_T2[ch][j] = std::min(10.0f * m_prevT[ch][j], T[j]);
        m_prevT[ch][j] = T[j];
    }
    std::memcpy(m_bandE[ch], band, sizeof band);
    LineThresholdsToSmr(band, m_T2[ch], m_lambda[ch], m_blockSmr[ch], m_blockLines[ch], nullptr);
}

// Runs after ChannelBlock for both channels, as it needs both sets of m_T2 and m_lambda.
void CMpcEncoder::StereoBlock(const float* partL, const float* partR) {
    float partM[kPartitions], partS[kPartitions];
    const float* em = m_midE;
    const float* es = m_sideE;
    BandEnergies(em, m_bandE[2]);
    BandEnergies(es, m_bandE[3]);
    PartitionEnergies(em, m_partCount, partM);
    PartitionEnergies(es, m_partCount, partS);
    float TM[kPartitions], TS[kPartitions];
    for (int j = 0; j < kPartitions; ++j) {
        float L = partL[j], R = partR[j], M = partM[j], S = partS[j];
        float maxLR = std::max(L, R);
        // Scales the stricter channel threshold by the ratio of the larger energies. In silence it
        // is 0, which leaves the threshold in quiet.
        float T = maxLR > 0.0f ? std::max(M, S) * std::min(m_T2[0][j], m_T2[1][j]) / maxLR : 0.0f;
        TM[j] = TS[j] = T;
        const int mode = m_p.msMode;
        if ((mode == 3 || mode == 4) && j >= 1) {
            float maxMS = std::max(M, S);
            bool undefined = maxLR == 0.0f || maxMS == 0.0f;
            // The pair with the smaller weak-to-strong ratio wins. If that is mid/side, its weaker
            // signal is left uncoded; if left/right wins, mode 3 rules out both mid and side,
            // while mode 4 keeps T for them.
            bool msBetter = undefined || std::min(M, S) / maxMS < std::min(L, R) / maxLR;
            if (msBetter)
                (S < M ? TS[j] : TM[j]) = kNever;
            else if (mode == 3)
                TM[j] = TS[j] = kNever;
        } else if (mode == 5) {
            TS[j] = 2.0f * T;
        } else if (mode >= 11 && R < 4.0f * L && L < 4.0f * R) {
            // For channels within a factor of 4, the weaker of mid and side gets a stricter
            // threshold, drawn towards 2, 2.5 or 3 dB below its own energy per line. In mode 11
            // with one line, S = 10 and T = 20 give 0.25 * 20 + 0.75 * 6.31 = 9.73.
            const float g = (mode == 11   ? 0.63095737f
                             : mode == 12 ? 0.56234133f
                                          : 0.5011872f) /
                            static_cast<float>(Lines(j));
            const float w = mode == 11 ? 0.25f : mode == 12 ? 0.125f : 0.0625f;
            if (S < M && T > S * g)
                TS[j] = mode == 15 ? S * g : w * T + (1.0f - w) * S * g;
            else if (S > M && TM[j] > M * g)
                TM[j] = mode == 15 ? M * g : (1.0f - w) * M * g + w * TM[j];
        }
    }
    float leastM[32], leastS[32];
    const float lambda = (m_lambda[0] + m_lambda[1]) / 2.0f;
    LineThresholdsToSmr(m_bandE[2], TM, lambda, m_blockSmr[2], m_blockLines[2], leastM);
    LineThresholdsToSmr(m_bandE[3], TS, lambda, m_blockSmr[3], m_blockLines[3], leastS);
    // Where neither mid nor side may be coded, the band stays left/right: huge mid and side
    // ratios keep the mid/side choice from taking it (their SMRs of 0 would look cheapest).
    for (int k = 0; k < 32; ++k)
        if (leastM[k] >= 1e17f && leastS[k] >= 1e17f) m_blockSmr[2][k] = m_blockSmr[3][k] = 1e30f;
}

void CMpcEncoder::PsychoacousticModel() {
    // Runs once ahead of the blocks, since ChannelBlock reads the marks in all three.
    if (m_p.harmonicMode != 0)
        DetectHarmonics();
    else
        m_harmonic[0] = m_harmonic[1] = false;
    for (int s = 0; s < 4; ++s) {
        std::fill(m_smr[s], m_smr[s] + 32, 0.0f);
        std::fill(m_lines[s], m_lines[s] + 256, 3.4e38f);
    }
    // The blocks must go in time order, because each one predicts from the history the last one
    // left. The frame keeps the strictest result: the highest ratio and the lowest line threshold.
    for (int block = 0; block < 3; ++block) {
        float partL[kPartitions], partR[kPartitions];
        BlockSpectra(block);
        ChannelBlock(0, partL);
        ChannelBlock(1, partR);
        StereoBlock(partL, partR);
        for (int s = 0; s < 4; ++s) {
            for (int k = 0; k <= m_maxBand; ++k)
                m_smr[s][k] = std::max(m_smr[s][k], m_blockSmr[s][k]);
            for (int n = 0; n < 256; ++n)
                m_lines[s][n] = std::min(m_lines[s][n], m_blockLines[s][n]);
        }
    }
}

} // namespace MPC_ENCODER
