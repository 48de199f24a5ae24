// Channel mixer: matrix rules read back through impulses, LFE derivation and its hold-back,
// the drain at the end of a stream, gains, delays, geometry, overload and reverb.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <vector>

#include "pcm/fft.h"
#include "pcm/mixer.h"
#include "support/mixer_test_util.h"

using namespace PCM_CODEC;
using mixertest::Pcm;

namespace {

// Channel position of a speaker within the interleaved frames of a mask.
int ChannelOf(DWORD mask, LONG speaker) {
    if (!(mask & (DWORD{1} << speaker))) return -1;
    return std::popcount(mask & ((DWORD{1} << speaker) - 1));
}

struct Layout {
    DWORD mask;
    int count;
};

void Configure(CMixer& mixer, Layout in, Layout out, LONG rate) {
    mixer.SetInputChannels(in.mask, in.count);
    mixer.SetOutputChannels(out.mask, out.count);
    mixer.Reset(rate);
}

// Runs `in` through the mixer in blocks of the given frame counts (cycled), then drains.
Pcm RunMixer(CMixer& mixer, const Pcm& in, Layout out, std::vector<size_t> blocks = {4096},
             bool drain = true, std::vector<LONG>* perCall = nullptr) {
    Pcm result;
    result.channels = out.count;
    result.rate = in.rate;
    result.bits = in.bits;
    result.mask = out.mask;
    size_t frameBytes = static_cast<size_t>(in.channels) * (in.bits / 8);
    std::vector<BYTE> data = in.bytes;
    size_t at = 0;
    for (size_t call = 0; at < data.size(); ++call) {
        size_t n = std::min(blocks[call % blocks.size()] * frameBytes, data.size() - at);
        BYTE* output = nullptr;
        LONG got = mixer.Process(data.data() + at, output, static_cast<LONG>(n), in.bits);
        if (perCall) perCall->push_back(got);
        result.bytes.insert(result.bytes.end(), output, output + got);
        if (output != data.data() + at) HeapFree(GetProcessHeap(), 0, output);
        at += n;
    }
    if (drain) {
        BYTE* output = nullptr;
        LONG got = mixer.Drain(output, in.bits);
        if (output) {
            result.bytes.insert(result.bytes.end(), output, output + got);
            HeapFree(GetProcessHeap(), 0, output);
        }
    }
    return result;
}

Pcm MakePcm(Layout layout, int rate, int bits, size_t frames) {
    Pcm p;
    p.channels = layout.count;
    p.mask = layout.mask;
    p.rate = rate;
    p.bits = bits;
    p.Resize(frames);
    return p;
}

[[maybe_unused]] double Rms(const Pcm& p, int channel, size_t from, size_t to) {
    double sum = 0;
    for (size_t f = from; f < to; ++f)
        sum += static_cast<double>(p.Sample(f, channel)) * p.Sample(f, channel);
    return std::sqrt(sum / static_cast<double>(to - from));
}

constexpr DWORD k51 = 0x3F, k71 = 0x63F, kStereo = 0x3;

} // namespace

