// The channel mixer inside the PCM chain and behind the converter object: its place in the
// stage order, the setters, the drain at the end of a stream, and layout conversions through
// the converter and the example host, checked against sox and by FFT.
#include <windows.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

#include "dsp/fft.h"
#include "pcm/pcm_convert.h"
#include "support/converter_fixture.h"
#include "support/mixer_test_util.h"

using namespace PCM_CODEC;
using mixertest::Pcm;
using qvtest::Bytes;

namespace {

const std::string kHost = std::string(QV_BIN_DIR) + "/tavlek3";

Pcm Noise(DWORD mask, int channels, int rate, size_t frames, int amplitude, unsigned seed = 9) {
    Pcm p;
    p.channels = channels;
    p.mask = mask;
    p.rate = rate;
    p.bits = 16;
    p.Resize(frames);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-amplitude, amplitude);
    for (size_t f = 0; f < frames; ++f)
        for (int ch = 0; ch < channels; ++ch)
            p.SetSample(f, ch, dist(rng));
    return p;
}

// Runs `in` through a chain in blocks of `block` frames and drains it.
Pcm Chain(CPcmConvert& chain, const Pcm& in, int outRate, int outChannels, int outBits,
          size_t block) {
    Pcm out;
    out.rate = outRate;
    out.channels = outChannels;
    out.bits = outBits;
    std::vector<BYTE> data = in.bytes;
    const size_t bytes = block * in.channels * (in.bits / 8);
    for (size_t at = 0; at < data.size(); at += bytes) {
        LONGLONG n = static_cast<LONGLONG>(std::min(bytes, data.size() - at)), got = 0;
        BYTE* output = nullptr;
        chain.Convert(data.data() + at, output, n, got);
        out.bytes.insert(out.bytes.end(), output, output + got);
        if (output != data.data() + at) HeapFree(GetProcessHeap(), 0, output);
    }
    BYTE* tail = nullptr;
    LONGLONG got = 0;
    chain.Drain(tail, got);
    if (tail) {
        out.bytes.insert(out.bytes.end(), tail, tail + got);
        HeapFree(GetProcessHeap(), 0, tail);
    }
    return out;
}

size_t Rounded(size_t n, int from, int to) {
    return static_cast<size_t>((static_cast<unsigned long long>(n) * to + from / 2) / from);
}

double BinMagnitude(const Pcm& p, int channel, size_t from, LONG n, LONG k) {
    std::vector<double> x(n), mag(n / 2 + 1);
    for (LONG i = 0; i < n; ++i)
        x[i] = static_cast<double>(p.Sample(from + i, channel));
    CFFT<double> fft;
    fft.Magnitude(x.data(), n, mag.data());
    return mag[k];
}

// Runs `in` through a chain in pieces of the given byte sizes (cycled; partial frames
// included) and drains it.
std::vector<BYTE> ChainPieces(CPcmConvert& chain, const Pcm& in, const std::vector<size_t>& sizes) {
    std::vector<BYTE> out;
    size_t at = 0;
    for (size_t k = 0; at < in.bytes.size(); ++k) {
        const size_t n = std::min(sizes[k % sizes.size()], in.bytes.size() - at);
        std::vector<BYTE> piece(in.bytes.begin() + at, in.bytes.begin() + at + n);
        BYTE* output = nullptr;
        LONGLONG got = 0;
        chain.Convert(piece.data(), output, static_cast<LONGLONG>(n), got);
        out.insert(out.end(), output, output + got);
        if (output != piece.data()) HeapFree(GetProcessHeap(), 0, output);
        at += n;
    }
    BYTE* tail = nullptr;
    LONGLONG got = 0;
    chain.Drain(tail, got);
    if (tail) {
        out.insert(out.end(), tail, tail + got);
        HeapFree(GetProcessHeap(), 0, tail);
    }
    return out;
}

