// The end of the stream in every encoder: a tone that sweeps up to the very last input sample
// is coded through a converter at lengths around whole frames, read back by a peer (ffmpeg,
// where it reads the format; else our decoder), aligned with the input by cross-correlation
// (which finds each codec's own delay), and the decoded stream must run past the input's last
// sample with the tone at its level over the input's last 5 ms (lossy codecs: by level, not
// sample for sample). A second stream pushed through the same converter after the end is
// coded as a fresh converter codes it (byte for byte).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "QvTavlek3.h"
#include "support/converter_fixture.h"
#include "support/encoder_peer.h"

namespace {

using encpeer::Decoded;
using encpeer::Reader;
using encpeer::SetAac;
using encpeer::SetRecord;
using qvtest::Bytes;
using qvtest::Converter;

struct Row {
    const char* name;
    LONG type;
    LONG rate, channels; // the PCM the encoder takes, as the test gives it
    size_t frame;        // samples per channel of one coded block
    std::function<HRESULT(ITavlek3*)> set;
    Reader reader;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

const Reader kWav{};
const Reader kOurs{Reader::Ours, "", ""};
const Reader kMpg123{Reader::Mpg123, "", ""};
Reader Raw(const char* format, const char* magic = "") {
    return Reader{Reader::Ffmpeg, format, magic};
}

const Row kRows[] = {
    {"PCM", 20, 44100, 2, 1, [](ITavlek3* c) { return c->SetFormatPCM(44100, 2, 16, 0); }, kWav},
    {"PCM24", 20, 48000, 1, 1, [](ITavlek3* c) { return c->SetFormatPCM(48000, 1, 24, 0); }, kWav},
    {"Alaw", 17, 8000, 2, 1, [](ITavlek3* c) { return c->SetFormatALAW(8000, 2); }, kWav},
    {"Ulaw", 18, 8000, 1, 1, [](ITavlek3* c) { return c->SetFormatULAW(8000, 1); }, kWav},
    {"ImaMs", 16, 44100, 2, 2041, [](ITavlek3* c) { return c->SetFormatIMAADPCM(44100, 2, 2); },
     kWav},
    {"ImaQuickTime", 16, 22050, 1, 64,
     [](ITavlek3* c) { return c->SetFormatIMAADPCM(22050, 1, 1); }, kOurs},
    {"MsAdpcm", 15, 22050, 2, 1012, [](ITavlek3* c) { return c->SetFormatMSADPCM(22050, 2); },
     kWav},
    {"Gsm", 19, 8000, 1, 320, [](ITavlek3* c) { return c->SetFormatGSM(8000); }, kWav},
    {"Vox", 5, 8000, 1, 2, [](ITavlek3* c) { return c->SetFormatVOX(8000); }, kWav},
    {"G721", 6, 8000, 1, 128, [](ITavlek3* c) { return c->SetFormatG721(8000); }, kOurs},
    {"G723Bits3", 7, 8000, 1, 128, [](ITavlek3* c) { return c->SetFormatG723(8000, 3); }, kOurs},
    {"G726Bits2", 8, 8000, 1, 128, [](ITavlek3* c) { return c->SetFormatG726(8000, 2); }, kOurs},
    {"G726Bits5", 8, 8000, 1, 128, [](ITavlek3* c) { return c->SetFormatG726(8000, 5); }, kOurs},
    {"G729", 10, 8000, 1, 80, [](ITavlek3* c) { return c->SetFormatG729(8000); }, Raw("g729")},
    {"AmrNb122", 23, 8000, 1, 160, [](ITavlek3* c) { return c->SetFormatAMR(8000, 7); },
     Raw("amr", "#!AMR\n")},
    {"AmrNb475", 23, 8000, 1, 160, [](ITavlek3* c) { return c->SetFormatAMR(8000, 0); },
     Raw("amr", "#!AMR\n")},
    {"AmrWb2385", 23, 16000, 1, 320, [](ITavlek3* c) { return c->SetFormatAMR(16000, 8); },
     Raw("amr", "#!AMR-WB\n")},
    {"AmrWb660", 23, 16000, 1, 320, [](ITavlek3* c) { return c->SetFormatAMR(16000, 0); },
     Raw("amr", "#!AMR-WB\n")},
    {"Mp2Stereo44100", 3, 44100, 2, 1152,
     [](ITavlek3* c) { return c->SetFormatMP2(44100, 192, 2); }, kMpg123},
    {"Mp2Joint48000", 3, 48000, 2, 1152, [](ITavlek3* c) { return c->SetFormatMP2(48000, 128, 3); },
     kMpg123},
    {"Mp2Dual32000", 3, 32000, 2, 1152,
     [](ITavlek3* c) {
         return SetRecord(c, {0x50, 4, 32000, 24000, 1, 0});
     },
     kMpg123},
    {"Mp2Mono16000", 3, 16000, 1, 1152, [](ITavlek3* c) { return c->SetFormatMP2(16000, 32, 1); },
     kMpg123},
    {"Mp2Stereo22050", 3, 22050, 2, 1152, [](ITavlek3* c) { return c->SetFormatMP2(22050, 96, 2); },
     kMpg123},
    {"Mp2Joint24000", 3, 24000, 2, 1152, [](ITavlek3* c) { return c->SetFormatMP2(24000, 64, 3); },
     kMpg123},
    {"Mp2Mono48000", 3, 48000, 1, 1152, [](ITavlek3* c) { return c->SetFormatMP2(48000, 64, 1); },
     kMpg123},
    {"Mp3", 2, 44100, 2, 1152, [](ITavlek3* c) { return c->SetFormatMP3(44100, 128, 2); },
     Raw("mp3")},
    {"Mp3Mono22050", 2, 22050, 1, 576, [](ITavlek3* c) { return c->SetFormatMP3(22050, 48, 1); },
     Raw("mp3")},
    {"VorbisManaged", 4, 44100, 2, 1024,
     [](ITavlek3* c) { return c->SetFormatOggVorbis(44100, 2, 128, 0, 0, -1); }, Raw("ogg")},
    {"VorbisQualityMono", 4, 22050, 1, 1024,
     [](ITavlek3* c) { return c->SetFormatOggVorbis(22050, 1, 0, 0, 0, 300); }, Raw("ogg")},
    {"Aac", 22, 44100, 2, 1024, [](ITavlek3* c) { return SetAac(c, 44100, 128, 2, 3); },
     Raw("aac")},
    {"AacMono", 22, 32000, 1, 1024, [](ITavlek3* c) { return SetAac(c, 32000, 64, 1, 0); },
     Raw("aac")},
    {"Ac3", 14, 48000, 2, 1536, [](ITavlek3* c) { return c->SetFormatAC3(48000, 192, 2, 3); },
     Raw("ac3")},
    {"Ac3Mono", 14, 32000, 1, 1536, [](ITavlek3* c) { return c->SetFormatAC3(32000, 96, 1, 0); },
     Raw("ac3")},
    {"Musepack", 12, 44100, 2, 1152, [](ITavlek3* c) { return c->SetFormatMPC(44100, 2, 5.0f); },
     kOurs},
    {"Lpcm16", 43, 48000, 2, 1, [](ITavlek3* c) { return c->SetFormatPCM(48000, 2, 16, 0); },
     kOurs},
    {"Lpcm24", 43, 96000, 2, 2, [](ITavlek3* c) { return c->SetFormatPCM(96000, 2, 24, 0); },
     kOurs},
    {"AcmWma", 1, 44100, 2, 2048,
     [](ITavlek3* c) {
         return SetRecord(c, {0x161, 2, 44100, 16000, 0, 16});
     },
     kWav},
    {"AcmYamaha", 1, 22050, 1, 1024,
     [](ITavlek3* c) {
         return SetRecord(c, {0x20, 1, 22050, 11025, 0, 4});
     },
     kWav},
    {"AcmG726", 1, 8000, 1, 1024,
     [](ITavlek3* c) {
         return SetRecord(c, {0x45, 1, 8000, 4000, 0, 4});
     },
     kWav},
    // u-law under an alias tag of the codec manager's, coded sample by sample in frames of
    // 1024.
    {"AcmUlawAlias", 1, 22050, 2, 1024,
     [](ITavlek3* c) {
         return SetRecord(c, {0x4C55, 2, 22050, 0, 0, 8});
     },
     kWav},
    // PCM records through the codec manager's type, as a host gives them (no byte rate, no
    // block align, no extension): a built-in codec codes them under a header ffmpeg reads.
    {"AcmPcmExtensible", 1, 48000, 6, 1,
     [](ITavlek3* c) {
         return SetRecord(c, {0xFFFE, 6, 48000, 0, 0, 16});
     },
     kWav},
};

constexpr double kAmplitude = 0.4 * 32767;

// A sweep from 300 Hz up over `span` samples, a tone of its own per channel: its
// cross-correlation has one sharp peak, and it runs at full level to the last sample.
Bytes Sweep(const Row& r, size_t frames, size_t span) {
    const double f0 = 300, f1 = std::min(3000.0, r.rate * 0.15);
    const double k = std::log(f1 / f0) / double(span);
    Bytes out(frames * size_t(r.channels) * 2);
    for (size_t i = 0; i < frames; ++i)
        for (LONG c = 0; c < r.channels; ++c) {
            // The phase of an exponential sweep; the second channel runs 7 % higher.
            const double scale = 1.0 + 0.07 * c;
            const double phase =
                2 * std::numbers::pi * f0 * scale * std::expm1(k * double(i)) / k / double(r.rate);
            const auto v = SHORT(std::lround(kAmplitude * std::cos(phase)));
            const size_t at = 2 * (i * size_t(r.channels) + size_t(c));
            out[at] = BYTE(v & 0xFF);
            out[at + 1] = BYTE((v >> 8) & 0xFF);
        }
    return out;
}

std::vector<double> InputChannel(const Bytes& pcm, LONG channels, LONG c) {
    std::vector<double> x;
    for (size_t at = 2 * size_t(c); at + 1 < pcm.size(); at += 2 * size_t(channels))
        x.push_back(SHORT(pcm[at] | pcm[at + 1] << 8));
    return x;
}

// The PCM header of the test input (16-bit; the encoder's chain makes the rest).
Bytes InputHeader(const Row& r) {
    return qvtest::PcmHeader(DWORD(r.rate), WORD(r.channels), 16);
}

class EncoderEnd : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() { s_formats = std::make_unique<encpeer::FormatComponent>(); }
    static void TearDownTestSuite() { s_formats.reset(); }

