#include "codecs/g72x/g72x.h"

extern "C" {
#include <spandsp.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "pcm/heap_block.h"

namespace {

// The most code bytes one call decodes, so that the PCM size (up to 8 times as many bytes)
// stays within a LONG; the rest comes back with the next call.
constexpr LONG kMostBytes = LONG{1} << 26;

int BitRate(LONG bits) {
    return static_cast<int>(bits) * 8000;
}

// The codes are not masked here, so each must already fit in `bits`. With 3-bit codes 1, 2, 3
// pending becomes 1 + 16 + 192 = 0xD1 with 9 bits counted: one byte goes out and one bit waits for
// the next code.
void PackCodes(const uint8_t* codes, LONG samples, BYTE* out, LONG bits) {
    unsigned pending = 0;
    int count = 0;
    for (LONG i = 0; i < samples; ++i) {
        pending |= unsigned{codes[i]} << count;
        count += static_cast<int>(bits);
        while (count >= 8) {
            *out++ = static_cast<BYTE>(pending & 0xFF);
            pending >>= 8;
            count -= 8;
        }
    }
    // Nothing is left over for a multiple of 8 samples, which the groups of 128 from Encode are.
    if (count > 0) *out = static_cast<BYTE>(pending);
}

// A byte is read only when the pending bits run short, so exactly (samples * bits + 7) / 8 bytes
// are touched: three 3-bit codes read 2 bytes.
void UnpackCodes(const BYTE* in, LONG samples, uint8_t* codes, LONG bits) {
    unsigned pending = 0;
    int count = 0;
    const unsigned mask = (1u << bits) - 1;
    for (LONG i = 0; i < samples; ++i) {
        while (count < bits) {
            pending |= unsigned{*in++} << count;
            count += 8;
        }
        codes[i] = static_cast<uint8_t>(pending & mask);
        pending >>= bits;
        count -= static_cast<int>(bits);
    }
}

} // namespace

CG72x::CG72x() {
    Reset();
}

CG72x::~CG72x() {
    if (m_spandsp) g726_free(m_spandsp);
}

bool CG72x::Usable(LONG type, LONG bits) {
    switch (type) {
    case 6:
        return bits == 4;
    case 7:
        return bits == 3 || bits == 5;
    case 8:
        return bits >= 2 && bits <= 5;
    default:
        return false;
    }
}

// The scale factors start at their floor: yl holds 64 times the scale of yu, and 34816 is 64 *
// 544. The value 32 is zero in the predictor's floating form, so the histories start out silent.
// The spandsp state is dropped and the next call builds a new one.
void CG72x::Reset() {
    m_state = {};
    m_state.yl = 34816;
    m_state.yu = 544;
    for (auto& v : m_state.dq)
        v = 32;
    for (auto& v : m_state.sr)
        v = 32;
    if (m_spandsp) g726_free(m_spandsp);
    m_spandsp = nullptr;
    m_spandspBits = 0;
}

// A change of code size starts a new state without history. After a failed g726_init the stored
// size is 0 and the next call tries again.
g726_state_s* CG72x::Spandsp(LONG bits) {
    if (m_spandsp && m_spandspBits == bits) return m_spandsp;
    if (m_spandsp) g726_free(m_spandsp);
    m_spandsp = g726_init(nullptr, BitRate(bits), G726_ENCODING_LINEAR, G726_PACKING_NONE);
    m_spandspBits = m_spandsp ? bits : 0;
    return m_spandsp;
}

bool CG72x::Ready(LONG bits) {
    return bits == 2 || Spandsp(bits) != nullptr;
}

void CG72x::CodeSamples(const int16_t* pcm, LONG samples, uint8_t* codes, LONG bits) {
    if (bits == 2) {
        for (LONG i = 0; i < samples; ++i)
            codes[i] = static_cast<uint8_t>(Encode2Bit(pcm[i]));
    } else if (g726_state_s* s = Spandsp(bits)) {
        g726_encode(s, codes, pcm, static_cast<int>(samples));
    } else { // a guard only: set-up refuses a stream without spandsp (Ready)
        std::memset(codes, 0, static_cast<size_t>(samples));
    }
}

void CG72x::DecodeCodes(const uint8_t* codes, LONG samples, int16_t* pcm, LONG bits) {
    if (bits == 2) {
        for (LONG i = 0; i < samples; ++i)
            pcm[i] = static_cast<int16_t>(Decode2Bit(codes[i]));
    } else if (g726_state_s* s = Spandsp(bits)) {
        g726_decode(s, pcm, codes, static_cast<int>(samples));
    } else { // a guard only, as in CodeSamples
        std::memset(pcm, 0, static_cast<size_t>(samples) * 2);
    }
}

LONG CG72x::Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount, LONG type,
                   LONG bits) {
    *outCount = 0;
    if (!Usable(type, bits) || byteCount < 0) return 0;
    // 600 bytes are 300 samples, cut to 256: the call returns 512 and the caller keeps the other
    // 88 bytes. At 4 bits *outCount becomes 128.
    const LONG samples = byteCount / 2 / kGroupSamples * kGroupSamples;
    if (samples == 0) return 0;
    // Copied because a byte pointer need not be aligned for 16-bit access.
    std::vector<int16_t> in(static_cast<size_t>(samples));
    std::memcpy(in.data(), pcm, in.size() * 2);
    std::vector<uint8_t> codes(in.size());
    CodeSamples(in.data(), samples, codes.data(), bits);
    PackCodes(codes.data(), samples, out, bits);
    *outCount = samples / 8 * bits;
    return samples * 2;
}

LONG CG72x::DecodeSamples(const BYTE* in, LONG samples, BYTE** out, LONG* outCount, LONG bits) {
    *out = PCM_CODEC::HeapBlock(static_cast<SIZE_T>(samples) * 2 + 1024);
    if (samples == 0) return 0;
    std::vector<uint8_t> codes(static_cast<size_t>(samples));
    UnpackCodes(in, samples, codes.data(), bits);
    std::vector<int16_t> pcm(codes.size());
    DecodeCodes(codes.data(), samples, pcm.data(), bits);
    std::memcpy(*out, pcm.data(), pcm.size() * 2);
    *outCount = samples * 2;
    return (samples * bits + 7) / 8;
}

LONG CG72x::Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount, LONG type,
                   LONG bits) {
    *out = nullptr;
    *outCount = 0;
    if (!Usable(type, bits) || byteCount < 0) return 0;
    // Capping before the division keeps the count at whole groups, 80 bytes each at 5 bits.
    const LONG groups = std::min(byteCount, kMostBytes) / (16 * bits);
    return DecodeSamples(in, groups * kGroupSamples, out, outCount, bits);
}

LONG CG72x::DecodeRest(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount, LONG bits) {
    *out = nullptr;
    *outCount = 0;
    if (bits < 2 || bits > 5 || byteCount <= 0) return 0;
    byteCount = std::min(byteCount, kMostBytes);
    // 7 bytes at 5 bits hold 11 codes; the odd bit left over is dropped, yet all 7 bytes count as
    // consumed.
    DecodeSamples(in, byteCount * 8 / bits, out, outCount, bits);
    return byteCount;
}
