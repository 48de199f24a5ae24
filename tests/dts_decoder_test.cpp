// The DTS decoder against ffmpeg's decode of streams from ffmpeg's DTS encoder (lossy;
// compared by SNR at the best alignment, channel by channel, so that a channel in the wrong
// place fails), the same streams repacked in 14-bit words, and its output whatever the pieces.
#include <windows.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codecs/dts/dts_decoder.h"
#include "support/decoder_peer.h"

using namespace qvtest;

namespace {

constexpr double kScale = 32768;
constexpr WORD kDtsTag = 0x0008;

struct Layout {
    const char* name; // ffmpeg's channel layout
    int channels;
    DWORD mask;
};

std::string MakeDts(const TempDir& dir, const Layout& l, const std::string& name) {
    return FfmpegTones(dir, l.name, l.channels, "-c:a dca -strict -2", name + ".dts");
}

std::vector<std::int16_t> DecodeDirect(const Bytes& stream, FramedStreamInfo* info) {
    return DecodeWhole<DTS_DECODER::CDtsDecoder>(stream, info);
}

// The frames of a 16-bit big-endian stream, each padded to a multiple of 7 bytes (its size
// field rewritten), so that it fills whole 14-bit words as 14-bit streams do.
Bytes PaddedFrames(const Bytes& s) {
    Bytes out;
    for (size_t at = 0; at + 10 <= s.size();) {
        const size_t size =
            (size_t(s[at + 5] & 0x03) << 12 | size_t(s[at + 6]) << 4 | s[at + 7] >> 4) + 1;
        if (at + size > s.size()) break;
        const size_t padded = (size + 6) / 7 * 7, field = padded - 1;
        Bytes frame(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + size));
        frame.resize(padded, 0);
        frame[5] = static_cast<BYTE>((frame[5] & 0xFC) | (field >> 12));
        frame[6] = static_cast<BYTE>(field >> 4);
        frame[7] = static_cast<BYTE>((frame[7] & 0x0F) | (field & 0x0F) << 4);
        out.insert(out.end(), frame.begin(), frame.end());
        at += size;
    }
    return out;
}

// A padded 16-bit big-endian stream in 14-bit words (sign-extended to 16 bits), big- or
// little-endian.
Bytes To14Bit(const Bytes& s, bool littleEndian) {
    Bytes out;
    unsigned long bits = 0;
    int held = 0;
    for (BYTE b : s) {
        bits = bits << 8 | b;
        held += 8;
        if (held < 14) continue;
        unsigned word = static_cast<unsigned>(bits >> (held - 14)) & 0x3FFF;
        if (word & 0x2000) word |= 0xC000;
        held -= 14;
        bits &= (1ul << held) - 1;
        const BYTE hi = static_cast<BYTE>(word >> 8), lo = static_cast<BYTE>(word);
        out.push_back(littleEndian ? lo : hi);
        out.push_back(littleEndian ? hi : lo);
    }
    return out;
}

long FfprobeBitrate(const std::string& file) {
    TempDir dir;
    Shell("ffprobe -v error -show_entries stream=bit_rate -of default=nw=1:nk=1 " + file + " > " +
          dir.Path("rate"));
    return std::atol(ReadFile(dir.Path("rate")).c_str());
}

} // namespace

TEST(DtsDecoder, LayoutsMatchFfmpegChannelByChannel) {
    TempDir dir;
    const Layout layouts[] = {
        {"5.1(side)", 6, 0x3F},
        {"stereo", 2, 0x3},
        {"mono", 1, 0x1},
        {"5.0(side)", 5, 0x37},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string file = MakeDts(dir, l, "l" + std::to_string(l.channels));
        const Bytes stream = FileBytes(file);
        ASSERT_FALSE(stream.empty());
        FramedStreamInfo info;
        const auto ours = DecodeDirect(stream, &info);
        EXPECT_EQ(info.channels, l.channels);
        EXPECT_EQ(info.mask, l.mask);
        EXPECT_EQ(info.rate, 48000);
        EXPECT_EQ(info.bitrate / 1000, FfprobeBitrate(file) / 1000);
        const auto ref = FfmpegFloats(file);
        ASSERT_EQ(ours.size(), ref.size());
        for (int c = 0; c < l.channels; ++c)
            EXPECT_GE(AlignedSnr(ours, ref, l.channels, kScale, 64, c), 40.0) << "channel " << c;
    }
}

// The same stream in 14-bit words, either byte order, and behind junk, in any pieces through
// the converter: the same PCM as the plain stream in one piece.
TEST(DtsDecoder, WordLayoutsPiecesAndJunkGiveTheSameOutput) {
    TempDir dir;
    const Bytes stream = PaddedFrames(FileBytes(MakeDts(dir, {"5.1(side)", 6, 0x3F}, "six")));
    ASSERT_FALSE(stream.empty());
    const Stream whole = DecodeRawStream(stream, kDtsTag, 48000, 6, 0x3F, stream.size());
    ASSERT_TRUE(whole.ok);
    ASSERT_FALSE(whole.payload.empty());
    std::mt19937 rng(21);
    Bytes junk(777);
    for (BYTE& b : junk)
        b = static_cast<BYTE>(rng());
    struct Case {
        const char* name;
        Bytes stream;
        size_t piece;
    } cases[] = {
        {"14-bit big-endian", To14Bit(stream, false), 100000},
        {"14-bit little-endian", To14Bit(stream, true), 4097},
        {"junk, pieces of 1", Join(junk, stream), 1},
        {"junk, pieces of 2011", Join(junk, stream), 2011},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const Stream s = DecodeRawStream(t.stream, kDtsTag, 48000, 6, 0x3F, t.piece);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.payload, whole.payload);
    }
}

// The example host reads a raw .dts file: `info` counts the samples ffmpeg decodes (ffprobe
// only estimates the duration of a raw DTS stream from its bitrate), and `convert` gives them.
TEST(DtsDecoder, ExampleHostReadsRawStreams) {
    TempDir dir;
    const std::string file = MakeDts(dir, {"5.1(side)", 6, 0x3F}, "host");
    const size_t samples = FfmpegFloats(file).size() / 6;
    ASSERT_GT(samples, 0u);
    const std::string host = std::string(QV_BIN_DIR) + "/tavlek3 --quiet ";
    ASSERT_EQ(Shell(host + "info " + file + " > " + dir.Path("info")), 0);
    auto info = KeyValueLines(ReadFile(dir.Path("info")));
    EXPECT_EQ(info["samples"], std::to_string(samples));
    EXPECT_EQ(info["sample rate"], "48000");
    EXPECT_EQ(info["channels"], "6");
    const std::string wav = dir.Path("out.wav");
    ASSERT_EQ(Shell(host + "convert " + file + " " + wav + " --to pcm,48000,6,16"), 0);
    const std::string out = ReadFile(wav);
    ASSERT_NE(out.find("data"), std::string::npos);
    EXPECT_EQ(out.size() - out.find("data") - 8, samples * 12);
}
