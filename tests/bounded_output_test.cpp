// One conversion call hands out a bounded amount of PCM, and nothing of a stream is dropped
// for it. Streams of a few kilobytes that decode to hours go through the example host at its
// 64 KiB pieces (the end of the stream then comes in as many arrays as it takes): every sample
// comes out, counted and checked in the WAVE stream the host writes into a pipe, and the
// host's peak resident size (wait4) stays far below what they decode to. The streams are
// written here: FLAC frames of constant subframes (checked by `flac -t`), Ogg Vorbis of one
// silent packet of oggenc's again and again, and frames of silence or no data of the speech
// codecs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QvTavlek3.h"
#include "support/child_run.h"
#include "support/converter_fixture.h"
#include "support/long_streams.h"

namespace {

using qvtest::Bytes;
using qvtest::TempDir;

const std::string kHost = std::string(QV_BIN_DIR) + "/tavlek3";
// Far below what the streams decode to (0.8 to 1.3 GB), and above what a few calls' worth of
// PCM (32 MiB each, before and after the chain) with the host's buffers take.
constexpr long kPeakLimitKiB = 256 * 1024;

void Put(Bytes& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A RIFF WAVE file of a compressed format: the fmt chunk's header fields and extra bytes.
Bytes CodedWave(WORD tag, DWORD rate, WORD blockAlign, const Bytes& extra, const Bytes& data) {
    Bytes fmt;
    Put(fmt, tag, 2);
    Put(fmt, 1, 2);
    Put(fmt, rate, 4);
    Put(fmt, rate * blockAlign / 8, 4);
    Put(fmt, blockAlign, 2);
    Put(fmt, 0, 2);
    Put(fmt, static_cast<std::uint32_t>(extra.size()), 2);
    fmt.insert(fmt.end(), extra.begin(), extra.end());
    Bytes out = {'R', 'I', 'F', 'F'};
    Put(out, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size()), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(out, static_cast<std::uint32_t>(fmt.size()), 4);
    out.insert(out.end(), fmt.begin(), fmt.end());
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put(out, static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// What the host wrote: the WAVE stream's format and its sample frames, handed to a check.
struct Written {
    WORD channels = 0, bits = 0;
    DWORD rate = 0;
    std::uint64_t frames = 0;
    std::uint64_t wrong = 0; // frames the check refused
    int exitStatus = -1;
    long peakKiB = 0;
};

// Returns how many of `count` frames are wrong.
using FrameCheck =
    std::function<std::uint64_t(const BYTE* frames, size_t count, WORD channels, WORD bits)>;

// Reads a WAVE stream from `fd` to its end: the header up to the data chunk, then every frame.
void ReadWave(int fd, const FrameCheck& check, Written& w) {
    Bytes head;
    size_t dataAt = 0, frameBytes = 0;
    Bytes block(1 << 20), partial;
    for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;) {
        const BYTE* p = block.data();
        size_t left = static_cast<size_t>(n);
        if (!dataAt) {
            head.insert(head.end(), p, p + left);
            left = 0;
            // RIFF, WAVE, then chunks: fmt (channels at 10, rate at 12, bits at 22), data.
            for (size_t at = 12; at + 8 <= head.size();) {
                const std::uint32_t size = head[at + 4] | head[at + 5] << 8 | head[at + 6] << 16 |
                                           std::uint32_t(head[at + 7]) << 24;
                if (std::memcmp(&head[at], "fmt ", 4) == 0 && at + 8 + 16 <= head.size()) {
                    w.channels = static_cast<WORD>(head[at + 10] | head[at + 11] << 8);
                    w.rate = head[at + 12] | head[at + 13] << 8 | head[at + 14] << 16;
                    w.bits = static_cast<WORD>(head[at + 22] | head[at + 23] << 8);
                }
                if (std::memcmp(&head[at], "data", 4) == 0) {
                    dataAt = at + 8;
                    break;
                }
                at += 8 + size + (size & 1);
            }
            if (!dataAt) continue;
            frameBytes = size_t(w.channels) * (w.bits / 8);
            if (frameBytes == 0) return;
            partial.assign(head.begin() + static_cast<long>(dataAt), head.end());
        } else {
            partial.insert(partial.end(), p, p + left);
        }
        const size_t whole = partial.size() / frameBytes * frameBytes;
        w.frames += whole / frameBytes;
        if (check) w.wrong += check(partial.data(), whole / frameBytes, w.channels, w.bits);
        partial.erase(partial.begin(), partial.begin() + static_cast<long>(whole));
    }
}

// `tavlek3 convert IN - --wav [ARGS...]`: the WAVE stream the host writes to its standard
// output (all it writes there), read as it comes. With no file name to take the format from,
// ARGS name it (--to).
Written ConvertThroughHost(const std::string& in, const std::vector<std::string>& args,
                           const FrameCheck& check) {
    Written w;
    std::vector<std::string> argv = {kHost, "convert", in, "-", "--wav", "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    const qvtest::ChildRun run =
        qvtest::RunChild(argv, nullptr, [&](int fd) { ReadWave(fd, check, w); });
    w.exitStatus = run.exitStatus;
    w.peakKiB = run.peakKiB;
    return w;
}

std::int32_t Sample(const BYTE* p, WORD bits) {
    std::uint32_t v = 0;
    for (int i = 0; i < bits / 8; ++i)
        v |= std::uint32_t(p[i]) << (8 * i);
    const int shift = 32 - bits;
    return static_cast<std::int32_t>(v << shift) >> shift;
}

std::uint64_t Silent(const BYTE* frames, size_t count, WORD channels, WORD bits) {
    const size_t frameBytes = size_t(channels) * (bits / 8);
    std::uint64_t wrong = 0;
    for (size_t f = 0; f < count; ++f, frames += frameBytes)
        wrong += std::any_of(frames, frames + frameBytes, [](BYTE b) { return b != 0; });
    return wrong;
}

void ExpectBounded(const Written& w) {
    std::printf("peak %ld KiB for %llu frames\n", w.peakKiB,
                static_cast<unsigned long long>(w.frames));
    if (qvtest::kAddressSanitizer) return; // resident size says nothing there
    EXPECT_LT(w.peakKiB, kPeakLimitKiB);
}

// 500 frames of 65,535 samples of eight 24-bit channels, each a constant of its own: 21 KB
// of FLAC, 786 MB of PCM, which the host's first piece holds whole.
TEST(BoundedOutput, ConstantFlacFramesComeOutWhole) {
    TempDir dir;
    const std::vector<std::int32_t> values = {-8388608, -1000, 0, 1, 8388607, 4242, -77, 123456};
    const std::string flac = dir.Path("constant.flac");
    ASSERT_TRUE(WriteFile(flac, qvtest::ConstantFlac(48000, 8, 24, 65535, 500ull * 65535, values)));
    ASSERT_EQ(qvtest::Shell("flac -t -s " + flac + " 2>/dev/null"), 0);
    auto check = [&](const BYTE* frames, size_t count, WORD channels, WORD bits) {
        std::uint64_t wrong = 0;
        for (size_t f = 0; f < count; ++f, frames += channels * 3)
            for (WORD c = 0; c < channels; ++c)
                if (Sample(frames + c * 3, bits) != values[c]) {
                    ++wrong;
                    break;
                }
        return wrong;
    };
    // The PCM the stream decodes to: FLAC's eight-channel layout.
    const Written w = ConvertThroughHost(flac, {"--to", "pcm,48000,8,24,0x63F"}, check);
    ASSERT_EQ(w.exitStatus, 0);
    EXPECT_EQ(w.channels, 8);
    EXPECT_EQ(w.bits, 24);
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.frames, 500ull * 65535);
    EXPECT_EQ(w.wrong, 0u);
    ExpectBounded(w);
}

// Two hours of 44.1 kHz stereo silence, as FLAC (1.4 MB: 4096-sample constant frames) and as
// Ogg Vorbis (0.66 MB), 1.27 GB of PCM each. `make` writes the stream into `path` and returns
// its sample frames (0: it could not).
struct SilenceRow {
    const char* name;
    const char* file;
    std::function<std::uint64_t(const TempDir& dir, const std::string& path)> make;
};

void PrintTo(const SilenceRow& r, std::ostream* os) {
    *os << r.name;
}

std::uint64_t SilentFlac(const TempDir&, const std::string& path) {
    const std::uint64_t frames = 7200ull * 44100;
    const bool made = WriteFile(path, qvtest::ConstantFlac(44100, 2, 16, 4096, frames, {0, 0})) &&
                      qvtest::Shell("flac -t -s " + path + " 2>/dev/null") == 0;
    return made ? frames : 0;
}

// oggenc's silent packet, from a model of 30 s, again and again.
std::uint64_t SilentVorbis(const TempDir& dir, const std::string& path) {
    const std::string model = dir.Path("model.ogg");
    if (qvtest::Shell("sox -D -n -r 44100 -c 2 -b 16 -e signed -t raw - trim 0 30 | "
                      "oggenc -Q -r -B 16 -C 2 -R 44100 -o " +
                      model + " -") != 0)
        return 0;
    return qvtest::RepeatedSilentVorbis(model, 7200, path);
}

class TwoHoursOfSilence : public ::testing::TestWithParam<SilenceRow> {};

TEST_P(TwoHoursOfSilence, ComesOutWhole) {
    TempDir dir;
    const std::string path = dir.Path(GetParam().file);
    const std::uint64_t frames = GetParam().make(dir, path);
    ASSERT_GT(frames, 7199ull * 44100);
    const Written w = ConvertThroughHost(path, {"--to", "pcm,44100,2,16"}, Silent);
    ASSERT_EQ(w.exitStatus, 0);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.frames, frames);
    EXPECT_EQ(w.wrong, 0u);
    ExpectBounded(w);
}

INSTANTIATE_TEST_SUITE_P(Streams, TwoHoursOfSilence,
                         ::testing::Values(SilenceRow{"Flac", "silence.flac", SilentFlac},
                                           SilenceRow{"Vorbis", "silence.ogg", SilentVorbis}),
                         [](const auto& info) { return std::string(info.param.name); });

// One 64 KiB array of frames that code no sound (G.723.1 untransmitted, AMR no data, QCELP
// blank: a byte each for 20 or 30 ms) converted to 48 kHz stereo: 0.4 to 0.75 GB of PCM
// from one piece, every frame of it.
struct SpeechRow {
    const char* name;
    WORD tag;
    DWORD rate;
    Bytes extra;
    BYTE frame; // the one-byte frame
    std::uint64_t samplesPerFrame;
};

void PrintTo(const SpeechRow& r, std::ostream* os) {
    *os << r.name;
}

class SpeechSilence : public ::testing::TestWithParam<SpeechRow> {};

TEST_P(SpeechSilence, OneArrayComesOutWhole) {
    const SpeechRow& r = GetParam();
    TempDir dir;
    const std::string in = dir.Path("in.wav");
    ASSERT_TRUE(WriteFile(in, CodedWave(r.tag, r.rate, 8, r.extra, Bytes(65536, r.frame))));
    const Written w = ConvertThroughHost(in, {"--to", "pcm,48000,2,16"}, nullptr);
    ASSERT_EQ(w.exitStatus, 0);
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.frames, 65536 * r.samplesPerFrame * (48000 / r.rate));
    ExpectBounded(w);
}

INSTANTIATE_TEST_SUITE_P(Frames, SpeechSilence,
                         ::testing::Values(SpeechRow{"G7231Untransmitted", 66, 8000, {}, 0x03, 240},
                                           SpeechRow{"AmrNbNoData", 0x136, 8000, {7, 0}, 0x7C, 160},
                                           SpeechRow{
                                               "AmrWbNoData", 0x136, 16000, {8, 0}, 0x7C, 320},
                                           SpeechRow{"QcelpBlank", 0x150, 8000, {}, 0x00, 160}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed allocation is "Memory error.", wherever it happens in a call (here a block for a
// call's worth of PCM, 32 MiB, under an address-space limit 16 MiB above what the converter
// already holds), not the fault of a decoder ("Audio format unsupported.").
TEST(MemoryFailure, SaysMemoryError) {
    if (qvtest::kAddressSanitizer) GTEST_SKIP() << "an address-space limit under AddressSanitizer";
    qvtest::Converter c;
    ASSERT_EQ(c->SetFormatPCM(48000, 2, 16, 0), S_OK);
    ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    const Bytes header = qvtest::PcmHeader(8000, 1, 0, 0, 66); // G.723.1
    Bytes out;
    // A first array sets the decoder and the chain up (the codec library is loaded then).
    ASSERT_EQ(c.Convert(qvtest::Join(header, Bytes(8, 0x03)), out), S_OK);
    const Bytes silence = qvtest::Join(header, Bytes(65536, 0x03));
    const int status = qvtest::RunWithAddressLimit(16u << 20, [&] {
        const HRESULT hr = c.Convert(silence, out);
        const qvtest::ErrorInfo e = qvtest::TakeError();
        if (hr == S_OK) return 2;
        return hr == static_cast<HRESULT>(0x80040302) && e.description == u"Memory error." ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "1: another error, 2: no failure, 3: no limit set, -1: a signal";
}

} // namespace
