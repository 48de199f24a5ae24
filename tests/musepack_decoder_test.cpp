// The Musepack decoder against mpcdec and ffmpeg (Debian), on a real version 7 file and on
// seeded streams of the test writer; its input chunking, its end of stream and its handling
// of streams no valid encoder writes.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "musepack/mpc_bitstream.h"
#include "musepack/mpc_decoder.h"
#include "musepack/mpc_frame.h"
#include "musepack/mpc_stream_header.h"
#include "support/mpc_test_util.h"
#include "support/mpeg_peer.h"
#include "support/sv7_writer.h"

namespace {

using MPC_DECODER::CMpcDecoder;

const std::string kClick = std::string(QV_TEST_DATA) + "/sv7-click.mpc";

// ffmpeg keeps the synthesis delay in front: its sample 481 is our first.
constexpr size_t kPeerOffset = 2 * CMpcDecoder::kDelay;

struct Call {
    ULONG consumed = 0;
    ULONG outBytes = 0;
    bool allocated = false;
};

Call Feed(CMpcDecoder& decoder, const std::vector<uint8_t>& bytes, size_t from, size_t count,
          bool final = false) {
    BYTE* out = nullptr;
    Call call;
    const BYTE* in = bytes.data() + from;
    auto n = static_cast<ULONG>(count);
    call.consumed = final ? decoder.DecodeFinal(in, &out, n, &call.outBytes)
                          : decoder.Decode(in, &out, n, &call.outBytes);
    call.allocated = out != nullptr;
    if (out) HeapFree(GetProcessHeap(), 0, out);
    return call;
}

TEST(MpcDecoderPeer, ClickMatchesMpcdecAndFfmpeg) {
    std::vector<uint8_t> stream = mpegpeer::ReadFile(kClick);
    ASSERT_EQ(stream.size(), 1588u);
    std::vector<int16_t> peer = mpctest::MpcdecDecode(kClick);
    ASSERT_EQ(peer.size(), 2717u * 2);
    std::vector<int16_t> ff = mpegpeer::FfmpegDecode(kClick);
    ASSERT_GE(ff.size(), peer.size() + kPeerOffset);
    // Shorter than the ring: the whole stream reaches the decoder at the end of the stream.
    for (std::vector<size_t> pieces : {std::vector<size_t>{}, {1}, {100, 7}, {1587}}) {
        std::vector<int16_t> ours = mpctest::DecodeStream(stream, pieces);
        ASSERT_EQ(ours.size(), peer.size());
        EXPECT_LE(mpctest::MaxDifference(ours, peer, peer.size()), 1);
        EXPECT_LE(mpctest::MaxDifference(ours, ff, ours.size(), kPeerOffset), 1);
    }
}

// Seeded streams: every resolution from -1 to 17, every scale-factor selection, escapes of
// resolutions and indexes, mid/side, max bands 1 to 31, the four rates, gapless streams with
// their tail frame and streams without. ffmpeg draws other noise than the format's generator,
// so its streams have no noise bands.
class MpcSv7Peer : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MpcSv7Peer, RandomStreamMatchesMpcdecAndFfmpeg) {
    mpegpeer::TempDir dir;
    for (bool noise : {true, false}) {
        sv7::Options options;
        options.noise = noise;
        options.rateIndex = static_cast<int>(GetParam() % 4);
        sv7::Stream s = sv7::Random(GetParam() * 2 + (noise ? 0 : 1), options);
        std::vector<uint8_t> bytes = sv7::Write(s);
        std::string path = dir.Path("r.mpc");
        mpegpeer::WriteFile(path, bytes);
        std::vector<int16_t> ours = mpctest::DecodeStream(bytes, {777});
        size_t frames = s.frames.size();
        size_t expected =
            s.gapless ? (frames - 1) * 1152 + (s.lastFrameSamples ? s.lastFrameSamples : 1152)
                      : frames * 1152 - 481;
        EXPECT_EQ(ours.size(), 2 * expected);
        if (noise) {
            std::vector<int16_t> peer = mpctest::MpcdecDecode(path);
            ASSERT_EQ(ours.size(), peer.size());
            EXPECT_LE(mpctest::MaxDifference(ours, peer, peer.size()), 1);
        } else {
            std::vector<int16_t> ff = mpegpeer::FfmpegDecode(path);
            // ffmpeg decodes the counted frames whole, without the tail frame.
            ASSERT_EQ(ff.size(), 2 * frames * 1152);
            size_t common = std::min(ours.size(), ff.size() - kPeerOffset);
            EXPECT_LE(mpctest::MaxDifference(ours, ff, common, kPeerOffset), 1);
            EXPECT_EQ(mpegpeer::ProbeStream(path, "sample_rate"),
                      std::to_string(std::vector<int>{44100, 48000, 37800, 32000}[GetParam() % 4]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, MpcSv7Peer, ::testing::Range(1u, 17u));

// Our own version: every frame's 1152 samples come out, the last 481 from the filter's tail,
// however the stream is cut.
TEST(MpcDecoder, OwnStreamsGiveEverySampleWhereverTheyAreCut) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::vector<uint8_t> stream = mpctest::F7Stream(seed, 40, 31, seed != 2, 48000, seed == 3);
        std::vector<int16_t> whole = mpctest::DecodeStream(stream);
        ASSERT_EQ(whole.size(), 40u * 1152 * 2);
        for (std::vector<size_t> pieces :
             {std::vector<size_t>{1}, {2047}, {2048}, {4095}, {4096}, {6144}, {13, 5000, 1}})
            EXPECT_EQ(mpctest::DecodeStream(stream, pieces), whole) << pieces[0];
    }
    // Two frames: less than the ring holds.
    EXPECT_EQ(mpctest::DecodeStream(mpctest::F7Stream(9, 2)).size(), 2u * 1152 * 2);
}

TEST(MpcDecoder, ChunkingAtTheStreamStartAndAfter) {
    std::vector<uint8_t> stream = mpctest::F7Stream(4, 300, 31, true, 44100);
    ASSERT_GT(stream.size(), 20000u);
    CMpcDecoder decoder;
    Call c = Feed(decoder, stream, 0, 4095);
    EXPECT_EQ(c.consumed, 0u);
    EXPECT_FALSE(c.allocated);
    EXPECT_FALSE(decoder.StreamOpen());
    c = Feed(decoder, stream, 0, 4096);
    EXPECT_EQ(c.consumed, 4096u);
    // The first frame gives 671 pairs, every later one 1152.
    ASSERT_GT(c.outBytes, 0u);
    EXPECT_EQ((c.outBytes / 4 + 481) % 1152, 0u);
    size_t at = c.consumed;
    c = Feed(decoder, stream, at, 2047);
    EXPECT_EQ(c.consumed, 0u);
    EXPECT_FALSE(c.allocated);
    // The last call ended at a crossing: 2048 bytes at once, 2048 more at each crossing.
    c = Feed(decoder, stream, at, 6144);
    EXPECT_GE(c.consumed, 2048u);
    EXPECT_LE(c.consumed, 6144u);
    EXPECT_EQ(c.consumed % 2048, 0u);
    EXPECT_GT(c.outBytes, 0u);
}

TEST(MpcDecoder, CallerBuffersAreBounds) {
    std::vector<uint8_t> stream = mpctest::F7Stream(5, 60, 31, true, 44100);
    // Profile 0: the header names no bitrate.
    stream[9] &= 0x0F;
    CMpcDecoder decoder;
    std::vector<BYTE> buffer(23040 + 16, 0xA5);
    BYTE* out = buffer.data();
    ULONG outBytes = 0; // a capacity of 0 is no room, not an unlimited one
    ULONG used = decoder.Decode(stream.data(), &out, 8192, &outBytes);
    EXPECT_EQ(used, 4096u);
    EXPECT_EQ(outBytes, 0u);
    EXPECT_EQ(buffer[0], 0xA5);
    size_t at = used;
    for (int call = 0; call < 3; ++call) {
        outBytes = 23040;
        used = decoder.Decode(stream.data() + at, &out, static_cast<ULONG>(stream.size() - at),
                              &outBytes);
        at += used;
        EXPECT_GT(outBytes, 0u);
        EXPECT_LE(outBytes, 23040u); // five frames at the most
        EXPECT_EQ(buffer[23040], 0xA5);
    }
}

TEST(MpcDecoder, ALaterStartSignatureIsStreamData) {
    std::vector<uint8_t> a = mpctest::F7Stream(6, 100, 20, false, 44100);
    std::vector<uint8_t> b = mpctest::F7Stream(7, 100, 31, true, 32000);
    CMpcDecoder decoder;
    ASSERT_EQ(Feed(decoder, a, 0, 4096).consumed, 4096u);
    // Bytes that happen to read "MP+" in the middle of a stream do not restart it.
    std::vector<uint8_t> mixed(b.begin(), b.begin() + 4096);
    Feed(decoder, mixed, 0, mixed.size());
    EXPECT_EQ(decoder.Header().maxBand, 20);
    EXPECT_EQ(decoder.GetSampleRate(), 44100);
}

// Streams with content no valid encoder writes end cleanly: the frames before come out with
// the filter's tail, the rest of the input is dropped.
TEST(MpcDecoder, DamagedFramesEndTheStream) {
    using namespace MUSEPACK;
    struct Case {
        const char* what;
        int damagedFrame;
        int goodFrames;
        void (*damage)(CMpcBitWriter& w, MpcScfWriterState& s, MpcFrameData& f);
    };
    const Case cases[] = {
        {"length beyond the ring", 3, 3,
         [](CMpcBitWriter& w, MpcScfWriterState&, MpcFrameData&) {
             w.PutBits(0xFFFFF, 20);
             for (int i = 0; i < 200; ++i)
                 w.PutBits(0, 32);
         }},
        {"length that does not match", 5, 5,
         [](CMpcBitWriter& w, MpcScfWriterState&, MpcFrameData&) { w.PutBits(100, 20); }},
        {"resolution below -2", 2, 2,
         [](CMpcBitWriter& w, MpcScfWriterState&, MpcFrameData&) {
             // band count 1, left resolutions 0 then -5 (a difference of -5)
             w.PutBits(20 + 8 + 4 + 8, 20);
             w.PutBits(0b00000010, 8);
             w.PutBits(0, 4);
             w.PutBits(0b00000001, 8);
         }},
        {"scale-factor index above the table", 4, 5,
         [](CMpcBitWriter& w, MpcScfWriterState& s, MpcFrameData& f) {
             // left band 0 at index 127 in one frame; a difference of +7 reaches 134 in
             // the next
             f.Clear();
             f.res[0][0] = 3;
             for (int k = 0; k < 3; ++k)
                 f.scf[0][0][k] = 127;
             WriteFrameF7WithLength(w, s, 31, false, f);
             for (int k = 0; k < 3; ++k)
                 f.scf[0][0][k] = 134;
             WriteFrameF7WithLength(w, s, 31, false, f);
         }},
    };
    for (const Case& c : cases) {
        CMpcBitWriter writer;
        WriteStreamHeader(writer, EncoderStreamHeader(31, 10, 0, 44100));
        MpcScfWriterState state;
        state.Clear();
        std::mt19937 rng(11);
        for (int i = 0; i < 12; ++i) {
            MpcFrameData frame = mpctest::RandomF7Frame(rng, 31);
            if (i == c.damagedFrame)
                c.damage(writer, state, frame);
            else
                WriteFrameF7WithLength(writer, state, 31, false, frame);
        }
        std::vector<uint8_t> stream = writer.Bytes();
        for (std::vector<size_t> pieces : {std::vector<size_t>{}, {1000}}) {
            std::vector<int16_t> pcm = mpctest::DecodeStream(stream, pieces);
            EXPECT_EQ(pcm.size(), static_cast<size_t>(c.goodFrames) * 1152 * 2) << c.what;
        }
    }
}

TEST(MpcDecoder, RefusedStartsAreDropped) {
    std::vector<uint8_t> stream = mpctest::F7Stream(8, 10);
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    for (Case c : {Case{"version 8", 3, 0x08}, Case{"max band 40", 11, 0x68},
                   Case{"no signature", 0, 'X'}}) {
        std::vector<uint8_t> bad = stream;
        bad[c.at] = c.value;
        CMpcDecoder decoder;
        Call call = Feed(decoder, bad, 0, bad.size());
        EXPECT_EQ(call.consumed, bad.size()) << c.what;
        EXPECT_EQ(call.outBytes, 0u) << c.what;
        EXPECT_FALSE(decoder.StreamOpen()) << c.what;
        EXPECT_TRUE(mpctest::DecodeStream(bad).empty()) << c.what;
    }
}

// Bytes in front of a stream (junk, a start whose header is refused, a lone "MP") are
// dropped up to the stream's "MP+", the same wherever the pieces cut them.
TEST(MpcDecoder, BytesInFrontOfAStreamWhateverTheCuts) {
    const std::vector<uint8_t> stream = mpctest::F7Stream(12, 8);
    const std::vector<int16_t> want = mpctest::DecodeStream(stream);
    ASSERT_EQ(want.size(), 8u * 1152 * 2);
    std::vector<uint8_t> refused = stream;
    refused[3] = 0x08; // version 8
    refused.resize(40);
    for (std::string front : {std::string("\x00\x04MPMjunkM"), std::string("MP"),
                              std::string(reinterpret_cast<const char*>(refused.data()), 40)}) {
        std::vector<uint8_t> bytes(front.begin(), front.end());
        bytes.insert(bytes.end(), stream.begin(), stream.end());
        for (std::vector<size_t> pieces :
             {std::vector<size_t>{}, {1}, {2}, {5, 3000}, {4095}, {4099, 1}})
            EXPECT_EQ(mpctest::DecodeStream(bytes, pieces), want) << front.size();
    }
}

TEST(MpcDecoder, DecodersWorkAtTheSameTime) {
    std::vector<uint8_t> stream = mpctest::F7Stream(10, 80);
    std::vector<int16_t> alone = mpctest::DecodeStream(stream);
    std::vector<std::vector<int16_t>> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = mpctest::DecodeStream(stream, {500 + i}); });
    for (std::thread& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, alone);
}

} // namespace
