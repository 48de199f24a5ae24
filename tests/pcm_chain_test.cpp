// The PCM chain as a whole: formats, stage order, buffer hand-over and streaming.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/wave_format.h"
#include "pcm/pcm_convert.h"
#include "support/pcm_test_util.h"

using namespace PCM_CODEC;
using pcmtest::Pcm;

namespace {

WaveFormatRecord Extensible(WORD channels, DWORD rate, WORD bits, DWORD mask, const GUID& sub) {
    WaveFormatRecord r = WaveFormatRecord::Pcm(rate, channels, bits);
    r.wfx.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    r.wfx.cbSize = 22;
    WAVEFORMATEXTENSIBLE& x = r.Extensible();
    x.Samples.wValidBitsPerSample = bits;
    x.dwChannelMask = mask;
    x.SubFormat = sub;
    return r;
}

Pcm Format(DWORD rate, int channels, int bits) {
    Pcm p;
    p.rate = rate;
    p.channels = channels;
    p.bits = bits;
    return p;
}

} // namespace

TEST(PcmChain, EqualFormatsHandBackTheInput) {
    CPcmConvert chain;
    chain.SetInputFormat(44100, 2, 16, 0);
    chain.SetOutputFormat(44100, 2, 16, 0);
    ASSERT_TRUE(chain.Prepare());
    std::vector<BYTE> in(4000, 7);
    BYTE* out = nullptr;
    LONGLONG n = 0;
    chain.Convert(in.data(), out, 4000, n);
    EXPECT_EQ(out, in.data());
    EXPECT_EQ(n, 4000);
    // Nothing for nothing; the output pointer is left alone.
    BYTE* keep = reinterpret_cast<BYTE*>(0x10);
    chain.Convert(in.data(), keep, 0, n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(keep, reinterpret_cast<BYTE*>(0x10));
    chain.Convert(in.data(), keep, -5, n);
    EXPECT_EQ(n, 0);
}

// A partial frame at the end of a block waits for the rest of its bytes, so the stream keeps
// its frame alignment however it is cut; the joined block is a heap block of the chain's.
TEST(PcmChain, PartialFramesJoinTheNextBlock) {
    CPcmConvert chain;
    chain.SetInputFormat(44100, 2, 16, 0);
    chain.SetOutputFormat(44100, 2, 16, 0);
    ASSERT_TRUE(chain.Prepare());
    BYTE a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {7, 8, 9, 10, 11, 12};
    BYTE* out = nullptr;
    LONGLONG n = 0;
    chain.Convert(a, out, 6, n);
    EXPECT_EQ(out, a);
    EXPECT_EQ(n, 4);
    chain.Convert(b, out, 6, n);
    ASSERT_NE(out, b);
    ASSERT_EQ(n, 8);
    EXPECT_EQ(std::memcmp(out, "\x05\x06\x07\x08\x09\x0a\x0b\x0c", 8), 0);
    HeapFree(GetProcessHeap(), 0, out);
    // Prepare starts a new stream: the carried bytes are gone.
    ASSERT_TRUE(chain.Prepare());
    chain.Convert(a, out, 4, n);
    EXPECT_EQ(out, a);
    EXPECT_EQ(n, 4);
}

TEST(PcmChain, TinyPiecesGiveTheSameStream) {
    // One byte at a time never reads outside a block: 24-bit stereo frames are six bytes.
    for (bool hq : {false, true}) {
        Pcm in = pcmtest::Sine(22050, 2, 24, 3000, 440, 0.5);
        CPcmConvert whole, bytes;
        whole.SetHighQualityResampling(hq);
        bytes.SetHighQualityResampling(hq);
        Pcm fmt = Format(44100, 2, 16);
        ASSERT_TRUE(pcmtest::PrepareChain(whole, in, fmt));
        ASSERT_TRUE(pcmtest::PrepareChain(bytes, in, fmt));
        Pcm a = pcmtest::RunChain(whole, in, fmt);
        Pcm b = pcmtest::RunChain(bytes, in, fmt, {1, 2, 3, 5, 7});
        EXPECT_EQ(a.bytes, b.bytes) << hq;
        EXPECT_EQ(a.Frames(), 6000u);
    }
}

// A block of many of the chain's sub-blocks goes through the stages a sub-block at a time: it
// gives the bytes that small pieces give, for every stage (rate up and down, linear and high
// quality, up- and downmix with reverb, float input, dither), and a block no stage changes is
// still handed back as it is.
TEST(PcmChain, LargeBlocksGiveTheBytesOfSmallPieces) {
    struct Case {
        DWORD inRate;
        int inChannels, inBits;
        bool isFloat;
        DWORD outRate;
        int outChannels, outBits;
        bool hq, dither, reverb;
    } cases[] = {
        {8000, 1, 16, false, 44100, 2, 16, false, false, false},
        {48000, 2, 24, false, 8000, 1, 16, false, true, false},
        {22050, 2, 16, false, 48000, 6, 24, false, false, true},
        {44100, 6, 16, false, 32000, 2, 16, true, false, false},
        {44100, 2, 32, true, 44100, 2, 16, false, true, false},
        {96000, 2, 16, false, 44100, 2, 8, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inRate) + "x" + std::to_string(c.inChannels) + " -> " +
                     std::to_string(c.outRate) + "x" + std::to_string(c.outChannels));
        Pcm in = pcmtest::Sine(c.inRate, c.inChannels, c.inBits, c.inRate * 3 / 2, 997, 0.6);
        if (c.isFloat) {
            in = pcmtest::Sine(c.inRate, c.inChannels, 16, c.inRate * 3 / 2, 997, 0.6);
            Pcm f = in;
            f.bits = 32;
            f.isFloat = true;
            f.bytes.resize(in.Frames() * c.inChannels * 4);
            for (size_t i = 0; i < in.Frames() * c.inChannels; ++i) {
                const float v = static_cast<float>(in.Norm(i / c.inChannels, i % c.inChannels));
                std::memcpy(f.bytes.data() + 4 * i, &v, 4);
            }
            in = f;
        }
        Pcm fmt = Format(c.outRate, c.outChannels, c.outBits);
        auto run = [&](const std::vector<size_t>& pieces) {
            CPcmConvert chain;
            chain.SetHighQualityResampling(c.hq);
            chain.SetDitheringEnabled(c.dither);
            if (c.reverb) chain.SetChannelsConfigReverbPreset(2);
            EXPECT_TRUE(pcmtest::PrepareChain(chain, in, fmt));
            return pcmtest::RunChain(chain, in, fmt, pieces);
        };
        const Pcm whole = run({});
        const Pcm pieces = run({4000, 1234, 777});
        EXPECT_GT(whole.Frames(), kSubBlockFrames * 2);
        EXPECT_EQ(whole.bytes, pieces.bytes);
    }
    CPcmConvert same;
    same.SetInputFormat(48000, 2, 16, 0);
    same.SetOutputFormat(48000, 2, 16, 0);
    ASSERT_TRUE(same.Prepare());
    std::vector<BYTE> big(4 * kSubBlockFrames * 10, 3);
    BYTE* out = nullptr;
    LONGLONG n = 0;
    same.Convert(big.data(), out, static_cast<LONGLONG>(big.size()), n);
    EXPECT_EQ(out, big.data());
    EXPECT_EQ(n, static_cast<LONGLONG>(big.size()));
}

