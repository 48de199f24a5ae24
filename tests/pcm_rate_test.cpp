// Sample-rate conversion of the PCM chain, linear and high quality, against sox.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "pcm/audio_resample.h"
#include "pcm/pcm_convert.h"
#include "pcm/rate_filter_cache.h"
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
// bytes (partial frames included) agree with one piece within 1 LSB (high quality: exactly), at
// every width.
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
                EXPECT_LE(worst, hq ? 0 : 1) << bits << " " << from << "->" << to << " hq " << hq;
            }
}

// High quality, byte for byte: the level drops whenever the band-limited output overshoots full
// scale, and it must drop at the same sample whatever the pieces. The left channel is a square
// wave whose amplitude rises to full scale (each overshoot louder than the last, so the gain
// falls again and again), the right a sine at 0.7; random pieces of 1 to 5000 bytes (partial
// frames included) give exactly the bytes of one piece, and round(N x ratio) frames.
TEST(PcmRate, HighQualityCutStreamIsByteIdentical) {
    auto gen = [](size_t f, int c, DWORD rate, void*) {
        const double t = static_cast<double>(f) / rate;
        if (c == 1) return 0.7 * std::sin(2 * M_PI * 997 * t);
        const double level = std::min(1.0, 0.5 + t);
        return std::fmod(t * 441, 1.0) < 0.5 ? level : -level;
    };
    for (auto [from, to] :
         {std::pair<DWORD, DWORD>{44100, 48000}, {48000, 44100}, {44100, 8000}, {8000, 44100}}) {
        Pcm in = pcmtest::MakePcm(from, 2, 16, from * 3 / 4, gen);
        Pcm whole = Resample(in, to, true);
        ASSERT_EQ(whole.Frames(), Rounded(in.Frames(), from, to)) << from << "->" << to;
        for (unsigned seed : {1u, 2u, 3u}) {
            Pcm cut = Resample(in, to, true, pcmtest::RandomPieces(seed * from, 1, 5000, 4096));
            ASSERT_EQ(cut.Frames(), whole.Frames()) << from << "->" << to << " seed " << seed;
            size_t first = 0;
            while (first < whole.bytes.size() && whole.bytes[first] == cut.bytes[first])
                ++first;
            EXPECT_EQ(first, whole.bytes.size()) << from << "->" << to << " seed " << seed
                                                 << ": first difference at frame " << first / 4;
        }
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

// A linear chirp from lo to hi Hz over the whole signal, amplitude 0.5.
Pcm Chirp(DWORD rate, size_t frames, double lo, double hi) {
    struct Sweep {
        double lo, hi;
        size_t frames;
    } sweep{lo, hi, frames};
    return pcmtest::MakePcm(
        rate, 1, 16, frames,
        [](size_t f, int, DWORD r, void* ctx) {
            const auto& s = *static_cast<const Sweep*>(ctx);
            const double t = static_cast<double>(f) / r, span = static_cast<double>(s.frames) / r;
            const double phase = 2 * M_PI * (s.lo * t + (s.hi - s.lo) * t * t / (2 * span));
            return 0.5 * std::sin(phase);
        },
        &sweep);
}

// Level in dB (against a sine of amplitude 0.5) of everything the output holds, edges aside.
double OutputLevelDb(const std::vector<double>& y, size_t edge) {
    double sum = 0;
    for (size_t i = edge; i + edge < y.size(); ++i)
        sum += y[i] * y[i];
    return 10 * std::log10(sum / (y.size() - 2 * edge) / 0.125);
}

// The default (linear) mode lowering the rate: tones and a sweep above the new half rate come
// out at least 50 dB down (whatever frequency they alias to), tones and a sweep up to 0.8 of
// it stay within 1 dB. Before the anti-aliasing filter a 6 kHz tone at 44.1 kHz came out of
// 8 kHz as a 2 kHz tone at -0.3 dB.
TEST(PcmRate, LinearDownsamplingRejectsAliasesAndKeepsThePassBand) {
    const std::pair<DWORD, DWORD> pairs[] = {
        {44100, 8000}, {44100, 22050}, {48000, 44100}, {96000, 44100}};
    for (auto [from, to] : pairs) {
        const double nyquist = to / 2.0, top = from / 2.0;
        const size_t frames = from / 2, edge = to / 50;
        for (double f : {nyquist * 1.01, (nyquist + top) / 2, top * 0.97, 6000.0}) {
            if (f <= nyquist || f >= top) continue;
            auto y = Resample(pcmtest::Sine(from, 1, 16, frames, f, 0.5), to, false).Channel(0);
            EXPECT_LT(OutputLevelDb(y, edge), -50.0) << from << "->" << to << " tone " << f;
        }
        for (double share : {0.05, 0.3, 0.6, 0.8}) {
            const double f = nyquist * share;
            auto y = Resample(pcmtest::Sine(from, 1, 16, frames, f, 0.5), to, false).Channel(0);
            const double a = pcmtest::WindowedAmplitude(y, f, to, edge, y.size() - 2 * edge);
            EXPECT_NEAR(Db(a / 0.5), 0.0, 1.0) << from << "->" << to << " tone " << f;
        }
        auto above = Resample(Chirp(from, frames, nyquist * 1.01, top * 0.99), to, false);
        EXPECT_LT(OutputLevelDb(above.Channel(0), edge), -50.0) << from << "->" << to;
        auto pass = Resample(Chirp(from, frames, 20.0, nyquist * 0.8), to, false);
        EXPECT_NEAR(OutputLevelDb(pass.Channel(0), edge), 0.0, 1.0) << from << "->" << to;
    }
}

// Converts `frames` of silence (none: Prepare only) and frees the output.
void ConvertSilence(CPcmConvert& chain, size_t frames) {
    if (frames == 0) return;
    std::vector<BYTE> in(frames * 2);
    BYTE* out = nullptr;
    LONGLONG outBytes = 0;
    chain.Convert(in.data(), out, static_cast<LONGLONG>(in.size()), outBytes);
    if (out && out != in.data()) HeapFree(GetProcessHeap(), 0, out);
}

// The design the rate stage makes at a stream's first block.
const RateFilter* PreparedDesign(CPcmConvert& chain, DWORD from, DWORD to) {
    chain.SetInputFormat(from, 1, 16, 0);
    chain.SetOutputFormat(to, 1, 16, 0);
    EXPECT_TRUE(chain.Prepare());
    ConvertSilence(chain, 64);
    return chain.RateFilterDesign();
}

// The low-pass is designed when the first block needs it: not at Prepare (a converter is set
// up for a default input long before its stream says what it is), never for equal rates or
// the high-quality engine, and once per stream of the same formats.
TEST(PcmRate, LowPassIsDesignedAtTheFirstBlockThatNeedsIt) {
    struct Case {
        DWORD from, to;
        bool hq, designed;
    } cases[] = {{44100, 8000, false, true}, {8000, 44100, false, true},
                 {8000, 8000, false, false}, {44100, 44100, false, false},
                 {44100, 8000, true, false}, {8000, 48000, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to) + (c.hq ? " hq" : ""));
        CPcmConvert chain;
        chain.SetHighQualityResampling(c.hq);
        chain.SetInputFormat(c.from, 1, 16, 0);
        chain.SetOutputFormat(c.to, 1, 16, 0);
        ASSERT_TRUE(chain.Prepare());
        EXPECT_EQ(chain.RateFilterDesign(), nullptr);
        ConvertSilence(chain, 441);
        EXPECT_EQ(chain.RateFilterDesign() != nullptr, c.designed);
        EXPECT_EQ(chain.AntiImagingReady(), c.designed && c.to > c.from);
        EXPECT_EQ(chain.AntiAliasingReady(), c.designed && c.to < c.from);
        const RateFilter* first = chain.RateFilterDesign();
        BYTE* tail = nullptr;
        LONGLONG tailBytes = 0;
        chain.Drain(tail, tailBytes);
        if (tail) HeapFree(GetProcessHeap(), 0, tail);
        ConvertSilence(chain, 441); // the next stream keeps the design
        EXPECT_EQ(chain.RateFilterDesign(), first);
    }
}

// A format that comes back, or another converter at the same rates, reuses the design made
// for that rate pair, also when converters prepare from several threads at once; the cache is
// bounded, the least recently used pair being designed afresh.
TEST(PcmRate, DesignsAreKeptForRatePairsSeen) {
    CPcmConvert a, b;
    const RateFilter* down = PreparedDesign(a, 44100, 8000);
    const RateFilter* up = PreparedDesign(a, 8000, 44100);
    ASSERT_NE(down, nullptr);
    ASSERT_NE(up, nullptr);
    EXPECT_NE(down, up);
    EXPECT_EQ(PreparedDesign(a, 44100, 8000), down);
    EXPECT_EQ(PreparedDesign(b, 8000, 44100), up);

    std::vector<const RateFilter*> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] {
            CPcmConvert chain;
            seen[t] = PreparedDesign(chain, 32000 + static_cast<DWORD>(t % 2) * 1000, 24000);
        });
    for (auto& t : threads)
        t.join();
    for (size_t t = 2; t < seen.size(); ++t)
        EXPECT_EQ(seen[t], seen[t % 2]) << t;

    std::vector<double> taps = up->taps;
    CPcmConvert holder; // keeps the first design alive, so a new one cannot reuse its address
    PreparedDesign(holder, 8000, 44100);
    for (DWORD k = 1; k <= kRateFilterCacheSize; ++k)
        PreparedDesign(b, 8000, 8000 + 100 * k);
    const RateFilter* again = PreparedDesign(b, 8000, 44100);
    EXPECT_NE(again, holder.RateFilterDesign());
    EXPECT_EQ(again->taps, taps);
}

