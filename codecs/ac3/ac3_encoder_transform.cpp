// Windowing, the MDCT, rematrixing, exponents and the mantissa quantisers of the AC-3 encoder.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codecs/ac3/ac3_encoder_state.h"
#include "dsp/window.h"

namespace AC3_ENCODER {

namespace {

constexpr int32_t kMaxCoef = (1 << 24) - 1;
// The A/52 transform's scale (-1/256) and the 24-bit fixed point of samples on the 16-bit
// scale (2^24 / 2^15).
constexpr float kCoefScale = -2.0f;

int32_t ToFixed(float v) {
    const float clamped = std::clamp(v, float(-kMaxCoef), float(kMaxCoef));
    return int32_t(clamped + std::copysign(0.5f, clamped)); // rounded, without a branch
}

// Exponent of a 24-bit fixed-point coefficient: the left shift that brings its magnitude into
// [2^23, 2^24), 24 for zero.
uint8_t Exponent(int32_t c) {
    const uint32_t m = uint32_t(std::abs(c));
    return m == 0 ? 24 : uint8_t(std::countl_zero(m) - 8);
}

} // namespace

CAc3Transform::CAc3Transform() {
    DSP::KbdWindow(m_window, 2 * kBlockSamples, 5.0);
    m_mdct.Init(2 * kBlockSamples);
}

void CAc3Transform::Mdct512(const float* block, int32_t* coef) {
    float x[kBlockSamples];
    m_mdct.Forward(block, x);
    for (int k = 0; k < kBlockSamples; ++k)
        coef[k] = ToFixed(kCoefScale * x[k]);
}

void Ac3EncoderState::Analyse(const short* pcm, int waveChannels) {
    const float* w = transform.Window();
    for (int ch = 0; ch < channels; ++ch) {
        const short* in = pcm + wavePos[ch];
        float* history = this->history[ch];
        for (int b = 0; b < kBlocks; ++b) {
            float block[2 * kBlockSamples];
            for (int i = 0; i < kBlockSamples; ++i) {
                const float fresh = in[(b * kBlockSamples + i) * waveChannels];
                block[i] = history[i] * w[i];
                block[kBlockSamples + i] = fresh * w[kBlockSamples + i];
                history[i] = fresh;
            }
            int32_t* c = coef[b][ch];
            transform.Mdct512(block, c);
            std::fill(c + endBin[ch], c + 256, 0);
        }
    }
}

void Ac3EncoderState::Rematrix() {
    if (acmod != 2) return;
    for (int b = 0; b < kBlocks; ++b) {
        int32_t* left = coef[b][0];
        int32_t* right = coef[b][1];
        for (int band = 0; band < kRematrixBands; ++band) {
            const int end = std::min(kRematrixStart[band + 1], endBin[0]);
            int64_t energy[4] = {};
            for (int i = kRematrixStart[band]; i < end; ++i) {
                const int64_t l = left[i], r = right[i];
                const int64_t m = l + r, s = l - r;
                energy[0] += l * l;
                energy[1] += r * r;
                energy[2] += m * m;
                energy[3] += s * s;
            }
            // Sum and difference (before their halving) against left and right: worth it
            // when one of them is quieter than either side.
            const bool sumDifference =
                std::min(energy[2], energy[3]) < std::min(energy[0], energy[1]);
            rematFlags[b][band] = sumDifference;
            if (!sumDifference) continue;
            for (int i = kRematrixStart[band]; i < end; ++i) {
                const int32_t l = left[i], r = right[i];
                left[i] = (l + r) >> 1;
                right[i] = (l - r) >> 1;
            }
        }
        rematStr[b] = b == 0 || std::memcmp(rematFlags[b], rematFlags[b - 1], kRematrixBands) != 0;
    }
}

int ExponentDistance(const uint8_t* a, const uint8_t* b, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum;
}

void Ac3EncoderState::ChooseStrategies(bool reuseAll) {
    // A block whose exponents differ this much from the block before gets exponents of its
    // own; the others share them, and the fewer blocks share a set the coarser it is sent.
    constexpr int kNewExponents = 1000;
    for (int ch = 0; ch < channels; ++ch) {
        bool fresh[kBlocks] = {true};
        for (int b = 1; b < kBlocks; ++b)
            fresh[b] = !reuseAll && ExponentDistance(rawExp[b][ch], rawExp[b - 1][ch], endBin[ch]) >
                                        kNewExponents;
        const bool lfe = lfeOn && ch == fullChannels;
        for (int b = 0; b < kBlocks; ++b) {
            if (!fresh[b]) {
                strategy[b][ch] = kReuse;
                expSource[b][ch] = expSource[b - 1][ch];
                continue;
            }
            expSource[b][ch] = uint8_t(b);
            int next = b + 1;
            while (next < kBlocks && !fresh[next])
                ++next;
            const int run = next - b;
            strategy[b][ch] = lfe ? kD15 : reuseAll || run == 1 ? kD45 : run <= 3 ? kD25 : kD15;
        }
    }
}

void Ac3EncoderState::ExtractExponents() {
    for (int b = 0; b < kBlocks; ++b)
        for (int ch = 0; ch < channels; ++ch) {
            for (int i = 0; i < endBin[ch]; ++i)
                rawExp[b][ch][i] = Exponent(coef[b][ch][i]);
            std::fill(rawExp[b][ch] + endBin[ch], rawExp[b][ch] + 256, 24);
        }
}

int ExponentGroups(int count, int strategy) {
    const int g = strategy == kD15 ? 1 : strategy == kD25 ? 2 : 4;
    return (count + 3 * g - 4) / (3 * g) * 3;
}

int EncodeExponents(uint8_t* e, int count, int strategy) {
    const int g = strategy == kD15 ? 1 : strategy == kD25 ? 2 : 4;
    const int groups = ExponentGroups(count, strategy);
    uint8_t q[257];
    q[0] = std::min<uint8_t>(e[0], 15);
    for (int k = 1; k <= groups; ++k) {
        const uint8_t* first = e + 1 + (k - 1) * g;
        q[k] = *std::min_element(first, first + g);
    }
    // Neighbouring values may differ by at most 2; lowering only, so that every mantissa
    // still fits its exponent.
    for (int k = 1; k <= groups; ++k)
        q[k] = std::min<uint8_t>(q[k], q[k - 1] + 2);
    for (int k = groups - 1; k >= 0; --k)
        q[k] = std::min<uint8_t>(q[k], q[k + 1] + 2);
    e[0] = q[0];
    for (int k = 1; k <= groups; ++k)
        std::fill(e + 1 + (k - 1) * g, e + 1 + k * g, q[k]);
    return 4 + 7 * groups / 3;
}

void Ac3EncoderState::CodeExponents() {
    exponentBits = 0;
    for (int ch = 0; ch < channels; ++ch) {
        for (int b = 0; b < kBlocks; ++b) {
            if (strategy[b][ch] == kReuse) {
                std::memcpy(exp[b][ch], exp[b - 1][ch], 256);
                continue;
            }
            // One set serves this block and those that reuse it: the smallest exponent of
            // each bin among them. Bins past the coded ones take the largest exponent, which
            // never lowers a group's value.
            uint8_t* e = exp[b][ch];
            std::memcpy(e, rawExp[b][ch], 256);
            for (int r = b + 1; r < kBlocks && strategy[r][ch] == kReuse; ++r)
                for (int i = 0; i < endBin[ch]; ++i)
                    e[i] = std::min(e[i], rawExp[r][ch][i]);
            std::fill(e + endBin[ch], e + 256, 24);
            exponentBits += EncodeExponents(e, endBin[ch], strategy[b][ch]);
        }
    }
}

int QuantiseMantissa(int32_t m, int bap) {
    static constexpr int kLevels[6] = {0, 3, 5, 7, 11, 15};
    if (bap <= 5) {
        const int levels = kLevels[bap];
        return int(((int64_t(levels) * m >> 24) + levels) >> 1);
    }
    // Asymmetric: a two's-complement fraction of the quantiser's bits, rounded.
    static constexpr int kBits[16] = {0, 0, 0, 0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
    const int bits = kBits[bap];
    const int v = ((m >> (24 - bits)) + 1) >> 1;
    return std::clamp(v, -(1 << (bits - 1)), (1 << (bits - 1)) - 1);
}

} // namespace AC3_ENCODER
