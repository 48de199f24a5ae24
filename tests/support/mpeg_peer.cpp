/*
 * Makes test audio, hands it to command-line programs and measures what comes back. MusicLike or
 * Junk builds the data, WriteWav or WriteFile puts it on disk, and RunShell or Capture starts a
 * peer on a path that has gone through Quote. FfmpegDecode brings a peer's raw output back through
 * ReadS16, and Snr or BestSnr then compares it with the reference. The free functions share no
 * state beyond the files they are pointed to.
 */
#include "support/mpeg_peer.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>

namespace mpegpeer {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvmpeg.XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so m_path takes the name only after it
    // succeeds. A throw here means the destructor does not run.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
    // The exit code has meaning only after a normal exit, so a shell ended by a signal also gives
    // -1. A program the shell cannot find gives 127.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string Capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    // The exit status is dropped: a failing command yields whatever it had printed, perhaps
    // nothing.
    pclose(pipe);
    return out;
}

// Only a single quote is special between single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A file that cannot be opened reads as empty.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::int16_t> ReadS16(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    // An odd last byte is dropped: 5 bytes give 2 samples. The low byte comes first on every
    // machine, so FE FF reads as -2.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

namespace {

void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutText(std::vector<std::uint8_t>& out, const char* text) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(text[i]));
}

} // namespace

void WriteWav(const std::string& path, const std::vector<std::int16_t>& pcm, int rate, int channels,
              std::uint32_t mask) {
    const std::uint32_t data = static_cast<std::uint32_t>(pcm.size() * 2);
    const std::uint32_t format = mask ? 40 : 16;
    std::vector<std::uint8_t> out;
    PutText(out, "RIFF");
    // The size leaves out the 8 bytes of the RIFF chunk header: 4 for WAVE, 8 for each inner chunk
    // header, then the contents. 100 samples without a mask give 20 + 16 + 200 = 236 in a 244-byte
    // file.
    Put(out, 20 + format + data, 4);
    PutText(out, "WAVE");
    PutText(out, "fmt ");
    Put(out, format, 4);
    Put(out, mask ? 0xFFFE : 1, 2);
    Put(out, channels, 2);
    Put(out, rate, 4);
    Put(out, rate * channels * 2, 4);
    Put(out, channels * 2, 2);
    Put(out, 16, 2);
    if (mask) {
        // Counts the bytes after this field, 2 + 4 + 16; with the 18 up to here they make the 40
        // in format.
        Put(out, 22, 2);
        Put(out, 16, 2); // valid bits
        Put(out, mask, 4);
        static const std::uint8_t kPcmGuid[16] = {1,    0, 0, 0,    0, 0,    0x10, 0,
                                                  0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        out.insert(out.end(), kPcmGuid, kPcmGuid + 16);
    }
    PutText(out, "data");
    Put(out, data, 4);
    for (std::int16_t s : pcm)
        Put(out, static_cast<std::uint16_t>(s), 2);
    WriteFile(path, out);
}

std::vector<std::int16_t> MusicLike(int frames, int rate, int channels, std::uint32_t seed,
                                    double level) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.01);
    const double notes[] = {220.0, 277.18, 329.63, 440.0, 554.37, 659.26};
    std::vector<std::int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The note changes every quarter second and the six repeat after 1.5 seconds; t = 0.5
        // gives index 2.
        const int note = static_cast<int>(t * 4) % 6;
        const double envelope = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 1.5 * t);
        for (int c = 0; c < channels; ++c) {
            // Neighbouring channels sit two notes apart: at t = 0 the first plays 220 Hz and the
            // second 329.63 Hz.
            const double f = notes[(note + 2 * c) % 6];
            double v = 0;
            for (int h = 1; h <= 4; ++h)
                v += std::sin(2 * std::numbers::pi * f * h * t + c) / h;
            // The harmonic weights add up to 1 + 1/2 + 1/3 + 1/4 = 2.083, so dividing by 2.1 keeps
            // the tones within level before the noise is added.
            v = level * envelope * v / 2.1 + noise(random);
            // Clipping before scaling keeps the cast in range; samples run from -32767 to 32767.
            const double clipped = std::fmax(-1.0, std::fmin(1.0, v));
            pcm[static_cast<size_t>(i) * channels + c] =
                static_cast<std::int16_t>(std::lrint(clipped * 32767));
        }
    }
    return pcm;
}

std::vector<std::uint8_t> Junk(int bytes, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out(bytes);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(random());
    return out;
}

double Snr(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& test,
           int channels, int offset) {
    const long long frames = static_cast<long long>(reference.size()) / channels;
    const long long testFrames = static_cast<long long>(test.size()) / channels - offset;
    const long long overlap = frames < testFrames ? frames : testFrames;
    double signal = 0, error = 0;
    for (long long i = 0; i < overlap * channels; ++i) {
        const double r = reference[i];
        const double d = r - test[i + static_cast<long long>(offset) * channels];
        signal += r * r;
        error += d * d;
    }
    // No overlap (an offset past the end of test makes it negative) or a silent reference gives
    // -1000, and an exact match 1000, which avoids a zero in the division or the logarithm. An
    // error of a hundredth of the signal power gives 20 dB.
    if (overlap <= 0 || signal == 0) return -1000;
    return error == 0 ? 1000 : 10 * std::log10(signal / error);
}

double BestSnr(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& test,
               int channels, int maxOffset, int* bestOffset) {
    double best = -1000;
    for (int offset = 0; offset <= maxOffset; ++offset) {
        const double snr = Snr(reference, test, channels, offset);
        // The smallest of equally good offsets wins, and bestOffset stays untouched when every
        // offset gives -1000.
        if (snr > best) {
            best = snr;
            if (bestOffset) *bestOffset = offset;
        }
    }
    return best;
}

std::string ProbeStream(const std::string& path, const std::string& entry,
                        const std::string& format) {
    const std::string forced = format.empty() ? "" : " -f " + format;
    std::string value =
        Capture("ffprobe -v error" + forced + " -select_streams a:0 -show_entries stream=" + entry +
                " -of default=nw=1:nk=1 " + Quote(path));
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value;
}

std::vector<std::int16_t> FfmpegDecode(const std::string& path, const std::string& format,
                                       bool* ok) {
    const std::string raw = path + ".ffmpeg.raw";
    const std::string forced = format.empty() ? "" : " -f " + format;
    // The first -f names the input format, the second the output. -y replaces the raw file of an
    // earlier decode of the same path.
    const int status = RunShell("ffmpeg -nostdin -v error -y -flags2 +skip_manual" + forced +
                                " -i " + Quote(path) + " -f s16le -acodec pcm_s16le " + Quote(raw));
    if (ok) *ok = status == 0;
    if (status != 0) return {};
    return ReadS16(raw);
}

} // namespace mpegpeer