// The build-time table holds, bit for bit, what designing each of its pairs now gives (it is
// made by the same designer with the same compiler and flags), covers both directions of every
// pair of its rates, and is what the chain takes for such a pair; a pair outside it is designed.
TEST(PcmRate, BuildTimeDesignsAreTheDesignsOfTheirPairs) {
    ASSERT_GT(kDesignedRateFilterCount, 0u);
    for (size_t i = 0; i < kDesignedRateFilterCount; ++i) {
        const DesignedRateFilter& e = kDesignedRateFilters[i];
        CFirDesigner designer;
        const std::vector<double> made(e.taps, e.taps + e.count);
        EXPECT_EQ(made, DesignRateFilter(e.kind, e.inRate, e.outRate, designer))
            << e.inRate << "->" << e.outRate;
        EXPECT_EQ(e.kind == RateFilterKind::kAntiImaging, e.outRate > e.inRate);
        EXPECT_EQ(FindDesignedRateFilter(e.kind, e.inRate, e.outRate), &e);
        const RateFilterKind back = e.kind == RateFilterKind::kAntiImaging
                                        ? RateFilterKind::kAntiAliasing
                                        : RateFilterKind::kAntiImaging;
        EXPECT_NE(FindDesignedRateFilter(back, e.outRate, e.inRate), nullptr)
            << e.outRate << "->" << e.inRate;
    }
    for (auto [in, out] : {std::pair<DWORD, DWORD>{44100, 8000}, {8000, 48000}, {96000, 11025}})
        ASSERT_NE(FindDesignedRateFilter(in < out ? RateFilterKind::kAntiImaging
                                                  : RateFilterKind::kAntiAliasing,
                                         in, out),
                  nullptr)
            << in << "->" << out;
    EXPECT_EQ(FindDesignedRateFilter(RateFilterKind::kAntiAliasing, 44101, 8000), nullptr);
    EXPECT_EQ(FindDesignedRateFilter(RateFilterKind::kAntiImaging, 44100, 8000), nullptr);

    CPcmConvert chain;
    const RateFilter* taken = PreparedDesign(chain, 48000, 22050);
    ASSERT_NE(taken, nullptr);
    const DesignedRateFilter* e =
        FindDesignedRateFilter(RateFilterKind::kAntiAliasing, 48000, 22050);
    EXPECT_EQ(taken->taps, std::vector<double>(e->taps, e->taps + e->count));
}

