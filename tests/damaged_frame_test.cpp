// A damaged frame keeps the timeline: a stream with flipped bits decodes to as many samples as
// its clean form (as ffmpeg's decode of it, where ffmpeg keeps the timeline too), the damaged
// frames keep their place (in silence where the decoder can tell them damaged), and the frames
// around the damage match ffmpeg's decode of the clean stream (lossy formats: by SNR). A row is
// a stream a peer makes, the walker that finds its frames, and the bits to flip.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <a52dec/a52.h>
}

#include "support/decoder_peer.h"
#include "support/flac_peer.h"

using namespace qvtest;

namespace {

// A bit flipped in a frame: at `offset` bytes into it, or at its middle when offset < 0.
struct Flip {
    int frame;
    int offset;
    BYTE bit;
};

struct DamageCase {
    const char* name;
    WORD tag; // of the raw stream's header
    LONG rate;
    int channels;
    DWORD mask;
    std::function<std::string(const TempDir&)> make;         // the clean stream's file
    std::function<std::vector<size_t>(const Bytes&)> frames; // where each frame starts
    std::vector<Flip> flips;
    int firstDamaged, lastDamaged; // the frames the flips fall in
    bool silent;                   // the decoder tells those frames damaged: they come out silent
    bool peerKeepsTimeline;        // ffmpeg's decode of the damaged stream has every sample too
    int settleFrames; // frames behind the damage still coloured by it (overlap, reservoir)
    double snr;       // dB, of the frames around the damage against ffmpeg's
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// Frame walkers: each frame's length from its own header.
std::vector<size_t> Ac3Frames(const Bytes& s) {
    std::vector<size_t> starts;
    for (size_t at = 0; at + 7 <= s.size();) {
        BYTE header[7];
        std::memcpy(header, s.data() + at, 7);
        int flags = 0, rate = 0, bitrate = 0;
        const int length = a52_syncinfo(header, &flags, &rate, &bitrate);
        if (length <= 0) break;
        starts.push_back(at);
        at += size_t(length);
    }
    return starts;
}

std::vector<size_t> DtsFrames(const Bytes& s) {
    std::vector<size_t> starts;
    for (size_t at = 0; at + 10 <= s.size();) {
        starts.push_back(at);
        at += (size_t(s[at + 5] & 0x03) << 12 | size_t(s[at + 6]) << 4 | s[at + 7] >> 4) + 1;
    }
    return starts;
}

// MPEG-1 layer III.
std::vector<size_t> Mp3Frames(const Bytes& s) {
    static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kRates[4] = {44100, 48000, 32000, 0};
    std::vector<size_t> starts;
    for (size_t at = 0; at + 4 <= s.size();) {
        const BYTE* p = s.data() + at;
        const int kbps = kKbps[p[2] >> 4], rate = kRates[(p[2] >> 2) & 3];
        if (p[0] != 0xFF || (p[1] & 0xFE) != 0xFA || kbps == 0 || rate == 0) break;
        starts.push_back(at);
        at += size_t(144000 * kbps / rate + ((p[2] >> 1) & 1));
    }
    return starts;
}

// FLAC: the frame offsets `flac -a` finds.
std::vector<size_t> FlacFrames(const Bytes& s) {
    TempDir dir;
    const std::string file = dir.Path("frames.flac");
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return {};
    std::fwrite(s.data(), 1, s.size(), out);
    std::fclose(out);
    return FlacFrameOffsets(file);
}

// 22 whole frames of 4096 samples.
std::string FlacStereo(const TempDir& dir) {
    const std::string wav = dir.Path("in.wav"), flac = dir.Path("clean.flac");
    Shell("sox -r 44100 -c 2 -n -b 16 " + wav + " synth 90112s sine 440 sine 660 vol 0.5");
    Shell("flac -s -f -o " + flac + " " + wav);
    return flac;
}

std::string Tones51(const TempDir& dir, const char* codec, const char* name) {
    return FfmpegTones(dir, "5.1(side)", 6, codec, name);
}

std::string LameStereo(const TempDir& dir) {
    const std::string wav = dir.Path("in.wav"), mp3 = dir.Path("clean.mp3");
    Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 2 sine 440 sine 660 vol 0.5");
    Shell("lame --quiet -t -b 128 " + wav + " " + mp3);
    return mp3;
}

// Sample frames [from, to) of interleaved PCM.
template <class T>
std::vector<T> Frames(const std::vector<T>& s, int channels, size_t from, size_t to) {
    from = std::min(from * size_t(channels), s.size());
    to = std::min(to * size_t(channels), s.size());
    return std::vector<T>(s.begin() + long(from), s.begin() + long(to));
}

class DamagedFrame : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFrame, KeepsTheTimelineAndTheFramesAroundIt) {
    const DamageCase& k = GetParam();
    TempDir dir;
    const std::string cleanFile = k.make(dir);
    Bytes stream = FileBytes(cleanFile);
    const std::vector<size_t> starts = k.frames(stream);
    ASSERT_GT(starts.size(), size_t(k.lastDamaged + 10)) << "too few frames";
    for (const Flip& f : k.flips) {
        const size_t end =
            size_t(f.frame) + 1 < starts.size() ? starts[size_t(f.frame) + 1] : stream.size();
        const size_t begin = starts[size_t(f.frame)];
        stream[f.offset < 0 ? (begin + end) / 2 : begin + size_t(f.offset)] ^= f.bit;
    }
    const std::string damagedFile = dir.Path(std::string("damaged") + k.name);
    {
        std::FILE* out = std::fopen(damagedFile.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(stream.data(), 1, stream.size(), out);
        std::fclose(out);
    }
    const std::vector<float> clean = FfmpegFloats(cleanFile);
    ASSERT_FALSE(clean.empty());
    const size_t cleanFrames = clean.size() / size_t(k.channels);

    const Stream s = DecodeRawStream(stream, k.tag, DWORD(k.rate), WORD(k.channels), k.mask, 4096);
    ASSERT_TRUE(s.ok);
    const std::vector<std::int16_t> ours = Samples16(s.payload);
    EXPECT_EQ(ours.size() / size_t(k.channels), cleanFrames);
    if (k.peerKeepsTimeline) {
        EXPECT_EQ(ours.size(), FfmpegFloats(damagedFile).size()) << "ffmpeg's count differs";
    }

    const size_t frameSamples = cleanFrames / starts.size();
    const size_t damageFrom = size_t(k.firstDamaged) * frameSamples;
    const size_t damageTo = size_t(k.lastDamaged + 1) * frameSamples;
    if (k.silent) {
        const auto hole = Frames(ours, k.channels, damageFrom, damageTo);
        EXPECT_EQ(std::count_if(hole.begin(), hole.end(), [](std::int16_t v) { return v != 0; }), 0)
            << "damaged frames not silent";
    }
    const size_t settled = damageTo + size_t(k.settleFrames) * frameSamples;
    for (int c = 0; c < k.channels; ++c) {
        EXPECT_GE(AlignedSnr(Frames(ours, k.channels, 0, damageFrom),
                             Frames(clean, k.channels, 0, damageFrom), k.channels, 32768, 0, c),
                  k.snr)
            << "before the damage, channel " << c;
        EXPECT_GE(AlignedSnr(Frames(ours, k.channels, settled, cleanFrames),
                             Frames(clean, k.channels, settled, cleanFrames), k.channels, 32768, 0,
                             c),
                  k.snr)
            << "behind the damage, channel " << c;
    }
}

std::vector<Flip> MiddleOf(int first, int last) {
    std::vector<Flip> flips;
    for (int f = first; f <= last; ++f)
        flips.push_back({f, -1, 0x10});
    return flips;
}

const auto kAc3 = [](const TempDir& d) { return Tones51(d, "-c:a ac3 -b:a 384k", "clean.ac3"); };
const auto kDts = [](const TempDir& d) { return Tones51(d, "-c:a dca -strict -2", "clean.dts"); };

// AC-3 frames carry a CRC: a damaged one is silent, and the first block behind it overlaps
// with what liba52 last decoded. libdca cannot tell a damaged DTS frame from a sound one
// (ffmpeg can, and drops it); the one it cannot parse (a channel arrangement beyond its
// table) is silent. MP3 frames are concealed by the decoder as by ffmpeg's. A FLAC frame that
// fails its CRC or its header's is silent (FLAC is lossless: the frames around it are exact);
// ffmpeg drops such a frame when it cannot decode it, `flac -d -F` keeps its length.
INSTANTIATE_TEST_SUITE_P(
    Streams, DamagedFrame,
    ::testing::Values(DamageCase{"Ac3OneFlippedBit", 0x2000, 48000, 6, 0x3F, kAc3, Ac3Frames,
                                 MiddleOf(10, 10), 10, 10, true, true, 1, 50},
                      DamageCase{"Ac3TenBadFrames", 0x2000, 48000, 6, 0x3F, kAc3, Ac3Frames,
                                 MiddleOf(10, 19), 10, 19, true, true, 1, 50},
                      DamageCase{"DtsOneFlippedBit", 0x0008, 48000, 6, 0x3F, kDts, DtsFrames,
                                 MiddleOf(10, 10), 10, 10, false, false, 1, 40},
                      DamageCase{"DtsFrameLibdcaCannotParse",
                                 0x0008,
                                 48000,
                                 6,
                                 0x3F,
                                 kDts,
                                 DtsFrames,
                                 {{10, 7, 0x08}},
                                 10,
                                 10,
                                 true,
                                 false,
                                 1,
                                 40},
                      DamageCase{"Mp3OneFlippedBit", 0x0055, 44100, 2, 0x3, LameStereo, Mp3Frames,
                                 MiddleOf(10, 10), 10, 10, false, true, 2, 60},
                      DamageCase{"Mp3TenBadFrames", 0x0055, 44100, 2, 0x3, LameStereo, Mp3Frames,
                                 MiddleOf(10, 19), 10, 19, false, true, 2, 60},
                      DamageCase{"FlacOneFlippedBit", 0x5555, 44100, 2, 0x3, FlacStereo, FlacFrames,
                                 MiddleOf(10, 10), 10, 10, true, false, 0, 90},
                      DamageCase{"FlacTenBadFrames", 0x5555, 44100, 2, 0x3, FlacStereo, FlacFrames,
                                 MiddleOf(2, 11), 2, 11, true, false, 0, 90},
                      DamageCase{"FlacBadFrameHeader",
                                 0x5555,
                                 44100,
                                 2,
                                 0x3,
                                 FlacStereo,
                                 FlacFrames,
                                 {{10, 2, 0x01}},
                                 10,
                                 10,
                                 true,
                                 false,
                                 0,
                                 90}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
