// The encoder's signal front: the analysis filterbank, the 1024-point spectra and the tables
// the model derives from the rate and the profile.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "musepack/mpc_encoder.h"
#include "musepack/mpc_encoder_tables.h"
#include "musepack/mpc_stream_header.h"
#include "musepack/mpc_synthesis.h"

namespace MPC_ENCODER {

namespace {

// The analysis window of the MPEG-1 audio filterbank is the synthesis window over 32. It is
// kept reversed in 8 rows of 64 so that each row runs forward over the samples. The matrixing
// cos((2k + 1)(i - 16) pi / 64) over 64 windowed values folds, by the symmetries of the cosine,
// into 32 values a[j] times cos((2k + 1) j pi / 64), kept row j by row.
struct AnalysisTables {
    // Row j is used against samples 64 j older than row 0's: c[j][63 - i] meets x[511 - 64 j - i],
    // so both arrays are walked upwards.
    float c[8][64];
    float m[32][32];
    AnalysisTables() {
        const float* d = MPC_DECODER::SynthesisWindow();
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 64; ++i)
                c[j][63 - i] = d[i + 64 * j] / 32.0f;
        for (int j = 0; j < 32; ++j)
            for (int k = 0; k < 32; ++k)
                m[j][k] = static_cast<float>(std::cos((2 * k + 1) * j * M_PI / 64.0));
    }
};

const AnalysisTables& Analysis() {
    static const AnalysisTables tables;
    return tables;
}

float Centre(int j, float rate) {
    return static_cast<float>(kPartLow[j] + kPartLow[j + 1] - 1) * rate / 2048.0f;
}

float HzToBark(float f) {
    return 9.97074f * std::asinh(0.0011268f * f) - 6.25817f * std::asinh(0.000197193f * f);
}

float BlendThreshold(float f, float tonal, float noise, float v) {
    static constexpr float kBoost[11] = {120, 100, 80, 60, 50, 40, 30, 20, 15, 10, 5};
    // The factor is 1024 / 44100, so e is the nearest line of a 1024-point transform at 44100 Hz
    // whatever the stream's rate. 1000 Hz gives 23, an even mix of both offsets. The result is in
    // dB.
    int e = static_cast<int>(f * 0.023219954648526078f + 0.5f);
    if (e <= 10) return tonal + kBoost[e] * v;
    if (e <= 18) return tonal;
    if (e <= 22) return 0.75f * tonal + 0.25f * noise;
    if (e <= 24) return 0.5f * tonal + 0.5f * noise;
    if (e <= 26) return 0.25f * tonal + 0.75f * noise;
    return noise;
}

float TableCurve(float f) {
    // The table has 40 steps per decade from 10 Hz, in hundredths of a dB. The clamp keeps x
    // between 0 and just under 139, so n + 1 stays at or below 139. 1000 Hz gives x = 80, which is
    // entry 80 alone.
    f = std::clamp(f, 10.0f, 29853.0f);
    float x = 40.0f * std::log10(f / 10.0f);
    int n = std::min(static_cast<int>(x), 138);
    return ((static_cast<float>(n + 1) - x) * static_cast<float>(kAthTable[n]) +
            (x - static_cast<float>(n)) * static_cast<float>(kAthTable[n + 1])) /
           100.0f;
}

float CurveG(float f) {
    return 3.0f * std::pow(f, -0.8f) - 5.0f * std::exp(-0.1f * (f - 3.0f) * (f - 3.0f)) +
           1.5022693846297e-6f * std::pow(f, 6.0f) + 10.0f * std::exp(-(f - 0.1f) * (f - 0.1f));
}

// Takes f in kHz and returns dB, which is why the table curves get 1000 f. f must be above 0
// because of the negative powers. Only curve 2 uses the ceiling here; the caller applies it again
// to every curve.
float QuietCurve(int curve, float f, float ceiling) {
    switch (curve) {
    case 0:
        return 3.64f * std::pow(f, -0.8f) - 6.5f * std::exp(-0.6f * (f - 3.3f) * (f - 3.3f)) +
               0.001f * std::pow(f, 4.0f);
    case 2:
        return std::min(9.0f * std::pow(f, -0.5f) -
                            15.0f * std::exp(-0.1f * (f - 4.0f) * (f - 4.0f)) +
                            0.0341796875f * std::pow(f, 2.5f) +
                            15.0f * std::exp(-(f - 0.1f) * (f - 0.1f)),
                        ceiling) -
               18.0f;
    case 3:
        return TableCurve(1000.0f * f);
    case 4:
        return f <= 4.8f ? TableCurve(1000.0f * f) : (TableCurve(1000.0f * f) + CurveG(f)) / 2;
    case 5:
        return f <= 4.8f ? TableCurve(1000.0f * f) : CurveG(f);
    default:
        return CurveG(f);
    }
}

} // namespace

