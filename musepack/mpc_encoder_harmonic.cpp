// Harmonic detection: the cepstrum of a channel's log spectrum is searched for up to two
// fundamental periods by matching a pulse shape; the lines at their harmonics are marked so
// that the model treats them as tonal even where phase prediction fails.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "musepack/mpc_encoder.h"
#include "musepack/mpc_encoder_tables.h"

namespace MPC_ENCODER {

namespace {

constexpr float kPulse[9] = {-0.10670809f, -0.061989877f, 0.18006206f,   0.49549553f, 0.64201254f,
                             0.49549553f,  0.18006206f,   -0.061989877f, -0.10670809f};

// Scores indexed by window centre: the squared match of the pulse over c[n-4 .. n+4],
// normalised by the window's energy.
void Scores(const float* c, float* score) {
    std::fill(score, score + kCepstrumBins, 0.0f);
    for (int n = 7; n <= 698; ++n) {
        float e = 0.0f, h = 0.0f;
        for (int k = 0; k < 9; ++k) {
            e += c[n + k] * c[n + k];
            h += kPulse[k] * c[n + k];
        }
        if (n + 4 >= 11 && e > 0.0f) score[n + 4] = h * h / e;
    }
}

int Search(const float* c, const float* score, int from, int to, int fallback) {
    float best = 0.0f;
    int found = fallback;
    for (int q = from; q >= to; --q) {
        if (!(score[q] > 0.85f && c[q] > 0.0f)) continue;
        if (!(score[q - 2] <= score[q - 1] && score[q - 1] <= score[q] &&
              score[q] >= score[q + 1] && score[q + 1] >= score[q + 2]))
            continue;
        float product = score[q] * c[q] * c[q];
        if (product > best) {
            best = product;
            found = q;
        }
    }
    return found;
}

// The position refined by the centre of mass of c[h-3 .. h+3], when the peak is strong
// enough; 0 otherwise.
float Refine(const float* c, const float* score, int h, float minStrength, bool strict) {
    float sum7 = 1e-30f;
    for (int k = -3; k <= 3; ++k)
        sum7 += c[h + k];
    float strength = score[h - 1] * c[h - 1] * c[h - 1] + score[h] * c[h] * c[h] +
                     score[h + 1] * c[h + 1] * c[h + 1];
    if (strict ? !(strength > minStrength) : !(strength >= minStrength)) return 0.0f;
    float moment = static_cast<float>(h) * sum7 + 3.0f * (c[h + 3] - c[h - 3]) +
                   2.0f * (c[h + 2] - c[h - 2]) + (c[h + 1] - c[h - 1]) + 1e-30f;
    return moment / sum7;
}

void Mark(uint8_t* marks, float x, uint8_t m) {
    const float d = 1024.0f / x;
    const int count = static_cast<int>(300.0f * x / 1024.0f);
    for (int i = 1; i <= count; ++i) {
        int pos = static_cast<int>(static_cast<float>(i) * d);
        if (pos < 0 || pos + 1 >= kHarmonicMarks) break;
        marks[pos] = marks[pos + 1] = m;
    }
}

} // namespace

void CMpcEncoder::FindFundamentals(const float* cepstrum, int mode, float* p1, float* p2) {
    float c[kCepstrumBins], score[kCepstrumBins];
    std::memcpy(c, cepstrum, sizeof c);
    Scores(c, score);
    *p1 = *p2 = 0.0f;
    int h = Search(c, score, 700, 50, 50);
    *p1 = Refine(c, score, h, 0.015f, true);
    if (mode < 2) return;
    float c2[kCepstrumBins], s2[kCepstrumBins];
    std::memcpy(c2, c, sizeof c);
    std::memcpy(s2, score, sizeof score);
    for (int q = 103; q >= 24; --q) {
        if (q % 2 == 0) {
            c2[q] += 0.5f * c[q / 2];
            s2[q] += 0.5f * score[q / 2];
        } else {
            c2[q] += 0.5f * (c[(q - 1) / 2] + c[(q + 1) / 2]);
            s2[q] += 0.5f * (score[(q - 1) / 2] + score[(q + 1) / 2]);
        }
    }
    int h2 = Search(c2, s2, 100, 22, 13);
    *p2 = 0.5f * Refine(c2, s2, h2, 0.1f, false);
}

namespace {

// The taper 0.5 + 0.5 cos(pi (k - 256) / 256) of the log spectrum's upper half, lines 256..511.
const float* UpperTaper() {
    static const struct Taper {
        float v[256];
        Taper() {
            for (int k = 0; k < 256; ++k)
                v[k] = 0.5f + 0.5f * static_cast<float>(std::cos(M_PI * k / 256.0));
        }
    } taper;
    return taper.v;
}

} // namespace

void CMpcEncoder::DetectHarmonics() {
    // Both channels' 1792 samples, windowed and zero-padded to 2048 points, in one complex
    // transform (left real, right imaginary).
    float* in = m_txIn;
    float* z = m_txOut;
    for (int n = 0; n < 1792; ++n) {
        in[2 * n] = m_buffer[0][n] * m_window1792[n];
        in[2 * n + 1] = m_buffer[1][n] * m_window1792[n];
    }
    std::fill(in + 2 * 1792, in + 2 * 2048, 0.0f);
    m_fft2048.Forward(in, z);
    float energy[2][512];
    SplitEnergies(z, 2048, 512, energy[0], energy[1]);
    // The log spectra, mirrored to 2048 points, go into one more complex transform; being real
    // and even, each channel's transform is real, so the left cepstrum comes out as the real
    // part and the right one as the imaginary part.
    const float* taper = UpperTaper();
    std::fill(in, in + 2 * 2048, 0.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 512; ++k) {
            const float e = energy[ch][k];
            // A line without energy has no logarithm; it counts as 0 (no structure).
            float l = e > 0.0f ? std::log(e) : 0.0f;
            if (k >= 256) l *= taper[k - 256];
            in[2 * k + ch] = l;
            if (k > 0) in[2 * (2048 - k) + ch] = l;
        }
    m_fft2048.Forward(in, z);
    for (int ch = 0; ch < 2; ++ch) {
        m_harmonic[ch] = false;
        // Every value the scoring windows read (up to 706) is a true cepstrum value.
        float c[kCepstrumBins];
        for (int k = 0; k < kCepstrumBins; ++k)
            c[k] = z[2 * k + ch] / 2048.0f;
        float p1, p2;
        FindFundamentals(c, m_p.harmonicMode, &p1, &p2);
        if (!(p1 > 0.0f) && !(p2 > 0.0f)) continue;
        std::memset(m_marks[ch], 0, sizeof m_marks[ch]);
        if (p1 > 0.0f) Mark(m_marks[ch], p1, 10);
        if (p2 > 0.0f) Mark(m_marks[ch], p2, 2);
        m_harmonic[ch] = true;
    }
}

} // namespace MPC_ENCODER
