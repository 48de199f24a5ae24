/*
 * Builds and reads RIFF/WAVE images in memory and wraps the files, temporary directories and shell
 * commands that tests need around them. BuildWav gathers the chunks in a body first, because the
 * outer size stands before them; ParseWav walks the same layout back. Speech chains two external
 * programs through files in a TempDir and loads the raw result as samples.
 */
#include "support/riff_gsm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

namespace riff_gsm {
namespace {

void PutTag(Bytes& out, const char* tag) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(tag[i]));
}

void PutU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

std::uint32_t GetU32(const BYTE* p) {
    // The top byte becomes unsigned before its shift: a BYTE promotes to int, and 0x80 << 24 does
    // not fit in one.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutChunk(Bytes& out, const char* tag, const Bytes& body) {
    PutTag(out, tag);
    PutU32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    // Chunks start on even offsets, and the size field does not count the pad byte: a 33-byte body
    // declares 33 and occupies 34.
    if (body.size() & 1) out.push_back(0);
}

} // namespace

Bytes BuildWav(const WAVEFORMATEX& header, const Bytes& extra, const Bytes& data,
               long factSamples) {
    WAVEFORMATEX h = header;
    h.cbSize = static_cast<WORD>(extra.size());
    Bytes fmt(sizeof h);
    std::memcpy(fmt.data(), &h, sizeof h);
    fmt.insert(fmt.end(), extra.begin(), extra.end());

    Bytes body;
    PutTag(body, "WAVE");
    PutChunk(body, "fmt ", fmt);
    if (factSamples >= 0) {
        Bytes fact;
        PutU32(fact, static_cast<std::uint32_t>(factSamples));
        PutChunk(body, "fact", fact);
    }
    PutChunk(body, "data", data);

    Bytes file;
    PutTag(file, "RIFF");
    // The RIFF size counts the WAVE tag and the chunks, but not the eight bytes of the RIFF tag
    // and the size itself.
    PutU32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

bool ParseWav(const Bytes& file, WavContents& out) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) ||
        std::memcmp(file.data() + 8, "WAVE", 4))
        return false;
    bool haveFmt = false;
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const BYTE* chunk = file.data() + pos;
        size_t size = GetU32(chunk + 4);
        const size_t available = file.size() - pos - 8;
        if (size > available) size = available; // streamed files may declare too much
        const BYTE* body = chunk + 8;
        if (!std::memcmp(chunk, "fmt ", 4) && size >= 16) {
            std::memset(&out.header, 0, sizeof out.header);
            // A 16-byte fmt chunk has no cbSize, which then stays zero from the memset; out.extra
            // is left as it was.
            std::memcpy(&out.header, body, size < 18 ? size : 18);
            if (size >= 18) out.extra.assign(body + 18, body + size);
            haveFmt = true;
        } else if (!std::memcmp(chunk, "data", 4)) {
            // The walk ends at the first data chunk, so a fmt chunk must come before it for the
            // result to be true.
            out.data.assign(body, body + size);
            return haveFmt;
        }
        pos += 8 + size + (size & 1);
    }
    return false;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports failure there and the destructor does not throw.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

int Run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status == -1 ? -1 : WEXITSTATUS(status);
}

Samples Speech(const TempDir& dir, const std::string& text, int rate) {
    const std::string wav = dir.Path("speech.wav");
    const std::string raw = dir.Path("speech.raw");
    if (Run("espeak-ng -w '" + wav + "' \"" + text + "\"") != 0) return {};
    if (Run("sox '" + wav + "' -r " + std::to_string(rate) +
            " -c 1 -b 16 -e signed-integer -t raw '" + raw + "'") != 0)
        return {};
    return ToSamples(ReadFile(raw));
}

Samples ToSamples(const Bytes& bytes) {
    // An odd trailing byte is dropped: 5 bytes give 2 samples.
    Samples s(bytes.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

Bytes ToBytes(const Samples& samples) {
    Bytes b(samples.size() * 2);
    if (!b.empty()) std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

} // namespace riff_gsm
