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

#include "dsp/fft.h"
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

constexpr DWORD k51 = 0x3F, k51Side = 0x60F, k71 = 0x63F, kStereo = 0x3;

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
        // The side pair stands in for the back pair where the other layout has none, and is
        // folded as the back pair is where the output cannot place it.
        {"7.1 to 5.1",
         {k71, 8},
         {k51, 6},
         false,
         {{kFL, kFL, 1},
          {kFR, kFR, 1},
          {kFC, kFC, 1},
          {kLFE, kLFE, 1},
          {kBL, kBL, 1},
          {kBR, kBR, 1},
          {kBL, kSL, 1},
          {kBR, kSR, 1}}},
        {"7.1 to 5.1 as-is",
         {k71, 8},
         {k51, 6},
         true,
         {{kFL, kFL, 1},
          {kFR, kFR, 1},
          {kFC, kFC, 1},
          {kLFE, kLFE, 1},
          {kBL, kBL, 1},
          {kBR, kBR, 1},
          {kBL, kSL, 1},
          {kBR, kSR, 1}}},
        {"7.1 to 5.1 with sides",
         {k71, 8},
         {k51Side, 6},
         false,
         {{kFL, kFL, 1},
          {kFR, kFR, 1},
          {kFC, kFC, 1},
          {kLFE, kLFE, 1},
          {kSL, kSL, 1},
          {kSR, kSR, 1},
          {kSL, kBL, 1},
          {kSR, kBR, 1}}},
        {"7.1 to stereo",
         {k71, 8},
         {kStereo, 2},
         false,
         {{kFL, kFL, 1},
          {kFL, kFC, h},
          {kFL, kBL, 1},
          {kFL, kSL, 1},
          {kFR, kFR, 1},
          {kFR, kFC, h},
          {kFR, kBR, 1},
          {kFR, kSR, 1}}},
        {"7.1 to mono",
         {k71, 8},
         {0x1, 1},
         false,
         {{kFL, kFL, h},
          {kFL, kFR, h},
          {kFL, kFC, s2},
          {kFL, kBL, h},
          {kFL, kBR, h},
          {kFL, kSL, h},
          {kFL, kSR, h}}},
        {"5.1 with sides to stereo",
         {k51Side, 6},
         {kStereo, 2},
         false,
         {{kFL, kFL, 1},
          {kFL, kFC, h},
          {kFL, kSL, 1},
          {kFR, kFR, 1},
          {kFR, kFC, h},
          {kFR, kSR, 1}}},
        {"5.1 with sides to 5.1",
         {k51Side, 6},
         {k51, 6},
         false,
         {{kFL, kFL, 1},
          {kFR, kFR, 1},
          {kFC, kFC, 1},
          {kLFE, kLFE, 1},
          {kBL, kSL, 1},
          {kBR, kSR, 1}}},
        {"5.1 to 5.1 with sides",
         {k51, 6},
         {k51Side, 6},
         false,
         {{kFL, kFL, 1},
          {kFR, kFR, 1},
          {kFC, kFC, 1},
          {kLFE, kLFE, 1},
          {kSL, kBL, 1},
          {kSR, kBR, 1}}},
        {"5.1 with sides to 7.1",
         {k51Side, 6},
         {k71, 8},
         false,
         {{kFL, kFL, 1},
          {kFR, kFR, 1},
          {kFC, kFC, 1},
          {kLFE, kLFE, 1},
          {kSL, kSL, 1},
          {kSR, kSR, 1}}},
        {"5.1 to 7.1",
         {k51, 6},
         {k71, 8},
         false,
         {{kFL, kFL, 1},
          {kFR, kFR, 1},
          {kFC, kFC, 1},
          {kLFE, kLFE, 1},
          {kBL, kBL, 1},
          {kBR, kBR, 1},
          {kSL, kBL, 1},
          {kSR, kBR, 1}}},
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
        // Mono input (one channel, mask FL|FR) feeds what the rules give both fronts.
        {"mono to 5.1",
         {kStereo, 1},
         {k51, 6},
         false,
         {{kFL, kFL, 1},
          {kFR, kFL, 1},
          {kFC, kFL, s2},
          {kBL, kFL, 0.5610092271509817},
          {kBR, kFL, -0.5610092271509817}}},
        {"mono to 5.1 as-is",
         {kStereo, 1},
         {k51, 6},
         true,
         {{kFL, kFL, 1}, {kFR, kFL, 1}, {kFC, kFL, s2}, {kBL, kFL, 1}, {kBR, kFL, 1}}},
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
            Pcm out = RunMixer(mixer, impulse, c.out, {1});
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

