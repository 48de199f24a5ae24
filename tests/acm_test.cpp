// The codec manager path: wave formats no built-in codec serves, decoded and encoded by the
// platform's codec manager over libavcodec. ffmpeg is the peer both ways.
#include "codecs/acm/acm_driver.h"
#include "support/converter_fixture.h"
#include "support/registry_sandbox.h"
#include "support/riff_adpcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

Bytes HeaderOf(const riff_adpcm::WaveFormat& f) {
    Bytes h(18 + f.extra.size());
    WAVEFORMATEX w = f.wfx;
    w.cbSize = static_cast<WORD>(f.extra.size());
    std::memcpy(h.data(), &w, 18);
    std::copy(f.extra.begin(), f.extra.end(), h.begin() + 18);
    return h;
}

// ffmpeg's own decoding of `wav` to 16-bit samples.
Bytes FfmpegDecode(const riff_adpcm::TempDir& dir, const fs::path& wav) {
    const fs::path raw = dir / "ffmpeg.raw";
    if (riff_adpcm::RunPeer("ffmpeg -nostdin -y -i '" + wav.string() +
                                "' -f s16le -acodec pcm_s16le '" + raw.string() + "'",
                            dir.path()) != 0)
        return {};
    return riff_adpcm::ReadFile(raw);
}

struct CodecCase {
    const char* codec;
    const char* options;
    int rate;
    int channels;
    WORD tag;
    const char* name;
};

const CodecCase kDecodeCases[] = {
    {"wmav2", "-b:a 128k", 44100, 2, 0x0161, "Windows Media Audio 2"},
    {"adpcm_yamaha", "", 22050, 1, 0x0020, "ADPCM Yamaha"},
};

void PrintTo(const CodecCase& k, std::ostream* os) {
    *os << k.codec;
}

class AcmDecoding : public testing::TestWithParam<CodecCase> {};

// Exact: every sample as ffmpeg decodes the same file, in any cut of the stream; the input
// is named by the codec's name.
TEST_P(AcmDecoding, DecodesLikeFfmpeg) {
    const CodecCase& k = GetParam();
    riff_adpcm::TempDir dir;
    const fs::path wav = dir / "in.wav";
    ASSERT_EQ(riff_adpcm::RunPeer(
                  std::string("ffmpeg -nostdin -y -f lavfi -i 'sine=frequency=440:duration=1.3:"
                              "sample_rate=") +
                      std::to_string(k.rate) + "' -af 'volume=0.6' -ac " +
                      std::to_string(k.channels) + " -c:a " + k.codec + " " + k.options + " '" +
                      wav.string() + "'",
                  dir.path()),
              0);
    riff_adpcm::WaveFile file;
    ASSERT_TRUE(riff_adpcm::ReadWave(wav, file));
    ASSERT_EQ(file.format.wfx.wFormatTag, k.tag);
    const Bytes expected = FfmpegDecode(dir, wav);
    ASSERT_FALSE(expected.empty());
    for (size_t piece : {size_t{100000000}, size_t{1000}, size_t{4093}}) {
        Converter c;
        ASSERT_EQ(c->SetFormatPCM(k.rate, k.channels, 16, 0), S_OK);
        ASSERT_EQ(c->InitConverter(20), S_OK);
        const Stream s = PushStream(c, HeaderOf(file.format), file.data, piece);
        ASSERT_TRUE(s.ok) << piece;
        ASSERT_EQ(s.payload.size(), expected.size()) << piece;
        EXPECT_TRUE(s.payload == expected) << "piece " << piece;
    }
    CAcmDriver driver;
    WaveFormatRecord record{};
    const Bytes h = HeaderOf(file.format);
    std::memcpy(&record, h.data(), h.size());
    ASSERT_TRUE(driver.Open(record, CAcmDriver::Decoding));
    std::u16string name;
    driver.GetFormatName(name);
    EXPECT_EQ(name, ToU16(k.name));
    EXPECT_FALSE(driver.Open(record, CAcmDriver::Decoding)) << "an open stream refuses";
}

INSTANTIATE_TEST_SUITE_P(Codecs, AcmDecoding, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.codec); });

TEST(AcmDecoding, UnknownTagIsAFormatError) {
    Converter c;
    ASSERT_EQ(c->SetFormatPCM(8000, 1, 16, 0), S_OK);
    ASSERT_EQ(c->InitConverter(20), S_OK);
    Bytes header = PcmHeader(8000, 1, 16);
    header[0] = 0x34;
    header[1] = 0x12;
    Bytes out;
    EXPECT_NE(c.Convert(Join(header, Bytes(400, 0x55)), out), S_OK);
    EXPECT_EQ(TakeError().description, ToU16("File format error."));
}

