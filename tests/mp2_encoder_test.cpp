// The layer II encoder adapter: frames checked by ffprobe and by ffmpeg with CRC checking, the
// decode compared with the input (lossy: aligned SNR), and the energy-level bytes at the end
// of every frame.
#include <windows.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "codecs/mpeg/frame_sync.h"
#include "codecs/mpeg/mp2_encoder.h"
#include "support/mpeg_peer.h"

using Header = MPEG_DECODER::CMpegAnalyzing::CFrameHeader;
using namespace mpegpeer;

namespace {

struct Coded {
    std::vector<BYTE> stream;
    std::vector<int> frameStarts;
};

// Encodes whole frames as the converter does, in pieces with the rest carried over.
Coded EncodeAll(CMp2Encoder& encoder, const std::vector<std::int16_t>& pcm, int piece = 5003) {
    Coded coded;
    std::vector<std::int16_t> carry;
    for (size_t pos = 0; pos < pcm.size(); pos += piece) {
        const size_t n = std::min<size_t>(piece, pcm.size() - pos);
        carry.insert(carry.end(), pcm.begin() + pos, pcm.begin() + pos + n);
        const int bytes = int(carry.size() * 2);
        std::vector<BYTE> area(2 * bytes + 1024);
        int written = 0;
        const int used =
            encoder.Encode(carry.data(), area.data(), bytes, &written, int(area.size()));
        coded.stream.insert(coded.stream.end(), area.begin(), area.begin() + written);
        carry.erase(carry.begin(), carry.begin() + used / 2);
    }
    for (size_t pos = 0; pos + 4 <= coded.stream.size();) {
        const Header h(coded.stream.data() + pos);
        if (!h.IsValid()) break;
        coded.frameStarts.push_back(int(pos));
        pos += h.GetFrameLength();
    }
    return coded;
}

// The largest sample per channel of each 1152-sample frame, by signed comparison from 0,
// limited to 0x7FF0.
std::vector<std::pair<int, int>> Peaks(const std::vector<std::int16_t>& pcm, int channels) {
    std::vector<std::pair<int, int>> peaks;
    const size_t frame = 1152 * channels;
    for (size_t start = 0; start + frame <= pcm.size(); start += frame) {
        int left = 0, right = 0;
        for (size_t i = 0; i < 1152; ++i) {
            left = std::max<int>(left, pcm[start + i * channels]);
            if (channels == 2) right = std::max<int>(right, pcm[start + i * 2 + 1]);
        }
        peaks.emplace_back(std::min(left, 0x7FF0), std::min(right, 0x7FF0));
    }
    return peaks;
}

} // namespace

