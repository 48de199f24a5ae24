// The encoder's signal front: the analysis filterbank, the 1024-point spectra and the tables
// the model derives from the rate and the profile.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "musepack/mpc_encoder.h"
#include "musepack/mpc_encoder_tables.h"
#include "musepack/mpc_synthesis.h"

namespace MPC_ENCODER {

namespace {

// The analysis window of the MPEG-1 audio filterbank is the synthesis window over 32; the
// matrixing is cos((2k + 1)(i - 16) pi / 64).
struct AnalysisTables {
    float c[512];
    float m[32][64];
    AnalysisTables() {
        const float* d = MPC_DECODER::SynthesisWindow();
        for (int i = 0; i < 512; ++i)
            c[i] = d[i] / 32.0f;
        for (int k = 0; k < 32; ++k)
            for (int i = 0; i < 64; ++i)
                m[k][i] = static_cast<float>(std::cos((2 * k + 1) * (i - 16) * M_PI / 64.0));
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
    int e = static_cast<int>(f * 0.023219954648526078f + 0.5f);
    if (e <= 10) return tonal + kBoost[e] * v;
    if (e <= 18) return tonal;
    if (e <= 22) return 0.75f * tonal + 0.25f * noise;
    if (e <= 24) return 0.5f * tonal + 0.5f * noise;
    if (e <= 26) return 0.25f * tonal + 0.75f * noise;
    return noise;
}

float TableCurve(float f) {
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

void CMpcEncoder::AnalysisFilterbank(const float* in, float* state, float* out, int maxBand) {
    const AnalysisTables& t = Analysis();
    // state[0..479] holds the previous samples, state[480..1631] this frame's.
    std::memcpy(state + 480, in, 1152 * sizeof(float));
    for (int slot = 0; slot < 36; ++slot) {
        const float* x = state + 480 + 32 * slot + 31; // x[-n] is the n-th older sample
        float y[64];
        for (int i = 0; i < 64; ++i) {
            float sum = 0.0f;
            for (int j = 0; j < 8; ++j)
                sum += t.c[i + 64 * j] * x[-(i + 64 * j)];
            y[i] = sum;
        }
        for (int k = 0; k <= maxBand; ++k) {
            float sum = 0.0f;
            for (int i = 0; i < 64; ++i)
                sum += t.m[k][i] * y[i];
            out[k * 36 + slot] = sum;
        }
    }
    std::memmove(state, state + 1152, 480 * sizeof(float));
}

void CMpcEncoder::Spectrum1024(const float* x, float* energy, float* phase) {
    for (int n = 0; n < 1024; ++n) {
        m_fftRe[n] = x[n] * m_window1024[n];
        m_fftIm[n] = 0.0f;
    }
    m_fft.Transform(m_fftRe, m_fftIm, 1024, false);
    energy[0] = m_fftRe[0] * m_fftRe[0] + m_fftRe[512] * m_fftRe[512];
    if (phase) phase[0] = 0.0f;
    for (int k = 1; k < 512; ++k) {
        float a = m_fftRe[k], b = -m_fftIm[k];
        energy[k] = a * a + b * b;
        if (phase) phase[k] = std::atan2(b, a);
    }
}

void CMpcEncoder::InitRateTables() {
    const float fs = m_rate;
    m_partCount = fs <= 32000 ? 55 : fs <= 37800 ? 54 : fs <= 44100 ? 52 : 51;
    m_below = static_cast<int>(std::ceil(220500.0f / fs));
    m_above = static_cast<int>(std::ceil(352800.0f / fs));
    const float b = 384.0f;
    m_tonD = 2530.25537109375f / fs * b / 576.0f;
    m_tonE = 25891.162109375f / fs * b / 576.0f;
    const float p = b * (44100.0f / fs) / 576.0f;
    m_alpha1 = 1.0f - std::pow(0.98f, p);
    m_alpha2 = 1.0f - std::pow(0.85f, p);
    m_alpha3 = 1.0f - std::pow(0.5f, p);
    m_harmonicCap = static_cast<float>(1763.9999605715275 / fs * b / 576.0);
    float v = 0.0125f * m_p.noiseOffset;
    if (m_p.lowBoostMode <= 2 && v > 0.1f) v = 0.1f;
    if (m_p.lowBoostMode <= 1) v = 0.0f;
    for (int j = 0; j < kPartitions; ++j) {
        float offset = BlendThreshold(Centre(j, fs), m_p.tonalOffset, m_p.noiseOffset, v);
        m_offsetLimit[j] = std::pow(10.0f, -offset / 10.0f);
    }
    m_At = std::pow(10.0f, -m_p.tonalOffset / 10.0f);
    m_An = std::pow(10.0f, -m_p.noiseOffset / 10.0f);
    m_tonJ = std::log(m_At / m_An) / std::log(m_tonD / m_tonE);
    m_tonK = m_At * std::exp(-m_tonJ * std::log(m_tonD));
}

void CMpcEncoder::InitAbsoluteThreshold() {
    for (int i = 0; i < 512; ++i) {
        float f = static_cast<float>(i + 1) * m_rate / 1024000.0f;
        float t = QuietCurve(m_p.athCurve, f, m_p.athCeiling);
        t = std::min(t + m_p.athSlope * f * f / 400.0f, m_p.athCeiling) + m_p.athOffset - 23.0f;
        m_ath[i] = std::pow(10.0f, t / 10.0f);
    }
    for (int j = 0; j < kPartitions; ++j) {
        float m = 1e20f;
        for (int n = kPartLow[j]; n < kPartLow[j + 1]; ++n)
            m = std::min(m, m_ath[n]);
        m_athPart[j] = m;
    }
}

void CMpcEncoder::InitOuterEarWeights() {
    for (int j = 0; j < kPartitions; ++j) {
        float f = static_cast<float>(kPartLow[j] + kPartLow[j + 1] - 1 + 3) * m_rate / 2048.0f;
        float b = std::log10(f) - 3.5f;
        m_earWeight[j] = std::pow(10.0f, (3.0f - 10.0f * b * b - f / 3000.0f) / 10.0f);
    }
}

void CMpcEncoder::InitSpreadingFunction() {
    const float fs = m_rate;
    for (int i = 0; i < kPartitions; ++i) {
        for (int j = 0; j < kPartitions; ++j) {
            float dz = HzToBark(Centre(j, fs)) - HzToBark(Centre(i, fs));
            float a = 0.0f;
            if (dz < 0) {
                a = -32.0f * dz;
            } else if (dz > 0) {
                int lines = i == 0 ? 1 : kPartLow[i] + kPartLow[i + 1] - 1;
                float fk = fs / 1000.0f / 2048.0f * static_cast<float>(lines);
                float h = dz - 0.5f;
                a = (0.23f / fk + 22.0f) * dz + 8.0f * std::min(h * h - 2.0f * h, 0.0f);
            }
            m_spread[i][j] = std::pow(10.0f, -a / 10.0f);
        }
    }
    for (int j = 0; j < kPartitions; ++j) {
        float sum = 0.0f;
        for (int i = 0; i < kPartitions; ++i)
            sum += m_spread[i][j];
        for (int i = 0; i < kPartitions; ++i)
            m_spread[i][j] /= sum;
    }
}

} // namespace MPC_ENCODER