// Whole blocks only: a trailing partial block stays with the caller, and nothing is lost
// when the stream cannot size the output.
TEST(AcmDecoding, TrailingPartialBlockIsLeftToTheCaller) {
    WaveFormatRecord record = WaveFormatRecord::Pcm(22050, 1, 16);
    record.wfx.wFormatTag = 0x0020; // Yamaha ADPCM, 4 bits a sample
    record.wfx.wBitsPerSample = 4;
    record.wfx.nBlockAlign = 512;
    record.wfx.nAvgBytesPerSec = 11025;
    CAcmDriver driver;
    ASSERT_TRUE(driver.Open(record, CAcmDriver::Decoding));
    Bytes in(512 * 3 + 100, 0x17);
    BYTE* out = nullptr;
    ULONG count = static_cast<ULONG>(in.size());
    ULONG outBytes = 0;
    ASSERT_TRUE(driver.Convert(in.data(), &out, &count, &outBytes));
    EXPECT_EQ(count, 512u * 3);
    EXPECT_EQ(outBytes, 512u * 3 * 2 * 2); // two samples a byte, two bytes a sample
    HeapFree(GetProcessHeap(), 0, out);
    CAcmDriver closed;
    out = nullptr;
    count = 100;
    EXPECT_FALSE(closed.Convert(in.data(), &out, &count, &outBytes));
    EXPECT_EQ(count, 0u) << "input not taken is not reported as consumed";
}

TEST(AcmNames, PcmDescriptionsAndFormatRoom) {
    struct Case {
        DWORD rate;
        WORD channels, bits;
        const char* text;
    } cases[] = {
        {44100, 2, 16, "PCM 44100 kHz; Stereo; 16 Bit"},
        {48000, 1, 8, "PCM 48000 kHz; Mono; 8 Bit"},
        {44100, 10, 12, "PCM 44100 kHz; "},
        {96000, 4, 24, "PCM 96000 kHz; Quadro; 24 Bit"},
    };
    for (const Case& k : cases) {
        WAVEFORMATEX w = WaveFormatRecord::Pcm(k.rate, k.channels, k.bits).wfx;
        EXPECT_EQ(CAcmDriver::GetPcmDescription(w), ToU16(k.text));
    }
    WaveFormatRecord record{};
    record.wfx.cbSize = 20;
    EXPECT_EQ(CAcmDriver::FormatRoom(30, record), 38u);
    EXPECT_EQ(CAcmDriver::FormatRoom(180, record), 180u);
}

} // namespace

namespace {

const std::string kHost = std::string(QV_BIN_DIR) + "/tavlek3";

// SNR in dB of `got` against `want` at the best lag of up to `maxLag` frames either way, over
// the samples both hold, for a lossy codec with a delay of its own.
double BestLagSnr(const riff_adpcm::Samples& want, const riff_adpcm::Samples& got, int channels,
                  long maxLag) {
    double best = -100;
    const long w = static_cast<long>(want.size()), g = static_cast<long>(got.size());
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        const long shift = lag * channels;
        double signal = 0, noise = 0;
        for (long i = std::max(0L, -shift); i < w && i + shift < g; ++i) {
            const double d = double(got[i + shift]) - want[i];
            signal += double(want[i]) * want[i];
            noise += d * d;
        }
        if (signal > 0) best = std::max(best, 10 * std::log10(signal / std::max(noise, 1.0)));
    }
    return best;
}

struct EncodeCase {
    const char* to;
    int rate, channels;
    size_t frameSamples; // the codec's frame
    double minSnr;
};

