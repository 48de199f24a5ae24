// The AC-3 encoder driven directly: frames checked against the A/52 tables and syntax, streams
// decoded by ffmpeg with CRC checks and every error fatal, and the decoded audio compared with
// the input by SNR (the format is lossy) beside ffmpeg's own AC-3 encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "codecs/ac3/ac3_crc.h"
#include "codecs/ac3/ac3_encoder.h"
#include "codecs/ac3/ac3_encoder_state.h"
#include "codecs/ac3/ac3_encoder_tables.h"
#include "support/mpeg_peer.h"

using AC3_ENCODER::CAc3Encoder;
using namespace mpegpeer;

namespace {

constexpr int kRates[9] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// Tones spread over the whole band (log-spaced from 60 Hz to 0.42 of the rate, another set per
// channel) with random phases: a full-band, music-like spectrum.
std::vector<int16_t> Multitone(int frames, int rate, int channels, uint32_t seed, int tones = 40) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
    std::vector<int16_t> pcm(size_t(frames) * channels);
    for (int c = 0; c < channels; ++c) {
        std::vector<double> f(tones), p(tones);
        for (int t = 0; t < tones; ++t) {
            f[t] = 60 * std::pow(0.42 * rate / 60, (t + 0.5 * (c % 2)) / tones);
            p[t] = phase(random);
        }
        for (int i = 0; i < frames; ++i) {
            double v = 0;
            for (int t = 0; t < tones; ++t)
                v += std::sin(2 * std::numbers::pi * f[t] * i / rate + p[t]);
            pcm[size_t(i) * channels + c] = int16_t(std::lrint(0.9 * 32767 * v / tones));
        }
    }
    return pcm;
}

// Loud noise bursts over tones: exponents change from block to block, the hardest case for
// fitting a frame at low bitrates.
std::vector<int16_t> Harsh(int frames, int channels, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-32768, 32767);
    std::vector<int16_t> pcm(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const bool burst = (i / 256 + c) % 3 == 0;
            const double tone = 12000 * std::sin(0.05 * (c + 1) * i);
            pcm[size_t(i) * channels + c] = int16_t(burst ? noise(random) : std::lrint(tone));
        }
    return pcm;
}

std::vector<uint8_t> EncodeAll(CAc3Encoder& enc, const std::vector<int16_t>& pcm) {
    const int inBytes = int(pcm.size() * 2);
    std::vector<uint8_t> out(size_t(enc.FlushBytes(inBytes)));
    int written = 0;
    const int consumed = enc.Encode(pcm.data(), out.data(), inBytes, &written);
    written += enc.Flush(pcm.data() + consumed / 2, inBytes - consumed, out.data() + written);
    out.resize(size_t(written));
    return out;
}

// ffmpeg's verdict on streams decoded in one run: its messages and exit status, "exit 0"
// alone when every frame of every stream decodes with its CRCs right.
std::string FfmpegStrict(const std::vector<std::string>& paths) {
    std::string command = "ffmpeg -nostdin -v error -xerror";
    for (const std::string& path : paths) // input options hold for the next input only
        command += " -err_detect crccheck+explode -f ac3 -i " + Quote(path);
    for (size_t i = 0; i < paths.size(); ++i)
        command += " -map " + std::to_string(i) + ":a -f null -";
    std::string verdict = Capture(command + " 2>&1; echo \"exit $?\"");
    while (!verdict.empty() && verdict.back() == '\n')
        verdict.pop_back();
    return verdict;
}

std::string FfmpegStrict(const std::string& path) {
    return FfmpegStrict(std::vector{path});
}

