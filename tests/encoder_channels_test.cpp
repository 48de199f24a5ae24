// Channels of the multichannel encoders land on the speakers their mask names: the input is
// given in the layout the encoder reports (its output view's mask), one tone per channel;
// ffmpeg decodes the stream and names the speaker of each decoded channel, and each tone must
// be in the channel of its own speaker at its level and nowhere else. AC-3 and AAC make no
// difference between back and side surrounds, and ffmpeg names a lone pair of them side: a
// pair is found under either name. Lossy, so by tone level (a windowed DFT bin), not sample
// for sample.
#include <gtest/gtest.h>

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
#include "support/pcm_test_util.h"

namespace {

using encpeer::Decoded;
using qvtest::Bytes;
using qvtest::Converter;

constexpr DWORD FL = 0x1, FR = 0x2, FC = 0x4, LFE = 0x8, BL = 0x10, BR = 0x20, BC = 0x100,
                SL = 0x200, SR = 0x400;
constexpr double kAmplitude = 0.25 * 32767;
constexpr LONG kRate = 48000;

// The tone of each input channel: the LFE low, the others apart from one another.
double ToneOf(DWORD speaker, int index) {
    static constexpr double kTones[] = {440, 620, 810, 1030, 1270, 1520, 1790, 2060};
    return speaker == LFE ? 80 : kTones[index];
}

std::vector<DWORD> Speakers(DWORD mask) {
    std::vector<DWORD> out;
    for (DWORD bit = 1; bit && bit <= mask; bit <<= 1)
        if (mask & bit) out.push_back(bit);
    return out;
}

// One tone per speaker of `mask`, in WAVE order, for `frames` frames.
Bytes Tones(DWORD mask, size_t frames) {
    const std::vector<DWORD> speakers = Speakers(mask);
    Bytes out(frames * speakers.size() * 2);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < speakers.size(); ++c) {
            const double hz = ToneOf(speakers[c], int(c));
            const auto v = SHORT(
                std::lround(kAmplitude * std::sin(2 * std::numbers::pi * hz * double(i) / kRate)));
            const size_t at = 2 * (i * speakers.size() + c);
            out[at] = BYTE(v & 0xFF);
            out[at + 1] = BYTE((v >> 8) & 0xFF);
        }
    return out;
}

// The decoded channel that carries `speaker`: the one ffmpeg names so, else, for a surround
// speaker that ffmpeg's layout lacks, the one it names by the other word for it.
int DecodedChannelOf(const Decoded& d, DWORD speaker) {
    for (size_t j = 0; j < d.speakers.size(); ++j)
        if (d.speakers[j] == speaker) return int(j);
    const DWORD other = speaker == BL   ? SL
                        : speaker == BR ? SR
                        : speaker == SL ? BL
                        : speaker == SR ? BR
                                        : 0;
    for (size_t j = 0; j < d.speakers.size(); ++j)
        if (other && d.speakers[j] == other) return int(j);
    return -1;
}

LONG OutputMask(ITavlek3* c) {
    IAudioInfo* info = nullptr;
    LONG mask = 0;
    if (c->get_AudioInfo(&info) == S_OK && info) {
        info->get_ChannelsMask(&mask);
        info->Release();
    }
    return mask;
}

