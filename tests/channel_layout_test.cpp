// Multichannel Ogg Vorbis and FLAC streams deliver each channel on the WAVE speaker that their
// mask names. The files are made by oggenc, flac and ffmpeg from PCM of one tone per speaker
// (a frequency of each speaker's own), decoded through a converter whose PCM output
// has the expected layout, and each output channel must carry its speaker's tone, at least
// 20 dB above every other tone; the input view must report that layout's mask. A 5.1 stream
// downmixed to stereo by the chain's mixer keeps each full-range channel on its side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/converter_fixture.h"
#include "support/mpeg_peer.h"
#include "support/pcm_test_util.h"

using qvtest::Bytes;
using qvtest::Converter;
using namespace mpegpeer;

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = kRate;
constexpr double kAmplitude = 6000;

// The tone of each speaker bit (FL FR FC LFE BL BR FLC FRC BC SL SR); the LFE's is low.
constexpr double kTones[] = {300, 450, 600, 70, 750, 900, 1050, 1200, 1350, 1500, 1650};
constexpr int kTonedSpeakers = static_cast<int>(std::size(kTones));

double SpeakerTone(int bit) {
    return kTones[bit];
}

// The speaker bits of a mask, in WAVE channel order (each must have a tone).
std::vector<int> Speakers(DWORD mask) {
    EXPECT_EQ(mask >> kTonedSpeakers, 0u) << "no tone for a speaker of mask 0x" << std::hex << mask;
    std::vector<int> bits;
    for (int b = 0; b < kTonedSpeakers; ++b)
        if (mask & (1u << b)) bits.push_back(b);
    return bits;
}

// One tone per speaker of `mask`, interleaved.
std::vector<std::int16_t> Tones(DWORD mask) {
    const std::vector<int> speakers = Speakers(mask);
    const size_t channels = speakers.size();
    std::vector<std::int16_t> pcm(kFrames * channels);
    for (int i = 0; i < kFrames; ++i)
        for (size_t c = 0; c < channels; ++c)
            pcm[i * channels + c] = static_cast<std::int16_t>(
                kAmplitude * std::sin(2 * M_PI * SpeakerTone(speakers[c]) * i / kRate));
    return pcm;
}

// The amplitude of `freq` in one channel over frames 4096 to 20480 (or as many as there are),
// relative to kAmplitude, in dB.
double ToneLevel(const std::vector<std::int16_t>& pcm, int channels, int channel, double freq) {
    std::vector<double> x;
    for (size_t i = size_t(channel); i < pcm.size(); i += size_t(channels))
        x.push_back(pcm[i]);
    const size_t from = 4096, count = std::min<size_t>(16384, x.size() - std::min(x.size(), from));
    const double amplitude =
        count < 2 ? 0 : pcmtest::WindowedAmplitude(x, freq, kRate, from, count);
    return 20 * std::log10(std::max(amplitude, 1e-3) / kAmplitude);
}

struct Decoded {
    std::vector<std::int16_t> pcm;
    LONG inputMask = 0;
};

// A raw Ogg Vorbis (tag 0x674F) or FLAC (0x5555) file through a converter to 16-bit PCM.
Decoded Decode(const std::string& path, WORD tag, int channels, DWORD mask) {
    Converter c;
    EXPECT_EQ(c->SetFormatPCM(kRate, channels, 16, static_cast<LONG>(mask)), S_OK);
    EXPECT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    const std::vector<std::uint8_t> file = ReadFile(path);
    const qvtest::Stream s =
        qvtest::PushStream(c, qvtest::StreamHeader(tag), Bytes(file.begin(), file.end()), 4096);
    EXPECT_TRUE(s.ok);
    Decoded d;
    d.pcm.resize(s.payload.size() / 2);
    std::memcpy(d.pcm.data(), s.payload.data(), d.pcm.size() * 2);
    IAudioInfo* info = nullptr;
    c->get_AudioInfoInput(&info);
    info->get_ChannelsMask(&d.inputMask);
    info->Release();
    return d;
}

struct LayoutCase {
    const char* name;
    WORD tag;
    // The encoder: IN, RAW and OUT stand for the WAVE file (WAVE_FORMAT_EXTENSIBLE with the
    // speakers' mask from three channels on), the same PCM raw, and the stream; CH for the
    // channel count.
    const char* command;
    DWORD mask; // the speakers (0: mono)
};

const char kOggenc[] = "oggenc -Q -o OUT IN";
// Vorbis leaves the order of more than eight channels open: they keep the stream's order on
// the lowest speakers.
const char kOggencRaw[] = "oggenc -Q -r -C CH -R 44100 -B 16 -o OUT RAW";
// From raw PCM flac takes its own layout for the count and writes no channel-mask tag.
const char kFlac[] = "flac -s -f --force-raw-format --endian=little --sign=signed --bps=16 "
                     "--sample-rate=44100 --channels=CH -o OUT RAW";
// From WAVE_FORMAT_EXTENSIBLE flac writes the mask as a tag (any mask with
// --channel-map=none), and so does ffmpeg for a layout that is not FLAC's own for the count.
const char kFlacTagged[] = "flac -s -f --channel-map=none -o OUT IN";
const char kFfmpegFlac[] = "ffmpeg -nostdin -loglevel error -y -i IN -c:a flac -f flac OUT";

