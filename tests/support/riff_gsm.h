// Test helpers for the block coders' peer tests: a small RIFF/WAVE writer and reader, temp
// directories, shell calls to the peers and sample/byte conversions.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace riff_gsm {

using Bytes = std::vector<BYTE>;
using Samples = std::vector<SHORT>;

// A RIFF/WAVE file with a fmt chunk of the header plus `extra` (cbSize is set from it), a fact
// chunk with `factSamples` when it is not negative, and the data chunk.
Bytes BuildWav(const WAVEFORMATEX& header, const Bytes& extra, const Bytes& data,
               long factSamples = -1);

struct WavContents {
    WAVEFORMATEX header{};
    Bytes extra;
    Bytes data;
};
// False when the bytes are not a RIFF/WAVE file with fmt and data chunks.
bool ParseWav(const Bytes& file, WavContents& out);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

// A fresh directory under the system temp directory, removed by the destructor.
class TempDir {
public:
    explicit TempDir(const std::string& tag);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a shell command with its output discarded; returns the exit status.
int Run(const std::string& command);

// Mono speech from espeak-ng, resampled by sox to `rate` Hz, 16-bit.
Samples Speech(const TempDir& dir, const std::string& text, int rate);

Samples ToSamples(const Bytes& bytes);
Bytes ToBytes(const Samples& samples);

} // namespace riff_gsm
