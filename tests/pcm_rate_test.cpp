// Sample-rate conversion of the PCM chain, linear and high quality, against sox.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "pcm/audio_resample.h"
#include "pcm/pcm_convert.h"
#include "support/pcm_test_util.h"

using namespace PCM_CODEC;
using pcmtest::Pcm;

namespace {

Pcm Format(DWORD rate, int channels, int bits) {
    Pcm p;
    p.rate = rate;
    p.channels = channels;
    p.bits = bits;
    return p;
}

Pcm Resample(const Pcm& in, DWORD rate, bool hq, const std::vector<size_t>& pieces = {},
             int bits = 0) {
    CPcmConvert chain;
    chain.SetHighQualityResampling(hq);
    Pcm fmt = Format(rate, in.channels, bits ? bits : in.bits);
    EXPECT_TRUE(pcmtest::PrepareChain(chain, in, fmt));
    return pcmtest::RunChain(chain, in, fmt, pieces);
}

size_t Rounded(size_t n, DWORD from, DWORD to) {
    return static_cast<size_t>((static_cast<unsigned long long>(n) * to + from / 2) / from);
}

double Db(double x) {
    return 20 * std::log10(x);
}

// sox as the reference: `sox in.wav -r RATE out.wav`, without its dither so the comparison
// sees the resampling only.
Pcm SoxResample(const Pcm& in, DWORD rate) {
    pcmtest::TempDir dir;
    pcmtest::WriteWav(dir.Path("in.wav"), in);
    std::string cmd =
        "sox -D " + dir.Path("in.wav") + " -r " + std::to_string(rate) + " " + dir.Path("out.wav");
    EXPECT_EQ(pcmtest::Run(cmd), 0) << cmd;
    Pcm out;
    EXPECT_TRUE(pcmtest::ReadWav(dir.Path("out.wav"), out));
    return out;
}

} // namespace

// A 1 kHz tone keeps its frequency and level within 0.1 dB; the output has exactly
// round(N x ratio) frames once the chain is drained.
TEST(PcmRate, ToneKeepsFrequencyAndLevel) {
    for (auto [from, to] : {std::pair<DWORD, DWORD>{44100, 48000}, {48000, 44100}})
        for (bool hq : {false, true}) {
            Pcm in = pcmtest::Sine(from, 2, 16, from, 1000, 0.5);
            Pcm out = Resample(in, to, hq);
            ASSERT_EQ(out.Frames(), Rounded(in.Frames(), from, to)) << from << " hq " << hq;
            for (int c = 0; c < 2; ++c) {
                auto y = out.Channel(c);
                const size_t skip = 600, span = y.size() - 2 * skip;
                double a = pcmtest::ToneAmplitude(y, 1000, to, skip, span);
                EXPECT_NEAR(Db(a / 0.5), 0.0, 0.1) << from << "->" << to << " hq " << hq;
                EXPECT_GT(a, pcmtest::ToneAmplitude(y, 999.9, to, skip, span));
                EXPECT_GT(a, pcmtest::ToneAmplitude(y, 1000.1, to, skip, span));
            }
        }
}

// High quality: a 23 kHz tone at 48 kHz has no place at 44.1 kHz; what aliases to 21.1 kHz is
// at least 75 dB down. Rising, the image of a 10 kHz tone (folding to 13.9 kHz) likewise (the
// engine's own limit: a 15 kHz tone's image is only 71.5 dB down).
TEST(PcmRate, HighQualityRejectsAliasesAndImages) {
    Pcm high = pcmtest::Sine(48000, 1, 16, 48000, 23000, 0.9);
    auto y = Resample(high, 44100, true).Channel(0);
    EXPECT_LT(Db(pcmtest::WindowedAmplitude(y, 21100, 44100, 2000, 40000) / 0.9), -75.0);
    Pcm tone = pcmtest::Sine(44100, 1, 16, 44100, 10000, 0.9);
    auto up = Resample(tone, 48000, true).Channel(0);
    EXPECT_NEAR(Db(pcmtest::WindowedAmplitude(up, 10000, 48000, 2000, 40000) / 0.9), 0.0, 0.2);
    EXPECT_LT(Db(pcmtest::WindowedAmplitude(up, 13900, 48000, 2000, 40000) / 0.9), -75.0);
}

// The output of a stream does not depend on how the host cuts it: random pieces of 1 to 5000
// bytes (partial frames included) agree with one piece within 1 LSB, at every width.
TEST(PcmRate, CutStreamEqualsWholeStream) {
    for (int bits : {8, 16, 24, 32})
        for (auto [from, to] :
             {std::pair<DWORD, DWORD>{44100, 48000}, {48000, 44100}, {8000, 44100}, {44100, 8000}})
            for (bool hq : {false, true}) {
                Pcm in = pcmtest::Sine(from, 2, bits, from / 4, 997, 0.7);
                Pcm whole = Resample(in, to, hq);
                Pcm cut = Resample(in, to, hq, pcmtest::RandomPieces(bits + from, 1, 5000, 4096));
                ASSERT_EQ(whole.Frames(), Rounded(in.Frames(), from, to))
                    << bits << " " << from << "->" << to << " hq " << hq;
                ASSERT_EQ(cut.Frames(), whole.Frames());
                int64_t worst = 0;
                for (size_t i = 0; i < whole.Frames(); ++i)
                    for (int c = 0; c < 2; ++c)
                        worst = std::max(worst, std::abs(whole.At(i, c) - cut.At(i, c)));
                EXPECT_LE(worst, 1) << bits << " " << from << "->" << to << " hq " << hq;
            }
}