// A loud programme whose level swells and falls: the fronts carry one tone (correlated, so
// the centre and a downmix overload), every other channel noise.
Pcm Swelling(DWORD mask, int channels, size_t frames) {
    Pcm p = Noise(mask, channels, 44100, frames, 20000);
    for (size_t f = 0; f < frames; ++f) {
        const double level = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * f / 20000.0);
        const double tone = level * 32000 * std::sin(2 * std::numbers::pi * 440.0 * f / 44100);
        for (int ch = 0; ch < channels; ++ch)
            p.SetSample(f, ch,
                        ch < 2 ? static_cast<int64_t>(tone)
                               : static_cast<int64_t>(p.Sample(f, ch) * level));
    }
    return p;
}

} // namespace

// The output does not depend on how the host cuts the stream: random pieces of 1 to 5000
// bytes give exactly the bytes of one piece, for every layout pair of the mixer's matrix
// table, with the LFE derivation on and the overload scaling at work. (Before the mix worked
// in fixed runs, stereo to 5.1 in 7-byte pieces differed from 64 KiB pieces by up to 12,957.)
TEST(MixerChain, OutputDoesNotDependOnThePieces) {
    struct Pair {
        DWORD inMask;
        int inCount;
        DWORD outMask;
        int outCount;
    } pairs[] = {
        {0x3F, 6, 0x3, 2},    {0x3F, 6, 0x1, 1},     {0x3, 2, 0x3F, 6},    {0x63F, 8, 0x3F, 6},
        {0x63F, 8, 0x60F, 6}, {0x63F, 8, 0x3, 2},    {0x63F, 8, 0x1, 1},   {0x60F, 6, 0x3, 2},
        {0x60F, 6, 0x3F, 6},  {0x3F, 6, 0x60F, 6},   {0x60F, 6, 0x63F, 8}, {0x3F, 6, 0x63F, 8},
        {0xFF, 8, 0x3F, 6},   {0x3, 1, 0x3, 2},      {0x3, 1, 0x3F, 6},    {0x3, 2, 0x1, 1},
        {0x130, 3, 0x3, 2},   {0x804, 2, 0x2800, 2}, {0x7, 3, 0x604, 3},   {0x103, 3, 0x3, 2},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(testing::Message() << std::hex << p.inMask << " to " << p.outMask);
        Pcm in = Swelling(p.inMask, p.inCount, 30000);
        auto run = [&](const std::vector<size_t>& sizes) {
            CPcmConvert chain;
            chain.SetLFERedirectEnabled(true);
            chain.SetInputFormat(44100, p.inCount, 16, p.inMask);
            chain.SetOutputFormat(44100, p.outCount, 16, p.outMask);
            EXPECT_TRUE(chain.Prepare());
            return ChainPieces(chain, in, sizes);
        };
        std::vector<BYTE> whole = run({in.bytes.size()});
        std::mt19937 rng(p.inMask ^ p.outMask);
        std::uniform_int_distribution<size_t> size(1, 5000);
        std::vector<size_t> sizes(4096);
        for (size_t& n : sizes)
            n = size(rng);
        std::vector<BYTE> cut = run(sizes);
        ASSERT_EQ(whole.size(), in.Frames() * p.outCount * 2);
        ASSERT_EQ(cut.size(), whole.size());
        size_t first = 0;
        while (first < whole.size() && whole[first] == cut[first])
            ++first;
        EXPECT_EQ(first, whole.size()) << "first differing byte";
    }
}