class BitReader {
public:
    explicit BitReader(const uint8_t* data) : m_data(data) {}
    int Get(int bits) {
        int v = 0;
        for (int i = 0; i < bits; ++i, ++m_pos)
            v = (v << 1) | ((m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1);
        return v;
    }

private:
    const uint8_t* m_data;
    int m_pos = 0;
};

struct FrameHeader {
    int sync, fscod, frmsizecod, bsid, acmod, lfeon;
};

FrameHeader ParseHeader(const uint8_t* frame) {
    BitReader r(frame);
    FrameHeader h{};
    h.sync = r.Get(16);
    r.Get(16);
    h.fscod = r.Get(2);
    h.frmsizecod = r.Get(6);
    h.bsid = r.Get(5);
    r.Get(3);
    h.acmod = r.Get(3);
    if ((h.acmod & 1) && h.acmod != 1) r.Get(2);
    if (h.acmod & 4) r.Get(2);
    if (h.acmod == 2) r.Get(2);
    h.lfeon = r.Get(1);
    return h;
}

// A/52 frame sizes: 2 words per kbit/s at 48000 Hz, 3 at 32000 Hz, and at 44100 Hz the
// 1536-sample frame's share of the bitrate, rounded down, plus one word for odd codes.
int StandardFrameWords(int frmsizecod, int fscod) {
    const int kbps = AC3_ENCODER::kBitrates[frmsizecod / 2];
    if (fscod == 0) return 2 * kbps;
    if (fscod == 2) return 3 * kbps;
    return kbps * 1536000 / (44100 * 16) + (frmsizecod & 1);
}

TEST(Ac3Tables, FrameSizesAndBandsAreTheStandards) {
    for (int code = 0; code < 38; ++code)
        for (int fscod = 0; fscod < 3; ++fscod)
            EXPECT_EQ(AC3_ENCODER::kFrameSizeWords[code][fscod], StandardFrameWords(code, fscod))
                << "frmsizecod " << code << " fscod " << fscod;
    // The largest frame: 640 kbit/s at 32000 Hz.
    EXPECT_EQ(2 * AC3_ENCODER::kFrameSizeWords[37][2], CAc3Encoder::kMaxFrameBytes);
    using AC3_ENCODER::kBandStart;
    using AC3_ENCODER::kBinToBand;
    EXPECT_EQ(kBandStart[28], 28);
    EXPECT_EQ(kBandStart[35], 49);
    EXPECT_EQ(kBandStart[41], 85);
    EXPECT_EQ(kBandStart[45], 133);
    EXPECT_EQ(kBandStart[50], 253);
    for (int band = 0; band < 50; ++band)
        for (int bin = kBandStart[band]; bin < kBandStart[band + 1]; ++bin)
            ASSERT_EQ(kBinToBand[bin], band) << bin;
    // Log-addition: 3 dB (64) for equal powers, falling to 0 for distant ones.
    for (int i = 0; i < 256; ++i) {
        const double exact = 64 * std::log2(1 + std::pow(2.0, -i / 32.0));
        EXPECT_NEAR(AC3_ENCODER::kLogAdd[i], exact, 1.0) << i;
        if (i) {
            EXPECT_LE(AC3_ENCODER::kLogAdd[i], AC3_ENCODER::kLogAdd[i - 1]);
        }
    }
}

TEST(Ac3Transform, MdctAndWindowFollowTheStandardsDefinition) {
    AC3_ENCODER::CAc3Transform transform;
    const float* w = transform.Window();
    EXPECT_EQ(int(w[0] * 32768), 4);
    EXPECT_GT(w[255], 0.99999f);
    for (int i = 0; i < 256; ++i) { // symmetric, power complementary with its mirror
        EXPECT_EQ(w[i], w[511 - i]);
        EXPECT_NEAR(w[i] * w[i] + w[255 - i] * w[255 - i], 1.0, 1e-6);
    }
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-32768, 32767);
    float x[512];
    for (float& v : x)
        v = sample(random) * w[&v - x];
    int32_t coef[256];
    transform.Mdct512(x, coef);
    for (int k = 0; k < 256; ++k) {
        double sum = 0;
        for (int n = 0; n < 512; ++n)
            sum += x[n] * std::cos(2 * std::numbers::pi / 512 * (n + 128.5) * (k + 0.5));
        const double expected = -sum / 256 / 32768 * (1 << 24);
        EXPECT_NEAR(coef[k], expected, 2e-6 * (1 << 24) + 1e-5 * std::abs(expected)) << k;
    }
}