namespace {

// Stereo of two tones at 16 bits, FL and FR alike, so (FL + FR) / 2 is the tone itself.
Pcm StereoTone(double hz, int rate, size_t frames, double amplitude) {
    Pcm p = MakePcm({kStereo, 2}, rate, 16, frames);
    for (size_t f = 0; f < frames; ++f) {
        auto v = static_cast<int64_t>(std::lround(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(f) / rate)));
        p.SetSample(f, 0, v);
        p.SetSample(f, 1, v);
    }
    return p;
}

// Magnitude of the transform of `n` samples of one channel at bin k (rectangular window).
double BinMagnitude(const Pcm& p, int channel, size_t from, LONG n, LONG k) {
    std::vector<double> x(n), mag(n / 2 + 1);
    for (LONG i = 0; i < n; ++i)
        x[i] = static_cast<double>(p.Sample(from + i, channel));
    CFFT<double> fft;
    fft.Magnitude(x.data(), n, mag.data());
    return mag[k];
}

} // namespace

// Stereo to 5.1 with the LFE derived: the LFE channel holds the 200 Hz low-pass of
// (FL + FR) / 2, measured by FFT on tones that sit exactly on a bin (16384 points at 44100 Hz:
// bin 37 = 99.6 Hz, bin 372 = 1001.3 Hz); every frame keeps its own LFE sample and all N
// frames come out once the stream is drained.
TEST(MixerLfe, LowPassOfTheFrontsAlignedWithItsFrames) {
    const int rate = 44100;
    const LONG n = 16384;
    const size_t frames = 3 * n;
    const int lfe = ChannelOf(k51, kLFE);
    struct Case {
        LONG bin;
        double minDb, maxDb;
    } cases[] = {{37, -0.5, 0.5}, {372, -200, -45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bin);
        double hz = c.bin * static_cast<double>(rate) / n;
        Pcm in = StereoTone(hz, rate, frames, 16000);
        CMixer mixer;
        Configure(mixer, {kStereo, 2}, {k51, 6}, rate);
        std::vector<LONG> perCall;
        Pcm out = RunMixer(mixer, in, {k51, 6}, {4608}, true, &perCall);
        ASSERT_EQ(out.Frames(), frames);
        // The mix hands out whole runs of 1024 frames once the next run is mixed (3072 of the
        // first 4608), and the LFE low-pass releases its first 2048 samples after 4096 inputs.
        EXPECT_EQ(perCall[0], 0);
        EXPECT_EQ(perCall[1], 4096 * 12);
        for (size_t f = 0; f < frames; ++f) {
            ASSERT_EQ(out.Sample(f, 0), in.Sample(f, 0)) << f;
            ASSERT_EQ(out.Sample(f, 1), in.Sample(f, 1)) << f;
        }
        double input = BinMagnitude(in, 0, n, n, c.bin);
        double got = BinMagnitude(out, lfe, n, n, c.bin);
        double db = 20 * std::log10(got / input);
        EXPECT_GE(db, c.minDb);
        EXPECT_LE(db, c.maxDb);
    }
}

TEST(MixerLfe, SilentWhenOffAndHeldBackStaysWithinItsBounds) {
    Pcm in = StereoTone(80, 44100, 50000, 10000);
    CMixer off;
    off.SetLfeEnabled(false);
    Configure(off, {kStereo, 2}, {k51, 6}, 44100);
    Pcm silent = RunMixer(off, in, {k51, 6});
    ASSERT_EQ(silent.Frames(), in.Frames());
    for (size_t f = 0; f < silent.Frames(); ++f)
        ASSERT_EQ(silent.Sample(f, 3), 0);

    CMixer on;
    Configure(on, {kStereo, 2}, {k51, 6}, 44100);
    Pcm block = StereoTone(80, 44100, 4608, 10000);
    for (int call = 0; call < 8; ++call) {
        BYTE* output = nullptr;
        on.Process(block.bytes.data(), output, static_cast<LONG>(block.bytes.size()), 16);
        HeapFree(GetProcessHeap(), 0, output);
        LONG held = on.HeldBackBytes() / 12;
        if (call > 0) {
            EXPECT_GE(held, 2049);
            EXPECT_LE(held, 4096);
        }
    }
}

