/*
 * Holds PCM blocks whose samples are read and written as signed integers at any of four widths,
 * and moves them to and from WAV files. WriteWav and ReadWav work on the same little-endian chunk
 * layout, so a block can go out to another program and its result can come back as a Pcm. Run
 * starts such programs and collects what they print, and TempDir gives their files a place that
 * disappears afterwards.
 */
#include "support/mixer_test_util.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <unistd.h>

namespace mixertest {

int64_t Pcm::Sample(size_t frame, int channel) const {
    int b = bits / 8;
    const BYTE* p = bytes.data() + (frame * channels + channel) * b;
    switch (bits) {
    case 8:
        // 8-bit PCM is unsigned with its middle at 128, so byte 0x80 reads as 0 and byte 0 as
        // -128.
        return static_cast<int64_t>(p[0]) - 128;
    case 16:
        return static_cast<int16_t>(p[0] | (p[1] << 8));
    case 24:
        // The three bytes go to the top of the word so that the shift back down extends the sign:
        // FF FF FF becomes 0xFFFFFF00, then -1.
        return static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) |
                                    (uint32_t{p[2]} << 24)) >>
               8;
    default:
        return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) |
                                    (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
    }
}

// The inverse of Sample. The value is not clamped: bits above the sample width are cut off, so the
// caller must stay in range.
void Pcm::SetSample(size_t frame, int channel, int64_t value) {
    int b = bits / 8;
    BYTE* p = bytes.data() + (frame * channels + channel) * b;
    if (bits == 8) {
        p[0] = static_cast<BYTE>(value + 128);
        return;
    }
    auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < b; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

namespace {

void Put16(std::ofstream& f, uint32_t v) {
    char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    f.write(b, 2);
}

void Put32(std::ofstream& f, uint32_t v) {
    char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 24)};
    f.write(b, 4);
}

uint32_t Get(const std::vector<char>& d, size_t at, int n) {
    uint32_t v = 0;
    // The cast to unsigned char stops bytes of 0x80 and above from being sign-extended over the
    // higher bytes.
    for (int i = 0; i < n; ++i)
        v |= uint32_t{static_cast<unsigned char>(d[at + i])} << (8 * i);
    return v;
}

} // namespace

void WriteWav(const std::filesystem::path& path, const Pcm& pcm) {
    // More than two channels or more than 16 bits need the extensible header. For the plain form
    // the mask is not written, so ReadWav returns it as 0.
    bool extensible = pcm.channels > 2 || pcm.bits > 16;
    uint32_t fmtBytes = extensible ? 40 : 16;
    uint32_t blockAlign = pcm.channels * (pcm.bits / 8);
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    // The RIFF size counts everything after itself: "WAVE", two 8-byte chunk headers, the format
    // body and the data. A plain header in front of 100 data bytes gives 36 + 100 = 136.
    Put32(f, 4 + 8 + fmtBytes + 8 + static_cast<uint32_t>(pcm.bytes.size()));
    f.write("WAVEfmt ", 8);
    Put32(f, fmtBytes);
    Put16(f, extensible ? 0xFFFE : 1);
    Put16(f, pcm.channels);
    Put32(f, pcm.rate);
    Put32(f, pcm.rate * blockAlign);
    Put16(f, blockAlign);
    Put16(f, pcm.bits);
    if (extensible) {
        static const unsigned char kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        Put16(f, 22);
        // All bits of the container are declared valid, followed by the speaker mask.
        Put16(f, pcm.bits);
        Put32(f, pcm.mask);
        f.write(reinterpret_cast<const char*>(kPcmGuid), 16);
    }
    f.write("data", 4);
    Put32(f, static_cast<uint32_t>(pcm.bytes.size()));
    f.write(reinterpret_cast<const char*>(pcm.bytes.data()), pcm.bytes.size());
}

// Walks the chunks and stops at the first data chunk, which therefore has to come after the format
// chunk. Fields of `pcm` may already have changed when it returns false.
bool ReadWav(const std::filesystem::path& path, Pcm& pcm) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4))
        return false;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= d.size();) {
        uint32_t size = Get(d, at + 4, 4);
        size_t body = at + 8;
        if (!std::memcmp(d.data() + at, "fmt ", 4) && body + 16 <= d.size()) {
            pcm.channels = static_cast<int>(Get(d, body + 2, 2));
            pcm.rate = static_cast<int>(Get(d, body + 4, 4));
            pcm.bits = static_cast<int>(Get(d, body + 14, 2));
            pcm.mask = size >= 24 && Get(d, body, 2) == 0xFFFE ? Get(d, body + 20, 4) : 0;
            haveFormat = true;
        } else if (!std::memcmp(d.data() + at, "data", 4)) {
            // A data size larger than the file, as a program writing to a pipe may leave, is cut
            // to the bytes present.
            size_t n = std::min<size_t>(size, d.size() - body);
            pcm.bytes.assign(d.begin() + static_cast<long>(body),
                             d.begin() + static_cast<long>(body + n));
            return haveFormat;
        }
        // Chunks start on even offsets, so a body of 17 bytes takes up 18.
        at = body + size + (size & 1);
    }
    return false;
}

int Run(const std::string& command, std::string* output) {
    std::string full = command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer;
    std::string text;
    size_t n;
    // Reads to the end before pclose, so a command with much output cannot block on a full pipe.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        text.append(buffer.data(), n);
    int status = pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempDir::TempDir(const std::string& name) {
    std::random_device rd;
    // The process id and a random number keep tests running at the same time out of each other's
    // folders.
    m_path = std::filesystem::temp_directory_path() /
             (name + "_" + std::to_string(getpid()) + "_" + std::to_string(rd()));
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

} // namespace mixertest