TEST(Ac3Exponents, CodedSetsDifferByTwoAtMostAndNeverRise) {
    std::mt19937 random(3);
    for (int strategy : {1, 2, 3}) {
        for (int count : {7, 73, 76, 181, 253}) {
            uint8_t raw[256], e[256];
            for (int i = 0; i < 256; ++i)
                raw[i] = uint8_t(i < count ? random() % 25 : 24);
            std::copy(raw, raw + 256, e);
            AC3_ENCODER::EncodeExponents(e, count, strategy);
            const int g = strategy == 3 ? 4 : strategy;
            const int groups = AC3_ENCODER::ExponentGroups(count, strategy);
            EXPECT_LE(e[0], 15);
            for (int i = 0; i < count; ++i)
                EXPECT_LE(e[i], raw[i]) << i;
            int prev = e[0];
            for (int k = 1; k <= groups; ++k) {
                const int v = e[1 + (k - 1) * g];
                EXPECT_LE(std::abs(v - prev), 2) << "strategy " << strategy << " group " << k;
                for (int i = 1 + (k - 1) * g; i < 1 + k * g; ++i)
                    EXPECT_EQ(e[i], v);
                prev = v;
            }
        }
    }
    // Group counts of A/52: 73 coefficients give 72, 36 and 18 values, the LFE's 7 give 6.
    EXPECT_EQ(AC3_ENCODER::ExponentGroups(73, 1), 72);
    EXPECT_EQ(AC3_ENCODER::ExponentGroups(73, 2), 36);
    EXPECT_EQ(AC3_ENCODER::ExponentGroups(73, 3), 18);
    EXPECT_EQ(AC3_ENCODER::ExponentGroups(253, 3), 63);
    EXPECT_EQ(AC3_ENCODER::ExponentGroups(7, 1), 6);
}

TEST(Ac3Mantissas, QuantisersAtTheirEdges) {
    struct Case {
        int32_t m;
        int bap, expected;
    };
    const Case cases[] = {
        {(1 << 24) - 1, 1, 2},
        {0, 1, 1},
        {-(1 << 24), 1, 0},
        {(1 << 24) - 1, 5, 14},
        {0, 3, 3},
        {1 << 23, 4, 8},
        {(1 << 24) - 1, 6, 15},
        {-(1 << 24), 6, -16},
        {1 << 22, 9, 32},
        {-1, 9, 0},
        {(1 << 24) - 1, 15, 32767},
        {-(1 << 24), 14, -8192},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AC3_ENCODER::QuantiseMantissa(c.m, c.bap), c.expected)
            << "m " << c.m << " bap " << c.bap;
}

TEST(Ac3Encoder, RefusesWhatAc3CannotCarry) {
    struct Case {
        int rate, kbps, channels;
        DWORD mask;
    };
    const Case refused[] = {
        {96000, 192, 2, 0x3},          {48000, 100, 2, 0x3},
        {24000, 384, 2, 0x3}, // 384 is not a half rate
        {48000, 192, 7, 0x3F},         {48000, 192, 0, 0},
        {48000, 384, 6, 0x633},        {48000, 192, 3, 0x13},
        {48000, 192, 2, 0x7},          {48000, 192, 1, 0x8},
        {48000, 192, 4, 0x603 | 0x30}, {48000, 192, 3, 0x34},
    };
    for (const Case& c : refused) {
        CAc3Encoder enc;
        EXPECT_EQ(enc.InitEncoder(c.rate, c.kbps, c.channels, c.mask), -1)
            << c.rate << " " << c.kbps << " " << c.channels << " " << std::hex << c.mask;
        int written = -1;
        std::vector<int16_t> pcm(1536 * 8);
        std::vector<uint8_t> out(8 * CAc3Encoder::kMaxFrameBytes);
        EXPECT_EQ(enc.Encode(pcm.data(), out.data(), int(pcm.size() * 2), &written), 0);
        EXPECT_EQ(written, 0);
    }
}

