#include "codecs/g711/g711.h"

#include <array>
#include <cstring>

#include "pcm/heap_block.h"

namespace {

constexpr SHORT kSegmentEnd[8] = {0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF};

// First segment whose end is at least v; 8 when v lies beyond the last one.
int FindSegment(const SHORT (&ends)[8], int v) {
    int s = 0;
    while (s < 8 && v > ends[s])
        ++s;
    return s;
}

// Copied through memcpy because a byte pointer need not be aligned for a SHORT.
SHORT ReadSample(const BYTE* p) {
    SHORT s;
    std::memcpy(&s, p, sizeof s);
    return s;
}

void WriteSample(BYTE* p, SHORT s) {
    std::memcpy(p, &s, sizeof s);
}

LONG ClampCount(LONG n, LONG max) {
    return n < 0 ? 0 : (n > max ? max : n);
}

// Every code's sample, made once per process: a lookup is cheaper than the expansion.
using ExpansionTable = std::array<SHORT, 256>;
template <SHORT (*Expand)(BYTE)> const ExpansionTable& Expansions() {
    static const ExpansionTable table = [] {
        ExpansionTable t{};
        for (int code = 0; code < 256; ++code)
            t[code] = Expand(BYTE(code));
        return t;
    }();
    return table;
}

// Both decoders: a process-heap block of 4 x n + 1024 bytes, one 16-bit sample per input byte.
LONG ExpandBytes(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount,
                 const ExpansionTable& table) {
    const LONG n = ClampCount(byteCount, G711::kMaxDecodeBytes);
    *outCount = 0;
    *out = PCM_CODEC::HeapBlock(SIZE_T(n) * 4 + 1024);
    for (LONG i = 0; i < n; ++i)
        WriteSample(*out + 2 * SIZE_T(i), table[in[i]]);
    *outCount = 2 * n;
    return n;
}

template <typename Compress>
LONG CompressSamples(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount,
                     Compress compress) {
    const LONG n = ClampCount(byteCount, 0x7FFFFFFF);
    const LONG samples = n / 2;
    for (LONG i = 0; i < samples; ++i)
        out[i] = compress(ReadSample(pcm + 2 * SIZE_T(i)));
    *outCount = samples;
    return n;
}

} // namespace

CAlaw::CAlaw() {
    std::memcpy(m_segmentEnd, kSegmentEnd, sizeof m_segmentEnd);
}

// The magnitude of a negative sample is its one's complement (-x - 1), which places the
// decision levels of both signs symmetrically around -1/2 as G.711 quantises them.
BYTE CAlaw::LinearToAlaw(SHORT sample) const {
    const int x = sample;
    // Bit 7 marks samples from 0 up; 0x55 inverts alternate bits. For 1000: segment 2, 1000 >> 5 =
    // 31, low four bits 15, so 0x2F ^ 0xD5 = 0xFA.
    const int mask = x >= 0 ? 0xD5 : 0x55;
    const int v = x >= 0 ? x : -x - 1;
    const int s = FindSegment(m_segmentEnd, v);
    if (s >= 8) return BYTE(0x7F ^ mask);
    // Segments 0 and 1 share a step of 16; after that the step doubles with each segment.
    const int q = (v >> (s < 2 ? 4 : s + 3)) & 15;
    return BYTE(((s << 4) | q) ^ mask);
}

// In 0x108, 0x100 restores the leading bit that the segment implies and 8 is half a step: 0xFA
// gives (240 + 264) << 1 = 1008.
SHORT CAlaw::AlawToLinear(BYTE code) {
    const int a = code ^ 0x55;
    int t = (a & 15) << 4;
    const int s = (a >> 4) & 7;
    if (s == 0)
        t += 8;
    else
        t = (t + 0x108) << (s - 1);
    return SHORT((code & 0x80) ? t : -t);
}

LONG CAlaw::Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount) const {
    return CompressSamples(pcm, out, byteCount, outCount,
                           [this](SHORT x) { return LinearToAlaw(x); });
}

LONG CAlaw::Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount) const {
    return ExpandBytes(in, out, byteCount, outCount, Expansions<AlawToLinear>());
}

CUlaw::CUlaw() {
    std::memcpy(m_segmentEnd, kSegmentEnd, sizeof m_segmentEnd);
}

// For 1000: v = 1132, segment 3, 1132 >> 6 = 17, low four bits 1, so 0x31 ^ 0xFF = 0xCE, which
// UlawToLinear expands to 988.
BYTE CUlaw::LinearToUlaw(SHORT sample) const {
    constexpr int kBias = 132;
    const int x = sample;
    // v needs 17 bits: it reaches 32900 for the extreme samples.
    const int v = x < 0 ? kBias - x : x + kBias;
    const int mask = x < 0 ? 0x7F : 0xFF;
    const int s = FindSegment(m_segmentEnd, v);
    // Samples from 32636 up or -32636 down pass the last segment end and take the outermost code,
    // 0x80 or 0x00.
    if (s >= 8) return BYTE(0x7F ^ mask);
    return BYTE(((s << 4) | ((v >> (s + 3)) & 15)) ^ mask);
}

SHORT CUlaw::UlawToLinear(BYTE code) {
    const int u = BYTE(~code);
    const int t = (((u & 15) << 3) + 132) << ((u >> 4) & 7);
    return SHORT((u & 0x80) ? 132 - t : t - 132);
}

LONG CUlaw::Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount) const {
    return CompressSamples(pcm, out, byteCount, outCount,
                           [this](SHORT x) { return LinearToUlaw(x); });
}

LONG CUlaw::Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount) const {
    return ExpandBytes(in, out, byteCount, outCount, Expansions<UlawToLinear>());
}