TEST(PcmChain, InputFormatDefaultsAndMasks) {
    CPcmConvert chain;
    chain.SetInputFormat(0, 0, 0, 0);
    EXPECT_EQ(chain.InputFormat().nSamplesPerSec, 44100u);
    EXPECT_EQ(chain.InputFormat().nChannels, 2);
    EXPECT_EQ(chain.InputFormat().wBitsPerSample, 16);
    EXPECT_EQ(chain.InputFormat().nBlockAlign, 4);
    EXPECT_EQ(chain.InputFormat().nAvgBytesPerSec, 176400u);
    EXPECT_EQ(chain.InputMask(), 3u);
    chain.SetInputFormat(48000, 6, 16, 0);
    EXPECT_EQ(chain.InputMask(), 0x3Fu);
    chain.SetInputFormat(48000, 6, 16, 0x60F);
    EXPECT_EQ(chain.InputMask(), 0x60Fu);
    chain.SetInputFormat(48000, 6, 16, 0x7); // three speakers for six channels
    EXPECT_EQ(chain.InputMask(), 0x3Fu);
    chain.SetInputFormat(48000, 1, 16, 0x4);
    EXPECT_EQ(chain.InputMask(), 3u);
    chain.SetOutputFormat(48000, 6, 24, 0);
    EXPECT_EQ(chain.OutputMask(), 0x3Fu);
    EXPECT_EQ(chain.OutputFormat().nBlockAlign, 18);
    EXPECT_EQ(chain.OutputFormat().nAvgBytesPerSec, 18u * 48000);
}

