// RIFF WAVE files read and written as streams: the fmt chunk is the wave-format header, the
// data chunk the payload. Sizes that are known only at the end are patched in then.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stream_io.h"

constexpr uint64_t kToTheEnd = UINT64_MAX;

// The little-endian fields of chunks and wave-format headers.
inline WORD Read16(const BYTE* p) {
    return static_cast<WORD>(p[0] | p[1] << 8);
}
inline DWORD Read32(const BYTE* p) {
    return static_cast<DWORD>(Read16(p)) | static_cast<DWORD>(Read16(p + 2)) << 16;
}

// The bytes of the wave-format header (WAVEFORMATEX and its extra bytes) that heads a
// converter's array of `bytes`; 0 when they do not fit in it.
inline size_t HeaderBytesOf(const BYTE* data, size_t bytes) {
    const size_t header = bytes >= 18 ? 18u + Read16(data + 16) : 0;
    return header <= bytes ? header : 0;
}

struct WaveHeader {
    std::vector<BYTE> format; // the header the converter gets: WAVEFORMATEX and its extra bytes
    uint64_t dataBytes = kToTheEnd; // the data chunk's payload, or to the end of the file
    bool hasFact = false;
    DWORD factSamples = 0;
};

bool LooksLikeWave(const BYTE* head, size_t bytes);
// Reads the chunks up to the data chunk's payload, where `in` then stands. False with a reason
// when the file is not a RIFF WAVE file or is damaged.
bool ReadWaveHeader(InputFile& in, WaveHeader& wave, std::string& error);

// The wave-format header as the fmt chunk states it: its length rules over the extra-byte count.
bool FormatFromChunk(const BYTE* body, size_t bytes, std::vector<BYTE>& format, std::string& error);

// True for PCM formats (integer, float, or their extensible forms), which carry no fact chunk.
bool IsPcmFormat(const std::vector<BYTE>& format);
// True for float PCM (tag 3, or its extensible form).
bool IsFloatFormat(const std::vector<BYTE>& format);

class WaveWriter {
public:
    explicit WaveWriter(OutputFile& out) : m_out(out) {}
    // Writes RIFF, fmt, fact (for compressed formats) and data chunk headers with the sizes
    // left open.
    bool Begin(const std::vector<BYTE>& format, std::string& error);
    bool Payload(const BYTE* bytes, size_t n, std::string& error);
    // Pads the data chunk and fills in the sizes and the fact count; on a stream that cannot
    // seek the sizes stay "to the end of the file".
    bool Finish(uint64_t samples, std::string& error);
    uint64_t DataStart() const { return m_dataStart; }
    bool TooLarge() const { return m_tooLarge; }

private:
    OutputFile& m_out;
    std::vector<BYTE> m_format;
    uint64_t m_payload = 0;
    uint64_t m_dataStart = 0;
    uint64_t m_factAt = 0;
    bool m_tooLarge = false;
};
