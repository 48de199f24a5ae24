// MP3 output whose engine codes at another rate than the one set, or as VBR without being
// asked through the VBR coding method: the stream header gives the rate of the frames, and
// the VBR header rewrite leaves a file whose ffprobe playing time is that of the input
// (within a frame). Counts and rates only: the format is lossy.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "engine/codec_types.h"
#include "support/mpeg_peer.h"
#include "support/slot_access.h"

using namespace mpegpeer;

namespace {

struct Mp3Case {
    const char* name;
    std::function<void(Mp3Settings&)> set;
    bool vbrHeader; // a VBR header is written into the file
};

Mp3Settings Vbr(LONG method, LONG quality) {
    Mp3Settings s;
    s.VbrCodingMethod = method;
    s.VbrQuality = quality;
    return s;
}

const Mp3Case kCases[] = {
    {"VBR quality 7", [](Mp3Settings& s) { s = Vbr(2, 7); }, true},
    {"VBR quality 8", [](Mp3Settings& s) { s = Vbr(2, 8); }, true},
    {"VBR quality 9", [](Mp3Settings& s) { s = Vbr(0, 9); }, true},
    {"low-pass 4000 Hz", [](Mp3Settings& s) { s.LowPassFrequency = 4000; }, false},
    {"joint-stereo VBR",
     [](Mp3Settings& s) {
         s = Vbr(2, 4);
         s.TypeStereo = 2;
     },
     true},
    {"ABR 100 kbit/s",
     [](Mp3Settings& s) {
         s.VbrCodingMethod = 4;
         s.AbrBitrate = 100;
         s.Bitrate = 96;
     },
     true},
    {"preset 4", [](Mp3Settings& s) { s.Preset = 4; }, true},
    {"preset 6", [](Mp3Settings& s) { s.Preset = 6; }, true},
    {"preset 7", [](Mp3Settings& s) { s.Preset = 7; }, true},
    {"preset 9", [](Mp3Settings& s) { s.Preset = 9; }, true},
    {"preset 13", [](Mp3Settings& s) { s.Preset = 13; }, true},
    {"preset 14", [](Mp3Settings& s) { s.Preset = 14; }, true},
    {"preset 12000", [](Mp3Settings& s) { s.Preset = 12000; }, true},
};

// Codes `pcm` (44100 Hz stereo) as the converter does: whole chunks, then the flush.
std::vector<BYTE> Encode(CCompress& compress, std::vector<std::int16_t> pcm) {
    const ULONG bytes = ULONG(pcm.size() * 2);
    std::vector<BYTE> out(2 * compress.GetOutputSize(bytes) + 1024);
    ULONG written = 0;
    BYTE* data = reinterpret_cast<BYTE*>(pcm.data());
    const ULONG used = compress.Compress(data, bytes, out.data(), &written);
    out.resize(written);
    std::vector<BYTE> area(1000000);
    ULONG tail = ULONG(area.size());
    compress.Flush(data + used, bytes - used, area.data(), &tail);
    out.insert(out.end(), area.begin(), area.begin() + tail);
    return out;
}

} // namespace

TEST(Mp3Headers, HeaderRateAndFileDurationMatchTheFrames) {
    constexpr int kFrames = 3 * 44100 + 777;
    const std::vector<std::int16_t> pcm = MusicLike(kFrames, 44100, 2, 51);
    TempDir dir;
    for (const Mp3Case& t : kCases) {
        SCOPED_TRACE(t.name);
        CCompress compress;
        Mp3Settings s;
        t.set(s);
        SetMp3Settings(compress, s);
        LONG rate = 0, channels = 0, bits = 0;
        DWORD mask = 0;
        ASSERT_TRUE(compress.Init(CodecType::Mp3, rate, channels, bits, mask));
        const std::string path = dir.Path("out.mp3");
        WriteFile(path, Encode(compress, pcm));
        WaveFormatRecord header;
        compress.GetOutputFormat(header);
        const std::string frameRate = ProbeStream(path, "sample_rate");
        EXPECT_EQ(std::to_string(header.wfx.nSamplesPerSec), frameRate);
        EXPECT_EQ(compress.Encoder<CMp3EncoderSlot>().WriteVbrHeader(path.c_str()), t.vbrHeader);
        if (!t.vbrHeader) continue;
        // ffprobe starts the stream after the encoder delay the VBR header states; the
        // playing time is the duration from there.
        const double seconds =
            std::stod(ProbeStream(path, "duration")) - std::stod(ProbeStream(path, "start_time"));
        EXPECT_NEAR(seconds, kFrames / 44100.0, 1152.0 / std::stod(frameRate));
    }
}
