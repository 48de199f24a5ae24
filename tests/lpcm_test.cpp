// DVD LPCM through the converter: the sample groups equal those of ffmpeg's pcm_dvd encoder
// (byte for byte, after the 3-byte header ffmpeg puts in front of each packet), and decoding
// gives the PCM back exactly, whatever pieces the stream comes in.
#include <windows.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "support/converter_fixture.h"

using namespace qvtest;

namespace {

constexpr WORD kLpcmTag = 0x674D;

Bytes RandomPcm(size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(bytes);
    for (BYTE& x : b)
        x = static_cast<BYTE>(rng());
    return b;
}

Stream Encode(const Bytes& pcm, DWORD rate, WORD channels, WORD bits, size_t piece) {
    Converter c;
    EXPECT_EQ(c->SetFormatPCM(static_cast<LONG>(rate), channels, bits, 0), S_OK);
    EXPECT_EQ(c->InitConverter(43), S_OK);
    return PushStream(c, PcmHeader(rate, channels, bits), pcm, piece);
}

Stream Decode(const Bytes& header, const Bytes& lpcm, WORD channels, WORD bits, size_t piece) {
    Converter c;
    EXPECT_EQ(c->SetFormatPCM(48000, channels, bits, 0), S_OK);
    EXPECT_EQ(c->InitConverter(20), S_OK);
    return PushStream(c, header, lpcm, piece);
}

// ffmpeg's pcm_dvd packets with their 3-byte headers taken off (the packet sizes come from a
// framecrc listing of the same encoding).
Bytes FfmpegGroups(const TempDir& dir, const Bytes& pcm, WORD channels, WORD bits) {
    const std::string in = dir.Path("in.raw"), out = dir.Path("out.bin"), crc = dir.Path("crc");
    FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(pcm.data(), 1, pcm.size(), f);
    std::fclose(f);
    const std::string input = "ffmpeg -nostdin -loglevel error -y -f " +
                              std::string(bits == 16 ? "s16le" : "s24le") + " -ar 48000 -ac " +
                              std::to_string(channels) + " -i " + in + " -map 0:a -c:a pcm_dvd ";
    EXPECT_EQ(Shell(input + "-f data " + out), 0);
    EXPECT_EQ(Shell(input + "-f framecrc " + crc), 0);
    const std::string data = ReadFile(out);
    std::istringstream lines(ReadFile(crc));
    Bytes groups;
    size_t at = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5; ++i)
            std::getline(fields, field, ',');
        const size_t size = std::stoul(field);
        if (at + size > data.size() || size < 3) break;
        groups.insert(groups.end(), data.begin() + static_cast<long>(at + 3),
                      data.begin() + static_cast<long>(at + size));
        at += size;
    }
    EXPECT_EQ(at, data.size());
    return groups;
}

} // namespace

// The byte layouts of the format: 16-bit samples swap their bytes; a 24-bit group puts the
// upper 16 bits of every sample first, then the low bytes.
TEST(Lpcm, GroupLayouts) {
    struct Case {
        const char* name;
        WORD channels, bits;
        Bytes pcm, lpcm;
    } cases[] = {
        {"16-bit", 1, 16, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x12, 0x78, 0x56}},
        {"24-bit mono",
         1,
         24,
         {0x33, 0x22, 0x11, 0x66, 0x55, 0x44},
         {0x11, 0x22, 0x44, 0x55, 0x33, 0x66}},
        {"24-bit stereo",
         2,
         24,
         {0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x31, 0x32, 0x33},
         {0x03, 0x02, 0x13, 0x12, 0x23, 0x22, 0x33, 0x32, 0x01, 0x11, 0x21, 0x31}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Stream s = Encode(t.pcm, 48000, t.channels, t.bits, 1);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.payload, t.lpcm);
        ASSERT_GE(s.header.size(), 18u);
        EXPECT_EQ(s.header[0] | s.header[1] << 8, kLpcmTag);
        Stream back = Decode(s.header, s.payload, t.channels, t.bits, 1);
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.payload, t.pcm);
    }
}

TEST(Lpcm, EqualsFfmpegPcmDvdAndDecodesBackExactly) {
    TempDir dir;
    for (WORD bits : {16, 24})
        for (WORD channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " ch");
            const size_t frames = 4800; // even: whole 24-bit groups
            const Bytes pcm = RandomPcm(frames * channels * bits / 8, bits * 10 + channels);
            Stream ours = Encode(pcm, 48000, channels, bits, 1001);
            ASSERT_TRUE(ours.ok);
            EXPECT_EQ(ours.payload, FfmpegGroups(dir, pcm, channels, bits));
            Stream back = Decode(ours.header, ours.payload, channels, bits, 777);
            ASSERT_TRUE(back.ok);
            EXPECT_EQ(back.payload, pcm);
        }
}

// A 24-bit stream of an odd frame count: the last half group is completed with a silent
// frame rather than dropped, and nothing of the caller's area goes out unconverted.
TEST(Lpcm, OddTwentyFourBitStreamEndsWithACompletedGroup) {
    const Bytes pcm = RandomPcm(5 * 6, 5);
    Stream s = Encode(pcm, 48000, 2, 24, 7);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.payload.size(), 6u * 6);
    Stream back = Decode(s.header, s.payload, 2, 24, 5);
    ASSERT_TRUE(back.ok);
    Bytes expected = pcm;
    expected.resize(6 * 6, 0);
    EXPECT_EQ(back.payload, expected);
}

// Sample sizes and channel counts DVD LPCM does not carry are refused at set-up.
TEST(Lpcm, RefusesWhatItCannotCarry) {
    for (WORD bits : {8, 20, 32}) {
        Converter c;
        ASSERT_EQ(c->SetFormatPCM(48000, 2, bits, 0), S_OK);
        EXPECT_NE(c->InitConverter(43), S_OK) << bits;
    }
}

// The example host writes LPCM by name and reads its own file back to the same PCM; `info`
// counts the samples from the data size.
TEST(Lpcm, ExampleHostRoundTrip) {
    TempDir dir;
    const std::string host = std::string(QV_BIN_DIR) + "/tavlek3 --quiet ";
    const std::string in = dir.Path("in.wav"), lpcm = dir.Path("lpcm.wav");
    const std::string back = dir.Path("back.wav");
    ASSERT_EQ(Shell("sox -n -r 48000 -c 2 -b 24 " + in + " synth 1.5 sine 300 sine 500"), 0);
    ASSERT_EQ(Shell(host + "convert " + in + " " + lpcm + " --to lpcm,48000,2,24"), 0);
    ASSERT_EQ(Shell(host + "convert " + lpcm + " " + back + " --to pcm,48000,2,24"), 0);
    const std::string original = ReadFile(in), decoded = ReadFile(back);
    const size_t a = original.find("data"), b = decoded.find("data");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_EQ(original.substr(a + 8), decoded.substr(b + 8));
    EXPECT_NE(ReadFile(lpcm).substr(0, 64).find("\x4d\x67"), std::string::npos);
    ASSERT_EQ(Shell(host + "info " + lpcm + " > " + dir.Path("info")), 0);
    auto info = KeyValueLines(ReadFile(dir.Path("info")));
    EXPECT_EQ(info["samples"], "72000");
    EXPECT_EQ(info["sample rate"], "48000");
}
