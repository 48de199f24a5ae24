// Helpers for the channel-mixer tests: interleaved 16/32-bit sample blocks, WAV files for the
// peer programs, shell commands and per-test temp directories.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mixertest {

// Interleaved PCM with its layout.
struct Pcm {
    int channels = 2;
    int rate = 44100;
    int bits = 16;
    DWORD mask = 3;
    std::vector<BYTE> bytes;

    size_t Frames() const { return bytes.size() / (static_cast<size_t>(channels) * (bits / 8)); }
    int64_t Sample(size_t frame, int channel) const;
    void SetSample(size_t frame, int channel, int64_t value);
    void Resize(size_t frames) {
        bytes.assign(frames * channels * (bits / 8), bits == 8 ? 0x80 : 0);
    }
};

// A WAVEFORMATEXTENSIBLE file (plain PCM for 1 or 2 channels without a mask).
void WriteWav(const std::filesystem::path& path, const Pcm& pcm);
// Reads a PCM WAV file (plain or extensible); false when it cannot be parsed.
bool ReadWav(const std::filesystem::path& path, Pcm& pcm);

// Runs a shell command; returns its exit status and fills `output` with stdout and stderr.
int Run(const std::string& command, std::string* output = nullptr);

// A fresh directory under the system temp dir, removed by the destructor.
class TempDir {
public:
    explicit TempDir(const std::string& name);
    ~TempDir();
    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace mixertest