// Stereo at 48 kHz and 192 kbit/s: 576-byte frames with CRC from 4608 PCM bytes each; ffmpeg
// decodes them with CRC checking and finds no error; the decode matches the input.
TEST(Mp2Encoder, FramesDecodeCleanlyWithCrcChecks) {
    struct Case {
        int rate, mode, bitrate, channels, frameBytes;
        const char* version;
    } cases[] = {{48000, 0, 192, 2, 576, "1"},
                 {44100, 1, 128, 2, 417, "1"},
                 {24000, 3, 64, 1, 384, "2"},
                 {32000, 2, 384, 2, 1728, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz mode " << c.mode);
        TempDir dir;
        CMp2Encoder encoder;
        ASSERT_EQ(encoder.InitEncoder(c.rate, c.mode, c.bitrate, 1), 0);
        const std::vector<std::int16_t> pcm = MusicLike(c.rate * 2, c.rate, c.channels, 21);
        const Coded coded = EncodeAll(encoder, pcm);
        const size_t frames = pcm.size() / (1152 * c.channels);
        ASSERT_EQ(coded.frameStarts.size(), frames);
        EXPECT_EQ(coded.stream.size(), frames * c.frameBytes);
        for (int start : coded.frameStarts) {
            const Header h(coded.stream.data() + start);
            EXPECT_TRUE(h.HasCrc());
            EXPECT_EQ(h.GetLayer(), 2);
            EXPECT_EQ(h.GetMode(), c.mode);
            EXPECT_EQ(h.GetPadding(), 0);
            EXPECT_EQ(h.GetEmphasis(), 0);
        }
        const std::string path = dir.Path("s.mp2");
        WriteFile(path, coded.stream);
        EXPECT_EQ(ProbeStream(path, "codec_name"), "mp2");
        EXPECT_EQ(ProbeStream(path, "sample_rate"), std::to_string(c.rate));
        EXPECT_EQ(ProbeStream(path, "channels"), std::to_string(c.channels));
        EXPECT_EQ(Capture("ffmpeg -nostdin -v error -err_detect crccheck -i " + Quote(path) +
                          " -f null - 2>&1"),
                  "");
        const std::vector<std::int16_t> decoded = FfmpegDecode(path);
        EXPECT_EQ(decoded.size(), frames * 1152 * c.channels);
        EXPECT_GT(BestSnr(pcm, decoded, c.channels, 1200), 15.0);
    }
}

// A corrupted frame is caught by ffmpeg's CRC check: the check the test above relies on works.
TEST(Mp2Encoder, FfmpegNoticesADamagedFrame) {
    TempDir dir;
    CMp2Encoder encoder;
    ASSERT_EQ(encoder.InitEncoder(48000, 0, 192, 1), 0);
    Coded coded = EncodeAll(encoder, MusicLike(48000, 48000, 2, 3));
    ASSERT_GT(coded.frameStarts.size(), 10u);
    coded.stream[coded.frameStarts[5] + 7] ^= 0x10; // inside the bit allocation
    const std::string path = dir.Path("bad.mp2");
    WriteFile(path, coded.stream);
    EXPECT_NE(Capture("ffmpeg -nostdin -v error -err_detect crccheck -i " + Quote(path) +
                      " -f null - 2>&1"),
              "");
}

TEST(Mp2Encoder, ConsumesWholeFrames) {
    CMp2Encoder encoder;
    ASSERT_EQ(encoder.InitEncoder(48000, 0, 192, 1), 0);
    const std::vector<std::int16_t> pcm = MusicLike(5000, 48000, 2, 1);
    std::vector<BYTE> area(30000);
    int written = -1;
    EXPECT_EQ(encoder.Encode(pcm.data(), area.data(), 10000, &written, int(area.size())), 9216);
    EXPECT_EQ(written, 2 * 576);
    EXPECT_EQ(encoder.Encode(pcm.data(), area.data(), 4607, &written, int(area.size())), 0);
    EXPECT_EQ(written, 0);
    // An area that cannot hold the largest frame takes no frame.
    EXPECT_EQ(
        encoder.Encode(pcm.data(), area.data(), 4608, &written, CMp2Encoder::kMaxFrameBytes - 1),
        0);
    CMp2Encoder mono;
    ASSERT_EQ(mono.InitEncoder(48000, 3, 96, 1), 0);
    EXPECT_EQ(mono.Encode(pcm.data(), area.data(), 5000, &written, int(area.size())), 4608);
    EXPECT_EQ(written, 2 * 288);
}

// Each frame ends with the energy levels: right peak (high, low), 0, left peak (high, low);
// mono frames with 0 and the peak. Silence gives zeros, a full-scale peak 0x7FF0, a frame
// that never rises above 0 gives 0.
TEST(Mp2Encoder, EnergyLevelsCloseEveryFrame) {
    for (int channels : {2, 1}) {
        SCOPED_TRACE(channels);
        std::vector<std::int16_t> pcm = MusicLike(1152 * 12, 48000, channels, 17, 0.8);
        auto frame = [&](int f) { return pcm.begin() + f * 1152 * channels; };
        std::fill(frame(2), frame(3), 0); // silence
        std::transform(frame(4), frame(5), frame(4), [](std::int16_t s) {
            return std::int16_t(-std::abs(s) - 1); // negative only
        });
        frame(6)[0] = 32767; // full scale on the left
        frame(7)[channels - 1] = -32768;
        CMp2Encoder encoder;
        ASSERT_EQ(encoder.InitEncoder(48000, channels == 1 ? 3 : 0, 192, 1), 0);
        const Coded coded = EncodeAll(encoder, pcm, 1152 * channels * 12);
        const auto peaks = Peaks(pcm, channels);
        ASSERT_EQ(coded.frameStarts.size(), peaks.size());
        for (size_t f = 0; f < peaks.size(); ++f) {
            const size_t end =
                f + 1 < peaks.size() ? coded.frameStarts[f + 1] : coded.stream.size();
            const BYTE* tail = coded.stream.data() + end - 3;
            EXPECT_EQ(tail[0], 0) << "frame " << f;
            EXPECT_EQ((tail[1] << 8) | tail[2], peaks[f].first) << "frame " << f;
            if (channels == 2) {
                EXPECT_EQ((tail[-2] << 8) | tail[-1], peaks[f].second) << "frame " << f;
            }
        }
        EXPECT_EQ(peaks[2], std::make_pair(0, 0));
        EXPECT_EQ(peaks[4], std::make_pair(0, 0));
        EXPECT_EQ(peaks[6].first, 0x7FF0);
    }
}

TEST(Mp2Encoder, RefusesWhatLayerTwoCannotCode) {
    CMp2Encoder encoder;
    EXPECT_EQ(encoder.InitEncoder(11025, 0, 128, 1), 2);
    EXPECT_EQ(encoder.InitEncoder(8000, 3, 64, 1), 2);
    EXPECT_EQ(encoder.InitEncoder(48000, 7, 128, 1), 1);
    EXPECT_NE(encoder.InitEncoder(48000, 0, 999, 1), 0);
    EXPECT_NE(encoder.InitEncoder(24000, 0, 384, 1), 0); // above MPEG-2's 160 kbit/s
    const std::vector<std::int16_t> pcm(4608);
    std::vector<BYTE> area(10000);
    int written = -1;
    EXPECT_EQ(encoder.Encode(pcm.data(), area.data(), 9216, &written, int(area.size())), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(encoder.InitEncoder(16000, 1, 64, 1), 0);
    EXPECT_EQ(encoder.GetOptions().psychoModel, 2);
    EXPECT_EQ(encoder.GetOptions().errorProtection, 1);
    EXPECT_EQ(encoder.Encode(pcm.data(), area.data(), 9216, &written, int(area.size())), 9216);
    EXPECT_EQ(written, 2 * 576);
}

// The encoder prints nothing at any of layer II's rates (one line per sampling-frequency index
// would come from the engine's original model 2), nor for a bitrate it refuses (the engine
// prints one or two lines for each), and leaves the C library's stderr alone.
TEST(Mp2Encoder, KeepsStderrClean) {
    TempDir dir;
    const std::string log = dir.Path("stderr.txt");
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    FILE* const stream = stderr;
    for (int rate : {32000, 44100, 48000, 16000, 22050, 24000}) {
        CMp2Encoder encoder;
        EXPECT_EQ(encoder.InitEncoder(rate, 0, 64, 1), 0) << rate;
        EXPECT_FALSE(EncodeAll(encoder, MusicLike(5000, rate, 2, 1)).stream.empty()) << rate;
        EXPECT_EQ(stderr, stream) << rate;
    }
    struct Refused {
        int rate, mode, kbps;
    };
    for (Refused r : {Refused{44100, 3, 256}, Refused{48000, 0, 32}, Refused{32000, 1, 80},
                      Refused{24000, 0, 384}, Refused{22050, 3, 192}, Refused{44100, 0, 999}}) {
        CMp2Encoder encoder;
        EXPECT_EQ(encoder.InitEncoder(r.rate, r.mode, r.kbps, 1), 1) << r.rate << " " << r.kbps;
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(file);
    EXPECT_EQ(ReadFile(log).size(), 0u);
}
