// Bit packing of every Musepack bitstream (stream header and frames): 32-bit words stored
// little-endian, fields packed most significant bit first, a field free to straddle two words.
// The writer serves the encoder; the reader reads from a power-of-two ring of words, so that a
// read past the loaded data wraps instead of leaving the ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MUSEPACK {

class CMpcBitWriter {
public:
    // Forgets everything written: current word 0, 32 free bits, no words, total 0.
    void Reset();
    // Appends the n (1 to 32) low bits of value, which must be below 2^n.
    void PutBits(uint32_t value, int n);
    // Complete words so far, in stream order.
    const std::vector<uint32_t>& Words() const { return m_words; }
    // Bits written since the last reset.
    uint64_t TotalBits() const { return m_totalBits; }
    int FreeBits() const { return m_freeBits; }
    // The stream as bytes: the complete words and, when `withPartial`, the current word
    // zero-padded, each little-endian.
    std::vector<uint8_t> Bytes(bool withPartial = true) const;
    // Overwrites the `n` bits at bit offset `at` of what was written (for a length field
    // reserved before its frame).
    void Patch(uint64_t at, uint32_t value, int n);
    // Hands out the complete words held as little-endian bytes and forgets them; returns the
    // byte count. Later patches must lie behind them.
    size_t TakeWords(uint8_t* out);
    // Completes the current word with zero bits (nothing when it is empty).
    void PadWord();

private:
    std::vector<uint32_t> m_words;
    uint64_t m_takenWords = 0; // words handed out by TakeWords
    uint32_t m_current = 0;
    int m_freeBits = 32;
    uint64_t m_totalBits = 0;
};

// Stream bytes 4k..4k+3 as word k.
inline uint32_t LoadWordLE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads fields from `words`, a ring of 2^k words (mask = 2^k - 1), at an absolute bit
// position that counts from the first bit of the stream.
class CMpcBitReader {
public:
    CMpcBitReader() = default;
    CMpcBitReader(const uint32_t* words, uint32_t mask) : m_words(words), m_mask(mask) {}
    void Attach(const uint32_t* words, uint32_t mask) {
        m_words = words;
        m_mask = mask;
    }
    void Reset(uint64_t position = 0) { m_position = position; }
    uint64_t Position() const { return m_position; }

    // The next n (1 to 32) bits without advancing.
    uint32_t PeekBits(int n) const {
        uint32_t index = static_cast<uint32_t>(m_position >> 5) & m_mask;
        uint64_t pair = static_cast<uint64_t>(m_words[index]) << 32 | m_words[(index + 1) & m_mask];
        return static_cast<uint32_t>((pair << (m_position & 31)) >> (64 - n));
    }
    uint32_t ReadBits(int n) {
        uint32_t value = PeekBits(n);
        m_position += static_cast<uint64_t>(n);
        return value;
    }
    uint32_t ReadBit() { return ReadBits(1); }
    void Skip(int n) { m_position += static_cast<uint64_t>(n); }

private:
    const uint32_t* m_words = nullptr;
    uint32_t m_mask = 0;
    uint64_t m_position = 0;
};

// Words of a byte stream, zero-padded to a power-of-two word count above the stream's and of
// at least `minWords`, so that a reader running past the end reads zeros first (for reading
// a whole stream held in memory).
std::vector<uint32_t> WordsOf(const uint8_t* bytes, size_t count, size_t minWords = 2);

} // namespace MUSEPACK