TEST(Ac3Encoder, ConsumesWholeFramesOnly) {
    CAc3Encoder enc;
    ASSERT_EQ(enc.InitEncoder(48000, 192, 2, 3), 0);
    EXPECT_EQ(enc.InputBytesPerFrame(), 2 * 3072);
    std::vector<int16_t> pcm(1536 * 2 * 3 / 2);
    std::vector<uint8_t> out(2 * CAc3Encoder::kMaxFrameBytes);
    int written = 0;
    EXPECT_EQ(enc.Encode(pcm.data(), out.data(), 1536 * 4 - 2, &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(enc.Encode(pcm.data(), out.data(), int(pcm.size() * 2), &written), 1536 * 4);
    EXPECT_EQ(written, 768);
}

// Every rate and bitrate of the standard's table, stereo and 5.1, on a signal that strains the
// frame: sync words at the standard's frame size, the header fields, both CRCs, and ffmpeg
// decoding with CRC checks and errors fatal.
TEST(Ac3Encoder, EveryRateAndBitrateFramesAndDecodes) {
    TempDir dir;
    struct Layout {
        int channels;
        DWORD mask;
        int acmod, lfeon;
    };
    for (const Layout& layout : {Layout{2, 0x3, 2, 0}, Layout{6, 0x3F, 7, 1}}) {
        for (int rate : kRates) {
            const int half = rate == 48000 || rate == 44100 || rate == 32000 ? 0
                             : rate >= 16000                                 ? 1
                                                                             : 2;
            const int fscod = (rate << half) == 48000 ? 0 : (rate << half) == 44100 ? 1 : 2;
            const auto pcm = Harsh(1536 * 3 + 1300, layout.channels, uint32_t(rate));
            std::vector<std::string> paths;
            for (int k = 0; k < AC3_ENCODER::kBitrateCount; ++k) {
                const int kbps = AC3_ENCODER::kBitrates[k] >> half;
                SCOPED_TRACE(std::to_string(rate) + " Hz " + std::to_string(kbps) + " kbit/s " +
                             std::to_string(layout.channels) + " channels");
                CAc3Encoder enc;
                ASSERT_EQ(enc.InitEncoder(rate, kbps, layout.channels, layout.mask), 0);
                const auto stream = EncodeAll(enc, pcm);
                const int frameBytes = 2 * StandardFrameWords(2 * k, fscod);
                ASSERT_EQ(enc.FrameBytes(), frameBytes);
                ASSERT_EQ(stream.size(), size_t(5 * frameBytes)); // 3 whole, the rest, the tail
                for (size_t at = 0; at < stream.size(); at += size_t(frameBytes)) {
                    const FrameHeader h = ParseHeader(&stream[at]);
                    ASSERT_EQ(h.sync, 0x0B77);
                    EXPECT_EQ(h.fscod, fscod);
                    EXPECT_EQ(h.frmsizecod, 2 * k);
                    EXPECT_EQ(h.bsid, 8 + half);
                    EXPECT_EQ(h.acmod, layout.acmod);
                    EXPECT_EQ(h.lfeon, layout.lfeon);
                    const int words58 = (frameBytes / 4) + (frameBytes / 16);
                    EXPECT_EQ(AC3_CRC::Crc16(&stream[at + 2], 2 * words58 - 2, 0), 0);
                    EXPECT_EQ(
                        AC3_CRC::Crc16(&stream[at + 2 * words58], frameBytes - 2 * words58, 0), 0);
                }
                paths.push_back(dir.Path(std::to_string(kbps) + ".ac3"));
                WriteFile(paths.back(), stream);
            }
            EXPECT_EQ(FfmpegStrict(paths), "exit 0")
                << rate << " Hz, " << layout.channels << " channels";
        }
    }
}

// Aligned SNR of ffmpeg's decode of a stream against the input, and the alignment found.
double DecodedSnr(const std::string& path, const std::vector<int16_t>& pcm, int channels,
                  int* offset) {
    const auto decoded = FfmpegDecode(path, "ac3");
    return BestSnr(pcm, decoded, channels, 1600, offset);
}

// Stereo at 192 and 384 kbit/s on a full-band multitone, against ffmpeg's fixed-point AC-3
// encoder on the same input (ffmpeg decodes both).
TEST(Ac3Encoder, StereoQualityBesideFfmpeg) {
    TempDir dir;
    const auto pcm = Multitone(48000 * 3, 48000, 2, 7);
    WriteWav(dir.Path("in.wav"), pcm, 48000, 2);
    for (int kbps : {192, 384}) {
        SCOPED_TRACE(std::to_string(kbps) + " kbit/s");
        CAc3Encoder enc;
        ASSERT_EQ(enc.InitEncoder(48000, kbps, 2, 3), 0);
        WriteFile(dir.Path("ours.ac3"), EncodeAll(enc, pcm));
        ASSERT_EQ(FfmpegStrict(dir.Path("ours.ac3")), "exit 0");
        ASSERT_EQ(RunShell("ffmpeg -nostdin -v error -y -i " + Quote(dir.Path("in.wav")) +
                           " -c:a ac3_fixed -b:a " + std::to_string(kbps) + "k " +
                           Quote(dir.Path("peer.ac3"))),
                  0);
        int ours = -1, peer = -1;
        const double snr = DecodedSnr(dir.Path("ours.ac3"), pcm, 2, &ours);
        const double peerSnr = DecodedSnr(dir.Path("peer.ac3"), pcm, 2, &peer);
        std::printf("%d kbit/s: SNR %.2f dB, ffmpeg ac3_fixed %.2f dB\n", kbps, snr, peerSnr);
        EXPECT_EQ(ours, 256); // the transform's overlap: one block
        EXPECT_GE(snr, peerSnr - 6);
        EXPECT_GE(snr, kbps == 192 ? 15 : 35);
    }
}

// 192 kbit/s stereo carries at least 15 kHz; lower bitrates code a narrower band.
TEST(Ac3Encoder, BandwidthFollowsTheBitrate) {
    TempDir dir;
    int last = 0;
    for (int kbps : {32, 64, 96, 128, 192, 384}) {
        CAc3Encoder enc;
        ASSERT_EQ(enc.InitEncoder(48000, kbps, 2, 3), 0);
        EXPECT_GE(enc.CodedBins(), last);
        last = enc.CodedBins();
    }
    CAc3Encoder enc;
    ASSERT_EQ(enc.InitEncoder(48000, 192, 2, 3), 0);
    EXPECT_GE(enc.CodedBins() * 48000 / 512, 15000);
    std::vector<int16_t> pcm(48000 * 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] =
            int16_t(std::lrint(10000 * std::sin(2 * std::numbers::pi * 16000 * (i / 2) / 48000.0)));
    WriteFile(dir.Path("hf.ac3"), EncodeAll(enc, pcm));
    int offset = -1;
    EXPECT_GE(DecodedSnr(dir.Path("hf.ac3"), pcm, 2, &offset), 20);
}

// Goertzel power of one frequency in one channel of interleaved PCM.
double TonePower(const std::vector<int16_t>& pcm, int channels, int channel, double f, int rate) {
    const double w = 2 * std::cos(2 * std::numbers::pi * f / rate);
    double s1 = 0, s2 = 0;
    const size_t frames = pcm.size() / size_t(channels);
    for (size_t i = 0; i < frames; ++i) {
        const double s = pcm[i * size_t(channels) + size_t(channel)] + w * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - w * s1 * s2;
}

// The speaker mask ffmpeg writes in the WAVE_FORMAT_EXTENSIBLE header of its output.
DWORD WavMask(const std::vector<uint8_t>& wav) {
    if (wav.size() < 44 || wav[20] != 0xFE || wav[21] != 0xFF) return wav[22] == 2 ? 0x3 : 0x4;
    return DWORD(wav[40] | wav[41] << 8 | wav[42] << 16 | wav[43] << 24);
}

// The 16-bit samples of a WAVE file's data chunk.
std::vector<int16_t> WavSamples(const std::vector<uint8_t>& wav) {
    for (size_t at = 12; at + 8 <= wav.size();) {
        const size_t size =
            wav[at + 4] | wav[at + 5] << 8 | wav[at + 6] << 16 | size_t(wav[at + 7]) << 24;
        if (std::equal(wav.begin() + long(at), wav.begin() + long(at) + 4, "data")) {
            std::vector<int16_t> out(std::min(size, wav.size() - at - 8) / 2);
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = int16_t(wav[at + 8 + 2 * i] | wav[at + 9 + 2 * i] << 8);
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// A distinct tone in each WAVE channel lands in the decoder's channel of the same speaker
// (ffmpeg names AC-3's surround pair side left and right).
TEST(Ac3Encoder, EachWaveChannelReachesItsSpeaker) {
    TempDir dir;
    struct Case {
        DWORD mask;
        int acmod, lfeon;
    };
    const Case cases[] = {{0x3F, 7, 1},  {0x0B, 2, 1}, {0x0F, 3, 1},  {0x3B, 6, 1},  {0x33, 6, 0},
                          {0x37, 7, 0},  {0x07, 3, 0}, {0x103, 4, 0}, {0x107, 5, 0}, {0x603, 6, 0},
                          {0x60F, 7, 1}, {0x1, 1, 0},  {0x4, 1, 0},   {0x0C, 1, 1}};
    const double tones[6] = {440, 1000, 1800, 70, 2600, 3500};
    for (const Case& c : cases) {
        SCOPED_TRACE("mask 0x" + [&] {
            char b[16];
            std::snprintf(b, sizeof b, "%lx", (unsigned long)c.mask);
            return std::string(b);
        }());
        const int channels = std::popcount(c.mask);
        std::vector<DWORD> speakers;
        for (DWORD bit = 1; bit <= c.mask; bit <<= 1)
            if (c.mask & bit) speakers.push_back(bit);
        std::vector<int16_t> pcm(size_t(48000) * channels);
        for (int i = 0; i < 48000; ++i)
            for (int ch = 0; ch < channels; ++ch) {
                const double f = speakers[ch] == 0x8 ? 70 : tones[ch == 3 ? 5 : ch];
                pcm[size_t(i) * channels + ch] =
                    int16_t(std::lrint(8000 * std::sin(2 * std::numbers::pi * f * i / 48000)));
            }
        CAc3Encoder enc;
        ASSERT_EQ(enc.InitEncoder(48000, 384, channels, c.mask), 0);
        EXPECT_EQ(enc.Acmod(), c.acmod);
        EXPECT_EQ(enc.LfeOn(), bool(c.lfeon));
        const std::string path = dir.Path("layout.ac3");
        WriteFile(path, EncodeAll(enc, pcm));
        ASSERT_EQ(FfmpegStrict(path), "exit 0");
        ASSERT_EQ(RunShell("ffmpeg -nostdin -v error -y -f ac3 -i " + Quote(path) + " " +
                           Quote(dir.Path("out.wav"))),
                  0);
        const auto wav = ReadFile(dir.Path("out.wav"));
        ASSERT_GT(wav.size(), 100u);
        DWORD outMask = WavMask(wav);
        if (outMask & 0x600) outMask = (outMask & ~0x600u) | 0x30; // side pair as back pair
        const DWORD monoAs = channels - c.lfeon == 1 ? (c.mask & ~0x8u) : 0;
        ASSERT_EQ(std::popcount(outMask), channels);
        const auto samples = WavSamples(wav);
        for (int ch = 0; ch < channels; ++ch) {
            DWORD speaker =
                c.mask & 0x600 && (speakers[ch] & 0x600) ? speakers[ch] >> 5 : speakers[ch];
            if (monoAs && speaker == monoAs) speaker = 0x4; // mono comes back as centre
            ASSERT_TRUE(outMask & speaker) << "speaker " << speaker;
            const int outCh = std::popcount(outMask & (speaker - 1));
            const double f = speakers[ch] == 0x8 ? 70 : tones[ch == 3 ? 5 : ch];
            const double own = TonePower(samples, channels, outCh, f, 48000);
            for (int other = 0; other < channels; ++other)
                if (other != outCh) {
                    EXPECT_GT(own, 100 * TonePower(samples, channels, other, f, 48000))
                        << "tone of WAVE channel " << ch << " in output channel " << other;
                }
        }
    }
}

// Every input sample reaches the stream: the last partial frame is padded and coded, and a
// silent frame follows when the overlap needs it; the decode, one block late, ends with the
// input's last samples.
TEST(Ac3Encoder, FlushCodesEverySample) {
    TempDir dir;
    struct Case {
        int frames, expectedFrames;
    };
    const Case cases[] = {{1536 * 2, 3},        {1536 * 2 + 1, 3}, {1536 * 2 + 1280, 3},
                          {1536 * 2 + 1281, 4}, {100, 1},          {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " samples");
        const auto pcm = Multitone(c.frames, 48000, 2, 5, 6);
        CAc3Encoder enc;
        ASSERT_EQ(enc.InitEncoder(48000, 384, 2, 3), 0);
        const auto stream = EncodeAll(enc, pcm);
        ASSERT_EQ(stream.size(), size_t(c.expectedFrames * enc.FrameBytes()));
        EXPECT_EQ(enc.Flush(nullptr, 0, nullptr), 0); // ended
        if (!c.frames) continue;
        WriteFile(dir.Path("end.ac3"), stream);
        const auto decoded = FfmpegDecode(dir.Path("end.ac3"), "ac3");
        ASSERT_GE(decoded.size(), pcm.size() + 512);
        // The last 256 input samples against their decode.
        const size_t tail = std::min<size_t>(pcm.size(), 512);
        std::vector<int16_t> ref(pcm.end() - long(tail), pcm.end());
        std::vector<int16_t> got(decoded.begin() + long(pcm.size() + 512 - tail),
                                 decoded.begin() + long(pcm.size() + 512));
        EXPECT_GT(Snr(ref, got, 2), 25);
    }
}

} // namespace
