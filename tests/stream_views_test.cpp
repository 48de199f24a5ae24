// What the converter tells about a running stream: the output header stays that of the
// encoder InitConverter set up, and the input side (the rewritten input header, the input
// view, "InputArrayBitrate") describes the stream being decoded, not an earlier one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/converter_fixture.h"
#include "support/mpeg_peer.h"

using namespace qvtest;

namespace {

WORD Word(const Bytes& b, size_t at) {
    return WORD(b[at] | b[at + 1] << 8);
}
DWORD Dword(const Bytes& b, size_t at) {
    return DWORD(Word(b, at)) | DWORD(Word(b, at + 2)) << 16;
}

LONG InfoLong(ITavlek3* c, bool input, HRESULT (STDMETHODCALLTYPE IAudioInfo::*get)(LONG*)) {
    IAudioInfo* info = nullptr;
    if (input)
        c->get_AudioInfoInput(&info);
    else
        c->get_AudioInfo(&info);
    LONG value = -1;
    (info->*get)(&value);
    info->Release();
    return value;
}

LONGLONG OutputSamples(ITavlek3* c) {
    IAudioInfo* info = nullptr;
    c->get_AudioInfo(&info);
    VARIANT v;
    info->get_Samples(&v);
    info->Release();
    return v.vt == VT_I8 ? v.llVal : v.lVal;
}

LONG AddParam(ITavlek3* c, const char16_t* name) {
    BSTR key = SysAllocString(name);
    VARIANT v{};
    c->GetAddParam(key, &v);
    SysFreeString(key);
    return v.vt == VT_I4 ? v.lVal : -1;
}

// An MPEG wave-format header (tag 0x55 or 0x50) with the given rate and channels.
Bytes MpegHeader(WORD tag, DWORD rate, WORD channels) {
    Bytes h(18 + 12, 0);
    std::memcpy(h.data(), &tag, 2);
    std::memcpy(h.data() + 2, &channels, 2);
    std::memcpy(h.data() + 4, &rate, 4);
    h[12] = 1;
    h[16] = 12;
    return h;
}

// A layer III stream of `seconds` of 44100 Hz stereo, made by lame.
Bytes LameStream(const mpegpeer::TempDir& dir, int frames) {
    const std::string wav = dir.Path("in.wav"), mp3 = dir.Path("in.mp3");
    mpegpeer::WriteWav(wav, mpegpeer::MusicLike(frames, 44100, 2, 3), 44100, 2);
    EXPECT_EQ(mpegpeer::RunShell("lame --quiet -b 128 " + mpegpeer::Quote(wav) + " " +
                                 mpegpeer::Quote(mp3)),
              0);
    const std::vector<std::uint8_t> file = mpegpeer::ReadFile(mp3);
    return Bytes(file.begin(), file.end());
}

struct ViewCase {
    const char* name;
    std::function<void(Converter&)> run;
};

const ViewCase kCases[] = {
    {"a PCM format set mid-stream does not relabel it",
     [](Converter& c) {
         ASSERT_EQ(c->SetFormatPCM(44100, 2, 16, 0), S_OK);
         ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
         Bytes out;
         ASSERT_EQ(c.Convert(Join(PcmHeader(44100, 2, 16), TestSignal16(100, 2)), out), S_OK);
         ASSERT_EQ(c->SetFormatPCM(22050, 1, 8, 0), S_OK);
         ASSERT_EQ(c.Convert(Join(PcmHeader(44100, 2, 16), TestSignal16(100, 2)), out), S_OK);
         EXPECT_EQ(Bytes(out.begin(), out.begin() + 18), PcmHeader(44100, 2, 16));
         EXPECT_EQ(out.size(), 18u + 400);
     }},
    {"a GSM rate set mid-stream does not relabel it",
     [](Converter& c) {
         ASSERT_EQ(c->SetFormatGSM(8000), S_OK);
         ASSERT_EQ(c->InitConverter(TAVLEK3_GSM), S_OK);
         Bytes out;
         ASSERT_EQ(c.Convert(Join(PcmHeader(8000, 1, 16), TestSignal16(640, 1)), out), S_OK);
         ASSERT_EQ(c->SetFormatGSM(16000), S_OK);
         ASSERT_EQ(c.Convert(Join(PcmHeader(8000, 1, 16), TestSignal16(640, 1)), out), S_OK);
         EXPECT_EQ(Dword(out, 4), 8000u);
         EXPECT_EQ(InfoLong(c.get(), false, &IAudioInfo::get_SampleRate), 8000);
     }},
    {"a fresh converter reads the bitrate of its first input",
     [](Converter& c) {
         ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
         Bytes out;
         Bytes in = Join(PcmHeader(22050, 1, 16), TestSignal16(2205, 1));
         ASSERT_EQ(c.Convert(in, out), S_OK);
         EXPECT_EQ(AddParam(c.get(), u"InputArrayBitrate"), 352);
         EXPECT_EQ(InfoLong(c.get(), true, &IAudioInfo::get_Bitrate), 352);
     }},
    {"mono input shows the mask of its one channel",
     [](Converter& c) {
         ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
         Bytes out;
         ASSERT_EQ(c.Convert(Join(PcmHeader(22050, 1, 16), TestSignal16(2205, 1)), out), S_OK);
         EXPECT_EQ(InfoLong(c.get(), true, &IAudioInfo::get_ChannelsMask), 0x1);
         EXPECT_EQ(InfoLong(c.get(), true, &IAudioInfo::get_Channels), 1);
     }},
};

} // namespace

