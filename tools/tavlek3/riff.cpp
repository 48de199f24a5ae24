#include "riff.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

DWORD Read32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}

void Put32(std::vector<BYTE>& out, DWORD v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void PutTag(std::vector<BYTE>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

} // namespace

bool ReadWholeFile(const std::string& path, std::vector<BYTE>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<BYTE>& bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool ParseWave(const std::vector<BYTE>& bytes, WaveFile& wave, std::string& error) {
    error = "not a RIFF WAVE file";
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false, haveData = false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const BYTE* chunk = bytes.data() + pos;
        size_t size = Read32(chunk + 4);
        size_t body = pos + 8;
        // A data chunk that claims more than the file holds (a stream cut short, or a size
        // of 0xFFFFFFFF from a writer that could not seek back) ends at the file's end.
        size_t available = bytes.size() - body;
        if (size > available) {
            if (std::memcmp(chunk, "data", 4) != 0) {
                error = "damaged RIFF chunk";
                return false;
            }
            size = available;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) {
                error = "fmt chunk too short";
                return false;
            }
            wave.header.assign(bytes.begin() + body, bytes.begin() + body + size);
            if (size < 18)
                wave.header.resize(18, 0); // a plain PCM fmt chunk lacks the extra-byte count
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && !haveData) {
            wave.payload.assign(bytes.begin() + body, bytes.begin() + body + size);
            haveData = true;
        }
        pos = body + size + (size & 1);
    }
    if (!haveFormat || !haveData) {
        error = haveFormat ? "no data chunk" : "no fmt chunk";
        return false;
    }
    error.clear();
    return true;
}

bool ReadWaveFile(const std::string& path, WaveFile& wave, std::string& error) {
    std::vector<BYTE> bytes;
    return ReadWholeFile(path, bytes, error) && ParseWave(bytes, wave, error);
}

bool WriteWaveFile(const std::string& path, const WaveFile& wave, std::string& error) {
    std::vector<BYTE> out;
    size_t fmtSize = wave.header.size();
    size_t total =
        4 + 8 + fmtSize + (fmtSize & 1) + 8 + wave.payload.size() + (wave.payload.size() & 1);
    if (total > 0xFFFFFFFFu) {
        error = "output too large for a RIFF file";
        return false;
    }
    out.reserve(total + 8);
    PutTag(out, "RIFF");
    Put32(out, static_cast<DWORD>(total));
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, static_cast<DWORD>(fmtSize));
    out.insert(out.end(), wave.header.begin(), wave.header.end());
    if (fmtSize & 1) out.push_back(0);
    PutTag(out, "data");
    Put32(out, static_cast<DWORD>(wave.payload.size()));
    out.insert(out.end(), wave.payload.begin(), wave.payload.end());
    if (wave.payload.size() & 1) out.push_back(0);
    return WriteWholeFile(path, out, error);
}
