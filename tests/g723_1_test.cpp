// G.723.1 decoding through libavcodec: the frame walk by info bits, and ffmpeg's g723_1
// encoder output decoding in ours exactly as ffmpeg itself decodes it (sample for sample:
// the same decoder), through the converter at any cut.
#include "codecs/g723_1/g723_1.h"
#include "support/converter_fixture.h"
#include "support/riff_adpcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace riff_adpcm;
using G723_1_CODEC::CG723_1;

namespace {

Samples Decode(CG723_1& coder, const Bytes& in, LONG* consumed = nullptr) {
    HeapOutput out;
    const LONG used = coder.Decode(in.data(), &out.p, LONG(in.size()), &out.bytes);
    if (consumed) *consumed = used;
    return out.bytes > 0 ? out.samples() : Samples{};
}

struct Peer {
    Bytes frames;
    Samples decoded;
};

// ffmpeg codes a few seconds of tones at 6.3 kbit/s and decodes its own frames.
Peer FfmpegStream(const TempDir& dir) {
    Peer p;
    WritePcmWave(dir / "in.wav", MakeTones(24000, 1, 8000, 12000.0), 8000, 1);
    const std::string tco = (dir / "in.tco").string();
    if (RunPeer("ffmpeg -v error -y -i " + (dir / "in.wav").string() +
                    " -c:a g723_1 -b:a 6300 -f g723_1 " + tco,
                dir.path()) != 0 ||
        RunPeer("ffmpeg -v error -y -f g723_1 -i " + tco + " -f s16le " +
                    (dir / "out.raw").string(),
                dir.path()) != 0)
        return p;
    p.frames = ReadFile(dir / "in.tco");
    p.decoded = ToSamples(ReadFile(dir / "out.raw"));
    return p;
}

TEST(G7231Decoder, FfmpegFramesDecodeAsFfmpegDecodesThem) {
    TempDir dir;
    const Peer peer = FfmpegStream(dir);
    ASSERT_FALSE(peer.frames.empty());
    CG723_1 coder;
    ASSERT_TRUE(coder.InitDecoder());
    LONG consumed = 0;
    const Samples ours = Decode(coder, peer.frames, &consumed);
    EXPECT_EQ(consumed, LONG(peer.frames.size()));
    EXPECT_EQ(ours, peer.decoded);
    EXPECT_GT(*std::max_element(ours.begin(), ours.end()), 1000);
}

// Frame walk: sizes by the info bits, incomplete frames wait, 1-byte frames get their whole
// 480 bytes each.
TEST(G7231Decoder, FramesByInfoBits) {
    TempDir dir;
    const Peer peer = FfmpegStream(dir);
    ASSERT_GE(peer.frames.size(), 48u);
    CG723_1 coder;
    ASSERT_TRUE(coder.InitDecoder());
    LONG consumed = 0;
    EXPECT_EQ(Decode(coder, Bytes(peer.frames.begin(), peer.frames.begin() + 48), &consumed).size(),
              480u);
    EXPECT_EQ(consumed, 48);

    // A 6.3 kbit/s frame and the first 10 bytes of a 5.3 kbit/s one: the second waits.
    Bytes mixed(peer.frames.begin(), peer.frames.begin() + 24);
    Bytes low(20, 0x5A);
    low[0] = 0x01 | 0x5C;
    mixed.insert(mixed.end(), low.begin(), low.begin() + 10);
    EXPECT_EQ(Decode(coder, mixed, &consumed).size(), 240u);
    EXPECT_EQ(consumed, 24);
    EXPECT_EQ(Decode(coder, low, &consumed).size(), 240u);
    EXPECT_EQ(consumed, 20);

    struct Case {
        BYTE info;
        size_t bytes, frames;
    } cases[] = {{2, 100, 25}, {3, 300, 300}, {1, 200, 10}};
    for (const Case& c : cases) {
        Bytes in(c.bytes);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = BYTE((i * 77 + 13) & ~3) | c.info;
        const GuardedBytes guarded(in);
        HeapOutput out;
        EXPECT_EQ(coder.Decode(guarded.data(), &out.p, guarded.size(), &out.bytes), LONG(c.bytes));
        EXPECT_EQ(out.bytes, LONG(480 * c.frames)) << int(c.info);
    }
}

// Two decoders worked frame by frame in turn decode as each alone.
TEST(G7231Decoder, InterleavedObjectsDecodeAsAlone) {
    TempDir dir;
    const Peer peer = FfmpegStream(dir);
    ASSERT_FALSE(peer.frames.empty());
    Bytes other = peer.frames;
    std::reverse(other.begin(), other.end() - long(other.size() % 24));
    for (size_t f = 0; f + 24 <= other.size(); f += 24)
        other[f] &= BYTE(~3);
    CG723_1 a, b, alone;
    a.InitDecoder();
    b.InitDecoder();
    alone.InitDecoder();
    Samples got;
    for (size_t f = 0; f + 24 <= peer.frames.size(); f += 24) {
        const Samples s =
            Decode(a, Bytes(peer.frames.begin() + long(f), peer.frames.begin() + long(f + 24)));
        Decode(b, Bytes(other.begin() + long(f), other.begin() + long(f + 24)));
        got.insert(got.end(), s.begin(), s.end());
    }
    EXPECT_EQ(got, Decode(alone, peer.frames));
}

TEST(G7231Conversion, ThroughTheConverterAtAnyCut) {
    using namespace qvtest;
    riff_adpcm::TempDir dir;
    const Peer peer = FfmpegStream(dir);
    ASSERT_FALSE(peer.frames.empty());
    Bytes header = PcmHeader(8000, 1, 16);
    header[0] = 66;
    header[1] = 0;
    for (size_t piece : {size_t(1), size_t(23), size_t(1) << 20}) {
        qvtest::Converter conv;
        conv->SetFormatPCM(8000, 1, 16, 0);
        ASSERT_EQ(conv->InitConverter(TAVLEK3_PCM), S_OK);
        const Stream s = PushStream(conv, header, peer.frames, piece);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(ToSamples(s.payload), peer.decoded) << piece;
    }
}

} // namespace