// Every coefficient, read back by driving a unit impulse through each input channel in turn
// (32-bit samples, LFE derivation off so the LFE row shows the matrix itself).
TEST(MixerMatrix, ImpulseReadBackMatchesTheRules) {
    struct Term {
        LONG out, in;
        double c;
    };
    struct Case {
        const char* name;
        Layout in, out;
        bool asIs;
        std::vector<Term> terms;
    };
    const double h = 0.7071067811865476, s2 = 1.4142135623730951;
    const std::vector<Case> cases = {
        {"5.1 to stereo",
         {k51, 6},
         {kStereo, 2},
         false,
         {{kFL, kFL, 1},
          {kFL, kFC, h},
          {kFL, kBL, 1},
          {kFR, kFR, 1},
          {kFR, kFC, h},
          {kFR, kBR, 1}}},
        {"5.1 to mono",
         {k51, 6},
         {0x1, 1},
         false,
         {{kFL, kFL, h}, {kFL, kFR, h}, {kFL, kFC, s2}, {kFL, kBL, h}, {kFL, kBR, h}}},
        {"stereo to 5.1",
         {kStereo, 2},
         {k51, 6},
         false,
         {{kFL, kFL, 1},
          {kFR, kFR, 1},
          {kFC, kFL, h},
          {kFC, kFR, h},
          {kBL, kFL, 1.1220184543019633},
          {kBL, kFR, -0.5610092271509817},
          {kBR, kFL, 0.5610092271509817},
          {kBR, kFR, -1.1220184543019633}}},
        {"stereo to 5.1 as-is",
         {kStereo, 2},
         {k51, 6},
         true,
         {{kFL, kFL, 1},
          {kFR, kFR, 1},
          {kFC, kFL, h},
          {kFC, kFR, h},
          {kBL, kFL, 1},
          {kBR, kFR, 1}}},
        {"7.1 to 5.1",
         {k71, 8},
         {k51, 6},
         false,
         {{kFL, kFL, 1},
          {kFR, kFR, 1},
          {kFC, kFC, 1},
          {kLFE, kLFE, 1},
          {kBL, kBL, 1},
          {kBR, kBR, 1}}},
        {"7.1 to 5.1 as-is",
         {k71, 8},
         {k51, 6},
         true,
         {{kFL, kFL, 1},
          {kFR, kFR, 1},
          {kFC, kFC, 1},
          {kLFE, kLFE, 1},
          {kBL, kBL, 1},
          {kBR, kBR, 1}}},
        {"7.1 front pair to 5.1",
         {0xFF, 8},
         {k51, 6},
         false,
         {{kFL, kFL, 1},
          {kFR, kFR, 1},
          {kFC, kFC, 1},
          {kLFE, kLFE, 1},
          {kBL, kBL, 1},
          {kBR, kBR, 1}}},
        {"mono to stereo", {kStereo, 1}, {kStereo, 2}, false, {{kFL, kFL, 1}, {kFR, kFL, 1}}},
        {"stereo to one channel FL|FR",
         {kStereo, 2},
         {kStereo, 1},
         false,
         {{kFL, kFL, 0.5}, {kFL, kFR, 0.5}}},
        {"stereo to one channel FL", {kStereo, 2}, {0x1, 1}, false, {{kFL, kFL, h}, {kFL, kFR, h}}},
        // One channel to one channel is unit gain, whatever masks describe the two.
        {"mono to mono", {kStereo, 1}, {0x1, 1}, false, {{kFL, kFL, 1}}},
        {"centre to front left", {0x4, 1}, {0x1, 1}, false, {{kFL, kFC, 1}}},
        {"sides to fronts (fallback)",
         {0x600, 2},
         {kStereo, 2},
         false,
         {{kFL, kSL, 0.5}, {kFL, kSR, 0.5}, {kFR, kSL, 0.5}, {kFR, kSR, 0.5}}},
        {"three backs to fronts (fallback)",
         {0x130, 3},
         {kStereo, 2},
         false,
         {{kFL, kBL, 0.33},
          {kFL, kBR, 0.33},
          {kFL, kBC, 0.33},
          {kFR, kBL, 0.33},
          {kFR, kBR, 0.33},
          {kFR, kBC, 0.33}}},
        {"shared top speaker (fallback)",
         {0x804, 2},
         {0x2800, 2},
         false,
         {{kTC, kFC, 0.2}, {kTC, kTC, 0.8}, {kTFC, kFC, 0.5}, {kTFC, kTC, 0.5}}},
        {"fronts to centre and sides", {0x7, 3}, {0x604, 3}, false, {{kFC, kFC, 1}}},
        {"back centre to stereo",
         {0x103, 3},
         {kStereo, 2},
         false,
         {{kFL, kFL, 1}, {kFR, kFR, 1}, {kFL, kBC, -h}, {kFR, kBC, h}}},
    };
    const double amplitude = 1 << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMixer mixer;
        mixer.SetLfeEnabled(false);
        mixer.SetAsIsEnabled(c.asIs);
        Configure(mixer, c.in, c.out, 48000);
        std::map<std::pair<LONG, LONG>, double> want;
        for (const Term& t : c.terms)
            want[{t.out, t.in}] = t.c;
        for (LONG in = 0; in < kSpeakers; ++in) {
            int inChannel = ChannelOf(c.in.mask, in);
            if (inChannel < 0 || inChannel >= c.in.count) continue;
            Pcm impulse = MakePcm(c.in, 48000, 32, 1);
            impulse.SetSample(0, inChannel, static_cast<int64_t>(amplitude));
            Pcm out = RunMixer(mixer, impulse, c.out, {1}, false);
            ASSERT_EQ(out.Frames(), 1u);
            for (LONG o = 0; o < kSpeakers; ++o) {
                int outChannel = ChannelOf(c.out.mask, o);
                if (outChannel < 0 || outChannel >= c.out.count) continue;
                double got = out.Sample(0, outChannel) / amplitude;
                auto it = want.find({o, in});
                EXPECT_NEAR(got, it == want.end() ? 0.0 : it->second, 2e-6)
                    << "out speaker " << o << " from in speaker " << in;
            }
        }
    }
}