// N frames in give N frames out after the drain, whatever the block sizes (a larger block
// after smaller ones grows the hold-back area and keeps what it held), and every sample is
// where it belongs.
TEST(MixerDrain, EveryFrameComesOutOnceAndInOrder) {
    struct Case {
        Layout in, out;
        int bits;
        size_t frames;
        std::vector<size_t> blocks;
    } cases[] = {
        {{kStereo, 2}, {k51, 6}, 16, 1, {1}},
        {{kStereo, 2}, {k51, 6}, 16, 4096, {4096}},
        {{kStereo, 2}, {k51, 6}, 16, 30001, {1000, 20000, 7, 4608}},
        {{kStereo, 2}, {k51, 6}, 24, 70000, {333, 65536, 4097}},
        {{kStereo, 2}, {0x3B, 5}, 8, 9000, {100, 5000}},
        {{kStereo, 1}, {k51, 6}, 32, 12345, {12345}},
        {{k51, 6}, {kStereo, 2}, 16, 10000, {3000}},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        CMixer mixer;
        Configure(mixer, c.in, c.out, 48000);
        Pcm in = MakePcm(c.in, 48000, c.bits, c.frames);
        int64_t range = c.bits == 8 ? 60 : c.bits == 16 ? 10000 : 1000000;
        std::uniform_int_distribution<int64_t> dist(-range, range);
        for (size_t f = 0; f < c.frames; ++f)
            for (int ch = 0; ch < c.in.count; ++ch)
                in.SetSample(f, ch, dist(rng));
        Pcm out = RunMixer(mixer, in, c.out, c.blocks);
        ASSERT_EQ(out.Frames(), c.frames);
        EXPECT_EQ(mixer.HeldBackBytes(), 0);
        // FL passes unchanged in every case but the down-mix, where FL out = FL + 0.7071 FC + BL.
        for (size_t f = 0; f < c.frames; ++f) {
            int64_t want = in.Sample(f, 0);
            if (c.in.count == 6)
                want = static_cast<int64_t>(in.Sample(f, 0) + 0.7071067811865476 * in.Sample(f, 2) +
                                            static_cast<double>(in.Sample(f, 4)));
            ASSERT_NEAR(out.Sample(f, 0), want, 1) << f;
        }
    }
}

TEST(MixerPresets, GainAndDelayTables) {
    struct GainCase {
        LONG preset;
        std::vector<std::pair<LONG, int>> db;
    } gains[] = {
        {0, {{kFL, 0}, {kFC, 0}, {kLFE, 0}, {kSR, 0}}},
        {1, {{kFL, 2}, {kFR, 2}, {kFC, 4}, {kLFE, -10}, {kBL, 0}, {kBC, 0}, {kSL, 0}}},
        {3, {{kFL, -3}, {kFC, -1}, {kLFE, -6}, {kBR, 6}, {kBC, 6}, {kSR, 4}}},
        {12, {{kFR, -1}, {kLFE, -15}, {kBL, 3}, {kSL, 2}}},
        {99, {{kFR, -1}, {kLFE, -15}, {kBL, 3}, {kSL, 2}}}, // clamped to 12
    };
    for (const GainCase& c : gains) {
        CMixer mixer;
        mixer.SetDbGain(DWORD{1} << kFLC, -6);
        mixer.SetDbGainPreset(c.preset);
        for (auto [speaker, db] : c.db)
            EXPECT_NEAR(mixer.Gain(speaker), std::pow(10.0, db / 20.0), 1e-12)
                << "preset " << c.preset << " speaker " << speaker;
        EXPECT_NEAR(mixer.Gain(kFLC), std::pow(10.0, -6 / 20.0), 1e-12); // presets leave FLC
    }

    // Delays read back from an impulse in every channel of a nine-speaker layout at 48 kHz.
    const DWORD nine = 0x73F;
    struct DelayCase {
        LONG preset;
        LONG back, rest; // samples of BL/BR and of BC/SL/SR
    } delays[] = {{1, 480, 240}, {2, 960, 480}, {3, 1920, 1200}, {0, 480, 240}};
    for (const DelayCase& c : delays) {
        SCOPED_TRACE(c.preset);
        CMixer mixer;
        mixer.SetDelayPreset(c.preset);
        mixer.SetDelayEnabled(true);
        Configure(mixer, {nine, 9}, {nine, 9}, 48000);
        Pcm in = MakePcm({nine, 9}, 48000, 16, 3000);
        for (int ch = 0; ch < 9; ++ch)
            in.SetSample(0, ch, 1000);
        Pcm out = RunMixer(mixer, in, {nine, 9}, {700});
        ASSERT_EQ(out.Frames(), 3000u + c.back);
        for (LONG s : {kFL, kFR, kFC, kLFE, kBL, kBR, kBC, kSL, kSR}) {
            int ch = ChannelOf(nine, s);
            LONG want = s == kBL || s == kBR               ? c.back
                        : s == kBC || s == kSL || s == kSR ? c.rest
                                                           : 0;
            for (size_t f = 0; f < out.Frames(); ++f)
                ASSERT_EQ(out.Sample(f, ch), f == static_cast<size_t>(want) ? 1000 : 0)
                    << "speaker " << s << " frame " << f;
        }
    }
}