    // The whole stream through a fresh converter set up for the row.
    static qvtest::Stream Encode(const Row& r, const Bytes& pcm) {
        Converter enc;
        qvtest::Stream s;
        s.ok = r.set(enc.get()) == S_OK && enc->InitConverter(r.type) == S_OK;
        if (!s.ok) return s;
        return qvtest::PushStream(enc, InputHeader(r), pcm, 10000);
    }

    static std::unique_ptr<encpeer::FormatComponent> s_formats;
};
std::unique_ptr<encpeer::FormatComponent> EncoderEnd::s_formats;

TEST_P(EncoderEnd, DecodedStreamHoldsEveryInputSample) {
    const Row& r = GetParam();
    ASSERT_TRUE(s_formats->Ready()) << "format component not registered";
    const size_t k = (size_t(r.rate) * 2 / 5 + r.frame - 1) / r.frame;
    const size_t whole = k * r.frame;
    // The long lengths first: their lag is the one the short ones are held to.
    std::vector<size_t> lengths = {whole, whole + 1, whole + r.frame / 4, whole - 1, 1, 0};
    std::sort(lengths.rbegin(), lengths.rend());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    const size_t span = whole + r.frame;
    const size_t tail = size_t(r.rate) / 200; // 5 ms
    int lag = 0;
    for (size_t n : lengths) {
        SCOPED_TRACE("N = " + std::to_string(n));
        const Bytes pcm = Sweep(r, n, span);
        const qvtest::Stream coded = Encode(r, pcm);
        ASSERT_TRUE(coded.ok);
        if (n == 0) {
            // No input, no sound: at most silent frames (read by ours: some peers refuse a
            // stream without audio).
            const Decoded d = encpeer::Ours(coded, r.rate, r.channels);
            ASSERT_TRUE(d.ok);
            const std::vector<double> y = d.Channel(0);
            EXPECT_LT(encpeer::Rms(y, 0, y.size()), 30.0);
            continue;
        }
        const Decoded d = encpeer::Read(coded, r.reader, r.rate, r.channels);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.channels, int(r.channels));
        // The codec's delay, from the long lengths; N = 1 is held to it.
        if (n >= 1024)
            lag = encpeer::BestLag(InputChannel(pcm, r.channels, 0), d.Channel(0), -4096, 4096);
        // The decoded stream runs at least to where the input's last sample lands.
        const bool reaches = long(lag) + long(n) <= long(d.Frames());
        EXPECT_TRUE(reaches) << "lag " << lag << ", " << d.Frames() << " frames decoded";
        if (n < 1024 || !reaches) continue;
        // The input's last 5 ms come back in every channel: at the level of the 20 ms before
        // them (a lost or faded end falls far below) and near the input's level.
        for (LONG c = 0; c < r.channels; ++c) {
            const std::vector<double> y = d.Channel(int(c));
            const size_t end = size_t(lag) + n;
            const double last = encpeer::Rms(y, end - tail, tail);
            const double before = encpeer::Rms(y, end - 5 * tail, 4 * tail);
            const double input = encpeer::Rms(InputChannel(pcm, r.channels, c), n - tail, tail);
            const double dropDb = 20 * std::log10(std::max(last, 1e-9) / std::max(before, 1e-9));
            const double levelDb = 20 * std::log10(std::max(last, 1e-9) / input);
            std::printf("%s N=%zu lag %d channel %ld: last 5 ms at %.1f dB of the 20 ms "
                        "before, %.1f dB of the input\n",
                        r.name, n, lag, long(c), dropDb, levelDb);
            EXPECT_GT(dropDb, -6.0) << "channel " << c;
            EXPECT_GT(levelDb, -12.0) << "channel " << c;
        }
    }
}

// A second stream after the end of the first, in the same converter with no new set-up, is
// coded as a fresh converter codes it: never an empty success, and no state carried over.
TEST_P(EncoderEnd, SecondStreamIsCodedAsAFreshOne) {
    const Row& r = GetParam();
    ASSERT_TRUE(s_formats->Ready()) << "format component not registered";
    const size_t n = size_t(r.rate) / 5 + 7;
    const Bytes first = Sweep(r, n + 1000, n + 1000);
    const Bytes second = Sweep(r, n, n);
    const qvtest::Stream fresh = Encode(r, second);
    ASSERT_TRUE(fresh.ok);
    ASSERT_FALSE(fresh.payload.empty());

    Converter enc;
    ASSERT_EQ(r.set(enc.get()), S_OK);
    ASSERT_EQ(enc->InitConverter(r.type), S_OK);
    ASSERT_TRUE(qvtest::PushStream(enc, InputHeader(r), first, 10000).ok);
    const qvtest::Stream again = qvtest::PushStream(enc, InputHeader(r), second, 10000);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.header, fresh.header);
    EXPECT_EQ(again.payload.size(), fresh.payload.size());
    EXPECT_TRUE(again.payload == fresh.payload);
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderEnd, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
