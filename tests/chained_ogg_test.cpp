// Chained Ogg Vorbis streams whose links change layout, against oggdec (the layout-change
// table holds the same chains against ffmpeg, cut in pieces). Each row is a chain of oggenc
// files; its sample count through a converter must be the sum of oggdec's counts of the links
// (exact), and each link, taken from a converter whose output is that link's own format, must
// match oggdec's decode of it within 1 LSB (the two round differently). One array holding the
// chain delivers every link in its own call, and `tavlek3 info` reports the whole chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/converter_fixture.h"
#include "support/mpeg_peer.h"
#include "support/vorbis_peer.h"

using qvtest::Bytes;
using qvtest::Converter;
using namespace mpegpeer;

namespace {

constexpr int kRate = 44100;

// WAVE order masks of Vorbis's layouts (0: mono and stereo need none).
DWORD LayoutMask(int channels) {
    static const DWORD kMasks[] = {0, 0, 0, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return kMasks[channels];
}

struct Link {
    int channels;
    Bytes ogg;
    std::vector<std::int16_t> reference; // oggdec's decode, WAVE order
};

struct ChainCase {
    const char* name;
    std::vector<int> channels; // of each link
};

const ChainCase kChains[] = {
    {"StereoThen51", {2, 6}},
    {"Stereo51Stereo", {2, 6, 2}},
    {"Stereo51Stereo51", {2, 6, 2, 6}},
    {"MonoQuad71", {1, 4, 8}},
};

struct Output {
    std::vector<std::int16_t> pcm;
    LONGLONG inputSamples = 0;
};

// The chain behind Ogg Vorbis headers that leave the format to the stream, in pieces of
// `piece` bytes, to 16-bit PCM of `channels` at the links' rate.
Output Convert(const Bytes& chain, int channels, size_t piece) {
    Converter c;
    EXPECT_EQ(c->SetFormatPCM(kRate, channels, 16, static_cast<LONG>(LayoutMask(channels))), S_OK);
    EXPECT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    const Bytes header = qvtest::StreamHeader(0x674F);
    const qvtest::Stream s = qvtest::PushStream(c, header, chain, piece);
    EXPECT_TRUE(s.ok);
    Output out;
    out.pcm.resize(s.payload.size() / 2);
    if (!out.pcm.empty()) std::memcpy(out.pcm.data(), s.payload.data(), out.pcm.size() * 2);
    IAudioInfo* info = nullptr;
    c->get_AudioInfoInput(&info);
    VARIANT samples;
    VariantInit(&samples);
    info->get_Samples(&samples);
    info->Release();
    out.inputSamples = samples.vt == VT_I8 ? samples.llVal : samples.lVal;
    return out;
}

class ChainedOgg : public ::testing::TestWithParam<ChainCase> {
protected:
    void SetUp() override {
        for (size_t k = 0; k < GetParam().channels.size(); ++k) {
            const int channels = GetParam().channels[k];
            const std::string name = "link" + std::to_string(k);
            const std::string wav = m_dir.Path(name + ".wav"), ogg = m_dir.Path(name + ".ogg");
            // Quiet, so that oggdec's rounding and the decoder's truncation differ by 1 at most.
            const int frames = kRate + 777 * static_cast<int>(k);
            WriteWav(wav, MusicLike(frames, kRate, channels, 11 + unsigned(k), 0.25), kRate,
                     channels, LayoutMask(channels));
            ASSERT_EQ(RunShell("oggenc -Q -q 3 -o " + Quote(ogg) + " " + Quote(wav)), 0);
            Link link{channels, ReadFile(ogg), qvtest::OggdecWaveOrder(ogg, channels)};
            ASSERT_EQ(link.reference.size(), size_t(frames) * channels);
            m_chain.insert(m_chain.end(), link.ogg.begin(), link.ogg.end());
            m_links.push_back(std::move(link));
        }
        WriteFile(m_dir.Path("chain.ogg"), m_chain);
    }

    size_t TotalFrames() const {
        size_t frames = 0;
        for (const Link& l : m_links)
            frames += l.reference.size() / l.channels;
        return frames;
    }

    TempDir m_dir;
    std::vector<Link> m_links;
    Bytes m_chain;
};

TEST_P(ChainedOgg, EveryLinkMatchesOggdecInItsOwnFormat) {
    const std::set<int> layouts(GetParam().channels.begin(), GetParam().channels.end());
    for (int channels : layouts) {
        SCOPED_TRACE("output channels " + std::to_string(channels));
        const Output whole = Convert(m_chain, channels, 4096);
        ASSERT_EQ(whole.pcm.size(), TotalFrames() * channels);
        EXPECT_EQ(whole.inputSamples, LONGLONG(TotalFrames()));
        // The links of this output's layout, where the chain has nothing to change.
        size_t at = 0;
        for (size_t k = 0; k < m_links.size(); ++k) {
            const Link& link = m_links[k];
            const size_t frames = link.reference.size() / link.channels;
            if (link.channels == channels) {
                int worst = 0;
                for (size_t i = 0; i < link.reference.size(); ++i)
                    worst = std::max(
                        worst, std::abs(whole.pcm[at * channels + i] - int(link.reference[i])));
                EXPECT_LE(worst, 1) << "link " << k;
            }
            at += frames;
        }
    }
}

// The links of one array come out of that array's call, not one call later each (the chain
// may hold back a few thousand frames of a layout it mixes until the end of the stream).
TEST_P(ChainedOgg, OneArrayDeliversAllItsLinks) {
    Converter c;
    ASSERT_EQ(c->SetFormatPCM(kRate, 2, 16, 0), S_OK);
    ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    Bytes array = qvtest::StreamHeader(0x674F);
    array.insert(array.end(), m_chain.begin(), m_chain.end());
    Bytes out;
    ASSERT_EQ(c.Convert(array, out), S_OK);
    const size_t frames = Converter::Payload(out).size() / 4;
    EXPECT_LE(frames, TotalFrames());
    EXPECT_GT(frames + 4096, TotalFrames());
}

TEST_P(ChainedOgg, InfoReportsTheWholeChain) {
    const auto lines = qvtest::KeyValueLines(
        Capture(std::string(QV_BIN_DIR) + "/tavlek3 info " + Quote(m_dir.Path("chain.ogg"))));
    ASSERT_TRUE(lines.count("samples"));
    EXPECT_EQ(std::stoull(lines.at("samples")), TotalFrames());
    EXPECT_NEAR(std::stod(lines.at("duration")), double(TotalFrames()) / kRate, 1e-5);
}

// Links at different rates: the input's duration is the sum of each link's at its own rate
// (not all the samples at the last link's rate), in AudioInfoInput and in `tavlek3 info`.
TEST(ChainedOggRates, DurationIsTheSumOfTheLinks) {
    TempDir dir;
    struct Part {
        int rate, frames;
    } parts[] = {{44100, 44100 + 777}, {22050, 33075}, {48000, 12000}};
    Bytes chain;
    LONGLONG frames = 0;
    double ms = 0;
    for (const Part& p : parts) {
        const std::string wav = dir.Path("link.wav"), ogg = dir.Path("link.ogg");
        WriteWav(wav, MusicLike(p.frames, p.rate, 2, 5, 0.25), p.rate, 2, 0);
        ASSERT_EQ(RunShell("oggenc -Q -q 3 -o " + Quote(ogg) + " " + Quote(wav)), 0);
        const Bytes link = ReadFile(ogg);
        chain.insert(chain.end(), link.begin(), link.end());
        frames += p.frames;
        ms += 1000.0 * p.frames / p.rate;
    }
    WriteFile(dir.Path("chain.ogg"), chain);

    Converter c;
    ASSERT_EQ(c->SetFormatPCM(kRate, 2, 16, 0), S_OK);
    ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    const Bytes header = qvtest::StreamHeader(0x674F);
    ASSERT_TRUE(qvtest::PushStream(c, header, chain, 4096).ok);
    IAudioInfo* info = nullptr;
    ASSERT_EQ(c->get_AudioInfoInput(&info), S_OK);
    VARIANT samples, duration;
    VariantInit(&samples);
    VariantInit(&duration);
    info->get_Samples(&samples);
    info->get_Duration(&duration);
    info->Release();
    EXPECT_EQ(qvtest::CounterValue(samples), frames);
    EXPECT_NEAR(double(qvtest::CounterValue(duration)), ms, 1.0);

    const auto lines = qvtest::KeyValueLines(
        Capture(std::string(QV_BIN_DIR) + "/tavlek3 info " + Quote(dir.Path("chain.ogg"))));
    ASSERT_TRUE(lines.count("duration"));
    EXPECT_NEAR(std::stod(lines.at("duration")), ms / 1000, 1e-3);
    EXPECT_EQ(std::stoll(lines.at("samples")), frames);
}

INSTANTIATE_TEST_SUITE_P(Links, ChainedOgg, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