TEST(MixerPresets, GainsApplyInTheMix) {
    CMixer mixer;
    mixer.SetLfeEnabled(false);
    mixer.SetDbGainPreset(1);
    Configure(mixer, {kStereo, 2}, {k51, 6}, 44100);
    Pcm in = MakePcm({kStereo, 2}, 44100, 32, 1);
    in.SetSample(0, 0, 1 << 20);
    Pcm out = RunMixer(mixer, in, {k51, 6});
    EXPECT_NEAR(out.Sample(0, 0) / double(1 << 20), std::pow(10.0, 2 / 20.0), 1e-5);
    EXPECT_NEAR(out.Sample(0, 2) / double(1 << 20), 0.7071067811865476 * std::pow(10.0, 0.2), 1e-5);
}

// More than 1 % of a channel's samples past full scale scales every channel by their mean
// over-range level; fewer are clipped alone. Nothing ever wraps around.
// More than 1 % of a channel's samples past full scale (within a run of 1024 frames, here a
// last partial run of 1000): every channel is scaled so that the largest peak fits; fewer, and
// the samples are clipped.
TEST(MixerOverload, ScalesByTheRunPeakOrClips) {
    struct Case {
        int overCount;
        int64_t overWant, normalWant;
    } cases[] = {{20, 32767, 1333}, {5, 32767, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overCount);
        CMixer mixer;
        mixer.SetLfeEnabled(false);
        Configure(mixer, {k51, 6}, {kStereo, 2}, 44100);
        // FL out = FL + BL: 1000 + 1000 normally, 24575 + 24575 = 49150 (1.5 x full scale) where
        // over.
        Pcm in = MakePcm({k51, 6}, 44100, 16, 1000);
        for (size_t f = 0; f < 1000; ++f) {
            int64_t v = static_cast<int>(f) < c.overCount ? 24575 : 1000;
            in.SetSample(f, 0, v);
            in.SetSample(f, 4, v);
            in.SetSample(f, 1, -v / 2);
        }
        Pcm out = RunMixer(mixer, in, {kStereo, 2}, {1000});
        ASSERT_EQ(out.Frames(), 1000u);
        EXPECT_NEAR(out.Sample(0, 0), c.overWant, 1);
        EXPECT_NEAR(out.Sample(500, 0), c.normalWant, 1);
        double factor = static_cast<double>(c.normalWant) / 2000;
        EXPECT_NEAR(out.Sample(500, 1), -500 * factor, 1);
        for (size_t f = 0; f < 1000; ++f)
            ASSERT_GT(out.Sample(f, 0), 0) << f;
    }
}

