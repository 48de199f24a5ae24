// A FLAC stream with damaged frames keeps its timeline through the converter: the sample count
// equals `flac -d -F`'s, the damaged frames come out as silence of their length, and the frames
// before and after the damage equal `flac -d`'s decode of the undamaged file sample for sample
// (FLAC is lossless), and ffmpeg's decode of the damaged one where ffmpeg keeps its footing
// (a damaged frame body; the frames after it compared from the end, as ffmpeg may drop a frame
// it cannot decode). The output is the same for one piece, 64 KiB and 768-byte pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/converter_fixture.h"
#include "support/flac_peer.h"
#include "support/mpeg_peer.h"

using qvtest::Bytes;
using qvtest::Converter;
using namespace mpegpeer;

namespace {

constexpr int kFrames = 88323; // 2.0028 s at 44100 Hz, stereo
constexpr size_t kBlock = 4096;

struct DamageCase {
    const char* name;
    bool ffmpegPeer; // ffmpeg decodes the frames around the damage
    // Damages the file (given its frame offsets); returns the first and last damaged frame.
    std::pair<size_t, size_t> (*apply)(std::vector<std::uint8_t>& file,
                                       const std::vector<size_t>& frames);
};

size_t FrameOf(const std::vector<size_t>& frames, size_t byte) {
    return size_t(std::upper_bound(frames.begin(), frames.end(), byte) - frames.begin()) - 1;
}

const DamageCase kCases[] = {
    // One flipped bit at byte 30,000.
    {"BitAt30000", true,
     [](std::vector<std::uint8_t>& f, const std::vector<size_t>& frames) {
         f[30000] ^= 0x10;
         return std::pair{FrameOf(frames, 30000), FrameOf(frames, 30000)};
     }},
    // A flipped bit in a frame's header (its CRC-8 fails).
    {"FrameHeader", false,
     [](std::vector<std::uint8_t>& f, const std::vector<size_t>& frames) {
         f[frames[9] + 2] ^= 0x01;
         return std::pair{size_t(9), size_t(9)};
     }},
    // 2 KB of junk over frames 4 and 5.
    {"Burst", false,
     [](std::vector<std::uint8_t>& f, const std::vector<size_t>& frames) {
         const std::vector<std::uint8_t> junk = Junk(2048, 7);
         const size_t at = frames[5] - 1024;
         std::copy(junk.begin(), junk.end(), f.begin() + long(at));
         return std::pair{FrameOf(frames, at), FrameOf(frames, at + 2047)};
     }},
};

std::vector<std::int16_t> ThroughConverter(const std::vector<std::uint8_t>& file, size_t piece) {
    Converter c;
    EXPECT_EQ(c->SetFormatPCM(44100, 2, 16, 0), S_OK);
    EXPECT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    Bytes header(18, 0);
    header[0] = header[1] = 0x55;
    header[12] = 1;
    const qvtest::Stream s = qvtest::PushStream(c, header, Bytes(file.begin(), file.end()), piece);
    EXPECT_TRUE(s.ok);
    std::vector<std::int16_t> pcm(s.payload.size() / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), s.payload.data(), pcm.size() * 2);
    return pcm;
}

class FlacDamagedFrame : public ::testing::TestWithParam<DamageCase> {};

TEST_P(FlacDamagedFrame, KeepsTheTimelineLikeThePeers) {
    TempDir dir;
    const std::string wav = dir.Path("in.wav"), flac = dir.Path("x.flac"),
                      broken = dir.Path("broken.flac");
    WriteWav(wav, MusicLike(kFrames, 44100, 2, 21), 44100, 2);
    ASSERT_EQ(RunShell("flac -s -f -o " + Quote(flac) + " " + Quote(wav)), 0);
    std::vector<std::uint8_t> file = ReadFile(flac);
    const std::vector<size_t> frames = qvtest::FlacFrameOffsets(flac);
    ASSERT_GT(frames.size(), 12u);
    const auto [first, last] = GetParam().apply(file, frames);
    WriteFile(broken, file);

    const std::string raw = " -f --force-raw-format --endian=little --sign=signed -o ";
    ASSERT_EQ(RunShell("flac -s -d -F" + raw + Quote(dir.Path("flac.raw")) + " " + Quote(broken) +
                       " 2>/dev/null"),
              0);
    const size_t peerCount = ReadS16(dir.Path("flac.raw")).size();
    ASSERT_EQ(peerCount, size_t(kFrames) * 2);
    ASSERT_EQ(RunShell("flac -s -d" + raw + Quote(dir.Path("clean.raw")) + " " + Quote(flac)), 0);
    const std::vector<std::int16_t> clean = ReadS16(dir.Path("clean.raw"));

    const std::vector<std::int16_t> ours = ThroughConverter(file, file.size());
    ASSERT_EQ(ours.size(), peerCount);
    for (size_t piece : {size_t(65536), size_t(768)})
        EXPECT_TRUE(ThroughConverter(file, piece) == ours) << "piece " << piece;

    // The damaged frames silent, the others as the clean file decodes.
    const size_t before = first * kBlock * 2, after = (last + 1) * kBlock * 2;
    ASSERT_EQ(clean.size(), ours.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + long(before), clean.begin()));
    EXPECT_TRUE(std::all_of(ours.begin() + long(before), ours.begin() + long(after),
                            [](std::int16_t s) { return s == 0; }));
    EXPECT_TRUE(std::equal(ours.begin() + long(after), ours.end(), clean.begin() + long(after)));
    if (!GetParam().ffmpegPeer) return;
    // ffmpeg's decode of the damaged file: from the start before the damage, from the end after.
    const std::vector<std::int16_t> ffmpeg = FfmpegDecode(broken);
    const size_t tail = ours.size() - after;
    ASSERT_LE(before, ffmpeg.size());
    ASSERT_LE(tail, ffmpeg.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + long(before), ffmpeg.begin()));
    EXPECT_TRUE(std::equal(ours.end() - long(tail), ours.end(), ffmpeg.end() - long(tail)));
}

INSTANTIATE_TEST_SUITE_P(Damage, FlacDamagedFrame, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