// Turns 1152 new samples into 36 values for each band 0..maxBand, stored band by band; higher
// bands of `out` stay untouched. `state` needs 1632 floats and must be kept per signal between
// calls, since its first 480 carry the history. maxBand may not exceed 31.
void CMpcEncoder::AnalysisFilterbank(const float* in, float* state, float* out, int maxBand) {
    const AnalysisTables& t = Analysis();
    // state[0..479] holds the previous samples, state[480..1631] this frame's.
    std::memcpy(state + 480, in, 1152 * sizeof(float));
    for (int slot = 0; slot < 36; ++slot) {
        // Windowed values y[i] = sum over j of C[i + 64 j] x[-(i + 64 j)], x[-n] being the n-th
        // older sample; kept reversed: yr[63 - i] = y[i].
        const float* x = state + 32 * slot; // x[511] is the newest of the slot
        // Slot s reads state[32 s .. 32 s + 511]: the first sees 480 old and 32 new samples, the
        // last (s = 35) ends at 1631, the newest sample.
        float yr[64] = {};
        for (int j = 0; j < 8; ++j) {
            const float* xs = x + 64 * (7 - j);
            for (int m = 0; m < 64; ++m)
                yr[m] += t.c[j][m] * xs[m];
        }
        auto y = [&yr](int i) { return yr[63 - i]; };
        float a[32];
        // The cosine is even around i = 16, so y(16 + j) and y(16 - j) share a factor and add.
        // Beyond i = 32 the partner is 80 - j, whose cosine has the opposite sign, hence the
        // difference: a[17] = y(33) - y(63). y(48) is absent because its cosine is 0 for every k.
        a[0] = y(16);
        for (int j = 1; j < 16; ++j)
            a[j] = y(16 + j) + y(16 - j);
        a[16] = y(32) + y(0);
        for (int j = 17; j < 32; ++j)
            a[j] = y(16 + j) - y(80 - j);
        float band[32] = {};
        for (int j = 0; j < 32; ++j)
            for (int k = 0; k < 32; ++k)
                band[k] += a[j] * t.m[j][k];
        for (int k = 0; k <= maxBand; ++k)
            out[k * 36 + slot] = band[k];
    }
    // Keeps the newest 480 samples, 1152..1631, as the history that the next call's first slots
    // need.
    std::memmove(state, state + 1152, 480 * sizeof(float));
}

void SplitEnergies(const float* z, int n, int lines, float* el, float* er) {
    el[0] = z[0] * z[0] + z[n] * z[n];
    er[0] = z[1] * z[1] + z[n + 1] * z[n + 1];
    for (int k = 1; k < lines; ++k) {
        const float p = z[2 * k], q = z[2 * k + 1], s = z[2 * (n - k)], t = z[2 * (n - k) + 1];
        el[k] = 0.25f * ((p + s) * (p + s) + (q - t) * (q - t));
        er[k] = 0.25f * ((q + t) * (q + t) + (s - p) * (s - p));
    }
}

