// The mix matrix: which input speakers feed which output speakers, and by how much.
#include "pcm/mixer.h"

#include <cmath>
#include <cstring>

namespace PCM_CODEC {

namespace {

constexpr double kHalfSqrt2 = 0.7071067811865476;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kPlus2dB = 1.2589254117941673;
constexpr double kPlus1dB = 1.1220184543019633;
constexpr double kHalfPlus1dB = 0.5610092271509817;

constexpr DWORD Bit(LONG speaker) {
    return DWORD{1} << speaker;
}

constexpr bool Has(DWORD mask, LONG speaker) {
    return (mask & Bit(speaker)) != 0;
}

// Speakers whose identity a matching pair of masks keeps.
constexpr LONG kIdentitySpeakers[] = {kFL, kFR, kFC, kBL, kBR, kBC, kSL, kSR};

} // namespace

void CMixer::BuildMonoOutput(DWORD in) {
    auto& m = m_matrix;
    if (Has(in, kFL) && Has(in, kFR)) m[kFL][kFL] = m[kFL][kFR] = kHalfSqrt2;
    if (Has(in, kFC)) m[kFL][kFC] = kSqrt2;
    if (Has(in, kBC))
        m[kFL][kBC] = kHalfSqrt2;
    else if (Has(in, kBL) && Has(in, kBR))
        m[kFL][kBL] = m[kFL][kBR] = kHalfSqrt2;
    // The side pair joins like the back pair, also when both are there (7.1).
    if (Has(in, kSL) && Has(in, kSR)) m[kFL][kSL] = m[kFL][kSR] = kHalfSqrt2;
}

void CMixer::BuildFrontRules(DWORD in, DWORD out) {
    auto& m = m_matrix;
    if (Has(out, kFL) && Has(out, kFR)) {
        if (Has(in, kFL) && !Has(in, kFR))
            m[kFL][kFL] = m[kFR][kFL] = kHalfSqrt2;
        else if (Has(in, kFC) && !Has(out, kFC))
            m[kFL][kFC] = m[kFR][kFC] = kHalfSqrt2;
    }
    if (Has(out, kFC)) {
        if (Has(in, kFL) && !Has(in, kFR))
            m[kFC][kFL] = kHalfSqrt2;
        else if (Has(in, kFL) && Has(in, kFR) && !Has(in, kFC))
            m[kFC][kFL] = m[kFC][kFR] = kHalfSqrt2;
    }
}

// The surround speakers: a back pair, a back centre or a side pair. A side pair stands in for
// the back pair when the other layout has none (5.1 is written with either), and input
// surrounds that the output cannot place are folded into what it has.
void CMixer::BuildSurroundRules(DWORD in, DWORD out) {
    auto& m = m_matrix;
    bool inBC = Has(in, kBC), inBL = Has(in, kBL), inBR = Has(in, kBR);
    bool inSides = Has(in, kSL) && Has(in, kSR);
    bool outBC = Has(out, kBC), outBL = Has(out, kBL), outBR = Has(out, kBR);
    bool outSides = Has(out, kSL) && Has(out, kSR);
    bool outNoBack = !outBC && !outBL && !outBR;
    if (inBC && !inBL && !inBR) {
        if (outNoBack && !outSides) {
            m[kFL][kBC] = -kHalfSqrt2;
            m[kFR][kBC] = kHalfSqrt2;
        } else {
            if (outBL && outBR && !outBC) m[kBL][kBC] = m[kBR][kBC] = kHalfSqrt2;
            if (outSides && !outBC) m[kSL][kBC] = m[kSR][kBC] = kHalfSqrt2;
        }
    } else if (inBL && inBR && !inBC) {
        if (outNoBack && !outSides) {
            m[kFL][kBL] = 1;
            m[kFR][kBR] = 1;
        } else if (outBC && !outBL && !outBR) {
            m[kBC][kBL] = m[kBC][kBR] = kHalfSqrt2;
        } else if (outSides) {
            m[kSL][kBL] = 1;
            m[kSR][kBR] = 1;
        }
    } else if (!inBL && !inBR && !inBC && !inSides) {
        BuildSurroundsFromFronts(in, out);
    }
    // (A side pair alone, without fronts, is no surround layout: the fallback mixes it.)
    if (inSides && !outSides && Has(in, kFL)) FoldSides(out);
}

// Input without surrounds: the output's surrounds are made from the front pair's difference.
void CMixer::BuildSurroundsFromFronts(DWORD in, DWORD out) {
    auto& m = m_matrix;
    bool stereo = Has(in, kFL) && Has(in, kFR);
    bool outSides = Has(out, kSL) && Has(out, kSR);
    if (Has(out, kBC)) {
        if (stereo) {
            m[kBC][kFL] = kPlus2dB;
            m[kBC][kFR] = -kPlus2dB;
        } else if (Has(in, kFL)) {
            m[kBC][kFL] = 1;
        }
    } else if (Has(out, kBL) && Has(out, kBR)) {
        if (stereo) {
            m[kBL][kFL] = kPlus1dB;
            m[kBL][kFR] = -kHalfPlus1dB;
            m[kBR][kFL] = kHalfPlus1dB;
            m[kBR][kFR] = -kPlus1dB;
            if (outSides) {
                m[kSL][kFL] = 1;
                m[kSL][kFR] = -0.5;
                m[kSR][kFL] = -0.5;
                m[kSR][kFR] = 1;
            }
        } else if (Has(in, kFL)) {
            m[kBL][kFL] = m[kBR][kFL] = 1;
            if (outSides) m[kSL][kFL] = m[kSR][kFL] = 1;
        }
    }
}

// An input side pair where the output has none: onto the back pair, else the back centre,
// else the fronts, as a back pair is folded.
void CMixer::FoldSides(DWORD out) {
    auto& m = m_matrix;
    if (Has(out, kBL) && Has(out, kBR)) {
        m[kBL][kSL] = 1;
        m[kBR][kSR] = 1;
    } else if (Has(out, kBC)) {
        m[kBC][kSL] = m[kBC][kSR] = kHalfSqrt2;
    } else if (Has(out, kFL) && Has(out, kFR)) {
        m[kFL][kSL] = 1;
        m[kFR][kSR] = 1;
    }
}

bool CMixer::BuildMatrixAsIs(DWORD in, DWORD out) {
    if (!Has(in, kFL)) return false;
    auto& m = m_matrix;
    bool stereo = Has(in, kFR);
    bool applied = false;
    auto lacks = [&](LONG s) { return Has(out, s) && !Has(in, s); };
    if (lacks(kFC)) {
        if (stereo)
            m[kFC][kFL] = m[kFC][kFR] = kHalfSqrt2;
        else
            m[kFC][kFL] = 1;
        applied = true;
    }
    if (lacks(kBC)) {
        if (stereo)
            m[kBC][kFL] = m[kBC][kFR] = kHalfSqrt2;
        else
            m[kBC][kFL] = 1;
        applied = true;
    }
    if (lacks(kBL) || lacks(kBR)) {
        m[kBL][kFL] = 1;
        m[kBR][stereo ? kFR : kFL] = 1;
        applied = true;
    }
    if (lacks(kSL) || lacks(kSR)) {
        m[kSL][kFL] = 1;
        m[kSR][stereo ? kFR : kFL] = 1;
        applied = true;
    }
    return applied;
}

bool CMixer::BuildMatrix(DWORD inMask, DWORD outMask) {
    auto& m = m_matrix;
    for (auto& row : m)
        for (double& c : row)
            c = 0;
    // One channel to one channel is unit gain, whatever speaker either is said to sit at.
    if (m_inCount == 1 && m_outCount == 1) {
        if (m_inList[0] >= 0 && m_outList[0] >= 0) m[m_outList[0]][m_inList[0]] = 1;
        return true;
    }
    bool built = false;
    for (LONG s : kIdentitySpeakers)
        if (Has(inMask, s) && Has(outMask, s)) {
            m[s][s] = 1;
            built = true;
        }
    DWORD in = inMask & ~Bit(kLFE);
    DWORD out = outMask & ~Bit(kLFE);
    if (in == out) {
        if (m_inCount != m_outCount && m_inCount == 1) {
            m[kFR][kFR] = 0;
            m[kFR][kFL] = 1;
        } else if (m_inCount != m_outCount && m_outCount == 1) {
            m[kFL][kFL] = 0.5;
            m[kFL][kFR] = 0.5;
        }
        built = true;
    } else if (m_asIs && BuildMatrixAsIs(in, out)) {
        built = true;
    } else {
        // A rule counts as built when it assigns; comparing the matrix before and after tells
        // that without threading a flag through every rule.
        double before[kSpeakers][kSpeakers];
        std::memcpy(before, m, sizeof(before));
        if (Has(out, kFL) && !Has(out, kFR) && !Has(out, kFC)) {
            BuildMonoOutput(in);
        } else {
            BuildFrontRules(in, out);
            BuildSurroundRules(in, out);
        }
        if (std::memcmp(before, m, sizeof(before)) != 0) built = true;
    }
    m[kLFE][kLFE] = Has(inMask, kLFE) && Has(outMask, kLFE) ? 1 : 0;
    return built;
}

void CMixer::BuildFallbackMatrix() {
    auto& m = m_matrix;
    double n = m_inCount;
    for (LONG o = 0; o < kSpeakers; ++o)
        for (LONG i = 0; i < kSpeakers; ++i)
            m[o][i] = m_outFlags[o] && m_inFlags[i] ? 1.0 / n : 0.0;
    if (m_inCount > 1) {
        double lower = 0.3 / (n - 1);
        for (LONG o = 0; o < kSpeakers; ++o) {
            if (!m_outFlags[o] || !m_inFlags[o]) continue;
            for (LONG i = 0; i < kSpeakers; ++i)
                if (m_inFlags[i]) m[o][i] += i == o ? 0.3 : -lower;
        }
    }
    for (auto& row : m) {
        double sum = 0;
        LONG nonZero = 0;
        for (double c : row) {
            sum += c;
            if (c != 0) ++nonZero;
        }
        if (nonZero == 0) continue;
        double lower = (sum - 1) / nonZero;
        for (double& c : row)
            if (c > 0) c -= lower;
    }
    for (auto& row : m)
        for (double& c : row)
            c = std::trunc(100 * c + 0.5) / 100;
}

} // namespace PCM_CODEC
