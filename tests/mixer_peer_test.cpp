// The mixer's down-mixes beside two peers: sox's remix with the same coefficients, sample by
// sample, and ffmpeg finding each input tone in the output channel the matrix sends it to.
#include <windows.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>

#include "pcm/mixer.h"
#include "support/mixer_test_util.h"

using namespace PCM_CODEC;
using mixertest::Pcm;

namespace {

Pcm Mix(const Pcm& in, DWORD outMask, int outCount) {
    CMixer mixer;
    mixer.SetInputChannels(in.mask, in.channels);
    mixer.SetOutputChannels(outMask, outCount);
    mixer.Reset(in.rate);
    Pcm out;
    out.channels = outCount;
    out.mask = outMask;
    out.rate = in.rate;
    out.bits = in.bits;
    std::vector<BYTE> data = in.bytes;
    const size_t block = 4096 * in.channels * (in.bits / 8);
    for (size_t at = 0; at < data.size(); at += block) {
        LONG n = static_cast<LONG>(std::min(block, data.size() - at));
        BYTE* output = nullptr;
        LONG got = mixer.Process(data.data() + at, output, n, in.bits);
        out.bytes.insert(out.bytes.end(), output, output + got);
        if (output != data.data() + at) HeapFree(GetProcessHeap(), 0, output);
    }
    BYTE* tail = nullptr;
    LONG got = mixer.Drain(tail, in.bits);
    if (tail) {
        out.bytes.insert(out.bytes.end(), tail, tail + got);
        HeapFree(GetProcessHeap(), 0, tail);
    }
    return out;
}

Pcm Noise(DWORD mask, int channels, size_t frames, int amplitude) {
    Pcm p;
    p.channels = channels;
    p.mask = mask;
    p.rate = 48000;
    p.bits = 16;
    p.Resize(frames);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> dist(-amplitude, amplitude);
    for (size_t f = 0; f < frames; ++f)
        for (int ch = 0; ch < channels; ++ch)
            p.SetSample(f, ch, dist(rng));
    return p;
}

} // namespace

// Where our matrix and a remix channel list agree (5.1 to stereo: FL + 0.7071 FC + BL, or SL
// for 5.1 with side surrounds; 5.1 to mono: 0.7071 of FL, FR, BL, BR and 1.4142 FC; 7.1 to
// 5.1: identities with the side pair added to the back pair; 7.1 to stereo: both pairs into
// the fronts), the outputs agree to one step: sox rounds to nearest, the mixer truncates
// toward zero. Levels stay below the mixer's overload handling, which remix does not have.
TEST(MixerPeer, DownMixesMatchSoxRemix) {
    const std::string h = "0.7071067811865476", s2 = "1.4142135623730951";
    struct Case {
        const char* name;
        DWORD inMask;
        int inCount;
        DWORD outMask;
        int outCount;
        int amplitude;
        std::string remix;
        int tolerance;
    } cases[] = {
        {"5.1 to stereo", 0x3F, 6, 0x3, 2, 8000, "1,3v" + h + ",5 2,3v" + h + ",6", 1},
        {"5.1 to mono", 0x3F, 6, 0x1, 1, 6000,
         "1v" + h + ",2v" + h + ",3v" + s2 + ",5v" + h + ",6v" + h, 1},
        {"5.1 with sides to stereo", 0x60F, 6, 0x3, 2, 8000, "1,3v" + h + ",5 2,3v" + h + ",6", 1},
        {"7.1 to 5.1", 0x63F, 8, 0x3F, 6, 15000, "1 2 3 4 5,7 6,8", 0},
        {"7.1 to stereo", 0x63F, 8, 0x3, 2, 6000, "1,3v" + h + ",5,7 2,3v" + h + ",6,8", 1},
    };
    mixertest::TempDir dir("mixer_sox");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pcm in = Noise(c.inMask, c.inCount, 48000, c.amplitude);
        Pcm ours = Mix(in, c.outMask, c.outCount);
        mixertest::WriteWav(dir / "in.wav", in);
        std::string log;
        ASSERT_EQ(mixertest::Run("sox -D " + (dir / "in.wav").string() + " -b 16 " +
                                     (dir / "sox.wav").string() + " remix -m " + c.remix,
                                 &log),
                  0)
            << log;
        Pcm theirs;
        ASSERT_TRUE(mixertest::ReadWav(dir / "sox.wav", theirs));
        ASSERT_EQ(theirs.channels, c.outCount);
        ASSERT_EQ(ours.Frames(), in.Frames());
        ASSERT_EQ(theirs.Frames(), in.Frames());
        int64_t worst = 0, differing = 0;
        for (size_t f = 0; f < in.Frames(); ++f)
            for (int ch = 0; ch < c.outCount; ++ch) {
                int64_t d = std::llabs(ours.Sample(f, ch) - theirs.Sample(f, ch));
                worst = std::max(worst, d);
                differing += d != 0;
            }
        EXPECT_LE(worst, c.tolerance);
        // Truncation and rounding part ways on about half the samples, never on more.
        EXPECT_LT(differing, static_cast<int64_t>(in.Frames() * c.outCount * 6 / 10));
    }
}

// A 5.1 file with one tone per speaker, mixed to stereo by us; ffmpeg isolates each tone with
// a narrow band-pass per output channel and measures its level: FL carries FL, FC and BL,
// FR carries FR, FC and BR, at the matrix's coefficients, and the LFE tone is dropped.
TEST(MixerPeer, FfmpegFindsEachToneWhereTheMatrixSendsIt) {
    const double tones[6] = {300, 500, 700, 60, 1100, 1300}; // FL FR FC LFE BL BR
    const double amplitude = 0.15;
    Pcm in;
    in.channels = 6;
    in.mask = 0x3F;
    in.rate = 44100;
    in.bits = 16;
    in.Resize(44100);
    for (size_t f = 0; f < in.Frames(); ++f)
        for (int ch = 0; ch < 6; ++ch)
            in.SetSample(f, ch,
                         std::lround(amplitude * 32767 *
                                     std::sin(2 * std::numbers::pi * tones[ch] * f / in.rate)));
    Pcm out = Mix(in, 0x3, 2);
    mixertest::TempDir dir("mixer_ffmpeg");
    mixertest::WriteWav(dir / "stereo.wav", out);
    const double h = 0.7071067811865476;
    const double coefficient[2][6] = {{1, 0, h, 0, 1, 0}, {0, 1, h, 0, 0, 1}};
    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < 6; ++t) {
            SCOPED_TRACE("channel " + std::to_string(ch) + " tone " + std::to_string(tones[t]));
            std::string bp = "bandpass=f=" + std::to_string(tones[t]) + ":width_type=q:width=20";
            std::string log;
            ASSERT_EQ(mixertest::Run("ffmpeg -hide_banner -nostats -i " +
                                         (dir / "stereo.wav").string() + " -af \"pan=mono|c0=c" +
                                         std::to_string(ch) + "," + bp + "," + bp +
                                         ",astats=measure_overall=none:measure_perchannel="
                                         "RMS_level\" -f null -",
                                     &log),
                      0)
                << log;
            auto at = log.find("RMS level dB:");
            ASSERT_NE(at, std::string::npos) << log;
            double db = std::stod(log.substr(at + 13));
            double c = coefficient[ch][t];
            if (c == 0) {
                EXPECT_LT(db, -50.0);
            } else {
                EXPECT_NEAR(db, 20 * std::log10(c * amplitude / std::sqrt(2.0)), 1.0);
            }
        }
}
