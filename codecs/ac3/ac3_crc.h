// The CRC-16 of AC-3 frames (x^16 + x^15 + x^2 + 1, most significant bit first), which the
// encoder writes and the decoder checks. It is taken four bytes at a time: table k holds the
// register a byte leaves behind it with k zero bytes after it.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace AC3_CRC {

using Tables = std::array<std::array<std::uint16_t, 256>, 4>;

constexpr Tables MakeTables() {
    Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1;
        t[0][i] = static_cast<std::uint16_t>(crc);
    }
    for (int k = 1; k < 4; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned prev = t[k - 1][i];
            t[k][i] = static_cast<std::uint16_t>(((prev << 8) & 0xFFFF) ^ t[0][prev >> 8]);
        }
    return t;
}

inline constexpr Tables kTables = MakeTables();

// The register after `length` bytes of `data`, starting from `crc`.
inline std::uint16_t Crc16(const BYTE* data, size_t length, std::uint16_t crc = 0) {
    unsigned c = crc;
    size_t i = 0;
    for (; i + 4 <= length; i += 4)
        c = kTables[3][(c >> 8) ^ data[i]] ^ kTables[2][(c & 0xFF) ^ data[i + 1]] ^
            kTables[1][data[i + 2]] ^ kTables[0][data[i + 3]];
    for (; i < length; ++i)
        c = ((c << 8) & 0xFFFF) ^ kTables[0][(c >> 8) ^ data[i]];
    return static_cast<std::uint16_t>(c);
}

} // namespace AC3_CRC