// Lossy, so by duration and SNR: ffmpeg decodes what the host wrote through the codec manager.
TEST(AcmEncoding, FfmpegDecodesTheStreams) {
    riff_adpcm::TempDir dir;
    RegistrySandbox registry;
    const EncodeCase cases[] = {
        {"wave,0x161,44100,2", 44100, 2, 2048, 10},
        {"wave,0x20,22050,1", 22050, 1, 1024, 20},
    };
    for (const EncodeCase& k : cases) {
        SCOPED_TRACE(k.to);
        const fs::path in = dir / "in.wav", out = dir / "out.wav";
        const size_t frames = static_cast<size_t>(k.rate) * 13 / 10 + 77;
        riff_adpcm::Samples pcm = riff_adpcm::ToSamples(TestSignal16(frames, k.channels));
        riff_adpcm::WritePcmWave(in, pcm, static_cast<DWORD>(k.rate),
                                 static_cast<WORD>(k.channels));
        ASSERT_EQ(riff_adpcm::RunPeer(kHost + " convert '" + in.string() + "' '" + out.string() +
                                          "' --to " + k.to,
                                      dir.path()),
                  0);
        riff_adpcm::WaveFile file;
        ASSERT_TRUE(riff_adpcm::ReadWave(out, file));
        EXPECT_EQ(file.format.wfx.nSamplesPerSec, static_cast<DWORD>(k.rate));
        EXPECT_GT(file.format.wfx.nBlockAlign, 1);
        const riff_adpcm::Samples decoded = riff_adpcm::ToSamples(FfmpegDecode(dir, out));
        const size_t got = decoded.size() / static_cast<size_t>(k.channels);
        // The decoder drops its start-up frames, so the decoded length lies within two
        // frames of the input's either way (as for files ffmpeg encodes itself).
        EXPECT_NEAR(double(got), double(frames), 2.0 * k.frameSamples);
        const long lag = 2 * static_cast<long>(k.frameSamples);
        EXPECT_GT(BestLagSnr(pcm, decoded, k.channels, lag), k.minSnr);
    }
}

// Which tags the codec manager serves as an output is decided by what reads back: a tag is
// kept when the file written through it decodes again through the converter to as many
// samples as ffmpeg's decode of it gives, and to the same sound (SNR against ffmpeg's decode,
// as ffmpeg's and our conversion to 16 bits may round differently); a tag whose WAVE carriage
// has no frame boundaries (FLAC, AAC under its tags, Vorbis, Speex, MPEG audio under another
// tag than its own, DTS) is refused at InitConverter.
TEST(AcmEncoding, TagsAreServedOnlyWhenTheyReadBack) {
    riff_adpcm::TempDir dir;
    RegistrySandbox registry;
    struct TagCase {
        const char* to;
        int rate, channels;
        bool served;
    };
    const TagCase cases[] = {
        {"wave,0x20,22050,1", 22050, 1, true},    {"wave,0x161,44100,2", 44100, 2, true},
        {"wave,0x28F,16000,1", 16000, 1, true},   {"wave,0x45,8000,1", 8000, 1, true},
        {"wave,0x5346,44100,2", 44100, 2, true},  {"wave,0xF1AC,44100,2", 44100, 2, false},
        {"wave,0x00FF,44100,2", 44100, 2, false}, {"wave,0x1600,44100,2", 44100, 2, false},
        {"wave,0x70,44100,2", 44100, 2, false},   {"wave,0x566F,44100,2", 44100, 2, false},
        {"wave,0xA109,16000,1", 16000, 1, false},
    };
    for (const TagCase& k : cases) {
        SCOPED_TRACE(k.to);
        const fs::path in = dir / "in.wav", out = dir / "out.wav", back = dir / "back.wav";
        fs::remove(out);
        riff_adpcm::WritePcmWave(in, riff_adpcm::ToSamples(TestSignal16(k.rate, k.channels)),
                                 static_cast<DWORD>(k.rate), static_cast<WORD>(k.channels));
        const std::string convert = kHost + " convert --quiet '" + in.string() + "' '" +
                                    out.string() + "' --to " + k.to + " >'" +
                                    (dir / "log").string() + "' 2>&1";
        const int status = Shell(convert);
        if (!k.served) {
            EXPECT_NE(status, 0);
            EXPECT_NE(ReadFile((dir / "log").string()).find("File format error."),
                      std::string::npos);
            continue;
        }
        ASSERT_EQ(status, 0) << ReadFile((dir / "log").string());
        ASSERT_EQ(riff_adpcm::RunPeer(kHost + " convert --quiet '" + out.string() + "' '" +
                                          back.string() + "' --to pcm," + std::to_string(k.rate) +
                                          "," + std::to_string(k.channels) + ",16",
                                      dir.path()),
                  0);
        riff_adpcm::WaveFile ours;
        ASSERT_TRUE(riff_adpcm::ReadWave(back, ours));
        const riff_adpcm::Samples decoded = riff_adpcm::ToSamples(ours.data);
        const riff_adpcm::Samples ffmpeg = riff_adpcm::ToSamples(FfmpegDecode(dir, out));
        ASSERT_FALSE(ffmpeg.empty());
        EXPECT_EQ(decoded.size(), ffmpeg.size());
        EXPECT_GT(BestLagSnr(ffmpeg, decoded, k.channels, 0), 40);
    }
}

} // namespace
