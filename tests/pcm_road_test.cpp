// PCM of every kind through the converter object and the example host, checked with sox
// and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "support/converter_fixture.h"
#include "support/pcm_test_util.h"

using pcmtest::Pcm;
using qvtest::Bytes;

namespace {

const std::string kHost = std::string(QV_BIN_DIR) + "/tavlek3";

// Pushes `in` through a converter set to PCM output in arrays of `piece` payload bytes, ends
// the stream, and returns the output as PCM.
Pcm ConvertThrough(const Bytes& header, const Pcm& in, DWORD rate, int channels, int bits,
                   size_t piece, DWORD mask = 0,
                   const std::vector<std::pair<const char*, LONG>>& options = {}) {
    qvtest::Converter c;
    EXPECT_EQ(c->SetFormatPCM(static_cast<LONG>(rate), channels, bits, static_cast<LONG>(mask)),
              S_OK);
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
    Pcm out;
    out.rate = rate;
    out.channels = channels;
    out.bits = bits;
    Bytes array;
    for (size_t pos = 0; pos < in.bytes.size(); pos += piece) {
        size_t n = std::min(piece, in.bytes.size() - pos);
        Bytes payload(in.bytes.begin() + pos, in.bytes.begin() + pos + n);
        EXPECT_EQ(c.Convert(qvtest::Join(header, payload), array), S_OK);
        Bytes got = qvtest::Converter::Payload(array);
        out.bytes.insert(out.bytes.end(), got.begin(), got.end());
    }
    EXPECT_EQ(c.Convert(Bytes(), array), S_OK);
    Bytes tail = qvtest::Converter::Payload(array);
    out.bytes.insert(out.bytes.end(), tail.begin(), tail.end());
    return out;
}

Bytes HeaderOf(const Pcm& p) {
    return qvtest::PcmHeader(p.rate, static_cast<WORD>(p.channels), static_cast<WORD>(p.bits), 0,
                             p.isFloat ? WAVE_FORMAT_IEEE_FLOAT : 0);
}

Pcm Sox(const Pcm& in, const std::string& args) {
    pcmtest::TempDir dir;
    pcmtest::WriteWav(dir.Path("in.wav"), in);
    std::string cmd = "sox -D " + dir.Path("in.wav") + " " + args + " " + dir.Path("out.wav");
    EXPECT_EQ(pcmtest::Run(cmd), 0) << cmd;
    Pcm out;
    EXPECT_TRUE(pcmtest::ReadWav(dir.Path("out.wav"), out));
    return out;
}

size_t Rounded(size_t n, DWORD from, DWORD to) {
    return static_cast<size_t>((static_cast<unsigned long long>(n) * to + from / 2) / from);
}

} // namespace

// A header that changes on every array: each change re-prepares the chain, and what the
// previous format left in it (the rate stage's last samples, the mixer's runs) goes out ahead
// of the new format's, so every segment gives exactly round(N x ratio) frames. (Before, about
// 29 frames were lost at each change.)
TEST(PcmRoad, HeaderChangingOnEveryArrayLosesNothing) {
    struct Segment {
        DWORD rate;
        int channels;
    } kinds[] = {{44100, 2}, {22050, 2}, {48000, 6}, {8000, 1}};
    qvtest::Converter c;
    ASSERT_EQ(c->SetFormatPCM(48000, 2, 16, 0), S_OK);
    ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    size_t expected = 0, got = 0;
    Bytes array;
    for (int k = 0; k < 40; ++k) {
        const Segment& seg = kinds[k % 4];
        const size_t frames = 4410 + 37 * k;
        Pcm in = pcmtest::Sine(seg.rate, seg.channels, 16, frames, 440, 0.3);
        ASSERT_EQ(c.Convert(qvtest::Join(HeaderOf(in), in.bytes), array), S_OK) << k;
        got += qvtest::Converter::Payload(array).size();
        expected += Rounded(frames, seg.rate, 48000);
    }
    ASSERT_EQ(c.Convert(Bytes(), array), S_OK);
    got += qvtest::Converter::Payload(array).size();
    EXPECT_EQ(got, expected * 4);
}

