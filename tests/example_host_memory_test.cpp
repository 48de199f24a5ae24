// The example host streams: a WAV file of any length converts in the same small memory. The
// input is generated here and written into the host's standard input, so an hour of CD audio
// costs no disk; the child's peak resident size comes from wait4.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/registry_sandbox.h"

namespace {

using qvtest::ChildRun;

const std::string kHost = std::string(QV_BIN_DIR) + "/tavlek3";
constexpr long kLimitKiB = 32 * 1024;
// "Flat": the allocator may keep a piece or two of freed buffers (1 MiB pieces) once it has
// seen them, whatever the length after that.
constexpr long kSlackKiB = 2 * 1024;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 44.1 kHz stereo 16-bit RIFF WAVE header for `frames` frames.
std::vector<uint8_t> WaveHeader(uint64_t frames) {
    const uint32_t data = static_cast<uint32_t>(frames * 4);
    std::vector<uint8_t> h = {'R', 'I', 'F', 'F'};
    Put32(h, 36 + data);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(h, 16);
    const uint8_t format[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
    h.insert(h.end(), format, format + 16);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    Put32(h, data);
    return h;
}

// Runs `tavlek3 convert - OUT --to FORMAT` with `seconds` of a two-tone signal on its
// standard input.
ChildRun ConvertGenerated(double seconds, const std::string& to, const std::string& out) {
    std::vector<std::string> args = {kHost, "convert", "-", out, "--to", to, "--quiet"};
    if (out == "/dev/null") args.push_back("--wav"); // the WAVE writer on a stream
    const uint64_t frames = static_cast<uint64_t>(seconds * 44100);
    auto feed = [frames](int fd) {
        std::vector<uint8_t> block = WaveHeader(frames);
        bool writing = write(fd, block.data(), block.size()) == ssize_t(block.size());
        // One second of signal, written again and again.
        std::vector<int16_t> second(2 * 44100);
        for (size_t f = 0; f < 44100; ++f) {
            second[2 * f] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 441 * f / 44100.0));
            second[2 * f + 1] =
                static_cast<int16_t>(7000 * std::sin(2 * M_PI * 1102.5 * f / 44100.0));
        }
        for (uint64_t done = 0; writing && done < frames;) {
            const uint64_t n = std::min<uint64_t>(44100, frames - done);
            const size_t bytes = static_cast<size_t>(n * 4);
            writing = write(fd, second.data(), bytes) == ssize_t(bytes);
            done += n;
        }
    };
    return qvtest::RunChild(args, feed, nullptr);
}

TEST(ExampleHostMemory, AnHourConvertsInTheMemoryOfTenSeconds) {
    if (qvtest::kAddressSanitizer) GTEST_SKIP() << "resident size under AddressSanitizer";
    for (const char* to : {"pcm,44100,2,16", "alaw,44100,2"}) {
        SCOPED_TRACE(to);
        const ChildRun hour = ConvertGenerated(3600, to, "/dev/null");
        const ChildRun short_ = ConvertGenerated(10, to, "/dev/null");
        ASSERT_EQ(hour.exitStatus, 0);
        ASSERT_EQ(short_.exitStatus, 0);
        std::printf("%s: peak %ld KiB for an hour, %ld KiB for 10 s\n", to, hour.peakKiB,
                    short_.peakKiB);
        EXPECT_LT(hour.peakKiB, kLimitKiB);
        EXPECT_LT(hour.peakKiB, short_.peakKiB + kSlackKiB);
    }
}

TEST(ExampleHostMemory, Mp3MemoryIsFlatBetweenOneAndTenMinutes) {
    if (qvtest::kAddressSanitizer) GTEST_SKIP() << "resident size under AddressSanitizer";
    qvtest::RegistrySandbox registry; // the host registers the format component there
    const char* to = "mp3,44100,128,2";
    const ChildRun minute = ConvertGenerated(60, to, "/dev/null");
    const ChildRun tenMinutes = ConvertGenerated(600, to, "/dev/null");
    ASSERT_EQ(minute.exitStatus, 0);
    ASSERT_EQ(tenMinutes.exitStatus, 0);
    std::printf("mp3: peak %ld KiB for 60 s, %ld KiB for 600 s\n", minute.peakKiB,
                tenMinutes.peakKiB);
    EXPECT_LT(tenMinutes.peakKiB, kLimitKiB);
    EXPECT_LT(tenMinutes.peakKiB, minute.peakKiB + kSlackKiB);
}

} // namespace