struct Case {
    const char* name;
    LONG type;
    LONG channels;
    std::function<HRESULT(ITavlek3*)> set;
    encpeer::Reader reader;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

HRESULT Ac3(ITavlek3* c, LONG channels, DWORD mask) {
    return c->SetFormatAC3(kRate, 448, channels, LONG(mask));
}

const encpeer::Reader kAdts{encpeer::Reader::Ffmpeg, "aac", ""};
const encpeer::Reader kAc3{encpeer::Reader::Ffmpeg, "ac3", ""};

// Every layout AC-3 carries, with and without LFE; AAC from 3 to 6 channels with the host's
// default masks (the encoder reports the layout it codes).
const Case kCases[] = {
    {"Ac3Mono", 14, 1, [](ITavlek3* c) { return Ac3(c, 1, FC); }, kAc3},
    {"Ac3MonoLfe", 14, 2, [](ITavlek3* c) { return Ac3(c, 2, FC | LFE); }, kAc3},
    {"Ac3Stereo", 14, 2, [](ITavlek3* c) { return Ac3(c, 2, FL | FR); }, kAc3},
    {"Ac3StereoLfe", 14, 3, [](ITavlek3* c) { return Ac3(c, 3, FL | FR | LFE); }, kAc3},
    {"Ac3Front3", 14, 3, [](ITavlek3* c) { return Ac3(c, 3, FL | FR | FC); }, kAc3},
    {"Ac3Front3Lfe", 14, 4, [](ITavlek3* c) { return Ac3(c, 4, FL | FR | FC | LFE); }, kAc3},
    {"Ac3Surround21", 14, 3, [](ITavlek3* c) { return Ac3(c, 3, FL | FR | BC); }, kAc3},
    {"Ac3Surround21Lfe", 14, 4, [](ITavlek3* c) { return Ac3(c, 4, FL | FR | BC | LFE); }, kAc3},
    {"Ac3Surround31", 14, 4, [](ITavlek3* c) { return Ac3(c, 4, FL | FR | FC | BC); }, kAc3},
    {"Ac3Surround31Lfe", 14, 5, [](ITavlek3* c) { return Ac3(c, 5, FL | FR | FC | BC | LFE); },
     kAc3},
    {"Ac3Quad", 14, 4, [](ITavlek3* c) { return Ac3(c, 4, FL | FR | BL | BR); }, kAc3},
    {"Ac3QuadLfe", 14, 5, [](ITavlek3* c) { return Ac3(c, 5, FL | FR | BL | BR | LFE); }, kAc3},
    {"Ac3QuadSide", 14, 4, [](ITavlek3* c) { return Ac3(c, 4, FL | FR | SL | SR); }, kAc3},
    {"Ac3Five", 14, 5, [](ITavlek3* c) { return Ac3(c, 5, FL | FR | FC | BL | BR); }, kAc3},
    {"Ac3FiveLfe", 14, 6, [](ITavlek3* c) { return Ac3(c, 6, 0x3F); }, kAc3},
    {"Ac3FiveSideLfe", 14, 6, [](ITavlek3* c) { return Ac3(c, 6, FL | FR | FC | LFE | SL | SR); },
     kAc3},
    {"Aac3", 22, 3, [](ITavlek3* c) { return encpeer::SetAac(c, kRate, 192, 3, 0x0B); }, kAdts},
    {"Aac4", 22, 4, [](ITavlek3* c) { return encpeer::SetAac(c, kRate, 256, 4, 0x33); }, kAdts},
    {"Aac5", 22, 5, [](ITavlek3* c) { return encpeer::SetAac(c, kRate, 320, 5, 0x37); }, kAdts},
    {"Aac6", 22, 6, [](ITavlek3* c) { return encpeer::SetAac(c, kRate, 384, 6, 0x3F); }, kAdts},
};

class EncoderChannels : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { s_formats = std::make_unique<encpeer::FormatComponent>(); }
    static void TearDownTestSuite() { s_formats.reset(); }
    static std::unique_ptr<encpeer::FormatComponent> s_formats;
};
std::unique_ptr<encpeer::FormatComponent> EncoderChannels::s_formats;

// The level in dB (against the input tone) of `hz` in decoded channel `j`, over the middle
// of the stream.
double LevelDb(const Decoded& d, int j, double hz) {
    const std::vector<double> y = d.Channel(j);
    const size_t from = y.size() / 4, count = y.size() / 2;
    return 20 * std::log10(std::max(pcmtest::WindowedAmplitude(y, hz, kRate, from, count), 1e-3) /
                           kAmplitude);
}

