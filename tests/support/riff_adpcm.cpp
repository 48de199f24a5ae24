/*
 * Prepares input for codec tests and checks their output. Signals from MakeTones or MakeNoise are
 * written as WAV files for the peer programs that RunPeer starts, ReadWave takes results apart
 * again, and SnrDb compares sample vectors. HeapOutput and GuardedBytes wrap the memory on either
 * side of a decoder call: the block it returns and the input it reads. File and peer failures
 * found by ReadWave and RunPeer are added to the running gtest test, and the test continues.
 */
#include "support/riff_adpcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace riff_adpcm {
namespace {

void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(BYTE(v >> (8 * i)));
}

void PutTag(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; ++i)
        b.push_back(BYTE(tag[i]));
}

uint32_t Get32(const BYTE* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutChunk(Bytes& file, const char* tag, const Bytes& body) {
    PutTag(file, tag);
    Put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    // The pad byte keeps the next chunk on an even offset and is not counted in the size field.
    if (body.size() % 2) file.push_back(0);
}

} // namespace

void WriteWave(const std::filesystem::path& path, const WaveFormat& format, const Bytes& data,
               long frames) {
    WAVEFORMATEX wfx = format.wfx;
    // Whatever cbSize the caller left in wfx is replaced, so the header agrees with the extra
    // bytes that follow it.
    wfx.cbSize = WORD(format.extra.size());
    Bytes fmt(sizeof wfx);
    std::memcpy(fmt.data(), &wfx, sizeof wfx);
    fmt.insert(fmt.end(), format.extra.begin(), format.extra.end());
    Bytes body;
    PutTag(body, "WAVE");
    PutChunk(body, "fmt ", fmt);
    // Zero still writes a fact chunk; only a negative count leaves it out.
    if (frames >= 0) {
        Bytes fact;
        Put32(fact, uint32_t(frames));
        PutChunk(body, "fact", fact);
    }
    PutChunk(body, "data", data);
    Bytes file;
    PutTag(file, "RIFF");
    // body already holds the WAVE tag and all chunks, which is just what the RIFF size counts.
    Put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    WriteFile(path, file);
}

void WritePcmWave(const std::filesystem::path& path, const Samples& pcm, DWORD rate,
                  WORD channels) {
    WaveFormat f;
    f.wfx.wFormatTag = WAVE_FORMAT_PCM;
    f.wfx.nChannels = channels;
    f.wfx.nSamplesPerSec = rate;
    // Two bytes per sample: stereo at 44100 Hz gives a block of 4 bytes and 176400 bytes per
    // second.
    f.wfx.nBlockAlign = WORD(2 * channels);
    f.wfx.nAvgBytesPerSec = rate * 2 * channels;
    f.wfx.wBitsPerSample = 16;
    // Plain PCM carries an 16-byte fmt chunk; write it without the cbSize word.
    Bytes fmt(16);
    std::memcpy(fmt.data(), &f.wfx, 16);
    Bytes body;
    PutTag(body, "WAVE");
    PutChunk(body, "fmt ", fmt);
    PutChunk(body, "data", ToBytes(pcm));
    Bytes file;
    PutTag(file, "RIFF");
    Put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    WriteFile(path, file);
}

bool ReadWave(const std::filesystem::path& path, WaveFile& wave) {
    const Bytes file = ReadFile(path);
    bool haveFmt = false, haveData = false;
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        ADD_FAILURE() << path << " is not a RIFF/WAVE file";
        return false;
    }
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const BYTE* head = file.data() + pos;
        // Limits a chunk to the bytes left in the file, so the copies below stay inside it when
        // the declared size is too large.
        const size_t size = std::min<size_t>(Get32(head + 4), file.size() - pos - 8);
        const BYTE* body = head + 8;
        if (std::memcmp(head, "fmt ", 4) == 0 && size >= 16) {
            wave.format.wfx = {};
            // A 16-byte chunk has no cbSize; the field then keeps the zero set above and no extra
            // bytes are taken.
            std::memcpy(&wave.format.wfx, body, std::min<size_t>(size, 18));
            const size_t extra =
                size >= 18 ? std::min<size_t>(wave.format.wfx.cbSize, size - 18) : 0;
            wave.format.extra.assign(body + 18, body + 18 + extra);
            haveFmt = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            wave.data.assign(body, body + size);
            haveData = true;
        }
        // The loop runs on after the data chunk, so fmt and data may come in either order, and a
        // repeated chunk replaces the earlier one.
        pos += 8 + size + (size % 2);
    }
    if (!haveFmt || !haveData) ADD_FAILURE() << path << " lacks a fmt or data chunk";
    return haveFmt && haveData;
}

