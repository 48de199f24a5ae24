// Reverb unit: presets, the dry start, the late reverberated part, boundedness, the clamp
// when the mixer interleaves, and the tail the drain releases.
#include <windows.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pcm/mixer.h"
#include "pcm/reverb.h"

using namespace PCM_CODEC;

namespace {

std::vector<double> Reverberate(CReverb& unit, const std::vector<double>& x, LONG rate) {
    std::vector<double> y(x.size());
    unit.Process(x.data(), static_cast<LONG>(x.size()), y.data(), rate);
    return y;
}

} // namespace

TEST(MixerReverb, PresetsLineLengthsAndCutoffs) {
    struct Case {
        LONG preset, rate, line;
        float cutoff, wet;
    } cases[] = {
        {2, 44100, 88, 11000, 0.10f},    {1, 44100, 3528, 8000, 0.20f},
        {1, 11025, 882, 5512.5f, 0.20f}, {0, 44100, 3528, 8000, 0.20f},
        {-5, 44100, 3528, 8000, 0.20f},  {7, 44100, 1764, 11000, 0.15f},
        {3, 48000, 1440, 11000, 0.50f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        CReverb unit(c.preset);
        std::vector<double> x(c.line + 50, 0.0);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = std::sin(0.1 * static_cast<double>(i)) * 1000;
        std::vector<double> y = Reverberate(unit, x, c.rate);
        EXPECT_EQ(unit.LineLength(), c.line);
        EXPECT_FLOAT_EQ(unit.Cutoff(), c.cutoff);
        EXPECT_FLOAT_EQ(unit.Wet(), c.wet);
        for (LONG i = 0; i < c.line; ++i)
            ASSERT_EQ(y[i], x[i]) << "dry start, sample " << i;
    }
}

TEST(MixerReverb, ImpulseAfterTheDryStartAndSilence) {
    CReverb unit(1);
    const LONG rate = 44100, line = 3528;
    std::vector<double> x(4 * line, 0.0);
    const size_t at = line + 100;
    x[at] = 10000;
    std::vector<double> y = Reverberate(unit, x, rate);
    for (size_t i = 0; i < at; ++i)
        ASSERT_EQ(y[i], 0.0) << "silence gives silence, " << i;
    EXPECT_NEAR(y[at], (1 - 0.2f) * 10000.0, 1e-6);
    for (size_t i = at + 1; i < at + line; ++i)
        ASSERT_EQ(y[i], 0.0) << i;
    EXPECT_NE(y[at + line], 0.0); // the comb reads one line length late
}

// Full-scale input: the reverberated output stays bounded, and the mixer clamps it when it
// interleaves, so a positive signal never wraps to negative samples.
TEST(MixerReverb, BoundedAndClampedWhenInterleaved) {
    CReverb unit(3);
    std::vector<double> x(200000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (i / 300) % 2 ? 32767.0 : -32767.0;
    std::vector<double> y = Reverberate(unit, x, 44100);
    double peak = 0;
    for (double v : y)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 32767.0);     // preset 3 gains above full scale...
    EXPECT_LT(peak, 4 * 32767.0); // ...but stays bounded

    CMixer mixer;
    mixer.SetReverbPreset(3);
    mixer.SetReverbEnabled(true);
    mixer.SetInputChannels(0x3, 2);
    mixer.SetOutputChannels(0x3, 2);
    mixer.Reset(44100);
    const size_t frames = 44100;
    std::vector<BYTE> in(frames * 4);
    for (size_t f = 0; f < frames; ++f)
        for (int ch = 0; ch < 2; ++ch) {
            in[f * 4 + ch * 2] = 0xFF;
            in[f * 4 + ch * 2 + 1] = 0x7F; // 32767
        }
    BYTE* out = nullptr;
    LONG got = mixer.Process(in.data(), out, static_cast<LONG>(in.size()), 16);
    ASSERT_EQ(got, static_cast<LONG>(in.size()));
    bool reachedFullScale = false;
    for (size_t i = 0; i < in.size(); i += 2) {
        auto s = static_cast<SHORT>(out[i] | (out[i + 1] << 8));
        ASSERT_GT(s, 0) << "wrapped at byte " << i;
        if (s == 32767 && i > 2 * 1440 * 4) reachedFullScale = true;
    }
    EXPECT_TRUE(reachedFullScale);
    HeapFree(GetProcessHeap(), 0, out);
}

// The drain lets the reverb ring out: the tail follows the last input frame and dies away.
TEST(MixerReverb, DrainReleasesTheTail) {
    struct Case {
        DWORD inMask;
        LONG inCount;
        DWORD outMask;
        LONG outCount;
    } cases[] = {{0x3, 2, 0x3, 2}, {0x3, 2, 0x1, 1}, {0x1, 1, 0x3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outCount);
        CMixer mixer;
        mixer.SetReverbPreset(4);
        mixer.SetReverbEnabled(true);
        mixer.SetInputChannels(c.inMask, c.inCount);
        mixer.SetOutputChannels(c.outMask, c.outCount);
        mixer.Reset(8000);
        const LONG frames = 2000, line = 320; // preset 4: 40 ms at 8 kHz
        std::vector<BYTE> in(static_cast<size_t>(frames) * c.inCount * 2, 0);
        in[static_cast<size_t>(frames - 10) * c.inCount * 2 + 1] = 0x40; // 16384 near the end
        BYTE* out = nullptr;
        LONG got = mixer.Process(in.data(), out, static_cast<LONG>(in.size()), 16);
        // A change of layout mixes in whole runs: the last ones wait for the drain.
        EXPECT_LE(got, frames * c.outCount * 2);
        std::vector<BYTE> stream(out, out + got);
        if (out != in.data()) HeapFree(GetProcessHeap(), 0, out);
        BYTE* tail = nullptr;
        LONG tailBytes = mixer.Drain(tail, 16);
        ASSERT_NE(tail, nullptr);
        stream.insert(stream.end(), tail, tail + tailBytes);
        HeapFree(GetProcessHeap(), 0, tail);
        // 60 dB of decay at feedback 0.7 takes 20 line lengths, plus the comb and allpasses.
        EXPECT_EQ(stream.size(), static_cast<size_t>((frames + 23 * line) * c.outCount * 2));
        auto sample = [&](LONG f) {
            const size_t at = static_cast<size_t>(frames + f) * c.outCount * 2;
            return static_cast<SHORT>(stream[at] | (stream[at + 1] << 8));
        };
        double early = 0, late = 0;
        for (LONG f = 0; f < 4 * line; ++f)
            early = std::max(early, std::fabs(double(sample(f))));
        for (LONG f = 21 * line; f < 23 * line; ++f)
            late = std::max(late, std::fabs(double(sample(f))));
        EXPECT_GT(early, 100.0);
        EXPECT_LT(late, early / 100);
    }
}