// A downmix runs before the rate change (at the input rate), an upmix after it (at the output
// rate); either way N frames in give N x ratio frames out once the chain is drained, with the
// LFE channel's hold-back released.
TEST(MixerChain, StageOrderRatesAndFrameCounts) {
    struct Case {
        int inRate, inChannels;
        DWORD inMask;
        int outRate, outChannels, outBits;
        DWORD outMask;
        LONG mixerRate;
        size_t frames, block;
    } cases[] = {
        {48000, 6, 0x3F, 44100, 2, 16, 0, 48000, 30000, 4096},
        {22050, 2, 0, 44100, 6, 16, 0x3F, 44100, 20000, 3000},
        {44100, 2, 0, 44100, 6, 24, 0x3F, 44100, 10000, 10000},
        {44100, 1, 0, 48000, 1, 16, 0, 48000, 5000, 777},
        {44100, 8, 0x63F, 44100, 6, 16, 0x3F, 44100, 9000, 4608},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inChannels) + " to " + std::to_string(c.outChannels));
        CPcmConvert chain;
        chain.SetOutputFormat(c.outRate, c.outChannels, 16 == c.outBits ? 16 : c.outBits,
                              c.outMask);
        chain.SetInputFormat(c.inRate, c.inChannels, 16, c.inMask);
        ASSERT_TRUE(chain.Prepare());
        EXPECT_EQ(chain.Mixer().Rate(), c.mixerRate);
        Pcm in = Noise(c.inMask ? c.inMask : 3, c.inChannels, c.inRate, c.frames, 3000);
        Pcm out = Chain(chain, in, c.outRate, c.outChannels, c.outBits, c.block);
        EXPECT_EQ(out.Frames(), Rounded(c.frames, c.inRate, c.outRate));
    }
}

// 5.1 to stereo at 16 bits with 24-bit output: the widening runs first, the mixer works at
// 24 bits, and FL = FL + 0.7071 FC + BL to within the 24-bit step.
TEST(MixerChain, DownmixAtTheWiderWidth) {
    CPcmConvert chain;
    chain.SetOutputFormat(48000, 2, 24, 0);
    chain.SetInputFormat(48000, 6, 16, 0x3F);
    ASSERT_TRUE(chain.Prepare());
    Pcm in = Noise(0x3F, 6, 48000, 5000, 8000);
    Pcm out = Chain(chain, in, 48000, 2, 24, 1024);
    ASSERT_EQ(out.Frames(), 5000u);
    for (size_t f = 0; f < 5000; ++f) {
        double want = (in.Sample(f, 0) + 0.7071067811865476 * in.Sample(f, 2) +
                       static_cast<double>(in.Sample(f, 4))) *
                      256;
        ASSERT_NEAR(static_cast<double>(out.Sample(f, 0)), want, 1.0) << f;
    }
}

// Each chain setter reaches the mixer as the option keys expect.
TEST(MixerChain, SettersReachTheMixer) {
    CPcmConvert chain;
    const CMixer& m = chain.Mixer();
    EXPECT_TRUE(m.LfeEnabled());
    chain.SetLFERedirectEnabled(false);
    EXPECT_FALSE(m.LfeEnabled());
    chain.SetChannelsConfigDelayPreset(3);
    EXPECT_TRUE(m.DelayEnabled());
    EXPECT_DOUBLE_EQ(m.TotalDelay(kBL), 40.0);
    chain.SetChannelsConfigDelayPreset(0);
    EXPECT_FALSE(m.DelayEnabled());
    chain.SetChannelsConfigDelayEnabled(true);
    EXPECT_TRUE(m.DelayEnabled());
    chain.SetChannelsConfigDelayTime(0x30, 20);
    EXPECT_DOUBLE_EQ(m.TotalDelay(kBR), 20.0);
    chain.SetChannelsConfigDbGain(0x3, -6);
    EXPECT_NEAR(m.Gain(kFL), std::pow(10.0, -6 / 20.0), 1e-12);
    chain.SetChannelsConfigDbGainEnabled(true); // loads preset 0 whatever the flag
    EXPECT_DOUBLE_EQ(m.Gain(kFL), 1.0);
    chain.SetChannelsConfigDbGainPreset(1);
    EXPECT_NEAR(m.Gain(kFC), std::pow(10.0, 4 / 20.0), 1e-12);
    chain.SetChannelsConfigReverbPreset(2);
    EXPECT_TRUE(m.ReverbEnabled());
    chain.SetChannelsConfigReverbPreset(0);
    EXPECT_FALSE(m.ReverbEnabled());
    chain.SetChannelsConfigReverbEnabled(true);
    EXPECT_TRUE(m.ReverbEnabled());
    chain.SetChannelsConfigAsIsEnabled(true);
    EXPECT_TRUE(m.AsIsEnabled());
    chain.SetChannelsConfigLFEFrequency(120);
    EXPECT_FLOAT_EQ(m.LfeFilter().Cutoff(), 120.0f);
    chain.SetCalibratePosition(250, -300);
    EXPECT_EQ(m.ListenerX(), 100);
    EXPECT_EQ(m.ListenerY(), -100);
    chain.SetRoomWidthHeight(3, 4);
    EXPECT_EQ(m.RoomScale(), 5);
    EXPECT_DOUBLE_EQ(m.AspectFactor(), 0.75);
    chain.SetRoomWidthHeight(5, 0);
    EXPECT_EQ(m.RoomScale(), 5);
}

