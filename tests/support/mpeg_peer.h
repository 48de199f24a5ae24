// Helpers for tests that check coded audio against command-line peers (ffmpeg, ffprobe, lame):
// a per-test temporary folder, shell calls, raw file I/O, WAV writing, test signals and SNR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mpegpeer {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a shell command; the exit status (-1 when it could not run).
int RunShell(const std::string& command);
// Runs a shell command and returns what it printed on stdout.
std::string Capture(const std::string& command);
// Quotes a path for the shell.
std::string Quote(const std::string& text);

std::vector<std::uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::int16_t> ReadS16(const std::string& path);
// 16-bit PCM; with a speaker mask, as WAVE_FORMAT_EXTENSIBLE.
void WriteWav(const std::string& path, const std::vector<std::int16_t>& pcm, int rate, int channels,
              std::uint32_t mask = 0);

// Harmonic tones with a changing envelope and a little noise: something like music.
std::vector<std::int16_t> MusicLike(int frames, int rate, int channels, std::uint32_t seed,
                                    double level = 0.4);
// Bytes from a fixed-seed generator.
std::vector<std::uint8_t> Junk(int bytes, std::uint32_t seed);

// SNR in dB of test against reference, both interleaved with the given channel count, test
// shifted by offset frames (test[i + offset] against reference[i]) over the overlap.
double Snr(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& test,
           int channels, int offset = 0);
// The best SNR over offsets 0..maxOffset, and that offset.
double BestSnr(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& test,
               int channels, int maxOffset, int* bestOffset = nullptr);

// ffprobe's value of one stream entry (for example "sample_rate") of the first audio stream.
std::string ProbeStream(const std::string& path, const std::string& entry,
                        const std::string& format = "");
// ffmpeg's decode of a file to 16-bit PCM, every frame kept (no encoder delay trimming), read
// as `format` when one is given; nothing when ffmpeg fails, which `ok` (when given) tells
// apart from a stream of no samples.
std::vector<std::int16_t> FfmpegDecode(const std::string& path, const std::string& format = "",
                                       bool* ok = nullptr);

} // namespace mpegpeer
