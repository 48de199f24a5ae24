// Huffman codes of the Musepack bitstreams, as code lists and as built tables: the code of
// every symbol for writing, and a lookup over the longest code's width for reading, so that
// one peek decodes a symbol. The built tables are constants shared by every coder object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "musepack/mpc_bitstream.h"

namespace MUSEPACK {

// A code, right-aligned in `value`.
struct MpcCode {
    uint16_t value;
    uint8_t length;
};

// A code list: either a code length per symbol (canonical codes, longest first) or explicit
// codes; symbols run upward from `base`.
struct MpcCodeSource {
    int base = 0;
    size_t count = 0;
    const uint8_t* lengths = nullptr;
    const MpcCode* codes = nullptr;

    template <size_t N> static MpcCodeSource From(int base, const uint8_t (&lengths)[N]) {
        return {base, N, lengths, nullptr};
    }
    template <size_t N> static MpcCodeSource From(int base, const MpcCode (&codes)[N]) {
        return {base, N, nullptr, codes};
    }
};

// Resolutions 1 to 7 have a pair of sample tables; the frame's table bit picks one.
constexpr int kMpcHuffmanResolutions = 7;

struct MpcCodeSources {
    MpcCodeSource bandCount; // our own version only
    MpcCodeSource resDelta;
    MpcCodeSource scfi;
    MpcCodeSource scfDelta;
    std::array<std::array<MpcCodeSource, 2>, kMpcHuffmanResolutions> quant;
};

const MpcCodeSources& F7CodeSources();
const MpcCodeSources& Sv7CodeSources();

// Canonical codes from a length list: from the longest length down, each symbol of that
// length in list order takes the top bits of a 32-bit accumulator, which then grows by
// 2^(32 - length).
std::vector<MpcCode> CanonicalCodes(const uint8_t* lengths, size_t count);
// The codes of a list, explicit or canonical.
std::vector<MpcCode> CodesOf(const MpcCodeSource& source);
// Sum of 2^(longest - length) over the codes, against 2^longest: equal for a complete code.
bool IsComplete(const std::vector<MpcCode>& codes);

class CMpcHuffman {
public:
    CMpcHuffman() = default;
    explicit CMpcHuffman(const MpcCodeSource& source);

    void Put(CMpcBitWriter& writer, int symbol) const {
        const MpcCode& code = m_codes[static_cast<size_t>(symbol - m_base)];
        writer.PutBits(code.value, code.length);
    }
    int Length(int symbol) const { return m_codes[static_cast<size_t>(symbol - m_base)].length; }
    int Decode(CMpcBitReader& reader) const {
        uint16_t entry = m_lookup[reader.PeekBits(m_bits)];
        reader.Skip(entry & 15);
        return m_base + (entry >> 4);
    }
    int Base() const { return m_base; }
    int Symbols() const { return static_cast<int>(m_codes.size()); }
    const std::vector<MpcCode>& Codes() const { return m_codes; }

private:
    int m_base = 0;
    int m_bits = 1;
    std::vector<MpcCode> m_codes;
    // Indexed by the next `m_bits` bits: symbol index << 4 | code length.
    std::vector<uint16_t> m_lookup;
};

struct MpcHuffmanSet {
    CMpcHuffman bandCount;
    CMpcHuffman resDelta;
    CMpcHuffman scfi;
    CMpcHuffman scfDelta;
    // quant[r - 1][table bit] for resolution r of 1 to 7.
    std::array<std::array<CMpcHuffman, 2>, kMpcHuffmanResolutions> quant;
};

const MpcHuffmanSet& F7Huffman();
const MpcHuffmanSet& Sv7Huffman();

} // namespace MUSEPACK