TEST(MixerMatrix, MonoToMonoAndEqualLayoutsPassTheInputThrough) {
    struct Case {
        Layout in, out;
    } cases[] = {{{kStereo, 1}, {0x1, 1}}, {{k51, 6}, {k51, 6}}, {{kStereo, 2}, {kStereo, 2}}};
    for (const Case& c : cases) {
        CMixer mixer;
        Configure(mixer, c.in, c.out, 44100);
        std::vector<BYTE> block(c.in.count * 2 * 100, 0x55);
        BYTE* output = nullptr;
        EXPECT_EQ(mixer.Process(block.data(), output, static_cast<LONG>(block.size()), 16),
                  static_cast<LONG>(block.size()));
        EXPECT_EQ(output, block.data());
        BYTE* tail = nullptr;
        EXPECT_EQ(mixer.Drain(tail, 16), 0);
        EXPECT_EQ(tail, nullptr);
    }
}

// Stereo to one channel at every sample width: 0.5 FL + 0.5 FR, with the 8-bit offset, the
// 24-bit packing and the 32-bit range read and written correctly.
TEST(MixerMatrix, EveryWidthReadsAndWritesItsSamples) {
    struct Case {
        int bits;
        int64_t fl, fr, want;
    } cases[] = {
        {8, 100, -20, 40},
        {8, -128, -128, -127},
        {16, 30000, 1001, 15500},
        {24, 8000000, -8388608, -194304},
        {32, 2000000000, 1000000001, 1500000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        CMixer mixer;
        Configure(mixer, {kStereo, 2}, {kStereo, 1}, 44100);
        Pcm in = MakePcm({kStereo, 2}, 44100, c.bits, 3);
        for (size_t f = 0; f < 3; ++f) {
            in.SetSample(f, 0, c.fl);
            in.SetSample(f, 1, c.fr);
        }
        Pcm out = RunMixer(mixer, in, {kStereo, 1});
        ASSERT_EQ(out.Frames(), 3u);
        for (size_t f = 0; f < 3; ++f)
            EXPECT_EQ(out.Sample(f, 0), c.want);
    }
}

// A count beyond the speakers of a mask: surplus input channels are ignored, surplus output
// channels carry silence; nothing is read or written outside the blocks.
TEST(MixerMatrix, ChannelsBeyondTheMaskAreIgnoredOrSilent) {
    CMixer mixer;
    mixer.SetLfeEnabled(false);
    Configure(mixer, {kStereo, 4}, {0x7, 5}, 44100);
    Pcm in = MakePcm({kStereo, 4}, 44100, 16, 10);
    for (size_t f = 0; f < 10; ++f)
        for (int ch = 0; ch < 4; ++ch)
            in.SetSample(f, ch, 1000 * (ch + 1));
    Pcm out = RunMixer(mixer, in, {0x7, 5});
    ASSERT_EQ(out.Frames(), 10u);
    EXPECT_EQ(out.Sample(0, 0), 1000);
    EXPECT_EQ(out.Sample(0, 1), 2000);
    EXPECT_EQ(out.Sample(0, 2), static_cast<int64_t>(0.7071067811865476 * 3000));
    EXPECT_EQ(out.Sample(0, 3), 0);
    EXPECT_EQ(out.Sample(0, 4), 0);
}
