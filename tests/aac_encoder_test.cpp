// The AAC encoder read back by ffprobe and ffmpeg (lossy, so compared by SNR against the input
// behind the encoder's 1024 priming samples, and by length) and by our own decoder.
#include <windows.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "QvTavlek3.h"
#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/aac_encoder.h"
#include "support/converter_fixture.h"
#include "support/mpeg_peer.h"

using AAC_ENCODER::CAACEncoder;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Counted per channel. The length checks also use it as the AAC frame length, which is 1024 too.
constexpr int kPriming = 1024;

// Fields not set here, such as Adts and BandWidth, keep the defaults of the struct; tests that
// need other values set them afterwards.
AacEncoderSettings Settings(LONG rate, LONG channels, LONG kbps, LONG object, SHORT mpeg = 0) {
    AacEncoderSettings s;
    s.SampleRate = rate;
    s.Channels = channels;
    s.Bitrate = kbps;
    s.ObjectType = object;
    s.MpegVersion = mpeg;
    s.ChannelMask = 0;
    return s;
}

// The stream coded the way the converter codes it: pieces of `piece` bytes, the rest of each
// carried into the next, then the end of the stream.
Bytes EncodeAll(AacEncoderSettings& s, const std::vector<std::int16_t>& pcm, size_t piece) {
    CAACEncoder e;
    // `s` is a reference because callers read the AudioSpecificConfig from it once the stream is
    // coded.
    EXPECT_TRUE(e.InitEncoder(s));
    const BYTE* bytes = reinterpret_cast<const BYTE*>(pcm.data());
    const size_t total = pcm.size() * 2;
    Bytes out, carry;
    // `piece` counts bytes, so an odd size such as 777 cuts through the middle of samples.
    for (size_t at = 0; at < total; at += piece) {
        carry.insert(carry.end(), bytes + at, bytes + std::min(total, at + piece));
        // Encode has room only for as many bytes as the PCM offered plus 16, so its coded output
        // must stay within that.
        std::vector<BYTE> area(carry.size() + 16);
        ULONG written = 0;
        const ULONG used = e.Encode(carry.data(), ULONG(carry.size()), area.data(), &written);
        out.insert(out.end(), area.begin(), area.begin() + written);
        // Encode may use less than it was offered; the unused bytes go in front of the next piece,
        // keeping the samples in order.
        carry.erase(carry.begin(), carry.begin() + used);
    }
    std::vector<BYTE> area(1 << 20);
    // Goes in as the capacity of the area and comes back as the number of bytes written.
    ULONG size = ULONG(area.size());
    // Flush has to take the whole remaining carry, including a last frame that is not full.
    EXPECT_EQ(e.Flush(carry.data(), ULONG(carry.size()), area.data(), &size), carry.size());
    out.insert(out.end(), area.begin(), area.begin() + size);
    return out;
}

std::vector<std::int16_t> Noise(int frames, int channels, std::uint32_t seed) {
    std::vector<std::int16_t> s(size_t(frames) * channels);
    for (auto& v : s) {
        // A linear congruential step, so a seed gives the same noise on every run. The upper half
        // is used because the low bits of such a generator repeat quickly; the modulus maps it to
        // -8000..7999.
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::int16_t>(int(seed >> 16) % 16000 - 8000);
    }
    return s;
}

// Two tones per channel, each channel its own (the LFE of 5.1 a low one): tonal, so that no
// band is coded as noise substitution, which a decoder fills with noise of its own.
std::vector<std::int16_t> Tones(int frames, int rate, int channels) {
    std::vector<std::int16_t> s(size_t(frames) * channels);
    for (int c = 0; c < channels; ++c) {
        // Channel 0 gets 300 and 750 Hz, channel 1 gets 470 and 1175 Hz, and the LFE gets 60 and
        // 150 Hz. The two amplitudes add up to at most 11000, well inside 16 bits.
        const double f = (channels == 6 && c == 3) ? 60 : 300 + 170 * c;
        for (int i = 0; i < frames; ++i) {
            const double t = double(i) / rate;
            s[size_t(i) * channels + c] = static_cast<std::int16_t>(
                8000 * std::sin(2 * M_PI * f * t) + 3000 * std::sin(2 * M_PI * 2.5 * f * t));
        }
    }
    return s;
}