TEST(PcmChain, WaveFormatHeaders) {
    CPcmConvert chain;
    chain.SetInputWaveFormat(Extensible(1, 48000, 16, 0x4, KSDATAFORMAT_SUBTYPE_PCM));
    EXPECT_EQ(chain.InputMask(), 0x4u);
    chain.SetInputWaveFormat(WaveFormatRecord::Pcm(48000, 1, 16));
    EXPECT_EQ(chain.InputMask(), 3u);
    // A mask that does not match the channel count takes the default of the count.
    chain.SetInputWaveFormat(Extensible(6, 48000, 16, 0x3, KSDATAFORMAT_SUBTYPE_PCM));
    EXPECT_EQ(chain.InputMask(), 0x3Fu);
    // The mask is read only from an extensible header with its 22 extra bytes.
    WaveFormatRecord shortExt = Extensible(6, 48000, 16, 0x60F, KSDATAFORMAT_SUBTYPE_PCM);
    shortExt.wfx.cbSize = 10;
    chain.SetInputWaveFormat(shortExt);
    EXPECT_EQ(chain.InputMask(), 0x3Fu);
    EXPECT_EQ(chain.InputFormat().wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    // A header's block align and byte rate are recomputed, not trusted.
    WaveFormatRecord odd = WaveFormatRecord::Pcm(44100, 2, 16);
    odd.wfx.nBlockAlign = 1;
    odd.wfx.nAvgBytesPerSec = 3;
    chain.SetInputWaveFormat(odd);
    EXPECT_EQ(chain.InputFormat().nBlockAlign, 4);
    EXPECT_EQ(chain.InputFormat().nAvgBytesPerSec, 176400u);
}

// Extensible float input is read as float, not as 32-bit integers.
TEST(PcmChain, ExtensibleFloatInput) {
    CPcmConvert chain;
    chain.SetOutputFormat(48000, 2, 16, 0);
    chain.SetInputWaveFormat(Extensible(2, 48000, 32, 0x3, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
    ASSERT_TRUE(chain.Prepare());
    float in[4] = {0.5f, -0.5f, 1.0f, -1.0f};
    BYTE* out = nullptr;
    LONGLONG n = 0;
    chain.Convert(reinterpret_cast<BYTE*>(in), out, sizeof in, n);
    ASSERT_EQ(n, 8);
    SHORT s[4];
    std::memcpy(s, out, 8);
    EXPECT_EQ(s[0], 16384);
    EXPECT_EQ(s[1], -16384);
    EXPECT_EQ(s[2], 32767);
    EXPECT_EQ(s[3], -32768);
    HeapFree(GetProcessHeap(), 0, out);
}

TEST(PcmChain, PrepareRefusesWhatNoStageServes) {
    struct Case {
        WaveFormatRecord in;
        LONG rate, channels, bits;
        bool ok;
    };
    WaveFormatRecord f64 = WaveFormatRecord::Pcm(44100, 2, 64);
    f64.wfx.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    WaveFormatRecord f32 = WaveFormatRecord::Pcm(44100, 2, 32);
    f32.wfx.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    WaveFormatRecord adpcm = WaveFormatRecord::Pcm(44100, 2, 4);
    adpcm.wfx.wFormatTag = WAVE_FORMAT_ADPCM;
    const GUID other = {
        0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    Case cases[] = {
        {WaveFormatRecord::Pcm(44100, 2, 16), 48000, 2, 24, true},
        {WaveFormatRecord::Pcm(44100, 0, 16), 44100, 2, 16, false},
        {WaveFormatRecord::Pcm(44100, 19, 16), 44100, 19, 16, false},
        {WaveFormatRecord::Pcm(0, 2, 16), 44100, 2, 16, false},
        {WaveFormatRecord::Pcm(44100, 2, 12), 44100, 2, 16, false},
        {WaveFormatRecord::Pcm(44100, 2, 0), 44100, 2, 16, false},
        {WaveFormatRecord::Pcm(44100, 2, 16), 0, 2, 16, false},
        {WaveFormatRecord::Pcm(44100, 2, 16), 44100, 0, 16, false},
        {WaveFormatRecord::Pcm(44100, 2, 16), 44100, 2, 20, false},
        {f32, 44100, 2, 24, true},
        {f64, 44100, 2, 16, false},
        {adpcm, 44100, 2, 16, false},
        {Extensible(2, 44100, 16, 3, other), 44100, 2, 16, false},
        {Extensible(18, 44100, 16, 0x3FFFF, KSDATAFORMAT_SUBTYPE_PCM), 22050, 18, 8, true},
        // A change of layout goes through the channel mixer, which needs the input's speakers:
        // nine channels without a mask name none.
        {WaveFormatRecord::Pcm(44100, 2, 16), 44100, 1, 16, true},
        {Extensible(6, 44100, 16, 0x60F, KSDATAFORMAT_SUBTYPE_PCM), 44100, 6, 16, true},
        {WaveFormatRecord::Pcm(44100, 9, 16), 44100, 2, 16, false},
        // Mono and stereo carry no speakers of their own: any mask passes.
        {Extensible(2, 44100, 16, 0x30, KSDATAFORMAT_SUBTYPE_PCM), 44100, 2, 16, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        CPcmConvert chain;
        chain.SetOutputFormat(cases[i].rate, cases[i].channels, cases[i].bits, 0);
        chain.SetInputWaveFormat(cases[i].in);
        EXPECT_EQ(chain.Prepare(), cases[i].ok) << "case " << i;
        // A refused chain converts nothing and never crashes.
        BYTE buf[64] = {};
        BYTE* out = nullptr;
        LONGLONG n = -1;
        chain.Convert(buf, out, sizeof buf, n);
        if (!cases[i].ok) {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(out, buf);
        } else if (out != buf) {
            HeapFree(GetProcessHeap(), 0, out);
        }
    }
}

// The anti-imaging filter runs after linear interpolation at a rising rate; the stage's
// output is aligned with its input (the filter's delay is compensated).
TEST(PcmChain, AntiImagingFilterIsAligned) {
    Pcm in = pcmtest::Sine(22050, 1, 16, 22050, 1000, 0.5);
    CPcmConvert chain;
    Pcm fmt = Format(44100, 1, 16);
    ASSERT_TRUE(pcmtest::PrepareChain(chain, in, fmt));
    Pcm out = pcmtest::RunChain(chain, in, fmt);
    EXPECT_TRUE(chain.AntiImagingReady());
    ASSERT_EQ(out.Frames(), 44100u);
    Pcm ideal = pcmtest::Sine(44100, 1, 16, 44100, 1000, 0.5);
    EXPECT_GT(pcmtest::SnrDb(ideal.Channel(0), out.Channel(0), 100, 43900), 35.0);
    // An image of the 1 kHz tone at 22050 - 1000 Hz is removed by the filter.
    auto y = out.Channel(0);
    EXPECT_LT(20 * std::log10(pcmtest::WindowedAmplitude(y, 21050, 44100, 1000, 40000) / 0.5),
              -45.0);
    // The high-quality resampler runs without it.
    CPcmConvert hq;
    hq.SetHighQualityResampling(true);
    ASSERT_TRUE(pcmtest::PrepareChain(hq, in, fmt));
    Pcm hqOut = pcmtest::RunChain(hq, in, fmt);
    EXPECT_GT(pcmtest::SnrDb(ideal.Channel(0), hqOut.Channel(0), 100, 43900), 60.0);
}

TEST(PcmChain, FloatToTwentyFourBitKeepsResolution) {
    // A float step far below 16-bit resolution survives into 24-bit output.
    std::vector<float> f(1000);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<float>(i) / 8388608.0f;
    CPcmConvert chain;
    WaveFormatRecord r = WaveFormatRecord::Pcm(48000, 1, 32);
    r.wfx.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    chain.SetOutputFormat(48000, 1, 24, 0);
    chain.SetInputWaveFormat(r);
    ASSERT_TRUE(chain.Prepare());
    BYTE* out = nullptr;
    LONGLONG n = 0;
    chain.Convert(reinterpret_cast<BYTE*>(f.data()), out, 4000, n);
    ASSERT_EQ(n, 3000);
    for (size_t i = 0; i < f.size(); ++i) {
        LONG v = static_cast<LONG>(static_cast<DWORD>(out[3 * i]) << 8 |
                                   static_cast<DWORD>(out[3 * i + 1]) << 16 |
                                   static_cast<DWORD>(out[3 * i + 2]) << 24) >>
                 8;
        ASSERT_EQ(v, static_cast<LONG>(i));
    }
    HeapFree(GetProcessHeap(), 0, out);
}

TEST(PcmChain, DrainEndsTheStreamAndStartsAnother) {
    Pcm in = pcmtest::Sine(44100, 2, 16, 10000, 1000, 0.5);
    CPcmConvert chain;
    Pcm fmt = Format(48000, 2, 24);
    ASSERT_TRUE(pcmtest::PrepareChain(chain, in, fmt));
    Pcm first = pcmtest::RunChain(chain, in, fmt, {4608});
    Pcm second = pcmtest::RunChain(chain, in, fmt, {1000});
    EXPECT_EQ(first.Frames(), 10884u); // round(10000 x 48000 / 44100)
    EXPECT_EQ(first.bytes, second.bytes);
}