// Fills the line values, the mid and side energies and the short partition energies for block
// 0..2; the last block reads up to sample 1791. m_txIn and m_txOut are scratch shared with the
// harmonic detection, so everything needed is copied out before the next transform.
void CMpcEncoder::BlockSpectra(int block) {
    const float* l = m_buffer[0] + 384 * block;
    const float* r = m_buffer[1] + 384 * block;
    for (int n = 0; n < 1024; ++n) {
        m_txIn[2 * n] = l[n] * m_window1024[n];
        m_txIn[2 * n + 1] = r[n] * m_window1024[n];
    }
    m_fft1024.Forward(m_txIn, m_txOut);
    const float* z = m_txOut;
    // Line 0 carries the DC term with its phase taken as 0, and the Nyquist term's energy.
    const float l0 = z[0], r0 = z[1], ln = z[1024], rn = z[1025];
    m_lineE[0][0] = l0 * l0 + ln * ln;
    m_lineE[1][0] = r0 * r0 + rn * rn;
    m_lineRe[0][0] = std::sqrt(m_lineE[0][0]);
    m_lineRe[1][0] = std::sqrt(m_lineE[1][0]);
    m_lineIm[0][0] = m_lineIm[1][0] = 0.0f;
    // Mid and side come from the left and right lines without another transform. The halving keeps
    // the total: l = 3, r = 1 gives 8 + 2, the same as 9 + 1.
    m_midE[0] = 0.5f * ((l0 + r0) * (l0 + r0) + (ln + rn) * (ln + rn));
    m_sideE[0] = 0.5f * ((l0 - r0) * (l0 - r0) + (ln - rn) * (ln - rn));
    for (int k = 1; k < 512; ++k) {
        const float p = z[2 * k], q = z[2 * k + 1], s = z[2 * (1024 - k)],
                    t = z[2 * (1024 - k) + 1];
        const float lre = 0.5f * (p + s), lim = 0.5f * (q - t);
        const float rre = 0.5f * (q + t), rim = 0.5f * (s - p);
        m_lineRe[0][k] = lre;
        m_lineIm[0][k] = lim;
        m_lineRe[1][k] = rre;
        m_lineIm[1][k] = rim;
        m_lineE[0][k] = lre * lre + lim * lim;
        m_lineE[1][k] = rre * rre + rim * rim;
        // Mid and side are (l + r) and (l - r) through the same window, at half energy.
        const float mre = lre + rre, mim = lim + rim, sre = lre - rre, sim = lim - rim;
        m_midE[k] = 0.5f * (mre * mre + mim * mim);
        m_sideE[k] = 0.5f * (sre * sre + sim * sim);
    }
    // The three short windows of the block, both channels in each transform.
    for (int w = 0; w < 3; ++w) {
        // Windows start 128 samples apart, and three steps equal the 384 between blocks, so the
        // sequence runs evenly across blocks. ShortWindowLimit relies on this when it compares a
        // window with the last ones of the block before.
        const int at = 384 * block + 360 + 128 * w;
        for (int n = 0; n < 256; ++n) {
            m_txIn[2 * n] = m_buffer[0][at + n] * m_window256[n];
            m_txIn[2 * n + 1] = m_buffer[1][at + n] * m_window256[n];
        }
        m_fft256.Forward(m_txIn, m_txOut);
        float lines[2][128];
        SplitEnergies(m_txOut, 256, 128, lines[0], lines[1]);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kShortPartitions; ++i) {
                float sum = 0.0f;
                // kShortHigh is inclusive, unlike the half-open ranges of kPartLow.
                for (int n = kShortLow[i]; n <= kShortHigh[i]; ++n)
                    sum += lines[ch][n];
                m_shortE[ch][w][i] = sum;
            }
    }
}

void CMpcEncoder::InitRateTables() {
    const float fs = m_rate;
    m_partCount = fs <= 32000 ? 55 : fs <= 37800 ? 54 : fs <= 44100 ? 52 : 51;
    // Reach of the spreading in partitions, below and above the source. At 44100 Hz it is 5 and 8,
    // at 32000 Hz 7 and 12.
    m_spreadBelow = static_cast<int>(std::ceil(220500.0f / fs));
    m_spreadAbove = static_cast<int>(std::ceil(352800.0f / fs));
    // Samples between blocks. Limits and smoothing are scaled by it against a step of 576: at
    // 44100 Hz the tonal limit is about 0.038 and the noise limit about 0.391.
    const float b = 384.0f;
    m_tonalLimit = 2530.25537109375f / fs * b / 576.0f;
    m_noiseLimit = 25891.162109375f / fs * b / 576.0f;
    // Raising each retention factor to p keeps the averages' time constants equal in seconds at
    // every rate.
    const float p = b * (44100.0f / fs) / 576.0f;
    m_loudnessSmoothing = 1.0f - std::pow(0.98f, p);
    m_slowSmoothing = 1.0f - std::pow(0.85f, p);
    m_fastSmoothing = 1.0f - std::pow(0.5f, p);
    // Scales like the tonal limit and lies below it (0.0267 against 0.038 at 44100 Hz), so a line
    // capped by a harmonic mark counts as tonal.
    m_harmonicCap = static_cast<float>(1763.9999605715275 / fs * b / 576.0);
    float v = 0.0125f * m_p.noiseOffset;
    if (m_p.lowBoostMode <= 2 && v > 0.1f) v = 0.1f;
    if (m_p.lowBoostMode <= 1) v = 0.0f;
    for (int j = 0; j < kPartitions; ++j) {
        float offset = BlendThreshold(Centre(j, fs), m_p.tonalOffset, m_p.noiseOffset, v);
        m_offsetLimit[j] = std::pow(10.0f, -offset / 10.0f);
    }
    m_tonalFactor = std::pow(10.0f, -m_p.tonalOffset / 10.0f);
    m_noiseFactor = std::pow(10.0f, -m_p.noiseOffset / 10.0f);
    // Exponent and scale define a power law that meets the tonal factor at the tonal limit and the
    // noise factor at the noise limit, so ChannelBlock's three cases join without a jump.
    m_tonalityExponent =
        std::log(m_tonalFactor / m_noiseFactor) / std::log(m_tonalLimit / m_noiseLimit);
    m_tonalityScale = m_tonalFactor * std::exp(-m_tonalityExponent * std::log(m_tonalLimit));
}