struct EncodeCase {
    const char* name;
    LONG rate, channels, kbps, object;
    SHORT mpeg;
    const char* profile; // as ffprobe names it
};

class AacEncodeForPeers : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(AacEncodeForPeers, FfmpegReadsWhatWasSetAndDecodesTheInput) {
    const EncodeCase& k = GetParam();
    // At 44100 Hz this is 66273 frames: 64 full AAC frames and 737 samples over, so Flush has a
    // partial frame to code.
    const int frames = int(k.rate) * 3 / 2 + 123; // not a whole number of frames
    const std::vector<std::int16_t> pcm = Tones(frames, int(k.rate), int(k.channels));
    AacEncoderSettings s = Settings(k.rate, k.channels, k.kbps, k.object, k.mpeg);
    const Bytes adts = EncodeAll(s, pcm, 10000);
    // An ADTS header without CRC is 7 bytes; stopping here keeps the header access below in range.
    ASSERT_GT(adts.size(), 7u);
    // The ID bit of the ADTS header is 1 for MPEG-2 and 0 for MPEG-4.
    EXPECT_EQ((adts[1] & 0x08) != 0, k.mpeg == 1) << "ADTS ID";
    EXPECT_GE(s.AudioSpecificConfigLength, 2);

    mpegpeer::TempDir dir;
    const std::string file = dir.Path("out.aac");
    mpegpeer::WriteFile(file, adts);
    EXPECT_EQ(mpegpeer::ProbeStream(file, "profile"), k.profile);
    EXPECT_EQ(mpegpeer::ProbeStream(file, "sample_rate"), std::to_string(k.rate));
    EXPECT_EQ(mpegpeer::ProbeStream(file, "channels"), std::to_string(k.channels));

    const std::vector<std::int16_t> decoded = mpegpeer::FfmpegDecode(file);
    const size_t got = decoded.size() / size_t(k.channels);
    // Priming plus the input, the last frame filled up.
    EXPECT_GE(got, size_t(frames + kPriming));
    // The two bounds lie 1024 apart, so just one whole number of AAC frames fits. For 66273 input
    // frames the range is 67297 to 68320, which only 66 * 1024 = 67584 meets.
    EXPECT_LT(got, size_t(frames + 2 * kPriming));
    // 20 dB means the error has at most a hundredth of the signal's power; the offset lines the
    // input up behind the priming samples.
    EXPECT_GT(mpegpeer::Snr(pcm, decoded, int(k.channels), kPriming), 20.0);

    // The same input cut elsewhere gives the same stream.
    AacEncoderSettings again = Settings(k.rate, k.channels, k.kbps, k.object, k.mpeg);
    // Fresh settings are used because the first run has already been through `s`. Equality shows
    // that the carry loses and repeats nothing at the cuts.
    EXPECT_EQ(EncodeAll(again, pcm, 777), adts);
}

