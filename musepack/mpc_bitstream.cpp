/*
 * Packs values of varying bit length into 32-bit words, highest bit first, and turns words into
 * bytes and back, lowest byte first. PutBits fills m_current and moves each full word to m_words,
 * from which TakeWords drains them. m_takenWords remembers how many have left, so Patch can still
 * use positions counted from the start.
 */
#include "musepack/mpc_bitstream.h"

namespace MUSEPACK {

void CMpcBitWriter::Reset() {
    m_words.clear();
    m_takenWords = 0;
    m_current = 0;
    m_freeBits = 32;
    m_totalBits = 0;
}

// value must fit in n bits, as it is not masked. With 5 bits free and n = 8, the top 5 bits finish
// the word and the other 3 open the next, leaving 29 free.
void CMpcBitWriter::PutBits(uint32_t value, int n) {
    m_totalBits += static_cast<uint64_t>(n);
    m_freeBits -= n;
    if (m_freeBits > 0) {
        m_current |= value << m_freeBits;
    } else if (m_freeBits < 0) {
        m_words.push_back(m_current | value >> -m_freeBits);
        m_current = value << (32 + m_freeBits);
        m_freeBits += 32;
    } else {
        m_words.push_back(m_current | value);
        m_current = 0;
        m_freeBits = 32;
    }
}

std::vector<uint8_t> CMpcBitWriter::Bytes(bool withPartial) const {
    std::vector<uint8_t> bytes;
    bytes.reserve((m_words.size() + 1) * 4);
    auto put = [&bytes](uint32_t word) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    };
    for (uint32_t word : m_words)
        put(word);
    if (withPartial && m_freeBits < 32) put(m_current);
    return bytes;
}

void CMpcBitWriter::Patch(uint64_t at, uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
        uint64_t bit = at + static_cast<uint64_t>(i);
        // Only bits not yet taken by TakeWords can be patched.
        size_t word = static_cast<size_t>((bit >> 5) - m_takenWords);
        uint32_t mask = 0x80000000u >> (bit & 31);
        uint32_t& target = word < m_words.size() ? m_words[word] : m_current;
        if (value >> (n - 1 - i) & 1)
            target |= mask;
        else
            target &= ~mask;
    }
}

size_t CMpcBitWriter::TakeWords(uint8_t* out) {
    size_t bytes = 0;
    for (uint32_t word : m_words)
        for (int i = 0; i < 4; ++i)
            out[bytes++] = static_cast<uint8_t>(word >> (8 * i));
    m_takenWords += m_words.size();
    m_words.clear();
    return bytes;
}

void CMpcBitWriter::PadWord() {
    if (m_freeBits < 32) PutBits(0, m_freeBits);
}

std::vector<uint32_t> WordsOf(const uint8_t* bytes, size_t count, size_t minWords) {
    size_t words = (count + 3) / 4;
    // Grows to a power of two above the word count, so at least one zero word follows the data: 16
    // bytes give 8 words.
    size_t size = 2;
    while (size <= words || size < minWords)
        size *= 2;
    std::vector<uint32_t> out(size, 0);
    for (size_t i = 0; i < count; ++i)
        out[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
    return out;
}

} // namespace MUSEPACK
