/*
 * Turns code lists into coding tables. A list is first expanded to one code per symbol, and the
 * constructor then spreads each code over a lookup as wide as the longest code. BuildSet does this
 * for the lists of one stream version; F7Huffman and Sv7Huffman run it once, on first use, and
 * hand out the same constant set afterwards.
 */
#include "musepack/mpc_huffman.h"

#include <algorithm>

namespace MUSEPACK {

std::vector<MpcCode> CanonicalCodes(const uint8_t* lengths, size_t count) {
    std::vector<MpcCode> codes(count, MpcCode{0, 0});
    int longest = 0;
    for (size_t i = 0; i < count; ++i)
        longest = std::max(longest, static_cast<int>(lengths[i]));
    // 64 bits wide because a complete code brings the sum to 2^32. Lengths 3, 1, 3, 2 give symbols
    // 0 and 2 the codes 000 and 001, then symbol 3 gets 01 and symbol 1 gets 1.
    uint64_t accumulator = 0;
    for (int length = longest; length >= 1; --length) {
        for (size_t i = 0; i < count; ++i) {
            if (lengths[i] != length) continue;
            codes[i] = {static_cast<uint16_t>(accumulator >> (32 - length)),
                        static_cast<uint8_t>(length)};
            accumulator += uint64_t{1} << (32 - length);
        }
    }
    return codes;
}

std::vector<MpcCode> CodesOf(const MpcCodeSource& source) {
    if (source.lengths) return CanonicalCodes(source.lengths, source.count);
    return std::vector<MpcCode>(source.codes, source.codes + source.count);
}

bool IsComplete(const std::vector<MpcCode>& codes) {
    uint64_t sum = 0;
    for (const MpcCode& code : codes)
        sum += uint64_t{1} << (32 - code.length);
    return sum == uint64_t{1} << 32;
}

CMpcHuffman::CMpcHuffman(const MpcCodeSource& source) : m_base(source.base) {
    m_codes = CodesOf(source);
    m_bits = 1;
    for (const MpcCode& code : m_codes)
        m_bits = std::max(m_bits, static_cast<int>(code.length));
    // Every table is complete, so every entry is filled; an entry left over would decode as
    // the first symbol with the full width.
    m_lookup.assign(size_t{1} << m_bits, static_cast<uint16_t>(m_bits));
    // Shifted to full width, a code's value is its first entry, and the span covers every possible
    // tail: 01 in a 3-bit table fills entries 2 and 3. The length has four bits, so a code may not
    // exceed 15.
    for (size_t symbol = 0; symbol < m_codes.size(); ++symbol) {
        const MpcCode& code = m_codes[symbol];
        size_t first = static_cast<size_t>(code.value) << (m_bits - code.length);
        size_t span = size_t{1} << (m_bits - code.length);
        auto entry = static_cast<uint16_t>(symbol << 4 | code.length);
        std::fill(m_lookup.begin() + static_cast<std::ptrdiff_t>(first),
                  m_lookup.begin() + static_cast<std::ptrdiff_t>(first + span), entry);
    }
}

namespace {

MpcHuffmanSet BuildSet(const MpcCodeSources& sources) {
    MpcHuffmanSet set;
    // An empty source leaves a default object without a lookup, which must not be decoded from.
    if (sources.bandCount.count) set.bandCount = CMpcHuffman(sources.bandCount);
    set.resDelta = CMpcHuffman(sources.resDelta);
    set.scfi = CMpcHuffman(sources.scfi);
    set.scfDelta = CMpcHuffman(sources.scfDelta);
    for (int r = 0; r < kMpcHuffmanResolutions; ++r)
        for (int b = 0; b < 2; ++b)
            set.quant[r][b] = CMpcHuffman(sources.quant[r][b]);
    return set;
}

} // namespace

const MpcHuffmanSet& F7Huffman() {
    static const MpcHuffmanSet set = BuildSet(F7CodeSources());
    return set;
}

const MpcHuffmanSet& Sv7Huffman() {
    static const MpcHuffmanSet set = BuildSet(Sv7CodeSources());
    return set;
}

} // namespace MUSEPACK
