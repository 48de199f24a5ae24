// Crafted inputs that used to end in an empty success or in undefined behaviour: decoded input
// that the chain cannot serve, and option values that overflow.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "QvTavlek3.h"
#include "support/converter_fixture.h"
#include "support/mpeg_peer.h"

namespace {

using qvtest::Bytes;
using qvtest::Converter;

Bytes Header(WORD tag, WORD channels, DWORD rate, WORD align, WORD bits, const Bytes& extra = {}) {
    Bytes h(18, 0);
    WAVEFORMATEX w{tag, channels, rate, rate * align, align, bits, WORD(extra.size())};
    std::memcpy(h.data(), &w, 18);
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
}

Bytes Word(WORD value) {
    return {BYTE(value), BYTE(value >> 8)};
}

// An MP3 stream of 0.3 s made by lame (no Info frame), and the frames ffmpeg decodes from it.
Bytes LameStream(int rate, int channels, const char* bitrate, size_t* frames = nullptr) {
    mpegpeer::TempDir dir;
    const std::string wav = dir.Path("a.wav"), mp3 = dir.Path("a.mp3");
    mpegpeer::WriteWav(wav, mpegpeer::MusicLike(rate * 3 / 10, rate, channels, 3), rate, channels);
    EXPECT_EQ(mpegpeer::RunShell(std::string("lame --quiet -t -b ") + bitrate + " " +
                                 mpegpeer::Quote(wav) + " " + mpegpeer::Quote(mp3)),
              0);
    if (frames) *frames = mpegpeer::FfmpegDecode(mp3).size() / channels;
    return mpegpeer::ReadFile(mp3);
}

} // namespace

