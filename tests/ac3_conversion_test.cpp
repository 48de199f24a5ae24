// AC-3 output end to end: through the converter object (pieces of any size, the stream's end,
// its header and speaker layouts) and through the example host, checked with ffmpeg (CRC checks
// on, errors fatal) and by SNR against the input, since the format is lossy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "support/converter_fixture.h"
#include "support/mpeg_peer.h"
#include "support/registry_sandbox.h"

using qvtest::Bytes;
using qvtest::Converter;
using namespace mpegpeer;

namespace {

Bytes ToBytes(const std::vector<int16_t>& pcm) {
    Bytes bytes(pcm.size() * 2);
    std::memcpy(bytes.data(), pcm.data(), bytes.size());
    return bytes;
}

struct Pushed {
    Bytes payload;
    Bytes header; // of the first output array
};

// Pushes a payload through the converter in arrays of `header` + piece, then ends the stream.
Pushed Push(Converter& c, const Bytes& header, const Bytes& payload, size_t piece) {
    Pushed result;
    for (size_t pos = 0; pos < payload.size(); pos += piece) {
        const size_t n = std::min(piece, payload.size() - pos);
        Bytes in = header, out;
        in.insert(in.end(), payload.begin() + long(pos), payload.begin() + long(pos + n));
        EXPECT_EQ(c.Convert(in, out), S_OK);
        const Bytes p = Converter::Payload(out);
        if (result.header.empty() && out.size() >= 18)
            result.header.assign(out.begin(), out.end() - long(p.size()));
        result.payload.insert(result.payload.end(), p.begin(), p.end());
    }
    Bytes out;
    EXPECT_EQ(c.Convert({}, out), S_OK);
    const Bytes p = Converter::Payload(out);
    result.payload.insert(result.payload.end(), p.begin(), p.end());
    return result;
}

std::string FfmpegStrict(const std::string& path) {
    std::string verdict =
        Capture("ffmpeg -nostdin -v error -xerror -err_detect crccheck+explode -f ac3 -i " +
                Quote(path) + " -f null - 2>&1; echo \"exit $?\"");
    while (!verdict.empty() && verdict.back() == '\n')
        verdict.pop_back();
    return verdict;
}

// The audio coding mode and LFE flag of a stream's first frame.
std::pair<int, int> AcmodLfe(const Bytes& frame) {
    int pos = 48; // syncinfo, bsid, bsmod
    auto get = [&](int bits) {
        int v = 0;
        for (int i = 0; i < bits; ++i, ++pos)
            v = (v << 1) | ((frame[size_t(pos) >> 3] >> (7 - (pos & 7))) & 1);
        return v;
    };
    const int acmod = get(3);
    pos += ((acmod & 1) && acmod != 1 ? 2 : 0) + (acmod & 4 ? 2 : 0) + (acmod == 2 ? 2 : 0);
    return {acmod, get(1)};
}

// The converter's stream is the same whatever the host's pieces, holds every input sample
// (one block late), carries the AC-3 header, and decodes cleanly.
TEST(Ac3Conversion, PiecesOfAnySizeGiveOneStream) {
    TempDir dir;
    const auto pcm = MusicLike(48000 * 2 + 777, 48000, 2, 11);
    const Bytes payload = ToBytes(pcm);
    const Bytes header = qvtest::PcmHeader(48000, 2, 16);
    Bytes first;
    for (size_t piece : {payload.size(), size_t(6144), size_t(1000), size_t(77)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Converter c;
        ASSERT_EQ(c->SetFormatAC3(48000, 192, 2, 3), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_AC3), S_OK);
        const Pushed pushed = Push(c, header, payload, piece);
        if (first.empty()) {
            first = pushed.payload;
            ASSERT_GE(pushed.header.size(), 18u);
            EXPECT_EQ(pushed.header[0] | pushed.header[1] << 8, 0x92);
            EXPECT_EQ(pushed.header[2], 2);
            EXPECT_EQ(pushed.header[8] | pushed.header[9] << 8 | pushed.header[10] << 16, 24000);
        }
        EXPECT_EQ(pushed.payload, first);
    }
    ASSERT_EQ(first.size() % 768, 0u);
    EXPECT_GE(first.size() / 768 * 1536, pcm.size() / 2 + 256);
    WriteFile(dir.Path("c.ac3"), first);
    EXPECT_EQ(FfmpegStrict(dir.Path("c.ac3")), "exit 0");
    int offset = -1;
    EXPECT_GT(BestSnr(pcm, FfmpegDecode(dir.Path("c.ac3"), "ac3"), 2, 600, &offset), 15);
    EXPECT_EQ(offset, 256);
}

// Speaker layouts as SetFormatAC3 stores them: channel presets, masks completed by count, and
// layouts AC-3 cannot carry refused at set-up.
TEST(Ac3Conversion, LayoutsFromTheFormatSettings) {
    TempDir dir;
    struct Case {
        LONG channels;
        DWORD mask;
        int codedChannels, acmod, lfeon;
    };
    const Case cases[] = {
        {6, 0, 4, 6, 0},    // preset 6: four channels, 0x33, 2/2
        {9, 0, 6, 7, 1},    // preset 9: 5.1
        {6, 0x3F, 6, 7, 1}, // 3/2 + LFE
        {3, 0, 3, 2, 1},    // preset 3: FL FR LFE, 2/0 + LFE
        {1, 0x4, 1, 1, 0},  // mono
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::to_string(t.channels) + " channels, mask " + std::to_string(t.mask));
        Converter c;
        ASSERT_EQ(c->SetFormatAC3(48000, 384, t.channels, LONG(t.mask)), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_AC3), S_OK);
        const auto pcm = MusicLike(4800, 48000, 2, 3);
        const Pushed pushed = Push(c, qvtest::PcmHeader(48000, 2, 16), ToBytes(pcm), 4000);
        ASSERT_GE(pushed.header.size(), 18u);
        EXPECT_EQ(pushed.header[2], t.codedChannels);
        ASSERT_GE(pushed.payload.size(), 1536u);
        EXPECT_EQ(AcmodLfe(pushed.payload), std::make_pair(t.acmod, t.lfeon));
        WriteFile(dir.Path("l.ac3"), pushed.payload);
        EXPECT_EQ(FfmpegStrict(dir.Path("l.ac3")), "exit 0");
        EXPECT_EQ(ProbeStream(dir.Path("l.ac3"), "channels", "ac3"),
                  std::to_string(t.codedChannels));
    }
    struct Refused {
        LONG rate, kbps, channels;
        DWORD mask;
    };
    for (const Refused& r :
         {Refused{96000, 192, 2, 3}, Refused{48000, 100, 2, 3}, Refused{48000, 384, 6, 0x633},
          Refused{48000, 384, 10, 0}, Refused{48000, 384, 7, 0x637}}) {
        Converter c;
        ASSERT_EQ(c->SetFormatAC3(r.rate, r.kbps, r.channels, LONG(r.mask)), S_OK);
        EXPECT_NE(c->InitConverter(TAVLEK3_AC3), S_OK)
            << r.rate << " " << r.kbps << " " << r.channels;
    }
}

