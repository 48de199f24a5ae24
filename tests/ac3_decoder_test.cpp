// The AC-3 decoder against ffmpeg's decode of the same files (lossy; compared by SNR at the
// best alignment, ffmpeg's float samples at the 16-bit full scale the decoder gives), channel by
// channel, so that a channel in the wrong place fails; and its output whatever the pieces.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "codecs/ac3/ac3_decoder.h"
#include "support/decoder_peer.h"

using namespace qvtest;

namespace {

constexpr double kScale = 32768;
constexpr WORD kAc3Tag = 0x2000;

struct Layout {
    const char* name; // ffmpeg's channel layout
    int channels;
    DWORD mask;
    int kbits;
    double snr = 50; // dB
};

std::string MakeAc3(const TempDir& dir, const Layout& l, const std::string& name) {
    return FfmpegTones(dir, l.name, l.channels, "-c:a ac3 -b:a " + std::to_string(l.kbits) + "k",
                       name + ".ac3");
}

std::vector<std::int16_t> DecodeDirect(const Bytes& stream, FramedStreamInfo* info) {
    return DecodeWhole<AC3_DECODER::CAc3Decoder>(stream, info);
}

} // namespace

TEST(Ac3Decoder, LayoutsMatchFfmpegChannelByChannel) {
    TempDir dir;
    const Layout layouts[] = {
        {"stereo", 2, 0x3, 192},
        {"5.1(side)", 6, 0x3F, 384},
        {"mono", 1, 0x1, 96},
        {"3.0", 3, 0x7, 192},
        {"3.0(back)", 3, 0x103, 192},
        {"4.0", 4, 0x107, 256},
        {"quad", 4, 0x33, 256},
        {"2.1", 3, 0xB, 192},
        {"5.0(side)", 5, 0x37, 320},
        // 48 PCM bytes per input byte. Most mantissas are coded with no bits and filled with
        // dither, which liba52 and ffmpeg draw from different generators.
        {"stereo", 2, 0x3, 32, 20},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(std::string(l.name) + " " + std::to_string(l.kbits));
        const std::string file = MakeAc3(dir, l, "l" + std::to_string(l.channels));
        const Bytes stream = FileBytes(file);
        ASSERT_FALSE(stream.empty());
        FramedStreamInfo info;
        const auto ours = DecodeDirect(stream, &info);
        EXPECT_EQ(info.channels, l.channels);
        EXPECT_EQ(info.mask, l.mask);
        EXPECT_EQ(info.rate, 48000);
        EXPECT_EQ(info.bitrate, l.kbits * 1000);
        const auto ref = FfmpegFloats(file);
        ASSERT_EQ(ours.size(), ref.size());
        for (int c = 0; c < l.channels; ++c)
            EXPECT_GE(AlignedSnr(ours, ref, l.channels, kScale, 64, c), l.snr) << "channel " << c;
    }
}

// A stream from our own AC-3 encoder (not ffmpeg's) decodes as ffmpeg decodes it.
TEST(Ac3Decoder, StreamOfAnotherEncoderMatchesFfmpeg) {
    TempDir dir;
    const std::string wav = dir.Path("in.wav"), ac3 = dir.Path("ours.ac3");
    ASSERT_EQ(Shell("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 1.5 sine 440 sine 900 vol 0.5"),
              0);
    ASSERT_EQ(Shell(std::string(QV_BIN_DIR) + "/tavlek3 --quiet convert " + wav + " " + ac3 +
                    " --to ac3,48000,192,2,3"),
              0);
    const Bytes stream = FileBytes(ac3);
    FramedStreamInfo info;
    const auto ours = DecodeDirect(stream, &info);
    EXPECT_EQ(info.channels, 2);
    const auto ref = FfmpegFloats(ac3);
    ASSERT_EQ(ours.size(), ref.size());
    EXPECT_GE(AlignedSnr(ours, ref, 2, kScale, 64), 50.0);
}

// Through the converter in random pieces, behind junk: the same PCM as one piece, every
// frame of the stream (1,536 sample frames each), nothing of the junk.
TEST(Ac3Decoder, AnyPiecesAndAJunkPrefixGiveTheSameOutput) {
    TempDir dir;
    const std::string file = MakeAc3(dir, {"5.1(side)", 6, 0x3F, 384}, "six");
    const Bytes stream = FileBytes(file);
    ASSERT_FALSE(stream.empty());
    const Stream whole = DecodeRawStream(stream, kAc3Tag, 48000, 6, 0x3F, stream.size());
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.payload.size(), stream.size() / 1536 * 1536 * 6 * 2);
    std::mt19937 rng(18);
    Bytes junk(1000);
    for (BYTE& b : junk)
        b = static_cast<BYTE>(rng());
    junk[10] = 0x0B, junk[11] = 0x77; // a sync word in the junk
    const Bytes prefixed = Join(junk, stream);
    for (size_t piece : {1u, 7u, 769u, 4000u}) {
        SCOPED_TRACE(piece);
        const Stream s = DecodeRawStream(prefixed, kAc3Tag, 48000, 6, 0x3F, piece);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.payload, whole.payload);
    }
}

// A loud stream (tones peaking at -0.5 dBFS) decodes at unity gain: no sample clipped, the
// level of ffmpeg's decode (by SNR against its float samples at 16-bit full scale) and
// a52dec's output sample by sample (the same library: at most one step apart).
TEST(Ac3Decoder, LoudStreamsDecodeAtUnityGain) {
    TempDir dir;
    const std::string wav = dir.Path("loud.wav"), ac3 = dir.Path("loud.ac3");
    const std::string peer = dir.Path("a52dec.wav");
    ASSERT_EQ(Shell("sox -n -r 48000 -c 2 -b 16 " + wav +
                    " synth 6 sine 220 sine 330 synth 6 sine amod 0.5 gain -n -0.5"),
              0);
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -i " + wav + " -c:a ac3 -b:a 384k " + ac3), 0);
    ASSERT_EQ(Shell("a52dec -o wav " + ac3 + " > " + peer + " 2>/dev/null"), 0);
    const Bytes stream = FileBytes(ac3);
    const Stream s = DecodeRawStream(stream, kAc3Tag, 48000, 2, 0x3, 4096);
    ASSERT_TRUE(s.ok);
    const std::vector<std::int16_t> ours = Samples16(s.payload);
    ASSERT_FALSE(ours.empty());
    size_t clipped = 0;
    for (std::int16_t v : ours)
        clipped += v >= 32767 || v <= -32767;
    EXPECT_EQ(clipped, 0u);
    const std::vector<float> ffmpeg = FfmpegFloats(ac3);
    ASSERT_EQ(ours.size(), ffmpeg.size());
    EXPECT_GE(AlignedSnr(ours, ffmpeg, 2, 32768, 0), 50.0);
    const Bytes a52dec = FileBytes(peer);
    ASSERT_GE(a52dec.size(), 44u);
    const std::vector<std::int16_t> reference = Samples16(Bytes(a52dec.begin() + 44, a52dec.end()));
    ASSERT_EQ(reference.size(), ours.size());
    int apart = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        apart = std::max(apart, std::abs(int(ours[i]) - int(reference[i])));
    EXPECT_LE(apart, 1);
}
