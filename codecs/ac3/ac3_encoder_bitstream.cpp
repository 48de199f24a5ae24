// The AC-3 frame writer: syncinfo, bit stream information, six audio blocks with their
// exponents and grouped mantissas, and both CRCs.
#include <algorithm>
#include <climits>
#include <cstring>

#include "codecs/ac3/ac3_crc.h"
#include "codecs/ac3/ac3_encoder_state.h"
#include "codecs/ac3/ac3_encoder_tables.h"

namespace AC3_ENCODER {

namespace {

constexpr uint32_t kCrcPolynomial = 0x18005; // x^16 + x^15 + x^2 + 1

// a * b modulo the CRC polynomial, in GF(2)[x].
uint32_t MulPoly(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (; a; a >>= 1, b = (b & 0x8000) ? (b << 1) ^ kCrcPolynomial : b << 1)
        if (a & 1) product ^= b;
    return product;
}

uint32_t PowPoly(uint32_t a, uint32_t n) {
    uint32_t result = 1;
    for (; n; n >>= 1, a = MulPoly(a, a))
        if (n & 1) result = MulPoly(result, a);
    return result;
}

// Appends bits most significant first; never writes at or past its limit (the frame writer
// sizes the frame so that it never has to drop bits).
class BitWriter {
public:
    BitWriter(BYTE* start, int limit) : m_pos(start), m_end(start + limit) {}
    void Put(int bits, uint32_t value) {
        m_acc = (m_acc << bits) | (value & ((1u << bits) - 1));
        m_bits += bits;
        while (m_bits >= 8) {
            m_bits -= 8;
            Store(uint8_t(m_acc >> m_bits));
        }
    }
    // Pads the last byte with zero bits; returns the end of what was written.
    BYTE* Flush() {
        if (m_bits) Put(8 - m_bits, 0);
        return m_pos;
    }

private:
    void Store(uint8_t byte) {
        if (m_pos < m_end) *m_pos++ = byte;
    }
    uint64_t m_acc = 0;
    int m_bits = 0;
    BYTE* m_pos;
    BYTE* m_end;
};

void WriteExponents(BitWriter& w, const uint8_t* e, int count, int strategy) {
    const int g = strategy == kD15 ? 1 : strategy == kD25 ? 2 : 4;
    const int groups = ExponentGroups(count, strategy);
    w.Put(4, e[0]);
    int prev = e[0];
    for (int k = 0; k < groups; k += 3) {
        const int u1 = e[1 + k * g], u2 = e[1 + (k + 1) * g], u3 = e[1 + (k + 2) * g];
        w.Put(7, 25 * (u1 - prev + 2) + 5 * (u2 - u1 + 2) + (u3 - u2 + 2));
        prev = u3;
    }
}

constexpr int32_t kInGroup = INT_MIN; // a mantissa sent inside an earlier one's group code

// A/52 grouping: three bap-1 values in one 5-bit code, three bap-2 values in 7 bits, two
// bap-4 values in 7 bits, each code at the place of the group's first value; the groups
// run across the channels of a block, an unfinished one is completed with zeros.
struct Grouper {
    int32_t* lead[5] = {};
    int filled[5] = {};
    void Add(int32_t* slot, int bap, int q) {
        static constexpr int kSize[5] = {0, 3, 3, 0, 2};
        static constexpr int kBase[5] = {0, 3, 5, 0, 11};
        if (filled[bap] == 0) {
            lead[bap] = slot;
            *slot = 0;
        } else {
            *slot = kInGroup;
        }
        int weight = 1;
        for (int i = filled[bap] + 1; i < kSize[bap]; ++i)
            weight *= kBase[bap];
        *lead[bap] += q * weight;
        filled[bap] = (filled[bap] + 1) % kSize[bap];
    }
};

void WriteMantissas(BitWriter& w, const Ac3EncoderState& s, int b) {
    static constexpr int kCodeBits[16] = {0, 5, 7, 3, 7, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
    int32_t q[kChannels][256];
    Grouper groups;
    for (int ch = 0; ch < s.channels; ++ch) {
        const uint8_t* bap = s.bap[b][ch];
        for (int bin = 0; bin < s.endBin[ch]; ++bin) {
            if (!bap[bin]) continue;
            const int32_t m = s.coef[b][ch][bin] * (1 << s.exp[b][ch][bin]);
            const int v = QuantiseMantissa(m, bap[bin]);
            if (bap[bin] == 1 || bap[bin] == 2 || bap[bin] == 4)
                groups.Add(&q[ch][bin], bap[bin], v);
            else
                q[ch][bin] = v;
        }
    }
    for (int ch = 0; ch < s.channels; ++ch) {
        const uint8_t* bap = s.bap[b][ch];
        for (int bin = 0; bin < s.endBin[ch]; ++bin)
            if (bap[bin] && q[ch][bin] != kInGroup)
                w.Put(kCodeBits[bap[bin]], uint32_t(q[ch][bin]));
    }
}

void WriteHeader(BitWriter& w, const Ac3EncoderState& s) {
    w.Put(16, 0x0B77);
    w.Put(16, 0); // crc1, filled in at the end
    w.Put(2, s.fscod);
    w.Put(6, s.frmsizecod);
    w.Put(5, s.bsid);
    w.Put(3, 0); // bsmod: main audio service, complete main
    w.Put(3, s.acmod);
    if ((s.acmod & 1) && s.acmod != 1) w.Put(2, 1); // cmixlev -4.5 dB
    if (s.acmod & 4) w.Put(2, 1);                   // surmixlev -6 dB
    if (s.acmod == 2) w.Put(2, 0);                  // dsurmod not indicated
    w.Put(1, s.lfeOn);
    w.Put(5, 31); // dialnorm -31 dB
    w.Put(3, 0);  // compre, langcode, audprodie
    w.Put(2, 1);  // copyrightb 0, origbs 1
    w.Put(3, 0);  // timecod1e, timecod2e, addbsie
}

void WriteBlock(BitWriter& w, const Ac3EncoderState& s, int b) {
    const int nf = s.fullChannels;
    w.Put(nf, 0);                          // blksw: 512-sample transforms only
    w.Put(nf, (1u << nf) - 1);             // dithflag
    w.Put(1, 0);                           // dynrnge
    w.Put(b == 0 ? 2 : 1, b == 0 ? 2 : 0); // cplstre (and cplinu 0 in block 0)
    if (s.acmod == 2) {
        w.Put(1, s.rematStr[b]);
        if (s.rematStr[b])
            for (int band = 0; band < kRematrixBands; ++band)
                w.Put(1, s.rematFlags[b][band]);
    }
    for (int ch = 0; ch < nf; ++ch)
        w.Put(2, s.strategy[b][ch]);
    if (s.lfeOn) w.Put(1, s.strategy[b][nf] != kReuse);
    for (int ch = 0; ch < nf; ++ch)
        if (s.strategy[b][ch] != kReuse) w.Put(6, s.bandwidthCode);
    for (int ch = 0; ch < nf; ++ch) {
        if (s.strategy[b][ch] == kReuse) continue;
        WriteExponents(w, s.exp[b][ch], s.endBin[ch], s.strategy[b][ch]);
        w.Put(2, 0); // gainrng
    }
    if (s.lfeOn && s.strategy[b][nf] != kReuse) WriteExponents(w, s.exp[b][nf], kLfeBins, kD15);
    w.Put(1, b == 0); // baie
    if (b == 0) {
        w.Put(2, s.sdcycod);
        w.Put(2, s.fdcycod);
        w.Put(2, s.sgaincod);
        w.Put(2, s.dbpbcod);
        w.Put(3, s.floorcod);
    }
    w.Put(1, b == 0); // snroffste
    if (b == 0) {
        w.Put(6, s.csnroffst);
        for (int ch = 0; ch < s.channels; ++ch) {
            w.Put(4, s.fsnroffst);
            w.Put(3, s.fgaincod);
        }
    }
    w.Put(2, 0); // deltbaie, skiple
    WriteMantissas(w, s, b);
}

} // namespace

int Ac3EncoderState::WriteFrame(BYTE* out) const {
    const int bytes = 2 * frameWords;
    BitWriter w(out, bytes - 2);
    WriteHeader(w, *this);
    for (int b = 0; b < kBlocks; ++b)
        WriteBlock(w, *this, b);
    BYTE* end = w.Flush();
    // Zero bits up to crc2 carry no auxiliary data (auxdatae 0) and crcrsv 0.
    std::memset(end, 0, size_t(out + bytes - 2 - end));
    // crc1 makes the CRC of the first 5/8 of the frame, after the sync word, zero: the CRC
    // of what follows it, divided by x^(bits from crc1's end to the region's end).
    const int words58 = (frameWords >> 1) + (frameWords >> 3);
    const uint16_t rest = AC3_CRC::Crc16(out + 4, size_t(2 * words58 - 4));
    const uint32_t xInverse = 0xC002; // x^-1 modulo the polynomial
    const uint32_t crc1 = MulPoly(rest, PowPoly(xInverse, 16 * words58 - 16));
    out[2] = BYTE(crc1 >> 8);
    out[3] = BYTE(crc1);
    const uint16_t crc2 = AC3_CRC::Crc16(out + 2 * words58, size_t(bytes - 2 * words58 - 2));
    out[bytes - 2] = BYTE(crc2 >> 8);
    out[bytes - 1] = BYTE(crc2);
    return bytes;
}

} // namespace AC3_ENCODER
