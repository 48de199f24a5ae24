#include "codecs/vox/vox.h"

#include <algorithm>
#include <cstring>

#include "pcm/heap_block.h"

namespace {

constexpr SHORT kVoxSteps[49] = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};

} // namespace

CVox::CVox() {
    std::memcpy(m_steps, kVoxSteps, sizeof m_steps);
}

void CVox::Reset() {
    m_predictor = 0;
    m_stepIndex = 0;
}

SHORT CVox::StepIndexDelta(BYTE magnitude) {
    static constexpr SHORT kDelta[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    return kDelta[magnitude & 7];
}

SHORT CVox::DecodeNibble(BYTE code) {
    const int s = m_steps[m_stepIndex];
    int diff = s / 8;
    if (code & 1) diff += s / 4;
    if (code & 2) diff += s / 2;
    if (code & 4) diff += s;
    if (code & 8) diff = -diff;
    // The leak: 1/32 of the predictor (truncated toward zero) is given up at every sample.
    const int p = m_predictor - m_predictor / 32 + diff;
    m_predictor = SHORT(std::clamp(p, -2048, 2047));
    m_stepIndex = SHORT(std::clamp(m_stepIndex + StepIndexDelta(code & 7), 0, 48));
    return m_predictor;
}

// Codes the difference to the predictor in steps of s, s/2 and s/4, then moves the predictor
// as a decoder without the leak does (the standard stream, which every decoder reads), with
// the difference (2m + 1) s / 8 of magnitude m, the value the truncated sum approximates.
BYTE CVox::EncodeNibble(SHORT sample12) {
    const int s = m_steps[m_stepIndex];
    int d = sample12 - m_predictor;
    BYTE code = 0;
    if (d < 0) {
        code = 8;
        d = -d;
    }
    if (d >= s) {
        code |= 4;
        d -= s;
    }
    if (d >= s / 2) {
        code |= 2;
        d -= s / 2;
    }
    if (d >= s / 4) code |= 1;
    const int diff = ((2 * (code & 7) + 1) * s) >> 3;
    m_predictor = SHORT(std::clamp(m_predictor + (code & 8 ? -diff : diff), -2048, 2047));
    m_stepIndex = SHORT(std::clamp(m_stepIndex + StepIndexDelta(code & 7), 0, 48));
    return code;
}

LONG CVox::Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount) {
    const LONG pairs = std::max<LONG>(byteCount, 0) / 4;
    for (LONG i = 0; i < pairs; ++i) {
        SHORT x[2];
        std::memcpy(x, pcm + 4 * SIZE_T(i), sizeof x);
        const BYTE hi = EncodeNibble(SHORT(x[0] / 16));
        const BYTE lo = EncodeNibble(SHORT(x[1] / 16));
        out[i] = BYTE(hi << 4 | lo);
    }
    *outCount = pairs;
    return pairs * 4;
}

LONG CVox::Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount) {
    const LONG n = std::clamp<LONG>(byteCount, 0, kMaxDecodeBytes);
    *outCount = 0;
    *out = PCM_CODEC::HeapBlock(SIZE_T(n) * 4 + 1024);
    for (LONG i = 0; i < n; ++i) {
        const SHORT pair[2] = {SHORT(DecodeNibble(in[i] >> 4) * 16),
                               SHORT(DecodeNibble(in[i] & 15) * 16)};
        std::memcpy(*out + 4 * SIZE_T(i), pair, sizeof pair);
    }
    *outCount = 4 * n;
    return n;
}