namespace {

// Pushes a PCM stream through a converter object in arrays of `piece` payload bytes and ends
// it with an empty array.
Pcm Convert(const Pcm& in, LONG rate, LONG channels, LONG bits, LONG mask, size_t piece,
            const std::vector<std::pair<const char*, LONG>>& options = {}) {
    qvtest::Converter c;
    EXPECT_EQ(c->SetFormatPCM(rate, channels, bits, mask), S_OK);
    for (const auto& [key, value] : options) {
        std::u16string name = qvtest::ToU16(key);
        BSTR b = SysAllocString(name.c_str());
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
        EXPECT_EQ(c->SetAddParam(b, v), S_OK) << key;
        SysFreeString(b);
    }
    EXPECT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    Bytes header = qvtest::PcmHeader(static_cast<DWORD>(in.rate), static_cast<WORD>(in.channels),
                                     16, in.channels > 2 ? in.mask : 0);
    Pcm out;
    out.rate = rate;
    out.channels = channels;
    out.bits = bits;
    Bytes array;
    for (size_t pos = 0; pos < in.bytes.size(); pos += piece) {
        size_t n = std::min(piece, in.bytes.size() - pos);
        Bytes payload(in.bytes.begin() + static_cast<long>(pos),
                      in.bytes.begin() + static_cast<long>(pos + n));
        EXPECT_EQ(c.Convert(qvtest::Join(header, payload), array), S_OK);
        Bytes got = qvtest::Converter::Payload(array);
        out.bytes.insert(out.bytes.end(), got.begin(), got.end());
    }
    EXPECT_EQ(c.Convert(Bytes(), array), S_OK);
    Bytes tail = qvtest::Converter::Payload(array);
    out.bytes.insert(out.bytes.end(), tail.begin(), tail.end());
    return out;
}

} // namespace

// One channel to one channel is unit gain: mono PCM to identical mono PCM comes back as it
// went in, byte for byte, also when the rate changes nothing else.
TEST(MixerChain, MonoToMonoThroughTheConverterIsUnitGain) {
    Pcm in = Noise(3, 1, 44100, 20000, 20000);
    Pcm out = Convert(in, 44100, 1, 16, 0, 6000);
    ASSERT_EQ(out.bytes.size(), in.bytes.size());
    EXPECT_EQ(out.bytes, in.bytes);
}

// Option keys through SetAddParam: delay preset 3 holds BL and BR 40 ms back and the end of
// the stream releases what they owe; with the LFE derivation off the LFE channel is silent.
TEST(MixerChain, OptionKeysShapeTheConversion) {
    Pcm in = Noise(0x3F, 6, 48000, 10000, 3000);
    Pcm delayed = Convert(in, 48000, 6, 16, 0x3F, 8192, {{"ChannelsConfigDelayPreset", 3}});
    ASSERT_EQ(delayed.Frames(), 10000u + 1920u);
    for (size_t f = 0; f < 10000; ++f) {
        ASSERT_EQ(delayed.Sample(f, 0), in.Sample(f, 0)) << f;
        ASSERT_EQ(delayed.Sample(f + 1920, 4), in.Sample(f, 4)) << f;
    }

    Pcm stereo = Noise(3, 2, 44100, 10000, 3000);
    Pcm plain = Convert(stereo, 44100, 6, 16, 0x3F, 4000, {{"LFERedirectEnabled", 0}});
    ASSERT_EQ(plain.Frames(), 10000u);
    for (size_t f = 0; f < plain.Frames(); ++f)
        ASSERT_EQ(plain.Sample(f, 3), 0) << f;
}

