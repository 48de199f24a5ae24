// A decoder that cannot allocate the PCM it hands out says so: it throws std::bad_alloc, which
// the converter answers with "Memory error.", instead of consuming nothing (or dropping what it
// took) and reporting nothing, which gave S_OK with no audio. Each row sets a decoder up and
// then, in a child process whose address space is limited to a few MiB above what it already
// holds, gives it one input large enough that its output block (or the block it grows) cannot
// be had.
#include <gtest/gtest.h>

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

// `bytes` of a file a peer made, repeated (the formats' frames stand on their own); 1 takes it
// once.
Bytes Tiled(const std::string& command, const std::string& file, size_t bytes) {
    EXPECT_EQ(qvtest::Shell(command), 0) << command;
    const std::string text = qvtest::ReadFile(file);
    Bytes out;
    while (!text.empty() && out.size() < bytes)
        out.insert(out.end(), text.begin(), text.end());
    return out;
}

using Payload = std::function<Bytes(const qvtest::TempDir&)>;

Payload Filled(size_t bytes, BYTE value) {
    return [=](const qvtest::TempDir&) { return Bytes(bytes, value); };
}

// A stereo tone of `seconds` at `rate` coded by `coder` (a command reading IN, writing OUT).
Payload Coded(const char* rate, const char* seconds, const std::string& coder, size_t bytes) {
    return [=](const qvtest::TempDir& d) {
        const std::string in = d.Path("tone.wav"), out = d.Path("coded");
        std::string command = coder;
        command.replace(command.find("IN"), 2, in);
        command.replace(command.find("OUT"), 3, out);
        return Tiled(std::string("sox -n -r ") + rate + " -c 2 -b 16 " + in + " synth " + seconds +
                         " sine 440 sine 660 && " + command,
                     out, bytes);
    };
}

Payload Ffmpeg(const std::string& codec, size_t bytes) {
    return Coded("48000", "1", "ffmpeg -nostdin -v error -y -i IN " + codec + " OUT", bytes);
}

// A second of our own Musepack stream and zeros behind it: the decoder sizes its output block
// from the input's length before it reads a frame.
Bytes MusepackAndZeros(const qvtest::TempDir& d) {
    Bytes stream = Coded(
        "44100", "1", std::string(QV_BIN_DIR) + "/tavlek3 --quiet convert IN OUT --to mpc", 1)(d);
    stream.resize(2 * kMiB, 0);
    return stream;
}

struct Row {
    const char* name;
    WaveFormatRecord header;
    Payload payload;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

const Row kRows[] = {
    {"Vox", Header(23, 8000, 1, 4), Filled(4 * kMiB, 0x11)},
    {"Alaw", Header(6, 8000, 1, 8, 1), Filled(4 * kMiB, 0xD5)},
    {"ImaAdpcm", Header(17, 22050, 1, 4, 512, {0xF9, 0x03}), Filled(4 * kMiB, 0)},
    {"MsAdpcm", Header(2, 22050, 1, 4, 512), Filled(4 * kMiB, 0)},
    {"Gsm", Header(49, 8000, 1, 0, 65, {0x40, 0x01}), Filled(2 * kMiB, 0)},
    {"G721", Header(64, 8000, 1, 4), Filled(4 * kMiB, 0x55)},
    {"G729", Header(0x777, 8000, 1, 16), Filled(2 * kMiB, 0)},
    // One-byte frames: untransmitted (G.723.1), no data (AMR).
    {"G7231", Header(66, 8000, 1, 16), Filled(65536, 0x03)},
    {"AmrNarrowBand", Header(0x136, 8000, 1, 16, 1, {7, 0}), Filled(70000, 0x7C)},
    {"Lpcm", Header(0x674D, 48000, 2, 16), Filled(16 * kMiB, 0)},
    {"CodecManagerYamaha", Header(0x20, 22050, 1, 4, 512), Filled(2 * kMiB, 0x17)},
    {"MpegLayer2", Header(80, 0, 0, 0), Ffmpeg("-c:a mp2 -b:a 192k -f mp2", 2 * kMiB)},
    {"Ac3", Header(0x2000, 0, 0, 0), Ffmpeg("-c:a ac3 -b:a 192k -f ac3", 4 * kMiB)},
    {"Dts", Header(8, 0, 0, 0), Ffmpeg("-c:a dca -strict -2 -f dts", 24 * kMiB)},
    {"AacAdts", Header(0xA106, 0, 0, 0), Ffmpeg("-c:a aac -b:a 128k -f adts", 3 * kMiB)},
    // Whole streams: their frames carry their place in the stream.
    {"Flac", Header(0x5555, 0, 0, 0), Coded("44100", "120", "flac -s -f -o OUT IN", 1)},
    {"OggVorbis", Header(0x674F, 0, 0, 0), Coded("44100", "120", "oggenc -Q -q 0 -o OUT IN", 1)},
    {"Musepack", Header(2184, 44100, 2, 16), MusepackAndZeros},
};

class CoderMemory : public ::testing::TestWithParam<Row> {};

TEST_P(CoderMemory, FailedAllocationThrowsBadAlloc) {
    if (qvtest::kAddressSanitizer) GTEST_SKIP() << "an address-space limit under AddressSanitizer";
    qvtest::TempDir dir;
    Input in{GetParam().header, GetParam().payload(dir)};
    ASSERT_FALSE(in.payload.empty());
    const LONG type = DecoderTypeForTag(in.header.wfx.wFormatTag);
    CDecompress d;
    d.SetInput(type, in.header);
    const LONG rate = in.header.wfx.nSamplesPerSec ? LONG(in.header.wfx.nSamplesPerSec) : 48000;
    ASSERT_TRUE(d.Init(type, rate, 2, 16, 0));
    CDecoderSlot* slot = d.Slot(type);
    ASSERT_NE(slot, nullptr);
    const int status = qvtest::RunWithAddressLimit(8 * kMiB, [&] {
        BYTE* out = nullptr;
        ULONG bytes = 0;
        try {
            slot->Decode(in.payload.data(), ULONG(in.payload.size()), &out, &bytes);
        } catch (const std::bad_alloc&) {
            return 0;
        } catch (...) {
            return 1;
        }
        return 2;
    });
    EXPECT_EQ(status, 0) << "1: another exception, 2: no failure, 3: no limit set, -1: a signal";
}

INSTANTIATE_TEST_SUITE_P(Decoders, CoderMemory, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
