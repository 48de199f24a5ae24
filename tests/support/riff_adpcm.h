// Test helpers for the ADPCM and G.711 peer tests: a RIFF/WAVE writer that takes any fmt header
// (WAVEFORMATEX plus extra bytes), a reader for the fmt and data chunks of a WAV file, a
// per-test temporary directory and a shell runner for the peer programs.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace riff_adpcm {

using Bytes = std::vector<BYTE>;
using Samples = std::vector<int16_t>;

// The fmt chunk: the 18-byte header and its extra bytes (cbSize is taken from extra's size).
struct WaveFormat {
    WAVEFORMATEX wfx{};
    Bytes extra;
};

struct WaveFile {
    WaveFormat format;
    Bytes data;
};

// Writes fmt (18 + extra bytes), a fact chunk with `frames` when frames >= 0, and data.
void WriteWave(const std::filesystem::path& path, const WaveFormat& format, const Bytes& data,
               long frames = -1);
// A 16-bit PCM WAV of interleaved samples.
void WritePcmWave(const std::filesystem::path& path, const Samples& pcm, DWORD rate, WORD channels);
// Reads the fmt and data chunks; fails the calling test (and returns false) when absent.
bool ReadWave(const std::filesystem::path& path, WaveFile& wave);

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Samples ToSamples(const Bytes& bytes);
Bytes ToBytes(const Samples& samples);

// Runs a shell command, its output sent to a log in `dir`; returns its exit status. A failed
// command adds the log to the test's failure message.
int RunPeer(const std::string& command, const std::filesystem::path& dir);

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// A decoder's process-heap output block, freed with the object.
struct HeapOutput {
    BYTE* p = nullptr;
    LONG bytes = 0;
    HeapOutput() = default;
    HeapOutput(const HeapOutput&) = delete;
    HeapOutput& operator=(const HeapOutput&) = delete;
    ~HeapOutput();
    Samples samples() const;
};

// A copy of some bytes placed right before an inaccessible page, so that a decoder reading one
// byte past them faults at once instead of passing unnoticed.
class GuardedBytes {
public:
    explicit GuardedBytes(const Bytes& bytes);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    const BYTE* data() const { return m_data; }
    LONG size() const { return m_size; }

private:
    BYTE* m_map = nullptr;
    size_t m_mapBytes = 0;
    BYTE* m_data = nullptr;
    LONG m_size = 0;
};

// Deterministic signals: a sum of two sines with a slow amplitude sweep, and white noise.
Samples MakeTones(size_t frames, WORD channels, DWORD rate, double peak = 20000.0);
Samples MakeNoise(size_t frames, WORD channels, unsigned seed, int amplitude = 12000);

// Signal-to-noise ratio in dB of `test` against `ref` over their common length.
double SnrDb(const Samples& ref, const Samples& test);

} // namespace riff_adpcm