// 44100 Hz 16-bit into 48000 Hz 24-bit: the length is exactly round(N x ratio) and the
// samples agree with sox's resampler by SNR.
TEST(PcmRoad, RateAndWidthAgainstSox) {
    Pcm in = pcmtest::Sine(44100, 2, 16, 44100, 1000, 0.5);
    for (size_t piece : {4608u, 1001u}) {
        Pcm ours = ConvertThrough(HeaderOf(in), in, 48000, 2, 24, piece);
        Pcm ref = Sox(in, "-b 24 -r 48000");
        ASSERT_EQ(ours.Frames(), Rounded(in.Frames(), 44100, 48000)) << piece;
        ASSERT_EQ(ref.Frames(), ours.Frames());
        for (int c = 0; c < 2; ++c)
            EXPECT_GT(pcmtest::SnrDb(ref.Channel(c), ours.Channel(c), 100, ours.Frames() - 200),
                      40.0);
    }
}

// Float input (plain and extensible) reaches 16-bit integer output, rate changed on the way.
TEST(PcmRoad, FloatInputAgainstSox) {
    Pcm in = pcmtest::Sine(48000, 2, 32, 48000, 1000, 0.5);
    in.isFloat = true;
    // Rewrite as floats: Sine made 32-bit integers.
    for (size_t i = 0; i < in.bytes.size(); i += 4) {
        int32_t v;
        std::memcpy(&v, &in.bytes[i], 4);
        float f = static_cast<float>(v / 2147483648.0);
        std::memcpy(&in.bytes[i], &f, 4);
    }
    Pcm ref = Sox(in, "-b 16 -r 44100");
    Bytes plain = HeaderOf(in);
    Bytes ext = qvtest::PcmHeader(48000, 2, 32, 0x3);
    auto* x = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(ext.data());
    x->SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    for (const Bytes& header : {plain, ext}) {
        Pcm ours = ConvertThrough(header, in, 44100, 2, 16, 8192);
        ASSERT_EQ(ours.Frames(), 44100u);
        ASSERT_EQ(ref.Frames(), ours.Frames());
        EXPECT_GT(pcmtest::SnrDb(ref.Channel(0), ours.Channel(0), 100, 43900), 45.0);
    }
}

// Word length alone is exact against sox: 8 to 16 bits sample for sample, 24 to 16 bits
// (rounded, no dither) within one step.
TEST(PcmRoad, WordLengthAgainstSox) {
    Pcm eight = pcmtest::Sine(8000, 1, 8, 8000, 300, 0.9);
    Pcm ours = ConvertThrough(HeaderOf(eight), eight, 8000, 1, 16, 333);
    Pcm ref = Sox(eight, "-b 16");
    ASSERT_EQ(ours.bytes.size(), ref.bytes.size());
    EXPECT_TRUE(ours.bytes == ref.bytes);
    Pcm wide = pcmtest::Sine(48000, 2, 24, 24000, 1234, 0.8);
    Pcm narrow = ConvertThrough(HeaderOf(wide), wide, 48000, 2, 16, 6000);
    Pcm ref16 = Sox(wide, "-b 16");
    ASSERT_EQ(narrow.Frames(), ref16.Frames());
    int64_t worst = 0;
    for (size_t i = 0; i < narrow.Frames(); ++i)
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst, std::abs(narrow.At(i, c) - ref16.At(i, c)));
    EXPECT_LE(worst, 1);
}

// Six channels keep their layout through a change of rate and width (a count of 3 to 12
// without a mask would be a preset code, so the mask is given).
TEST(PcmRoad, ExtensibleSurround) {
    Pcm in = pcmtest::Sine(48000, 6, 24, 9600, 700, 0.6);
    Pcm out = ConvertThrough(qvtest::PcmHeader(48000, 6, 24, 0x3F), in, 44100, 6, 16, 12000, 0x3F);
    ASSERT_EQ(out.Frames(), Rounded(9600, 48000, 44100));
    for (int c = 0; c < 6; ++c) {
        auto y = out.Channel(c);
        EXPECT_NEAR(pcmtest::ToneAmplitude(y, 700, 44100, 200, y.size() - 400), 0.6, 0.01) << c;
    }
}