// Falling ratios far beyond what the longest anti-aliasing filter can serve are settled at once
// (they used to run the full design search, over 10 s in a sanitizer build) and still convert
// with the filter off, to the right number of frames; a ratio the longest filter serves with a
// narrower pass band keeps that design.
TEST(PcmRate, ExtremeFallingRatiosConvertWithoutADesign) {
    struct Case {
        DWORD from, to;
        size_t taps; // of the prepared design; 0: the filter stays off
    } cases[] = {{4500000, 44100, 0}, {256000, 1000, 0}, {1000000, 16000, 0}, {384000, 8000, 512}};
    for (const Case& c : cases) {
        CPcmConvert chain;
        const RateFilter* design = PreparedDesign(chain, c.from, c.to);
        ASSERT_NE(design, nullptr) << c.from << "->" << c.to;
        EXPECT_EQ(design->taps.size(), c.taps) << c.from << "->" << c.to;
        Pcm in = pcmtest::Sine(c.from, 1, 16, c.from / 50, 440, 0.5);
        Pcm out = Resample(in, c.to, false, {in.Frames() / 3 * 2});
        EXPECT_EQ(out.Frames(), Rounded(in.Frames(), c.from, c.to)) << c.from << "->" << c.to;
    }
}

TEST(PcmRate, LinearSixteenBitLeavesHeadroom) {
    // 16-bit outputs are scaled by 0.999; the anti-aliasing filter has unit gain at 0 Hz, so
    // once it has settled a constant 1000 comes out as 999 (within its rounding).
    const size_t settle = 600;
    Pcm in = pcmtest::MakePcm(48000, 1, 16, 4800,
                              [](size_t, int, DWORD, void*) { return 1000.0 / 32768; });
    Pcm out = Resample(in, 44100, false);
    for (size_t i = settle; i + settle < out.Frames(); ++i)
        ASSERT_NEAR(out.At(i, 0), 999, 1) << i;
    // Other widths are not scaled.
    Pcm in24 = pcmtest::MakePcm(48000, 1, 24, 4800,
                                [](size_t, int, DWORD, void*) { return 1000.0 / 8388608; });
    Pcm out24 = Resample(in24, 44100, false);
    for (size_t i = settle; i + settle < out24.Frames(); ++i)
        ASSERT_NEAR(out24.At(i, 0), 1000, 1) << i;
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