// A file that cannot be opened gives an empty vector, which ReadWave then reports as not being
// RIFF/WAVE.
Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Halving the size drops an odd last byte. Samples keep the host's byte order, which matches WAV
// on little-endian machines.
Samples ToSamples(const Bytes& bytes) {
    Samples s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

Bytes ToBytes(const Samples& samples) {
    Bytes b(samples.size() * 2);
    std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

int RunPeer(const std::string& command, const std::filesystem::path& dir) {
    const auto log = dir / "peer.log";
    // Both output streams go to one log, which the next call with the same directory overwrites.
    const std::string full = command + " >" + log.string() + " 2>&1";
    const int status = std::system(full.c_str());
    if (status != 0) {
        const Bytes text = ReadFile(log);
        ADD_FAILURE() << "peer command failed (" << status << "): " << command << "\n"
                      << std::string(text.begin(), text.end());
    }
    return status;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvadpcm-XXXXXX").string();
    // mkdtemp writes the final name into the string's own buffer, so tmpl holds the real path
    // afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

HeapOutput::~HeapOutput() {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

// Returns a copy, which stays valid after the heap block is freed.
Samples HeapOutput::samples() const {
    return p ? ToSamples(Bytes(p, p + bytes)) : Samples{};
}

// Rounds the data up to whole pages and adds one guard page. With 4096-byte pages, 5000 bytes take
// 2 + 1 pages; the guard starts at 8192 and the data at 3192, so its last byte touches the guard.
// Empty input maps the guard alone, and m_data then points at it.
GuardedBytes::GuardedBytes(const Bytes& bytes) : m_size(LONG(bytes.size())) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (bytes.size() + page - 1) / page;
    m_mapBytes = (dataPages + 1) * page;
    void* map =
        mmap(nullptr, m_mapBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
    m_map = static_cast<BYTE*>(map);
    BYTE* guard = m_map + dataPages * page;
    mprotect(guard, page, PROT_NONE);
    // Aligning the end rather than the start means the data can begin at an odd address.
    m_data = guard - bytes.size();
    if (!bytes.empty()) std::memcpy(m_data, bytes.data(), bytes.size());
}

GuardedBytes::~GuardedBytes() {
    munmap(m_map, m_mapBytes);
}

Samples MakeTones(size_t frames, WORD channels, DWORD rate, double peak) {
    Samples s(frames * channels);
    constexpr double kPi = 3.14159265358979323846;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // The envelope swings between 0.1 and 1.0 of peak, 1.5 times a second, so a codec meets
        // both quiet and loud passages.
        const double sweep = 0.55 + 0.45 * std::sin(2 * kPi * 1.5 * t);
        for (WORD c = 0; c < channels; ++c) {
            const double f1 = 440.0 * (c + 1), f2 = 1234.5 + 300.0 * c;
            // The weights 0.7 and 0.3 add up to 1, so no sample exceeds peak, which must itself
            // fit in 16 bits. Channel 0 gets 440 and 1234.5 Hz, channel 1 gets 880 and 1534.5 Hz.
            const double v =
                peak * sweep *
                (0.7 * std::sin(2 * kPi * f1 * t) + 0.3 * std::sin(2 * kPi * f2 * t + c));
            s[i * channels + c] = int16_t(std::lround(v));
        }
    }
    return s;
}

Samples MakeNoise(size_t frames, WORD channels, unsigned seed, int amplitude) {
    std::mt19937 gen(seed);
    // Both ends are included, so amplitude may be at most 32767 for the cast below to keep the
    // value.
    std::uniform_int_distribution<int> dist(-amplitude, amplitude);
    Samples s(frames * channels);
    for (auto& v : s)
        v = int16_t(dist(gen));
    return s;
}

double SnrDb(const Samples& ref, const Samples& test) {
    const size_t n = std::min(ref.size(), test.size());
    double sig = 0, err = 0;
    for (size_t i = 0; i < n; ++i) {
        sig += double(ref[i]) * ref[i];
        const double d = double(ref[i]) - test[i];
        err += d * d;
    }
    // Identical signals get a fixed 200 dB instead of a division by zero. An empty overlap also
    // ends here, so callers need to check lengths separately.
    if (err == 0) return 200.0;
    return 10.0 * std::log10(sig / err);
}

} // namespace riff_adpcm
