// The end of a stream in every block format: a stream of N frames comes back as at least N
// frames, at most one block beyond, through our decoder and through ffmpeg's, whatever the
// piece size the host cuts the PCM into. (Counts only: the formats are lossy.)
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "QvTavlek3.h"
#include "support/converter_fixture.h"
#include "support/riff_gsm.h"

namespace {

using qvtest::Bytes;
using qvtest::Converter;

struct BlockFormat {
    const char* name;
    LONG type;
    LONG rate, channels;
    size_t blockFrames;                    // frames of one coded block
    std::function<HRESULT(ITavlek3*)> set; // the output format
    bool raw;                              // ffmpeg reads the raw payload, not a WAV file
    bool peer;                             // ffmpeg reads the format
};

const BlockFormat kFormats[] = {
    {"IMA ADPCM MS 8000 mono", TAVLEK3_IMAADPCM, 8000, 1, 505,
     [](ITavlek3* c) { return c->SetFormatIMAADPCM(8000, 1, 2); }, false, true},
    {"IMA ADPCM MS 44100 stereo", TAVLEK3_IMAADPCM, 44100, 2, 2041,
     [](ITavlek3* c) { return c->SetFormatIMAADPCM(44100, 2, 2); }, false, true},
    {"IMA ADPCM QuickTime 22050 stereo", TAVLEK3_IMAADPCM, 22050, 2, 64,
     [](ITavlek3* c) { return c->SetFormatIMAADPCM(22050, 2, 1); }, false, false},
    {"MS ADPCM 44100 stereo", TAVLEK3_MSADPCM, 44100, 2, 2036,
     [](ITavlek3* c) { return c->SetFormatMSADPCM(44100, 2); }, false, true},
    {"GSM 8000", TAVLEK3_GSM, 8000, 1, 320, [](ITavlek3* c) { return c->SetFormatGSM(8000); },
     false, true},
    {"VOX 8000", TAVLEK3_VOX, 8000, 1, 2, [](ITavlek3* c) { return c->SetFormatVOX(8000); }, false,
     true},
    {"layer II 44100 stereo", TAVLEK3_MPEG, 44100, 2, 1152,
     [](ITavlek3* c) { return c->SetFormatMP2(44100, 128, 2); }, true, true},
};

// Frames ffmpeg decodes from the coded stream.
size_t PeerFrames(const BlockFormat& f, const qvtest::Stream& coded) {
    riff_gsm::TempDir dir("stream-end");
    std::string in;
    if (f.raw) {
        in = dir.Path("in.mp2");
        riff_gsm::WriteFile(in, coded.payload);
    } else {
        WAVEFORMATEX wf;
        std::memcpy(&wf, coded.header.data(), sizeof wf);
        in = dir.Path("in.wav");
        const Bytes extra(coded.header.begin() + 18, coded.header.end());
        riff_gsm::WriteFile(in, riff_gsm::BuildWav(wf, extra, coded.payload));
    }
    const std::string raw = dir.Path("out.raw");
    EXPECT_EQ(
        riff_gsm::Run("ffmpeg -nostdin -v error -y -i " + in + " -f s16le -c:a pcm_s16le " + raw),
        0);
    return riff_gsm::ReadFile(raw).size() / 2 / size_t(f.channels);
}

} // namespace

TEST(StreamEnd, EveryBlockFormatKeepsItsLastFrames) {
    for (const BlockFormat& f : kFormats) {
        SCOPED_TRACE(f.name);
        const size_t frames = size_t(f.rate) / 2 + 123; // no whole number of blocks
        const Bytes pcm = qvtest::TestSignal16(frames, int(f.channels), 7);
        const Bytes pcmHeader = qvtest::PcmHeader(DWORD(f.rate), WORD(f.channels), 16);
        for (size_t piece : {size_t{1}, size_t{7}, size_t{65536}}) {
            SCOPED_TRACE(piece);
            Converter enc;
            ASSERT_EQ(f.set(enc.get()), S_OK);
            ASSERT_EQ(enc->InitConverter(f.type), S_OK);
            const qvtest::Stream coded = qvtest::PushStream(enc, pcmHeader, pcm, piece);
            ASSERT_TRUE(coded.ok);

            Converter dec;
            ASSERT_EQ(dec->SetFormatPCM(f.rate, f.channels, 16, 0), S_OK);
            ASSERT_EQ(dec->InitConverter(TAVLEK3_PCM), S_OK);
            const qvtest::Stream back = qvtest::PushStream(dec, coded.header, coded.payload, 4096);
            ASSERT_TRUE(back.ok);
            const size_t ours = back.payload.size() / 2 / size_t(f.channels);
            EXPECT_GE(ours, frames);
            EXPECT_LE(ours, frames + f.blockFrames);
            if (!f.peer) continue;
            const size_t theirs = PeerFrames(f, coded);
            EXPECT_GE(theirs, frames);
            EXPECT_LE(theirs, frames + f.blockFrames);
        }
    }
}