// The example host turns a 48 kHz 24-bit WAV made by sox into 44.1 kHz 16-bit stereo of the
// right duration, which ffmpeg reads.
TEST(PcmRoad, ExampleHostConvertsBetweenPcmFormats) {
    pcmtest::TempDir dir;
    std::string in = dir.Path("in.wav"), out = dir.Path("out.wav");
    ASSERT_EQ(
        pcmtest::Run("sox -n -r 48000 -b 24 -c 2 " + in + " synth 2.5 sine 440 sine 1000 vol 0.7"),
        0);
    ASSERT_EQ(pcmtest::Run(kHost + " convert " + in + " " + out + " --to pcm,44100,2,16"), 0);
    Pcm got;
    ASSERT_TRUE(pcmtest::ReadWav(out, got));
    EXPECT_EQ(got.rate, 44100u);
    EXPECT_EQ(got.channels, 2);
    EXPECT_EQ(got.bits, 16);
    // Within one sample per second of input (2.5 s: 110250 frames).
    EXPECT_NEAR(static_cast<double>(got.Frames()), 110250.0, 2.5);
    std::string probe = dir.Path("probe.txt");
    ASSERT_EQ(pcmtest::Run("ffmpeg -v error -i " + out + " -f s16le -y " + dir.Path("dec.raw") +
                           " 2>" + probe),
              0);
    EXPECT_EQ(qvtest::ReadFile(probe), "");
    EXPECT_EQ(qvtest::ReadFile(dir.Path("dec.raw")).size(), got.bytes.size());
}

// The option keys reach the chain: high-quality resampling agrees with sox far better than
// linear interpolation can.
TEST(PcmRoad, HighQualityResamplingByOptionKey) {
    Pcm in = pcmtest::Sine(44100, 2, 16, 44100, 1000, 0.5);
    Pcm ref = Sox(in, "-r 48000");
    Pcm hq =
        ConvertThrough(HeaderOf(in), in, 48000, 2, 16, 4096, 0, {{"HighQualityResampling", 1}});
    ASSERT_EQ(hq.Frames(), ref.Frames());
    EXPECT_GT(pcmtest::SnrDb(ref.Channel(0), hq.Channel(0), 100, hq.Frames() - 200), 72.0);
}

// Dithering and noise shaping by option key: Gaussian dither wakes digital silence; shaped
// dither moves the requantisation noise out of 2-4 kHz.
TEST(PcmRoad, DitherAndNoiseShapingByOptionKey) {
    Pcm silence =
        pcmtest::MakePcm(44100, 1, 24, 16384, [](size_t, int, DWORD, void*) { return 0.0; });
    Pcm plain = ConvertThrough(HeaderOf(silence), silence, 44100, 1, 16, 5000);
    for (size_t i = 0; i < plain.Frames(); ++i)
        ASSERT_EQ(plain.At(i, 0), 0);
    Pcm gauss = ConvertThrough(HeaderOf(silence), silence, 44100, 1, 16, 5000, 0,
                               {{"DitheringEnabled", 1}, {"DitheringType", 2}});
    size_t nonzero = 0;
    for (size_t i = 0; i < gauss.Frames(); ++i)
        nonzero += gauss.At(i, 0) != 0;
    EXPECT_NEAR(static_cast<double>(nonzero) / gauss.Frames(), 0.317, 0.02);

    Pcm tone = pcmtest::Sine(44100, 1, 24, 16384, 441, 0.1);
    auto error = [&](const Pcm& out) {
        std::vector<double> e(out.Frames());
        for (size_t i = 0; i < e.size(); ++i)
            e[i] = out.At(i, 0) - tone.At(i, 0) / 256.0;
        return pcmtest::BandPower(e, 2000, 4000, 44100);
    };
    Pcm flat =
        ConvertThrough(HeaderOf(tone), tone, 44100, 1, 16, 5000, 0, {{"DitheringEnabled", 1}});
    Pcm shaped = ConvertThrough(HeaderOf(tone), tone, 44100, 1, 16, 5000, 0,
                                {{"DitheringEnabled", 1},
                                 {"DitheringNoiseShapingEnabled", 1},
                                 {"DitheringNoiseShapingType", 1}});
    EXPECT_LT(10 * std::log10(error(shaped) / error(flat)), -15.0);
}

// The example host's --hq reaches the same resampler.
TEST(PcmRoad, ExampleHostHighQuality) {
    pcmtest::TempDir dir;
    Pcm in = pcmtest::Sine(48000, 2, 16, 48000, 1000, 0.5);
    pcmtest::WriteWav(dir.Path("in.wav"), in);
    ASSERT_EQ(pcmtest::Run(kHost + " convert " + dir.Path("in.wav") + " " + dir.Path("out.wav") +
                           " --to pcm,44100,2,16 --hq"),
              0);
    Pcm got;
    ASSERT_TRUE(pcmtest::ReadWav(dir.Path("out.wav"), got));
    Pcm ref = Sox(in, "-r 44100");
    ASSERT_EQ(got.Frames(), ref.Frames());
    EXPECT_GT(pcmtest::SnrDb(ref.Channel(1), got.Channel(1), 100, got.Frames() - 200), 72.0);
}
