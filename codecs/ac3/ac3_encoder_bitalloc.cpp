// The A/52 parametric bit allocation of the AC-3 encoder and its search for the SNR offsets
// that fill the frame.
#include <algorithm>
#include <cstring>

#include "codecs/ac3/ac3_encoder_state.h"
#include "codecs/ac3/ac3_encoder_tables.h"

namespace AC3_ENCODER {

namespace {

// The offsets run from 0 (coarse 0, fine 0) to 1023 (coarse 63, fine 15).
constexpr int kOffsets = 64 * 16;

struct Params {
    int sdecay, fdecay, sgain, dbknee, fgain, fscod, halfratecod;
};

int LogAdd(int a, int b) {
    const int adr = std::min(std::abs(a - b) >> 1, 255);
    return std::max(a, b) + kLogAdd[adr];
}

int LowComp(int a, int b0, int b1, int band) {
    if (band < 20) {
        if (b0 + 256 == b1) return band < 7 ? 384 : 320;
        if (b0 > b1) return std::max(0, a - 64);
        return a;
    }
    return std::max(0, a - 128);
}

// The masking curve per band of one channel's exponents before the SNR offset and floor
// are applied: band power, excitation with fast and slow leak and low-frequency compensation,
// the dbknee correction and the hearing threshold.
void BandMask(const uint8_t* exp, int end, bool lfe, const Params& p, int16_t* mask) {
    int bandPsd[kBandCount + 1] = {};
    const int bandEnd = kBinToBand[end - 1] + 1;
    for (int band = 0; band < bandEnd; ++band) {
        const int last = std::min<int>(kBandStart[band + 1], end);
        int v = 3072 - (exp[kBandStart[band]] << 7);
        for (int bin = kBandStart[band] + 1; bin < last; ++bin)
            v = LogAdd(v, 3072 - (exp[bin] << 7));
        bandPsd[band] = v;
    }
    int excite[kBandCount];
    int lowcomp = LowComp(0, bandPsd[0], bandPsd[1], 0);
    excite[0] = bandPsd[0] - p.fgain - lowcomp;
    lowcomp = LowComp(lowcomp, bandPsd[1], bandPsd[2], 1);
    excite[1] = bandPsd[1] - p.fgain - lowcomp;
    int begin = 7, fastLeak = 0, slowLeak = 0;
    for (int band = 2; band < 7; ++band) {
        const bool skip = lfe && band == 6;
        if (!skip) lowcomp = LowComp(lowcomp, bandPsd[band], bandPsd[band + 1], band);
        fastLeak = bandPsd[band] - p.fgain;
        slowLeak = bandPsd[band] - p.sgain;
        excite[band] = fastLeak - lowcomp;
        if (!skip && bandPsd[band] <= bandPsd[band + 1]) {
            begin = band + 1;
            break;
        }
    }
    for (int band = begin; band < std::min(bandEnd, 22); ++band) {
        if (!(lfe && band == 6)) lowcomp = LowComp(lowcomp, bandPsd[band], bandPsd[band + 1], band);
        fastLeak = std::max(fastLeak - p.fdecay, bandPsd[band] - p.fgain);
        slowLeak = std::max(slowLeak - p.sdecay, bandPsd[band] - p.sgain);
        excite[band] = std::max(fastLeak - lowcomp, slowLeak);
    }
    for (int band = 22; band < bandEnd; ++band) {
        fastLeak = std::max(fastLeak - p.fdecay, bandPsd[band] - p.fgain);
        slowLeak = std::max(slowLeak - p.sdecay, bandPsd[band] - p.sgain);
        excite[band] = std::max(fastLeak, slowLeak);
    }
    for (int band = 0; band < bandEnd; ++band) {
        int e = excite[band];
        if (bandPsd[band] < p.dbknee) e += (p.dbknee - bandPsd[band]) >> 2;
        mask[band] = int16_t(std::max<int>(e, kHearingThreshold[p.fscod][band >> p.halfratecod]));
    }
}

// The address of baptab for a bin is a0 - 4 * exponent, a0 from the band's mask once the
// offset and floor are applied.
template <class Visit>
void ForEachBap(const uint8_t* exp, const int16_t* mask, int end, int offset, int floor,
                Visit visit) {
    const int snr = (offset - 15 * 16) * 4;
    for (int band = 0, bin = 0; bin < end; ++band) {
        const int m = (std::max(mask[band] - snr - floor, 0) & 0x1fe0) + floor;
        const int a0 = (3072 - m) >> 5;
        const int last = std::min<int>(kBandStart[band + 1], end);
        for (; bin < last; ++bin)
            visit(bin, kBapTab[std::clamp(a0 - 4 * exp[bin], 0, 63)]);
    }
}

} // namespace

void Ac3EncoderState::ComputeMasks() {
    const Params p{kSlowDecay[sdcycod] >> halfratecod,
                   kFastDecay[fdcycod] >> halfratecod,
                   kSlowGain[sgaincod],
                   kDbPerBit[dbpbcod],
                   kFastGain[fgaincod],
                   fscod,
                   halfratecod};
    for (int b = 0; b < kBlocks; ++b)
        for (int ch = 0; ch < channels; ++ch)
            if (strategy[b][ch] != kReuse)
                BandMask(exp[b][ch], endBin[ch], lfeOn && ch == fullChannels, p, mask[b][ch]);
}

int Ac3EncoderState::MantissaBits(int offset) const {
    if (offset == 0) return 0; // A/52: all offsets zero allocate nothing
    // How many mantissas of each bap a set of exponents gives; a reusing block counts those
    // of the set it shares. Groups of baps 1, 2 and 4 run across the channels of a block.
    int count[kBlocks][kChannels][16];
    for (int b = 0; b < kBlocks; ++b)
        for (int ch = 0; ch < channels; ++ch) {
            if (strategy[b][ch] == kReuse) continue;
            int* c = count[b][ch];
            std::fill(c, c + 16, 0);
            ForEachBap(exp[b][ch], mask[b][ch], endBin[ch], offset, kFloor[floorcod],
                       [c](int, int bap) { ++c[bap]; });
        }
    int bits = 0;
    for (int b = 0; b < kBlocks; ++b) {
        int total[16] = {};
        for (int ch = 0; ch < channels; ++ch) {
            const int* c = count[expSource[b][ch]][ch];
            for (int i = 0; i < 16; ++i)
                total[i] += c[i];
        }
        bits += 5 * ((total[1] + 2) / 3) + 7 * ((total[2] + 2) / 3) + 7 * ((total[4] + 1) / 2);
        for (int i = 3; i < 16; ++i)
            bits += total[i] * kBapBits[i];
    }
    return bits;
}

void Ac3EncoderState::FillBap(int offset) {
    if (offset == 0) return std::memset(bap, 0, sizeof bap), void();
    for (int b = 0; b < kBlocks; ++b)
        for (int ch = 0; ch < channels; ++ch) {
            if (strategy[b][ch] == kReuse) {
                std::memcpy(bap[b][ch], bap[b - 1][ch], 256);
                continue;
            }
            uint8_t* out = bap[b][ch];
            ForEachBap(exp[b][ch], mask[b][ch], endBin[ch], offset, kFloor[floorcod],
                       [out](int bin, int v) { out[bin] = uint8_t(v); });
        }
}

int Ac3EncoderState::FixedBits() const {
    static constexpr int kMixBits[8] = {0, 0, 2, 2, 2, 4, 2, 4};
    int bits = 65 + kMixBits[acmod];
    for (int b = 0; b < kBlocks; ++b) {
        bits += 2 * fullChannels + 2 + (b == 0) + 2 * fullChannels + lfeOn + 4;
        if (acmod == 2) bits += 1 + (rematStr[b] ? kRematrixBands : 0);
        for (int ch = 0; ch < fullChannels; ++ch)
            if (strategy[b][ch] != kReuse) bits += 8;
    }
    bits += 11 + 6 + 7 * channels;
    return bits + exponentBits + 18;
}

bool Ac3EncoderState::AllocateBits() {
    ComputeMasks();
    const int budget = frameWords * 16 - FixedBits();
    const auto fits = [&](int offset) { return MantissaBits(offset) <= budget; };
    // Offset 0 sends no mantissas at all, so the frame fits whenever its other fields do.
    if (budget < 0) return false;
    // The highest offset that fits (coarse first, then fine). The last frame's offset is the
    // first guess; steps that double from it bracket the answer between a fitting offset (lo)
    // and a failing one (hi, or none past the top), and halving closes the bracket.
    int lo = 0, hi = kOffsets;
    const int guess = std::clamp(lastOffset, 1, kOffsets - 1);
    if (fits(guess)) {
        lo = guess;
        for (int step = 1; lo + step < hi; step *= 2) {
            if (!fits(lo + step)) {
                hi = lo + step;
                break;
            }
            lo += step;
        }
    } else {
        hi = guess;
        for (int step = 1; hi - step > lo; step *= 2) {
            if (fits(hi - step)) {
                lo = hi - step;
                break;
            }
            hi -= step;
        }
    }
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    lastOffset = lo;
    csnroffst = lo >> 4;
    fsnroffst = lo & 15;
    FillBap(lo);
    return true;
}

} // namespace AC3_ENCODER