// Must run before ResetModel, which seeds the previous thresholds from m_athPart. TemporalMasking
// divides by those values; as powers of ten they stay positive.
void CMpcEncoder::InitAbsoluteThreshold() {
    for (int i = 0; i < 512; ++i) {
        float f = static_cast<float>(i + 1) * m_rate / 1024000.0f;
        float t = QuietCurve(m_p.athCurve, f, m_p.athCeiling);
        // The ceiling limits the curve with its slope; the offset is added afterwards and can lift
        // the result above it.
        t = std::min(t + m_p.athSlope * f * f / 400.0f, m_p.athCeiling) + m_p.athOffset - 23.0f;
        m_ath[i] = std::pow(10.0f, t / 10.0f);
        m_athRoot[i] = std::sqrt(m_ath[i]);
    }
    for (int j = 0; j < kPartitions; ++j) {
        // A partition takes the lowest threshold of its lines, the one at which the ear is most
        // sensitive.
        float m = 1e20f;
        for (int n = kPartLow[j]; n < kPartLow[j + 1]; ++n)
            m = std::min(m, m_ath[n]);
        m_athPart[j] = m;
    }
}

void CMpcEncoder::InitOuterEarWeights() {
    for (int j = 0; j < kPartitions; ++j) {
        // The centre is moved up by 1.5 lines, which also keeps f above 0 for the logarithm. The
        // squared term vanishes near 3162 Hz, where the weight is about 1.95 dB.
        float f = static_cast<float>(kPartLow[j] + kPartLow[j + 1] - 1 + 3) * m_rate / 2048.0f;
        float b = std::log10(f) - 3.5f;
        m_earWeight[j] = std::pow(10.0f, (3.0f - 10.0f * b * b - f / 3000.0f) / 10.0f);
    }
}

namespace {

using SpreadTable = float[kPartitions][kPartitions];

// The spreading function between the partitions at rate `fs`, each column normalised to 1.
void DesignSpread(float fs, SpreadTable& spread) {
    for (int i = 0; i < kPartitions; ++i) {
        for (int j = 0; j < kPartitions; ++j) {
            // i is the masking partition and j the masked one, the order in which ChannelBlock
            // indexes the table. Towards lower partitions masking falls by 32 dB per Bark; upwards
            // the slope is gentler and depends on the masker's frequency.
            float dz = HzToBark(Centre(j, fs)) - HzToBark(Centre(i, fs));
            float a = 0.0f;
            if (dz < 0) {
                a = -32.0f * dz;
            } else if (dz > 0) {
                int lines = i == 0 ? 1 : kPartLow[i] + kPartLow[i + 1] - 1;
                float fk = fs / 1000.0f / 2048.0f * static_cast<float>(lines);
                float h = dz - 0.5f;
                // The last term only acts for dz between 0.5 and 2.5 and reduces the attenuation
                // by up to 8 dB, at dz = 1.5.
                a = (0.23f / fk + 22.0f) * dz + 8.0f * std::min(h * h - 2.0f * h, 0.0f);
            }
            spread[i][j] = std::pow(10.0f, -a / 10.0f);
        }
    }
    // Each masked partition's weights sum to 1 over all maskers. The diagonal entry is 1 before
    // this, so the sum cannot be 0.
    for (int j = 0; j < kPartitions; ++j) {
        float sum = 0.0f;
        for (int i = 0; i < kPartitions; ++i)
            sum += spread[i][j];
        for (int i = 0; i < kPartitions; ++i)
            spread[i][j] /= sum;
    }
}

} // namespace

void CMpcEncoder::InitSpreadingFunction() {
    // The function depends on the rate alone: one shared table per stream rate, designed once
    // and read-only afterwards, so that an encoder's set-up does not repeat 3249 powers.
    static std::once_flag designed[4];
    static SpreadTable tables[4];
    const int index = MUSEPACK::MpcSampleRateIndex(static_cast<int>(m_rate));
    // A fractional rate such as 44100.5 would truncate to a listed one and share its table, so it
    // gets its own design, as an unlisted rate does.
    if (index < 0 || static_cast<float>(static_cast<int>(m_rate)) != m_rate) {
        DesignSpread(m_rate, m_spread);
        return;
    }
    // Encoders set up at the same time wait here until the table is complete, so the copy below
    // never reads a half-built one.
    std::call_once(designed[index], [&] { DesignSpread(m_rate, tables[index]); });
    std::memcpy(m_spread, tables[index], sizeof m_spread);
}

} // namespace MPC_ENCODER