// The object types are 1 for Main, 2 for LC and 4 for LTP, and the last field is the matching name
// that ffprobe must report.
INSTANTIATE_TEST_SUITE_P(Settings, AacEncodeForPeers,
                         ::testing::Values(EncodeCase{"LcStereo44k", 44100, 2, 128, 2, 0, "LC"},
                                           EncodeCase{"MainMono48k", 48000, 1, 64, 1, 0, "Main"},
                                           EncodeCase{"LtpStereo32k", 32000, 2, 96, 4, 0, "LTP"},
                                           EncodeCase{"Mpeg2Lc22k", 22050, 2, 96, 2, 1, "LC"},
                                           EncodeCase{"Lc51", 48000, 6, 320, 2, 0, "LC"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each row spoils one value of a set that is otherwise codable: two object types, two channel
// counts, and a rate that is not among the standard AAC ones.
TEST(AacEncoder, RefusesWhatItCannotCode) {
    struct Case {
        LONG rate, channels, object;
    } cases[] = {{44100, 2, 3}, {44100, 2, 0}, {44100, 7, 2}, {44100, 0, 2}, {12345, 2, 2}};
    for (const Case& c : cases) {
        AacEncoderSettings s = Settings(c.rate, c.channels, 128, c.object);
        CAACEncoder e;
        EXPECT_FALSE(e.InitEncoder(s))
            << c.rate << " Hz, " << c.channels << " ch, type " << c.object;
    }
}

// Decodes a whole stream in a single DecodeFinal call. `f` is taken by value because InitDecoder
// writes the format it found back into it.
std::vector<std::int16_t> OurDecode(AacDecoderFormat f, const Bytes& stream) {
    AAC_DECODER::CAACDecoder d;
    EXPECT_TRUE(d.InitDecoder(f));
    BYTE* out = nullptr;
    LONG bytes = 0;
    Bytes copy = stream;
    d.DecodeFinal(copy.data(), &out, LONG(copy.size()), &bytes);
    std::vector<std::int16_t> pcm(size_t(bytes) / 2);
    // Sized from the reported byte count, two bytes to a sample; `out` stays null when nothing was
    // decoded.
    if (out) {
        std::memcpy(pcm.data(), out, pcm.size() * 2);
        // The decoder hands over a buffer from the process heap, and the caller has to free it.
        HeapFree(GetProcessHeap(), 0, out);
    }
    return pcm;
}

TEST(AacEncoder, RawUnitsWithTheirConfigDecodeLikeAdts) {
    const std::vector<std::int16_t> pcm = Tones(30000, 44100, 2);
    AacEncoderSettings adtsSettings = Settings(44100, 2, 128, 2);
    const Bytes adts = EncodeAll(adtsSettings, pcm, 4096);
    AacEncoderSettings rawSettings = Settings(44100, 2, 128, 2);
    rawSettings.Adts = 0;
    const Bytes raw = EncodeAll(rawSettings, pcm, 4096);
    ASSERT_EQ(rawSettings.AudioSpecificConfigLength, adtsSettings.AudioSpecificConfigLength);
    // An ADTS stream starts with the sync byte 0xFF, so another value shows that the headers were
    // left out.
    EXPECT_NE(raw[0], 0xFF);

    AacDecoderFormat f;
    f.rate = 44100;
    f.channels = 2;
    std::memcpy(f.config, rawSettings.AudioSpecificConfig, rawSettings.AudioSpecificConfigLength);
    f.configBytes = DWORD(rawSettings.AudioSpecificConfigLength);
    const std::vector<std::int16_t> fromRaw = OurDecode(f, raw);
    // No configuration is passed here, so the decoder has to take the format from the ADTS
    // headers, while the raw units depend on the bytes copied into `f`.
    const std::vector<std::int16_t> fromAdts = OurDecode(AacDecoderFormat{}, adts);
    ASSERT_GE(fromRaw.size(), pcm.size());
    EXPECT_EQ(fromRaw, fromAdts);
    EXPECT_GT(mpegpeer::Snr(pcm, fromRaw, 2, kPriming), 20.0);
}

// Mean power of the DFT bins in [lo, hi) Hz over blocks of 1024 frames of one channel.
double BandPower(const std::vector<std::int16_t>& s, int channels, int rate, double lo, double hi) {
    const int n = 1024;
    double sum = 0;
    int count = 0;
    // Starts 4096 frames in, behind the priming and the onset, and measures one block in every
    // eight to limit the work. The condition keeps the last block inside the signal.
    for (size_t start = 4 * n; (start + n) * channels <= s.size(); start += 8 * n)
        for (int bin = int(lo * n / rate); bin < int(hi * n / rate) && bin < n / 2; ++bin) {
            // A bin is rate / n wide, about 43 Hz at 44100 Hz, so 1000 to 7000 Hz covers bins 23
            // to 161.
            double re = 0, im = 0;
            for (int i = 0; i < n; ++i) {
                const double w = 2 * M_PI * bin * i / n;
                // The Hann window keeps the strong low band from leaking into the bins above the
                // cut-off, which would hide how little is left there.
                const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
                re += hann * s[(start + i) * channels] * std::cos(w);
                im += hann * s[(start + i) * channels] * std::sin(w);
            }
            sum += re * re + im * im;
            ++count;
        }
    // A signal too short for one block gives 0, which the check on `low` in the test below
    // catches.
    return count ? sum / count : 0;
}

// Noise has energy across the whole spectrum, so an empty high band in the result can only come
// from the bandwidth setting. The measured bands stay 1000 Hz away from the 8000 Hz cut-off on
// both sides.
TEST(AacEncoder, BandwidthCutsTheHighBand) {
    const std::vector<std::int16_t> pcm = Noise(44100 * 2, 1, 3);
    AacEncoderSettings s = Settings(44100, 1, 128, 2);
    s.BandWidth = 8000;
    mpegpeer::TempDir dir;
    const std::string file = dir.Path("cut.aac");
    mpegpeer::WriteFile(file, EncodeAll(s, pcm, 8192));
    const std::vector<std::int16_t> decoded = mpegpeer::FfmpegDecode(file);
    const double low = BandPower(decoded, 1, 44100, 1000, 7000);
    const double high = BandPower(decoded, 1, 44100, 9000, 20000);
    ASSERT_GT(low, 0);
    // -40 dB is a ten-thousandth of the low band's mean power. A completely silent high band gives
    // minus infinity and passes.
    EXPECT_LT(10 * std::log10(high / low), -40.0);
}

TEST(AacEncoder, ConverterWritesAdtsAndItsConfigInTheHeader) {
    qvtest::Converter c;
    ASSERT_EQ(c->SetFormatAAC(nullptr), S_OK); // Main, 44100 Hz, stereo, 128 kbit/s
    ASSERT_EQ(c->InitConverter(TAVLEK3_AAC), S_OK);
    const std::vector<std::int16_t> pcm = Tones(50000, 44100, 2);
    const Bytes bytes(reinterpret_cast<const BYTE*>(pcm.data()),
                      reinterpret_cast<const BYTE*>(pcm.data()) + pcm.size() * 2);
    const qvtest::Stream s = qvtest::PushStream(c, qvtest::PcmHeader(44100, 2, 16), bytes, 30000);
    ASSERT_TRUE(s.ok);
    // An 18-byte WAVEFORMATEX, 8 bytes of fixed extra fields and at least 2 bytes of
    // AudioSpecificConfig; the accesses below rely on it.
    ASSERT_GE(s.header.size(), 18u + 8 + 2);
    EXPECT_EQ(s.header[0] | s.header[1] << 8, 0xA106);
    // The AudioSpecificConfig behind MPEG version, object type and mask: Main, index 4, 2 ch.
    EXPECT_EQ(s.header[18 + 8], 0x0A);
    // Together 0x0A 0x10 reads 00001 0100 0010 000: object type 1, rate index 4 for 44100 Hz, and
    // 2 channels.
    EXPECT_EQ(s.header[18 + 9], 0x10);

    mpegpeer::TempDir dir;
    const std::string file = dir.Path("conv.aac");
    mpegpeer::WriteFile(file, s.payload);
    EXPECT_EQ(mpegpeer::ProbeStream(file, "profile"), "Main");
    const std::vector<std::int16_t> decoded = mpegpeer::FfmpegDecode(file);
    // Halved because the samples are interleaved stereo. Of the whole AAC frame counts only 50 *
    // 1024 = 51200 lies within the two bounds.
    EXPECT_GE(decoded.size() / 2, size_t(50000 + kPriming));
    EXPECT_LT(decoded.size() / 2, size_t(50000 + 2 * kPriming));
    EXPECT_GT(mpegpeer::Snr(pcm, decoded, 2, kPriming), 20.0);
}

} // namespace