TEST_P(EncoderChannels, EachToneInTheChannelOfItsSpeaker) {
    const Case& k = GetParam();
    ASSERT_TRUE(s_formats->Ready()) << "format component not registered";
    Converter enc;
    ASSERT_EQ(k.set(enc.get()), S_OK);
    ASSERT_EQ(enc->InitConverter(k.type), S_OK);
    const DWORD mask = DWORD(OutputMask(enc.get()));
    ASSERT_EQ(int(Speakers(mask).size()), k.channels) << std::hex << mask;
    const Bytes header = qvtest::PcmHeader(kRate, WORD(k.channels), 16, k.channels > 2 ? mask : 0);
    const qvtest::Stream coded = qvtest::PushStream(enc, header, Tones(mask, kRate), 30000);
    ASSERT_TRUE(coded.ok);
    const Decoded d = encpeer::Ffmpeg(coded, k.reader);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.channels, k.channels) << d.layout;
    const std::vector<DWORD> speakers = Speakers(mask);
    for (size_t c = 0; c < speakers.size(); ++c) {
        const double hz = ToneOf(speakers[c], int(c));
        const int home = DecodedChannelOf(d, speakers[c]);
        ASSERT_GE(home, 0) << "speaker 0x" << std::hex << speakers[c] << " not in " << d.layout;
        for (int j = 0; j < d.channels; ++j) {
            const double db = LevelDb(d, j, hz);
            if (j == home) {
                EXPECT_GT(db, -3.0) << hz << " Hz in its own channel " << j << " of " << d.layout;
            } else {
                EXPECT_LT(db, -30.0) << hz << " Hz in channel " << j << " of " << d.layout;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EncoderChannels, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A quadraphonic input (the host's default four-channel mask) to four-channel AAC, which
// codes front centre and back centre: the chain mixes the back pair into the back centre,
// never into the front.
TEST_F(EncoderChannels, AacQuadInputKeepsItsBackAtTheBack) {
    ASSERT_TRUE(s_formats->Ready()) << "format component not registered";
    Converter enc;
    ASSERT_EQ(encpeer::SetAac(enc.get(), kRate, 256, 4, 0x33), S_OK);
    ASSERT_EQ(enc->InitConverter(22), S_OK);
    const DWORD quad = FL | FR | BL | BR;
    const Bytes header = qvtest::PcmHeader(kRate, 4, 16, quad);
    const qvtest::Stream coded = qvtest::PushStream(enc, header, Tones(quad, kRate), 30000);
    ASSERT_TRUE(coded.ok);
    const Decoded d = encpeer::Ffmpeg(coded, kAdts);
    ASSERT_TRUE(d.ok);
    const int fc = DecodedChannelOf(d, FC), bc = DecodedChannelOf(d, BC);
    const int fl = DecodedChannelOf(d, FL);
    ASSERT_GE(fc, 0) << d.layout;
    ASSERT_GE(bc, 0) << d.layout;
    ASSERT_GE(fl, 0) << d.layout;
    for (int c : {2, 3}) { // BL and BR
        const double hz = ToneOf(quad, c);
        EXPECT_GT(LevelDb(d, bc, hz), -6.0) << hz << " Hz";
        EXPECT_LT(LevelDb(d, fc, hz), -30.0) << hz << " Hz";
        EXPECT_LT(LevelDb(d, fl, hz), -30.0) << hz << " Hz";
    }
}

// Stereo input to mono Ogg Vorbis: both channels are mixed into the one coded.
TEST_F(EncoderChannels, VorbisMonoFromStereoHoldsBothChannels) {
    Converter enc;
    ASSERT_EQ(enc->SetFormatOggVorbis(kRate, 1, 96, 0, 0, -1), S_OK);
    ASSERT_EQ(enc->InitConverter(4), S_OK);
    const qvtest::Stream coded =
        qvtest::PushStream(enc, qvtest::PcmHeader(kRate, 2, 16), Tones(FL | FR, kRate), 30000);
    ASSERT_TRUE(coded.ok);
    const Decoded d = encpeer::Ffmpeg(coded, encpeer::Reader{encpeer::Reader::Ffmpeg, "ogg", ""});
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.channels, 1);
    for (int c : {0, 1}) {
        const double db = LevelDb(d, 0, ToneOf(FL, c));
        std::printf("input channel %d in the mono stream at %.1f dB\n", c, db);
        EXPECT_GT(db, -6.0) << "input channel " << c; // each mixed in at -3 dB
    }
}

} // namespace