// Stereo to 5.1, the centre getting 1.4142 times the fronts: quiet, loud (the centre 1.38 times
// full scale), quiet again, run by run. The gain ramps across a run to where the next run needs
// it, so it is down before the loud part starts and climbs back after it, never in steps;
// and a loud correlated tone never clips (before, 10,499 of its samples did).
TEST(MixerOverload, GainRampsBetweenRunsAndLoudTonesDoNotClip) {
    const LONG run = CMixer::kRunFrames;
    const int fc = ChannelOf(k51, kFC);
    CMixer mixer;
    mixer.SetLfeEnabled(false);
    Configure(mixer, {kStereo, 2}, {k51, 6}, 44100);
    Pcm in = MakePcm({kStereo, 2}, 44100, 16, 12 * run);
    auto level = [&](size_t f) { return f >= 4u * run && f < 8u * run ? 32000 : 10000; };
    for (size_t f = 0; f < in.Frames(); ++f)
        for (int ch = 0; ch < 2; ++ch)
            in.SetSample(f, ch, level(f));
    Pcm out = RunMixer(mixer, in, {k51, 6}, {777});
    ASSERT_EQ(out.Frames(), in.Frames());
    const double loudGain = 32767.0 / (1.4142135623730951 * 32000);
    std::vector<double> gain(out.Frames());
    for (size_t f = 0; f < out.Frames(); ++f)
        gain[f] = out.Sample(f, fc) / (1.4142135623730951 * level(f));
    double steepest = 0;
    for (size_t f = 1; f < gain.size(); ++f)
        steepest = std::max(steepest, std::fabs(gain[f] - gain[f - 1]));
    EXPECT_LT(steepest, (1 - loudGain) / run + 2e-4);
    EXPECT_NEAR(gain[3 * run - 1], 1.0, 1e-3);      // quiet, ahead of the ramp
    EXPECT_NEAR(gain[4 * run - 1], loudGain, 1e-3); // ramped down as the loud part starts
    EXPECT_NEAR(gain[8 * run], loudGain, 1e-3);     // and up again over the run after it
    EXPECT_NEAR(gain[9 * run - 1], 1.0, 1e-3);
    for (size_t f = 0; f < out.Frames(); ++f)
        ASSERT_LE(out.Sample(f, fc), 32767) << f;

    CMixer toneMixer;
    toneMixer.SetLfeEnabled(false);
    Configure(toneMixer, {kStereo, 2}, {k51, 6}, 44100);
    Pcm tone = MakePcm({kStereo, 2}, 44100, 16, 44100);
    for (size_t f = 0; f < tone.Frames(); ++f)
        for (int ch = 0; ch < 2; ++ch)
            tone.SetSample(f, ch,
                           std::lround(32000 * std::sin(2 * std::numbers::pi * 440 * f / 44100.0)));
    Pcm mixed = RunMixer(toneMixer, tone, {k51, 6}, {4096});
    size_t flat = 0; // neighbouring samples both at full scale: a clipped top
    for (size_t f = 1; f < mixed.Frames(); ++f)
        for (int ch = 0; ch < 6; ++ch)
            flat += std::llabs(mixed.Sample(f, ch)) >= 32767 &&
                    std::llabs(mixed.Sample(f - 1, ch)) >= 32767;
    EXPECT_EQ(flat, 0u);
}

TEST(MixerGeometry, ListenerPositionRoomAndBounds) {
    {
        CMixer mixer;
        mixer.SetListenerPosition(0, 0);
        mixer.SetRoomWidthHeight(3, 4);
        EXPECT_EQ(mixer.RoomScale(), 5);
        EXPECT_DOUBLE_EQ(mixer.AspectFactor(), 0.75);
        mixer.SetRoomWidthHeight(5, 0); // ignored
        mixer.SetRoomWidthHeight(0, 5); // ratio below 0.001: ignored
        EXPECT_EQ(mixer.RoomScale(), 5);
        mixer.SetRoomWidthHeight(4, 4);
        Configure(mixer, {k51, 6}, {k51, 6}, 44100);
        std::vector<BYTE> block(1200, 1);
        BYTE* output = nullptr;
        mixer.Process(block.data(), output, 1200, 16);
        EXPECT_EQ(output, block.data()); // no delay switched on by a centred listener
        for (LONG s : {kFL, kFR, kFC, kLFE, kBL, kBR, kBC, kSL, kSR}) {
            EXPECT_DOUBLE_EQ(mixer.LevelRatio(s), 1.0);
            EXPECT_DOUBLE_EQ(mixer.TotalDelay(s), 0.0);
        }
        EXPECT_FALSE(mixer.DelayEnabled());
    }
    {
        CMixer mixer;
        mixer.SetListenerPosition(250, 300); // clamped to the front right speaker
        EXPECT_EQ(mixer.ListenerX(), 100);
        EXPECT_EQ(mixer.ListenerY(), 100);
        Configure(mixer, {kStereo, 2}, {kStereo, 2}, 44100);
        BYTE* output = nullptr;
        std::vector<BYTE> block(400, 0);
        mixer.Process(block.data(), output, 400, 16);
        if (output != block.data()) HeapFree(GetProcessHeap(), 0, output);
        EXPECT_DOUBLE_EQ(mixer.LevelRatio(kFR), 0.0);
        // The nearer speaker waits for the farther: (R / ref) x (difference of distances) / 0.3.
        double ref = std::sqrt(2.0) * 100;
        EXPECT_NEAR(mixer.TotalDelay(kFR), 5 / ref * 200 / 0.3, 1e-9);
        EXPECT_DOUBLE_EQ(mixer.TotalDelay(kFL), 0.0);
        EXPECT_TRUE(mixer.DelayEnabled());
    }
}

