// The AAC decoder against ffmpeg: ADTS files ffmpeg made decode like ffmpeg decodes them
// (lossy peers, so compared by SNR with the same frame count), in any pieces; raw access units
// with their AudioSpecificConfig decode like the ADTS form; 5.1 comes out in WAVE order.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "QvTavlek3.h"
#include "codecs/aac/aac_decoder.h"
#include "engine/channel_presets.h"
#include "support/aac_streams.h"
#include "support/converter_fixture.h"
#include "support/mpeg_peer.h"

using AAC_DECODER::CAACDecoder;
using qvtest::AacHeader;
using qvtest::AdtsFrames;
using qvtest::Bytes;
using qvtest::Converter;
using qvtest::RawUnits;
using qvtest::StripAdts;

namespace {

std::vector<std::int16_t> Samples(const Bytes& pcm) {
    std::vector<std::int16_t> s(pcm.size() / 2);
    std::memcpy(s.data(), pcm.data(), s.size() * 2);
    return s;
}

Bytes Decode(const Bytes& header, const Bytes& stream, size_t piece, int rate, int channels,
             DWORD mask) {
    Converter c;
    EXPECT_EQ(c->SetFormatPCM(rate, channels, 16, LONG(mask)), S_OK);
    EXPECT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    qvtest::Stream s = qvtest::PushStream(c, header, stream, piece);
    EXPECT_TRUE(s.ok);
    return s.payload;
}

// Tones faded in (the decoders differ most at a hard onset; noise would be coded as noise
// substitution, which every decoder fills with its own noise).
#define TONES(rate, seconds)                                                                       \
    "\"aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1230*t)+0.1*sin(2*PI*3100*t)|"                    \
    "0.3*sin(2*PI*660*t)+0.2*sin(2*PI*2010*t):s=" #rate ":d=" #seconds ",afade=t=in:d=0.1\""

struct FileCase {
    const char* name;
    const char* source; // ffmpeg input options
    int rate, channels;
    DWORD mask;
};

class AacPeerDecode : public ::testing::TestWithParam<FileCase> {};

TEST_P(AacPeerDecode, DecodesFfmpegAdtsLikeFfmpegInAnyPieces) {
    const FileCase& k = GetParam();
    mpegpeer::TempDir dir;
    const std::string file = dir.Path("in.aac");
    ASSERT_EQ(mpegpeer::RunShell("ffmpeg -nostdin -v error -y " + std::string(k.source) +
                                 " -c:a aac -aac_pns 0 -b:a 128k -f adts " + mpegpeer::Quote(file)),
              0);
    const Bytes stream = mpegpeer::ReadFile(file);
    const std::vector<std::int16_t> peer = mpegpeer::FfmpegDecode(file);
    ASSERT_FALSE(peer.empty());

    const Bytes whole = Decode(AacHeader(0, 0), stream, stream.size(), k.rate, k.channels, k.mask);
    const std::vector<std::int16_t> ours = Samples(whole);
    ASSERT_EQ(ours.size(), peer.size()) << "frame count differs from ffmpeg's";
    // FAAD2 and ffmpeg treat the window before the first frame differently, so the second
    // frame (where ffmpeg's encoder starts the signal) differs; the SNR is taken behind it.
    const size_t skip = 2 * 1024 * size_t(k.channels);
    const std::vector<std::int16_t> peerTail(peer.begin() + long(skip), peer.end());
    const std::vector<std::int16_t> oursTail(ours.begin() + long(skip), ours.end());
    EXPECT_GE(mpegpeer::Snr(peerTail, oursTail, k.channels), 60.0);
    for (size_t piece : {size_t(1), size_t(7), size_t(1000), size_t(4099)})
        EXPECT_EQ(Decode(AacHeader(0, 0), stream, piece, k.rate, k.channels, k.mask), whole)
            << "pieces of " << piece;

    // The same frames as raw access units behind their AudioSpecificConfig.
    const RawUnits raw = StripAdts(stream);
    const Bytes header = AacHeader(DWORD(k.rate), WORD(k.channels), raw.config);
    for (size_t piece : {raw.units.size(), size_t(333)})
        EXPECT_EQ(Decode(header, raw.units, piece, k.rate, k.channels, k.mask), whole)
            << "raw units in pieces of " << piece;
}

INSTANTIATE_TEST_SUITE_P(
    Files, AacPeerDecode,
    ::testing::Values(FileCase{"Stereo44k",
                               "-f lavfi -i sine=f=440:d=2 -f lavfi -i sine=f=700:d=2 "
                               "-filter_complex amerge -ar 44100",
                               44100, 2, 3},
                      FileCase{"LowRate22k", "-f lavfi -i anoisesrc=d=2:a=0.2:r=22050:s=7 -ac 2",
                               22050, 2, 3},
                      FileCase{"Surround51", "-f lavfi -i anoisesrc=d=1:a=0.2:r=48000:s=7 -ac 6",
                               48000, 6, 0x3F}),
    [](const auto& info) { return std::string(info.param.name); });

double TonePower(const std::vector<std::int16_t>& s, int channels, int channel, double f,
                 int rate) {
    double re = 0, im = 0;
    for (size_t i = 0; i * channels + channel < s.size(); ++i) {
        const double w = 2 * M_PI * f * double(i) / rate;
        re += s[i * channels + channel] * std::cos(w);
        im += s[i * channels + channel] * std::sin(w);
    }
    return re * re + im * im;
}

TEST(AacDecoder, SurroundChannelsLandInWaveOrder) {
    // WAVE order FL FR FC LFE BL BR; each channel its own tone (the LFE one low).
    const double tones[] = {500, 700, 900, 60, 1100, 1300};
    std::string inputs, merge;
    for (int c = 0; c < 6; ++c) {
        inputs += " -f lavfi -i sine=f=" + std::to_string(int(tones[c])) + ":d=1:r=48000";
        merge += "[" + std::to_string(c) + "]";
    }
    mpegpeer::TempDir dir;
    const std::string file = dir.Path("six.aac");
    ASSERT_EQ(mpegpeer::RunShell("ffmpeg -nostdin -v error -y" + inputs + " -filter_complex " +
                                 merge + "amerge=inputs=6,channelmap=channel_layout=5.1 " +
                                 "-c:a aac -b:a 384k -f adts " + mpegpeer::Quote(file)),
              0);
    const Bytes stream = mpegpeer::ReadFile(file);
    const std::vector<std::int16_t> pcm =
        Samples(Decode(AacHeader(0, 0), stream, 2000, 48000, 6, 0x3F));
    ASSERT_GT(pcm.size(), 6u * 40000);
    for (int c = 0; c < 6; ++c)
        for (int t = 0; t < 6; ++t)
            if (t != c) {
                EXPECT_GT(TonePower(pcm, 6, c, tones[c], 48000),
                          100 * TonePower(pcm, 6, c, tones[t], 48000))
                    << "WAVE channel " << c << " against the tone of " << t;
            }
}

// Decoder set-up from a header's configuration bytes.
struct ConfigCase {
    const char* name;
    Bytes config;
    DWORD rate; // the header's rate
    bool ok;
    SHORT mode;
    DWORD channels, mask, foundRate;
};

class AacDecoderConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(AacDecoderConfig, SetsUpFromTheConfiguration) {
    const ConfigCase& k = GetParam();
    AacDecoderFormat f;
    f.rate = k.rate;
    std::memcpy(f.config, k.config.data(), k.config.size());
    f.configBytes = DWORD(k.config.size());
    CAACDecoder d;
    ASSERT_EQ(d.InitDecoder(f), k.ok);
    if (!k.ok) return;
    EXPECT_EQ(d.GetMode(), k.mode);
    EXPECT_EQ(f.channels, k.channels);
    EXPECT_EQ(f.mask, k.mask);
    EXPECT_EQ(f.rate, k.foundRate);
}

DWORD MonoMask() {
    DWORD mask = 0;
    DefaultChannelMask(1, mask);
    return mask;
}

INSTANTIATE_TEST_SUITE_P(
    Configs, AacDecoderConfig,
    ::testing::Values(
        // LC 44100 stereo.
        ConfigCase{"Stereo44k", {0x12, 0x10}, 44100, true, 1, 2, 0x3, 44100},
        // LC 22050 stereo stays at its own rate.
        ConfigCase{"Lc22k", {0x13, 0x90}, 22050, true, 1, 2, 0x3, 22050},
        // LC 44100 mono: one channel with the default mono mask.
        ConfigCase{"Mono", {0x12, 0x08}, 44100, true, 1, 1, MonoMask(), 44100},
        // A header stating 22050 for a 44100 configuration: the units are coded for the
        // configuration's rate (its scale-factor bands), and decoded at it.
        ConfigCase{"ConfigurationRateRules", {0x12, 0x10}, 22050, true, 1, 2, 0x3, 44100},
        // 7.1 (configuration 7) has no WAVE layout here.
        ConfigCase{"SevenOneRefused", {0x11, 0x38}, 48000, false, 0, 0, 0, 0},
        // An ADTS header as the configuration: stream mode.
        ConfigCase{
            "AdtsHead", {0xFF, 0xF1, 0x50, 0x80, 0x2D, 0xBF, 0xFC}, 44100, true, 2, 2, 0x3, 44100},
        ConfigCase{"Garbage", {0x00, 0x00, 0x00}, 44100, false, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A second of stereo tones as ffmpeg codes them in ADTS (empty when it fails).
Bytes TonesAdts() {
    mpegpeer::TempDir dir;
    const std::string file = dir.Path("st.aac");
    if (mpegpeer::RunShell("ffmpeg -nostdin -v error -y -f lavfi -i " TONES(44100, 1) +
                           std::string(" -c:a aac -b:a 128k -f adts ") + mpegpeer::Quote(file)) !=
        0)
        return {};
    return mpegpeer::ReadFile(file);
}

// ADIF (written here around ffmpeg's frames: no peer writes it) decodes as the same frames in
// ADTS do, however few bytes of its header the first array holds.
TEST(AacDecoder, AdifStreamWhateverTheFirstPiece) {
    const Bytes adts = TonesAdts();
    const RawUnits raw = StripAdts(adts);
    ASSERT_GT(raw.count, 10u);
    const Bytes adif = qvtest::AdifStream(raw, 2);
    const Bytes reference = Decode(AacHeader(0, 0), adts, adts.size(), 44100, 2, 3);
    ASSERT_EQ(reference.size(), raw.count * 1024 * 4);
    for (size_t piece : {size_t(3), size_t(4), size_t(4096), adif.size()})
        EXPECT_EQ(Decode(AacHeader(0, 0), adif, piece, 44100, 2, 3), reference)
            << "pieces of " << piece;
}

// Damage in raw access units (which say nothing of their length) costs the same bytes and
// gives the same output wherever the stream is cut: the library is always given the most one
// unit can take, and a unit it cannot decode drops that much. Here a unit's worth of noise in
// front of the units goes, and every unit behind it comes out.
TEST(AacDecoder, DamagedRawUnitsDecodeTheSameInAnyPieces) {
    const RawUnits raw = StripAdts(TonesAdts());
    ASSERT_GT(raw.count, 10u);
    const Bytes header = AacHeader(44100, 2, raw.config);
    const Bytes clean = Decode(header, raw.units, raw.units.size(), 44100, 2, 3);
    ASSERT_EQ(clean.size(), raw.count * 1024 * 4);
    // 6144 bits a channel: the most one stereo unit can take.
    Bytes units(2 * 768);
    std::uint32_t state = 7;
    for (BYTE& b : units)
        b = BYTE((state = state * 1664525u + 1013904223u) >> 24);
    units.insert(units.end(), raw.units.begin(), raw.units.end());
    for (size_t piece : {units.size(), size_t(1), size_t(37), size_t(1000), size_t(1537)})
        EXPECT_EQ(Decode(header, units, piece, 44100, 2, 3), clean) << "pieces of " << piece;
}

// An ADTS frame of another layout that gives no samples (its payload damaged) between frames
// of one layout changes nothing: the chain goes on through it in one piece, wherever the
// stream is cut (the rate stage, 48 to 44.1 kHz, would show a break in its phase).
TEST(AacDecoder, LayoutWithoutSamplesChangesNothing) {
    mpegpeer::TempDir dir;
    const std::string surround = dir.Path("s51.aac"), stereo = dir.Path("st.aac");
    ASSERT_EQ(mpegpeer::RunShell("ffmpeg -nostdin -v error -y -f lavfi -i "
                                 "anoisesrc=d=0.5:a=0.2:r=48000:s=7 -ac 6 -c:a aac -f adts " +
                                 mpegpeer::Quote(surround) +
                                 " && ffmpeg -nostdin -v error -y -f lavfi -i "
                                 "anoisesrc=d=0.2:a=0.2:r=48000:s=7 -ac 2 -c:a aac -f adts " +
                                 mpegpeer::Quote(stereo)),
              0);
    const std::vector<Bytes> frames = AdtsFrames(mpegpeer::ReadFile(surround));
    Bytes odd = AdtsFrames(mpegpeer::ReadFile(stereo)).at(3);
    std::fill(odd.begin() + 7, odd.end(), BYTE{0});
    ASSERT_GT(frames.size(), 12u);
    Bytes stream;
    for (size_t f = 0; f < frames.size(); ++f) {
        if (f == frames.size() / 2) stream.insert(stream.end(), odd.begin(), odd.end());
        stream.insert(stream.end(), frames[f].begin(), frames[f].end());
    }
    const Bytes whole = Decode(AacHeader(0, 0), stream, stream.size(), 44100, 6, 0x3F);
    ASSERT_GT(whole.size(), 0u);
    for (size_t piece = 1; piece <= 64; piece += 9)
        EXPECT_EQ(Decode(AacHeader(0, 0), stream, piece, 44100, 6, 0x3F), whole)
            << "pieces of " << piece;
}

TEST(AacDecoder, RawUnitsWaitForAWholeFrame) {
    AacDecoderFormat f;
    f.config[0] = 0x12;
    f.config[1] = 0x10;
    f.configBytes = 2;
    CAACDecoder d;
    ASSERT_TRUE(d.InitDecoder(f));
    BYTE bytes[15] = {};
    BYTE* out = nullptr;
    LONG outBytes = 0;
    EXPECT_EQ(d.Decode(bytes, &out, 15, &outBytes), 0);
    EXPECT_EQ(outBytes, 0);
    EXPECT_EQ(out, nullptr);
}

} // namespace
