// Helpers for tests of the PCM chain: test signals, WAV files for the peers (sox, ffmpeg),
// shell calls, and spectral measurements.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pcm/pcm_convert.h"

namespace pcmtest {

// Interleaved little-endian PCM with its format.
struct Pcm {
    DWORD rate = 44100;
    int channels = 2;
    int bits = 16;
    bool isFloat = false;
    std::vector<BYTE> bytes;

    int BytesPerSample() const { return bits / 8; }
    size_t Frames() const { return bytes.size() / (static_cast<size_t>(channels) * bits / 8); }
    // Sample of a channel as a signed integer (8-bit: value - 128).
    int64_t At(size_t frame, int channel) const;
    // The same, normalised to -1..1.
    double Norm(size_t frame, int channel) const;
    std::vector<double> Channel(int channel) const; // normalised
};

// Builds PCM from normalised samples per frame and channel: integers rounded and clamped.
Pcm MakePcm(DWORD rate, int channels, int bits, size_t frames,
            double (*gen)(size_t frame, int channel, DWORD rate, void* ctx), void* ctx = nullptr);
Pcm Sine(DWORD rate, int channels, int bits, size_t frames, double hz, double amplitude);

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

void WriteWav(const std::string& path, const Pcm& pcm);
// Reads a RIFF WAVE file (PCM, float or extensible); false when it is not one.
bool ReadWav(const std::string& path, Pcm& pcm);
// Formats the chain from `in` (through a wave-format header) to `out` and prepares it.
bool PrepareChain(PCM_CODEC::CPcmConvert& chain, const Pcm& in, const Pcm& out);
// Pushes `in` through the chain in pieces of the given byte sizes (cycled; empty: one piece),
// each copied into a block of its own, then drains it when asked; the output has outFormat's
// format fields.
Pcm RunChain(PCM_CODEC::CPcmConvert& chain, const Pcm& in, const Pcm& outFormat,
             const std::vector<size_t>& pieces = {}, bool drain = true);
std::vector<size_t> RandomPieces(unsigned seed, size_t lo, size_t hi, size_t count);
// Runs a shell command; returns its exit status.
int Run(const std::string& command);

// Amplitude of the sinusoid at hz by least squares over x (a whole number of periods gives
// the exact value); x normalised.
double ToneAmplitude(const std::vector<double>& x, double hz, double rate, size_t from = 0,
                     size_t count = 0);
// Amplitude of a Hann-windowed single-bin DFT at hz, calibrated so a sine of amplitude A
// reads A; fine for tones far from others.
double WindowedAmplitude(const std::vector<double>& x, double hz, double rate, size_t from = 0,
                         size_t count = 0);
// Power of x in the band lo..hi Hz (sum over DFT bins of a Hann window), for noise spectra.
double BandPower(const std::vector<double>& x, double lo, double hi, double rate);
// Signal-to-noise ratio in dB of `test` against `reference`, over the given span.
double SnrDb(const std::vector<double>& reference, const std::vector<double>& test, size_t from,
             size_t count);

} // namespace pcmtest