// Host values as large as they come: delays and room sizes never overflow a size nor grow a
// buffer past the 10 s bound; the drain releases exactly the owed 10 s.
TEST(MixerGeometry, HugeDelaysAndRoomsAreBounded) {
    CMixer mixer;
    mixer.SetDelayTime(0x1, 4294967295.0);
    mixer.SetDelayEnabled(true);
    EXPECT_EQ(mixer.TotalDelay(kFL), CMixer::kMaxDelayMs);
    mixer.SetRoomWidthHeight(INT_MAX, 1);
    mixer.SetListenerPosition(-100, -100);
    Configure(mixer, {kStereo, 2}, {kStereo, 2}, 8000);
    Pcm in = MakePcm({kStereo, 2}, 8000, 16, 100);
    in.SetSample(99, 0, 1234);
    Pcm out = RunMixer(mixer, in, {kStereo, 2});
    for (LONG s : {kFL, kFR})
        EXPECT_LE(mixer.TotalDelay(s), CMixer::kMaxDelayMs) << s;
    auto owed = [&](LONG s) { return static_cast<size_t>(mixer.TotalDelay(s) / 1000 * 8000); };
    ASSERT_EQ(out.Frames(), 100u + std::max(owed(kFL), owed(kFR)));
    EXPECT_LE(out.Frames(), 100u + 80000u);
    for (size_t f = 0; f < out.Frames(); ++f)
        ASSERT_EQ(out.Sample(f, 0), f == 99 + owed(kFL) ? 1234 : 0) << f;
}

// Settings changed in the middle of a stream keep every frame and its alignment: a new LFE
// cutoff keeps the frames held back, switching the LFE off delivers them, and delay lines
// behind the hold-back release what they owe (silence before it, also at 8 bits).
TEST(MixerDrain, SettingsChangedMidStreamLoseNothing) {
    struct Case {
        const char* name;
        int bits;
        LONG delayPreset;
        void (*change)(CMixer&);
    } cases[] = {
        {"new LFE cutoff", 16, 0, [](CMixer& m) { m.SetLfeFrequency(120); }},
        {"LFE switched off", 16, 0, [](CMixer& m) { m.SetLfeEnabled(false); }},
        {"delays behind the hold-back", 16, 3, [](CMixer&) {}},
        {"delays at 8 bits", 8, 3, [](CMixer&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMixer mixer;
        if (c.delayPreset) {
            mixer.SetDelayPreset(c.delayPreset);
            mixer.SetDelayEnabled(true);
        }
        Configure(mixer, {kStereo, 2}, {k51, 6}, 48000);
        Pcm in = MakePcm({kStereo, 2}, 48000, c.bits, 20000);
        for (size_t f = 0; f < in.Frames(); ++f) {
            in.SetSample(f, 0,
                         c.bits == 8 ? 1 + static_cast<int64_t>(f % 100)
                                     : 1 + static_cast<int64_t>(f % 10000));
            in.SetSample(f, 1, c.bits == 8 ? -5 : -static_cast<int64_t>(f % 7000));
        }
        Pcm first = in, second = in;
        size_t split = 7000 * 2 * (c.bits / 8);
        first.bytes.resize(split);
        second.bytes.erase(second.bytes.begin(), second.bytes.begin() + static_cast<long>(split));
        Pcm out = RunMixer(mixer, first, {k51, 6}, {3000}, false);
        c.change(mixer);
        Pcm rest = RunMixer(mixer, second, {k51, 6}, {5000}, true);
        out.bytes.insert(out.bytes.end(), rest.bytes.begin(), rest.bytes.end());
        size_t owed = c.delayPreset ? 1920 : 0; // BL and BR: 40 ms at 48 kHz
        ASSERT_EQ(out.Frames(), in.Frames() + owed);
        for (size_t f = 0; f < in.Frames(); ++f)
            ASSERT_EQ(out.Sample(f, 0), in.Sample(f, 0)) << f;
        if (c.delayPreset) {
            int bl = ChannelOf(k51, kBL);
            for (size_t f = 0; f < owed; ++f)
                ASSERT_EQ(out.Sample(f, bl), 0) << f;
            // BL = 1.1220 FL - 0.5610 FR, 1920 frames late, up to the last input frame.
            for (size_t f : {size_t{0}, size_t{12345}, in.Frames() - 1}) {
                double want =
                    1.1220184543019633 * in.Sample(f, 0) - 0.5610092271509817 * in.Sample(f, 1);
                EXPECT_NEAR(out.Sample(f + owed, bl), want, 1.0) << f;
            }
        }
    }
}