// The example host writes raw AC-3 streams, stereo and 5.1.
TEST(Ac3Conversion, ExampleHostWritesAc3Files) {
    qvtest::RegistrySandbox sandbox;
    const std::string tool = std::string(QV_BIN_DIR) + "/tavlek3";
    TempDir dir;
    struct Case {
        int channels;
        const char* to;
        const char* layout;
    };
    for (const Case& t :
         {Case{2, "ac3,48000,192,2,3", "stereo"}, Case{6, "ac3,48000,384,6,0x3F", "5.1(side)"}}) {
        SCOPED_TRACE(t.to);
        auto pcm = MusicLike(48000 * 2, 48000, t.channels, 21);
        if (t.channels == 6) // the LFE channel carries only the lowest band: a 50 Hz tone
            for (size_t i = 0; i < pcm.size() / 6; ++i)
                pcm[i * 6 + 3] = int16_t(8000 * std::sin(2 * std::numbers::pi * 50 * i / 48000.0));
        const std::string wav = dir.Path("in.wav"), ac3 = dir.Path("out.ac3");
        WriteWav(wav, pcm, 48000, t.channels);
        ASSERT_EQ(RunShell(tool + " convert " + Quote(wav) + " " + Quote(ac3) + " --to " + t.to),
                  0);
        EXPECT_EQ(FfmpegStrict(ac3), "exit 0");
        EXPECT_EQ(ProbeStream(ac3, "codec_name"), "ac3");
        EXPECT_EQ(ProbeStream(ac3, "channel_layout"), t.layout);
        EXPECT_EQ(ProbeStream(ac3, "sample_rate"), "48000");
        EXPECT_GT(BestSnr(pcm, FfmpegDecode(ac3, "ac3"), t.channels, 600), 15);
    }
}

} // namespace
