// A decoder that cannot allocate the PCM it hands out says so: it throws std::bad_alloc, which
// the converter answers with "Memory error.", instead of consuming nothing (or dropping what it
// took) and reporting nothing, which gave S_OK with no audio. Each row sets a decoder up and
// then, in a child process whose address space is limited to a few MiB above what it already
// holds, gives it one input large enough that its output block (or the block it grows) cannot
// be had.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "engine/decompress.h"
#include "engine/tag_map.h"
#include "support/child_run.h"
#include "support/converter_fixture.h"

namespace {

using qvtest::Bytes;

constexpr size_t kMiB = 1u << 20;

struct Input {
    WaveFormatRecord header{};
    Bytes payload;
};

WaveFormatRecord Header(WORD tag, DWORD rate, WORD channels, WORD bits, WORD align = 0,
                        const Bytes& extra = {}) {
    WaveFormatRecord h{};
    h.wfx.wFormatTag = tag;
    h.wfx.nSamplesPerSec = rate;
    h.wfx.nChannels = channels;
    h.wfx.wBitsPerSample = bits;
    h.wfx.nBlockAlign = align;
    h.wfx.nAvgBytesPerSec = rate * channels * (bits ? bits : 16) / 8;
    h.wfx.cbSize = static_cast<WORD>(extra.size());
    std::copy(extra.begin(), extra.end(), h.extra);
    return h;
}

// `bytes` of a file a peer made, repeated (the formats' frames stand on their own).
Bytes Tiled(const std::string& command, const std::string& file, size_t bytes) {
    EXPECT_EQ(qvtest::Shell(command), 0) << command;
    const std::string text = qvtest::ReadFile(file);
    Bytes out;
    while (!text.empty() && out.size() < bytes)
        out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::string Tone(const qvtest::TempDir& dir, const std::string& seconds, const char* rate) {
    return "sox -n -r " + std::string(rate) + " -c 2 -b 16 " + dir.Path("tone.wav") + " synth " +
           seconds + " sine 440 sine 660";
}

struct Row {
    const char* name;
    std::function<Input(const qvtest::TempDir&)> make;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

const Row kRows[] = {
    {"Vox",
     [](auto&) {
         return Input{Header(23, 8000, 1, 4), Bytes(4 * kMiB, 0x11)};
     }},
    {"Alaw",
     [](auto&) {
         return Input{Header(6, 8000, 1, 8, 1), Bytes(4 * kMiB, 0xD5)};
     }},
    {"ImaAdpcm",
     [](auto&) {
         return Input{Header(17, 22050, 1, 4, 512, {0xF9, 0x03}), Bytes(4 * kMiB, 0)};
     }},
    {"MsAdpcm",
     [](auto&) {
         return Input{Header(2, 22050, 1, 4, 512), Bytes(4 * kMiB, 0)};
     }},
    {"Gsm",
     [](auto&) {
         return Input{Header(49, 8000, 1, 0, 65, {0x40, 0x01}), Bytes(2 * kMiB, 0)};
     }},
    {"G721",
     [](auto&) {
         return Input{Header(64, 8000, 1, 4), Bytes(4 * kMiB, 0x55)};
     }},
    {"G729",
     [](auto&) {
         return Input{Header(0x777, 8000, 1, 16), Bytes(2 * kMiB, 0)};
     }},
    // One-byte frames: untransmitted (G.723.1), no data (AMR).
    {"G7231",
     [](auto&) {
         return Input{Header(66, 8000, 1, 16), Bytes(65536, 0x03)};
     }},
    {"AmrNarrowBand",
     [](auto&) {
         return Input{Header(0x136, 8000, 1, 16, 1, {7, 0}), Bytes(70000, 0x7C)};
     }},
    {"Lpcm",
     [](auto&) {
         return Input{Header(0x674D, 48000, 2, 16), Bytes(16 * kMiB, 0)};
     }},
    {"CodecManagerYamaha",
     [](auto&) {
         return Input{Header(0x20, 22050, 1, 4, 512), Bytes(2 * kMiB, 0x17)};
     }},
    {"MpegLayer2",
     [](const qvtest::TempDir& d) {
         const std::string file = d.Path("s.mp2");
         return Input{Header(80, 0, 0, 0),
                      Tiled(Tone(d, "1", "48000") + " && ffmpeg -nostdin -v error -y -i " +
                                d.Path("tone.wav") + " -c:a mp2 -b:a 192k " + file,
                            file, 2 * kMiB)};
     }},
    {"Ac3",
     [](const qvtest::TempDir& d) {
         const std::string file = d.Path("s.ac3");
         return Input{Header(0x2000, 0, 0, 0),
                      Tiled(Tone(d, "1", "48000") + " && ffmpeg -nostdin -v error -y -i " +
                                d.Path("tone.wav") + " -c:a ac3 -b:a 192k " + file,
                            file, 4 * kMiB)};
     }},
    {"Dts",
     [](const qvtest::TempDir& d) {
         const std::string file = d.Path("s.dts");
         return Input{Header(8, 0, 0, 0),
                      Tiled(Tone(d, "1", "48000") + " && ffmpeg -nostdin -v error -y -i " +
                                d.Path("tone.wav") + " -c:a dca -strict -2 " + file,
                            file, 24 * kMiB)};
     }},
    {"AacAdts",
     [](const qvtest::TempDir& d) {
         const std::string file = d.Path("s.aac");
         return Input{Header(0xA106, 0, 0, 0),
                      Tiled(Tone(d, "1", "48000") + " && ffmpeg -nostdin -v error -y -i " +
                                d.Path("tone.wav") + " -c:a aac -b:a 128k -f adts " + file,
                            file, 3 * kMiB)};
     }},
    // Whole streams: their frames carry their place in the stream.
    {"Flac",
     [](const qvtest::TempDir& d) {
         const std::string file = d.Path("s.flac");
         return Input{
             Header(0x5555, 0, 0, 0),
             Tiled(Tone(d, "120", "44100") + " && flac -s -f -o " + file + " " + d.Path("tone.wav"),
                   file, 1)};
     }},
    {"OggVorbis",
     [](const qvtest::TempDir& d) {
         const std::string file = d.Path("s.ogg");
         return Input{Header(0x674F, 0, 0, 0),
                      Tiled(Tone(d, "120", "44100") + " && oggenc -Q -q 0 -o " + file + " " +
                                d.Path("tone.wav"),
                            file, 1)};
     }},
    // The output block is sized from the input's length before a frame is read: a second of
    // our own Musepack stream and zeros behind it.
    {"Musepack",
     [](const qvtest::TempDir& d) {
         const std::string file = d.Path("s.mpc");
         Bytes stream = Tiled(Tone(d, "1", "44100") + " && " + std::string(QV_BIN_DIR) +
                                  "/tavlek3 --quiet convert " + d.Path("tone.wav") + " " + file,
                              file, 1);
         stream.resize(2 * kMiB, 0);
         return Input{Header(2184, 44100, 2, 16), stream};
     }},
};

// The address space this process has mapped, from /proc (0 when it cannot be read).
std::uint64_t MappedBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

class CoderMemory : public ::testing::TestWithParam<Row> {};

TEST_P(CoderMemory, FailedAllocationThrowsBadAlloc) {
    if (qvtest::kAddressSanitizer) GTEST_SKIP() << "an address-space limit under AddressSanitizer";
    qvtest::TempDir dir;
    Input in = GetParam().make(dir);
    ASSERT_FALSE(in.payload.empty());
    const LONG type = DecoderTypeForTag(in.header.wfx.wFormatTag);
    CDecompress d;
    d.SetInput(type, in.header);
    const LONG rate = in.header.wfx.nSamplesPerSec ? LONG(in.header.wfx.nSamplesPerSec) : 48000;
    ASSERT_TRUE(d.Init(type, rate, 2, 16, 0));
    CDecoderSlot* slot = d.Slot(type);
    ASSERT_NE(slot, nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const std::uint64_t mapped = MappedBytes();
        const rlimit limit{mapped + 8 * kMiB, RLIM_INFINITY};
        if (mapped == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        BYTE* out = nullptr;
        ULONG bytes = 0;
        try {
            slot->Decode(in.payload.data(), ULONG(in.payload.size()), &out, &bytes);
        } catch (const std::bad_alloc&) {
            _exit(0);
        } catch (...) {
            _exit(1);
        }
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another exception, 2: no failure, 3: no limit set";
}

INSTANTIATE_TEST_SUITE_P(Decoders, CoderMemory, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