// sox's resampler as the quality reference, compared by SNR of a sine and by exact length.
TEST(PcmRate, AgreesWithSox) {
    struct Case {
        DWORD from, to;
        bool hq;
        double minSnr;
    } cases[] = {
        {44100, 48000, false, 40},
        {44100, 48000, true, 72},
        {48000, 44100, false, 45},
        {48000, 44100, true, 72},
    };
    for (const Case& c : cases) {
        Pcm in = pcmtest::Sine(c.from, 2, 16, c.from, 1000, 0.5);
        Pcm ours = Resample(in, c.to, c.hq);
        Pcm ref = SoxResample(in, c.to);
        ASSERT_EQ(ref.rate, c.to);
        EXPECT_EQ(ours.Frames(), ref.Frames()) << c.from << "->" << c.to;
        const size_t n = std::min(ours.Frames(), ref.Frames());
        for (int ch = 0; ch < 2; ++ch) {
            double snr = pcmtest::SnrDb(ref.Channel(ch), ours.Channel(ch), 100, n - 200);
            EXPECT_GT(snr, c.minSnr) << c.from << "->" << c.to << " hq " << c.hq;
        }
    }
}

TEST(PcmRate, LinearSixteenBitLeavesHeadroom) {
    // Lowering the rate (no anti-imaging filter): 16-bit outputs are scaled by 0.999.
    Pcm in = pcmtest::MakePcm(48000, 1, 16, 4800,
                              [](size_t, int, DWORD, void*) { return 1000.0 / 32768; });
    Pcm out = Resample(in, 44100, false);
    for (size_t i = 0; i + 2 < out.Frames(); ++i)
        ASSERT_EQ(out.At(i, 0), 999) << i;
    // Other widths are not scaled.
    Pcm in24 = pcmtest::MakePcm(48000, 1, 24, 4800,
                                [](size_t, int, DWORD, void*) { return 1000.0 / 8388608; });
    Pcm out24 = Resample(in24, 44100, false);
    for (size_t i = 0; i + 2 < out24.Frames(); ++i)
        ASSERT_EQ(out24.At(i, 0), 1000) << i;
}

TEST(PcmRate, FullScaleDoesNotWrap) {
    // A full-scale square wave through the anti-imaging filter overshoots; the samples clamp.
    Pcm in = pcmtest::MakePcm(
        22050, 1, 16, 22050, [](size_t f, int, DWORD, void*) { return (f / 40) % 2 ? 1.0 : -1.0; });
    Pcm out = Resample(in, 44100, false);
    for (size_t i = 30; i + 30 < out.Frames(); ++i) {
        double v = in.Norm(i / 2, 0);
        ASSERT_GT(out.Norm(i, 0) * v, -0.2) << i; // never flipped to the other rail
    }
}

TEST(PcmRate, DrainWithoutDataGivesNothing) {
    CPcmConvert chain;
    chain.SetInputFormat(44100, 2, 16, 0);
    chain.SetOutputFormat(48000, 2, 16, 0);
    ASSERT_TRUE(chain.Prepare());
    BYTE* out = reinterpret_cast<BYTE*>(1);
    LONGLONG n = -1;
    chain.Drain(out, n);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0);
}

TEST(PcmRate, ExtremeRatiosAreRefused) {
    CPcmConvert chain;
    chain.SetInputFormat(1000, 1, 16, 0);
    chain.SetOutputFormat(256000, 1, 16, 0);
    EXPECT_TRUE(chain.Prepare());
    chain.SetOutputFormat(256001, 1, 16, 0);
    EXPECT_FALSE(chain.Prepare());
    chain.SetInputFormat(256001, 1, 16, 0);
    chain.SetOutputFormat(1000, 1, 16, 0);
    EXPECT_FALSE(chain.Prepare());
}

TEST(PcmResampler, OpensOnceAndTracksThePeak) {
    CAudioResample r;
    std::vector<SHORT> in(4096);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<SHORT>(20000 * std::sin(i * 0.05));
    auto bytes = reinterpret_cast<const BYTE*>(in.data());
    EXPECT_GT(r.Process(bytes, 2, 4096, 44100, 48000, 16), 0);
    EXPECT_GT(r.Process(bytes, 2, 4096, 44100, 48000, 16), 0);
    EXPECT_EQ(r.Opens(), 1);
    r.Reset();
    EXPECT_FALSE(r.IsOpen());
    r.Process(bytes, 2, 4096, 44100, 48000, 16);
    EXPECT_EQ(r.Opens(), 2);

    float edge[2] = {32767.0f, -32768.0f};
    r.TrackPeak(edge, 2, -32768, 32767);
    EXPECT_EQ(r.Gain(), 1.0);
    float loud[1] = {40000.0f};
    r.TrackPeak(loud, 1, -32768, 32767);
    EXPECT_DOUBLE_EQ(r.Gain(), 32762.0 / 40000.0);
    float less[1] = {35000.0f};
    r.TrackPeak(less, 1, -32768, 32767);
    EXPECT_DOUBLE_EQ(r.Gain(), 32762.0 / 40000.0); // only ever lowered
}

// The engine answers -1 for a factor outside the one it was opened with: that is an error of
// the block (no output), not a byte count, and the next block reopens the engine.
TEST(PcmResampler, EngineErrorIsNoByteCount) {
    CAudioResample r;
    std::vector<SHORT> in(1024, 100);
    auto bytes = reinterpret_cast<const BYTE*>(in.data());
    ASSERT_GT(r.Process(bytes, 2, 1024, 44100, 48000, 16), 0);
    EXPECT_EQ(r.Process(bytes, 2, 1024, 44100, 96000, 16), -1);
    EXPECT_GT(r.Process(bytes, 2, 1024, 44100, 96000, 16), 0);
    EXPECT_EQ(r.Opens(), 2);
}