const LayoutCase kCases[] = {
    {"Vorbis1", 0x674F, kOggenc, 0},
    {"Vorbis2", 0x674F, kOggenc, 0x3},
    {"Vorbis3", 0x674F, kOggenc, 0x7},
    {"Vorbis4", 0x674F, kOggenc, 0x33},
    {"Vorbis5", 0x674F, kOggenc, 0x37},
    {"Vorbis6", 0x674F, kOggenc, 0x3F},
    {"Vorbis7", 0x674F, kOggenc, 0x70F},
    {"Vorbis8", 0x674F, kOggenc, 0x63F},
    {"Vorbis10", 0x674F, kOggencRaw, 0x3FF},
    {"Flac1", 0x5555, kFlac, 0},
    {"Flac2", 0x5555, kFlac, 0x3},
    {"Flac3", 0x5555, kFlac, 0x7},
    {"Flac4", 0x5555, kFlac, 0x33},
    {"Flac5", 0x5555, kFlac, 0x37},
    {"Flac6", 0x5555, kFlac, 0x3F},
    {"Flac7", 0x5555, kFlac, 0x70F},
    {"Flac8", 0x5555, kFlac, 0x63F},
    // Layouts other than FLAC's own for the count, named by the channel-mask tag.
    {"FlacTagSide51", 0x5555, kFlacTagged, 0x60F},
    {"FlacTag21", 0x5555, kFfmpegFlac, 0xB},
    {"FlacTagFront4", 0x5555, kFlacTagged, 0x107},
};

std::string Replaced(std::string command, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values)
        if (const size_t at = command.find(name); at != std::string::npos)
            command.replace(at, name.size(), value);
    return command;
}

// The speakers' tones coded by `command` into dir/x.coded; its path.
std::string Coded(const TempDir& dir, const char* command, DWORD speakers) {
    const int channels = static_cast<int>(Speakers(speakers).size());
    const std::string wav = dir.Path("in.wav"), raw = dir.Path("in.raw"),
                      coded = dir.Path("x.coded");
    const std::vector<std::int16_t> pcm = Tones(speakers);
    WriteWav(wav, pcm, kRate, channels, channels > 2 ? speakers : 0);
    WriteFile(raw, std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pcm.data()),
                                             reinterpret_cast<const std::uint8_t*>(pcm.data()) +
                                                 pcm.size() * 2));
    // OUT before RAW: neither name is part of the other's value.
    EXPECT_EQ(RunShell(Replaced(command, {{"OUT", Quote(coded)},
                                          {"RAW", Quote(raw)},
                                          {"IN", Quote(wav)},
                                          {"CH", std::to_string(channels)}})),
              0);
    return coded;
}

class ChannelLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ChannelLayout, EachToneLandsOnTheSpeakerItsMaskNames) {
    const LayoutCase& k = GetParam();
    TempDir dir;
    // Mono is taken as front left.
    const DWORD speakers = k.mask ? k.mask : 0x1;
    const int channels = static_cast<int>(Speakers(speakers).size());
    const Decoded d = Decode(Coded(dir, k.command, speakers), k.tag, channels, k.mask);
    ASSERT_GE(d.pcm.size(), size_t(kFrames) * channels / 2);
    EXPECT_EQ(static_cast<DWORD>(d.inputMask), speakers);
    const std::vector<int> order = Speakers(speakers);
    for (int c = 0; c < channels; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const double own = ToneLevel(d.pcm, channels, c, SpeakerTone(order[c]));
        EXPECT_GT(own, -3.0);
        for (int other : order) {
            if (other == order[c]) continue;
            EXPECT_LT(ToneLevel(d.pcm, channels, c, SpeakerTone(other)), own - 20)
                << "tone of speaker bit " << other;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ChannelLayout, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 5.1 to stereo through the mixer: the front pair on its sides, the centre on both, each back
// speaker on its side (the LFE is not part of a downmix).
TEST(ChannelLayoutDownmix, FivePointOneToStereoKeepsEveryFullRangeChannel) {
    for (const auto& [tag, command] : {std::pair<WORD, const char*>{0x674F, kOggenc},
                                       std::pair<WORD, const char*>{0x5555, kFlac}}) {
        SCOPED_TRACE(command);
        TempDir dir;
        const Decoded d = Decode(Coded(dir, command, 0x3F), tag, 2, 0x3);
        struct Expected {
            int bit;
            bool left, right;
        };
        for (const Expected& e :
             {Expected{0, true, false}, Expected{1, false, true}, Expected{2, true, true},
              Expected{4, true, false}, Expected{5, false, true}}) {
            SCOPED_TRACE("speaker bit " + std::to_string(e.bit));
            const double left = ToneLevel(d.pcm, 2, 0, SpeakerTone(e.bit));
            const double right = ToneLevel(d.pcm, 2, 1, SpeakerTone(e.bit));
            EXPECT_EQ(left > -15, e.left) << left;
            EXPECT_EQ(right > -15, e.right) << right;
        }
    }
}

} // namespace