TEST(StreamViews, RunningStreamsAreDescribedAsTheyAre) {
    for (const ViewCase& t : kCases) {
        SCOPED_TRACE(t.name);
        Converter c;
        t.run(c);
    }
}

// MPEG input: the view learns the format the decoder finds in the frames (raw input gives
// none), the bitrate of a PCM stream after an MP3 one is that stream's own, and frames under
// a WAVE header that states another format are decoded by their own format.
TEST(StreamViews, MpegInputIsDescribedByItsFrames) {
    mpegpeer::TempDir dir;
    const Bytes mp3 = LameStream(dir, 44100);
    struct Case {
        const char* name;
        DWORD rate;
        WORD channels;
    } cases[] = {
        {"raw stream", 0, 0}, {"header of the stream", 44100, 2}, {"wrong header", 22050, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Converter c;
        ASSERT_EQ(c->SetFormatPCM(44100, 2, 16, 0), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
        const Stream got = PushStream(c, MpegHeader(0x55, k.rate, k.channels), mp3, 4096);
        EXPECT_TRUE(got.ok);
        EXPECT_GE(got.payload.size(), 44100u * 4);
        EXPECT_EQ(InfoLong(c.get(), true, &IAudioInfo::get_SampleRate), 44100);
        EXPECT_EQ(InfoLong(c.get(), true, &IAudioInfo::get_Channels), 2);
        EXPECT_EQ(AddParam(c.get(), u"InputArrayBitrate"), 128);
        // The next stream is 22050 Hz mono PCM: its own bitrate, not the MP3 stream's.
        Bytes out;
        ASSERT_EQ(c.Convert(Join(PcmHeader(22050, 1, 16), TestSignal16(2205, 1)), out), S_OK);
        EXPECT_EQ(AddParam(c.get(), u"InputArrayBitrate"), 352);
    }
}

// The output view counts every sample the stream carried, the ones the encoder's flush coded
// included.
TEST(StreamViews, OutputCountsTheWholeMp3Stream) {
    Converter c;
    ASSERT_EQ(c->InitConverter(TAVLEK3_MP3), S_OK);
    const size_t frames = 3 * 44100 + 123;
    const Stream got = PushStream(c, PcmHeader(44100, 2, 16), TestSignal16(frames, 2), 10000);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(OutputSamples(c.get()), LONGLONG(frames));
}

// Host values at the edge of what a key or a format takes: a huge gain is bounded (the output
// is not silenced by a NaN gain), the lowest dithering type is taken without overflow, and a
// PCM format whose byte rate no header can state is refused at InitConverter.
TEST(StreamViews, HostValuesAtTheEdge) {
    auto setPair = [](Converter& c, const char16_t* name, ULONGLONG value) {
        BSTR key = SysAllocString(name);
        VARIANT v{};
        v.vt = VT_I8;
        v.llVal = static_cast<LONGLONG>(value);
        EXPECT_EQ(c->SetAddParam(key, v), S_OK);
        SysFreeString(key);
    };
    auto setNumber = [](Converter& c, const char16_t* name, LONG value) {
        BSTR key = SysAllocString(name);
        VARIANT v{};
        v.vt = VT_I4;
        v.lVal = value;
        EXPECT_EQ(c->SetAddParam(key, v), S_OK);
        SysFreeString(key);
    };
    {
        Converter c;
        setPair(c, u"ChannelsConfigDbGain", 0xFFFFFFFFull << 32 | 0x7FFFFFFFull);
        setNumber(c, u"DitheringType", static_cast<LONG>(0x80000000u));
        ASSERT_EQ(c->SetFormatPCM(44100, 2, 8, 0), S_OK); // dithered 16 to 8 bits
        ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
        const Stream got = PushStream(c, PcmHeader(44100, 2, 16), TestSignal16(4410, 2), 4096);
        ASSERT_TRUE(got.ok);
        ASSERT_EQ(got.payload.size(), 4410u * 2);
        size_t loud = 0;
        for (BYTE b : got.payload)
            loud += b != 0x80;
        EXPECT_GT(loud, got.payload.size() / 2) << "a bounded gain still carries the signal";
        // A later gain within range works as before.
        setPair(c, u"ChannelsConfigDbGain", 0x3ull << 32 | 86);
        ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
        EXPECT_TRUE(PushStream(c, PcmHeader(44100, 2, 16), TestSignal16(441, 2), 4096).ok);
    }
    {
        Converter c;
        ASSERT_EQ(c->SetFormatPCM(2147483647, 2, 16, 0), S_OK);
        EXPECT_EQ(c->InitConverter(TAVLEK3_PCM), TAVLEK3_E_FILEFORMAT);
        EXPECT_EQ(TakeError().description, ToU16("File format error."));
    }
}