// A stream whose decoded format the chain cannot serve is refused with "File format error."
// and an empty array, for every decoder as for PCM input; the same requests used to give an
// empty output with success. A header's format is refused at the first array; an MPEG stream
// whose container says nothing is refused at the first array holding a frame.
TEST(HostileInput, DecodedFormatsTheChainCannotServeAreRefused) {
    const Bytes mp3 = LameStream(8000, 1, "32");
    const Bytes junk(4000, 0x5A);
    struct Case {
        const char* what;
        DWORD outRate;
        Bytes header;
        const Bytes& payload;
    } cases[] = {
        {"PCM 8 kHz", 3000000, Header(WAVE_FORMAT_PCM, 1, 8000, 2, 16), junk},
        // Counts whose product overflows an int when the chain sizes a frame.
        {"PCM of 45154 channels of 64722 bits", 44100,
         Header(WAVE_FORMAT_PCM, 45154, 8000, 0x43DB, 64722), junk},
        {"A-law 8 kHz", 3000000, Header(WAVE_FORMAT_ALAW, 1, 8000, 1, 8), junk},
        {"u-law 8 kHz", 3000000, Header(WAVE_FORMAT_MULAW, 1, 8000, 1, 8), junk},
        {"GSM 8 kHz", 3000000, Header(49, 1, 8000, 65, 0, Word(320)), junk},
        {"GSM at 1 Hz", 44100, Header(49, 1, 1, 65, 0, Word(320)), junk},
        {"IMA ADPCM at 2^31 Hz", 44100,
         Header(WAVE_FORMAT_IMA_ADPCM, 1, 0x80000000u, 256, 4, Word(505)), junk},
        {"VOX at 1 Hz", 44100, Header(23, 1, 1, 1, 4), junk},
        {"VOX at 2^31 Hz", 44100, Header(23, 1, 0x80000000u, 1, 4), junk},
        {"MP3 8 kHz, stated in the container", 3000000, Header(85, 1, 8000, 1, 0), mp3},
        {"MP3 8 kHz, nothing in the container", 3000000, Header(85, 0, 0, 1, 0), mp3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Converter conv;
        ASSERT_EQ(conv->SetFormatPCM(c.outRate, 1, 16, 0), S_OK);
        ASSERT_EQ(conv->InitConverter(TAVLEK3_PCM), S_OK);
        Bytes out{1};
        EXPECT_EQ(conv.Convert(qvtest::Join(c.header, c.payload), out), TAVLEK3_E_FILEFORMAT);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(qvtest::TakeError().description, u"File format error.");
    }
    // The same MP3 stream to a rate the chain serves converts.
    Converter conv;
    ASSERT_EQ(conv->SetFormatPCM(44100, 2, 16, 0), S_OK);
    ASSERT_EQ(conv->InitConverter(TAVLEK3_PCM), S_OK);
    Bytes out;
    ASSERT_EQ(conv.Convert(qvtest::Join(Header(85, 0, 0, 1, 0), mp3), out), S_OK);
    EXPECT_GT(Converter::Payload(out).size(), 0u);
}

// A stream whose format changes on a confirmed frame is decoded whole in the call that holds
// it: both formats' PCM come out of that array (each through the chain prepared for it), and
// nothing is left to pile up in the carry-over. Cut at 0 the change comes in the stream's first
// array; cut in the middle, in an array that goes on from frames of the stream's own format.
TEST(HostileInput, AnArrayWithAFormatChangeDecodesWhole) {
    size_t firstFrames = 0, secondFrames = 0;
    const Bytes first = LameStream(44100, 2, "128", &firstFrames);
    const Bytes second = LameStream(22050, 1, "64", &secondFrames);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    for (size_t cut : {size_t(0), first.size() / 2}) {
        SCOPED_TRACE(cut);
        Converter conv;
        ASSERT_EQ(conv->SetFormatPCM(44100, 2, 16, 0), S_OK);
        ASSERT_EQ(conv->InitConverter(TAVLEK3_PCM), S_OK);
        size_t inCalls = 0;
        for (auto [from, to] : {std::pair{size_t(0), cut}, std::pair{cut, both.size()}}) {
            if (from == to) continue;
            Bytes part(both.begin() + from, both.begin() + to), out;
            ASSERT_EQ(conv.Convert(qvtest::Join(Header(85, 0, 0, 1, 0), part), out), S_OK);
            inCalls += Converter::Payload(out).size() / 4;
        }
        Bytes tail;
        ASSERT_EQ(conv.Convert(Header(85, 0, 0, 1, 0), tail), S_OK);
        // Nearly all of it in the calls themselves, the rest at the end of the stream.
        EXPECT_GT(inCalls, firstFrames + secondFrames);
        const size_t got = inCalls + Converter::Payload(tail).size() / 4;
        // The second part is resampled to 44.1 kHz; the chain holds back a few frames.
        EXPECT_NEAR(double(got), double(firstFrames + 2 * secondFrames), 1152.0);
    }
}

// Option values at the ends of their ranges: a gain of 2^31 - 93 dB used to make infinity
// of the gain and NaN of a silent sample (undefined when it became a 16-bit sample), and a low
// half of 2^31 made the gain's offset overflow.
TEST(HostileInput, ExtremeGainsStayDefined) {
    for (LONGLONG low : {0x7FFFFFFFLL, 0x80000000LL, 0xFFFFFFFFLL}) {
        SCOPED_TRACE(low);
        Converter conv;
        ASSERT_EQ(conv->SetFormatPCM(44100, 1, 16, 0), S_OK);
        ASSERT_EQ(conv->InitConverter(TAVLEK3_PCM), S_OK);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I8;
        v.llVal = (LONGLONG{0x7} << 32) | low; // front left, right and centre
        BSTR key = SysAllocString(u"ChannelsConfigDbGain");
        ASSERT_EQ(conv->SetAddParam(key, v), S_OK);
        SysFreeString(key);
        Bytes pcm = qvtest::TestSignal16(2000, 2);
        std::fill(pcm.begin(), pcm.begin() + 400, 0); // some silence first
        Bytes out, tail;
        ASSERT_EQ(conv.Convert(qvtest::Join(qvtest::PcmHeader(44100, 2, 16), pcm), out), S_OK);
        ASSERT_EQ(conv.Convert(qvtest::PcmHeader(44100, 2, 16), tail), S_OK);
        const Bytes got = qvtest::Join(Converter::Payload(out), Converter::Payload(tail));
        ASSERT_EQ(got.size(), 2000u * 2);
        // Silence stays silence at any gain.
        for (size_t i = 0; i < 100 * 2; ++i)
            ASSERT_EQ(got[i], 0) << i;
    }
}