// The example host converts between layouts: 5.1 to stereo agrees with sox's remix of the
// same coefficients (FL + 0.7071 FC + BL) to one step (sox rounds, we truncate); stereo to
// 5.1 keeps every frame and derives the LFE channel, found by FFT: 99.6 Hz passes within
// 0.5 dB and 1001 Hz is at least 45 dB down.
TEST(MixerChain, ExampleHostConvertsBetweenLayouts) {
    mixertest::TempDir dir("mixer_host");
    Pcm surround = Noise(0x3F, 6, 48000, 48000, 7000);
    mixertest::WriteWav(dir / "in51.wav", surround);
    std::string log;
    ASSERT_EQ(mixertest::Run(kHost + " convert " + (dir / "in51.wav").string() + " " +
                                 (dir / "stereo.wav").string() + " --to pcm,48000,2,16,3",
                             &log),
              0)
        << log;
    const std::string h = "0.7071067811865476";
    ASSERT_EQ(mixertest::Run("sox -D " + (dir / "in51.wav").string() + " -b 16 " +
                                 (dir / "sox.wav").string() + " remix -m 1,3v" + h + ",5 2,3v" + h +
                                 ",6",
                             &log),
              0)
        << log;
    Pcm ours, theirs;
    ASSERT_TRUE(mixertest::ReadWav(dir / "stereo.wav", ours));
    ASSERT_TRUE(mixertest::ReadWav(dir / "sox.wav", theirs));
    ASSERT_EQ(ours.channels, 2);
    ASSERT_EQ(ours.Frames(), surround.Frames());
    ASSERT_EQ(theirs.Frames(), surround.Frames());
    for (size_t f = 0; f < ours.Frames(); ++f)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_LE(std::llabs(ours.Sample(f, ch) - theirs.Sample(f, ch)), 1) << f;

    const LONG n = 16384;
    Pcm stereo;
    stereo.rate = 44100;
    stereo.Resize(3 * n);
    for (size_t f = 0; f < stereo.Frames(); ++f) {
        double t = static_cast<double>(f) / n;
        auto v = std::lround(8000 * std::sin(2 * std::numbers::pi * 37 * t) +
                             8000 * std::sin(2 * std::numbers::pi * 372 * t));
        stereo.SetSample(f, 0, v);
        stereo.SetSample(f, 1, v);
    }
    mixertest::WriteWav(dir / "in20.wav", stereo);
    ASSERT_EQ(mixertest::Run(kHost + " convert " + (dir / "in20.wav").string() + " " +
                                 (dir / "out51.wav").string() + " --to pcm,44100,6,16,0x3F",
                             &log),
              0)
        << log;
    Pcm up;
    ASSERT_TRUE(mixertest::ReadWav(dir / "out51.wav", up));
    ASSERT_EQ(up.channels, 6);
    EXPECT_EQ(up.mask, 0x3Fu);
    ASSERT_EQ(up.Frames(), stereo.Frames());
    for (size_t f = 0; f < up.Frames(); ++f)
        ASSERT_EQ(up.Sample(f, 0), stereo.Sample(f, 0)) << f;
    double low = BinMagnitude(up, 3, n, n, 37) / BinMagnitude(stereo, 0, n, n, 37);
    double high = BinMagnitude(up, 3, n, n, 372) / BinMagnitude(stereo, 0, n, n, 372);
    EXPECT_NEAR(20 * std::log10(low), 0.0, 0.5);
    EXPECT_LT(20 * std::log10(high), -45.0);
}
