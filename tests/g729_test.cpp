// G.729 through bcg729: frame counts, per-object state, a G.729 to G.729 conversion, and
// ffmpeg's g729 decoder reading our frames (by SNR against our own decoding of them, both
// being decoders of the same standard with their own post-filters; and against the input).
#include "codecs/g729/g729.h"
#include "support/converter_fixture.h"
#include "support/riff_adpcm.h"
#include "support/riff_gsm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

using namespace riff_adpcm;

namespace {

Samples Speechlike(size_t n = 16000) {
    Samples s(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / 8000;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        double v = 0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(2 * M_PI * 130.0 * h * t + h) / h;
        s[i] = int16_t(std::lround(7000 * envelope * v));
    }
    return s;
}

// The SNR of `test` against `ref` at the delay (0 to 200 samples) that suits it best, and
// that delay.
std::pair<double, int> AlignedSnr(const Samples& ref, const Samples& test) {
    std::pair<double, int> best{-1e9, 0};
    for (int lag = 0; lag <= 200 && size_t(lag) < test.size(); ++lag) {
        const double db = SnrDb(ref, Samples(test.begin() + lag, test.end()));
        if (db > best.first) best = {db, lag};
    }
    return best;
}

Bytes Encode(CG729& coder, const Samples& pcm) {
    const Bytes in = ToBytes(pcm);
    Bytes out(in.size() / 16 + 10);
    LONG written = 0;
    coder.Encode(in.data(), out.data(), LONG(in.size()), &written);
    out.resize(size_t(written));
    return out;
}

Samples Decode(CG729& coder, const Bytes& coded, LONG* consumed = nullptr) {
    HeapOutput out;
    const LONG used = coder.Decode(coded.data(), &out.p, LONG(coded.size()), &out.bytes);
    if (consumed) *consumed = used;
    return out.bytes > 0 ? out.samples() : Samples{};
}

TEST(G729Coder, OnlyWholeFramesAreCoded) {
    for (auto [bytes, frames] : {std::pair{159, 0}, {160, 1}, {320, 2}, {350, 2}}) {
        CG729 coder;
        Bytes in(size_t(bytes), 3), out(64);
        LONG written = -1;
        EXPECT_EQ(coder.Encode(in.data(), out.data(), bytes, &written), 160 * frames) << bytes;
        EXPECT_EQ(written, 10 * frames);
    }
    CG729 coder;
    const Bytes frames = Encode(coder, Speechlike(240));
    Bytes in(frames.begin(), frames.begin() + 25);
    LONG consumed = 0;
    EXPECT_EQ(Decode(coder, in, &consumed).size(), 160u);
    EXPECT_EQ(consumed, 20);
}

// Two encoders and two decoders worked frame by frame in turn, with a third object made and
// reset between, give what each gives alone.
TEST(G729Coder, InterleavedObjectsCodeAsAlone) {
    const Samples a = Speechlike(4000), b = MakeNoise(4000, 1, 5, 6000);
    CG729 aloneA, aloneB;
    const Bytes wantA = Encode(aloneA, a), wantB = Encode(aloneB, b);
    CG729 x, y;
    Bytes gotA, gotB;
    Samples decA, decB;
    CG729 dx, dy;
    for (size_t at = 0; at < a.size(); at += 80) {
        const Bytes ca = Encode(x, Samples(a.begin() + long(at), a.begin() + long(at + 80)));
        CG729 third;
        Encode(third, Samples(80, 1000));
        const Bytes cb = Encode(y, Samples(b.begin() + long(at), b.begin() + long(at + 80)));
        gotA.insert(gotA.end(), ca.begin(), ca.end());
        gotB.insert(gotB.end(), cb.begin(), cb.end());
        const Samples sa = Decode(dx, ca), sb = Decode(dy, cb);
        decA.insert(decA.end(), sa.begin(), sa.end());
        decB.insert(decB.end(), sb.begin(), sb.end());
    }
    EXPECT_EQ(gotA, wantA);
    EXPECT_EQ(gotB, wantB);
    CG729 da, db;
    EXPECT_EQ(decA, Decode(da, wantA));
    EXPECT_EQ(decB, Decode(db, wantB));
}

// Clipped noise drives the LSP stability corrections; nothing may reach the standard output.
TEST(G729Coder, PrintsNothing) {
    TempDir dir;
    std::fflush(stdout);
    const int saved = dup(1);
    FILE* sink = std::fopen((dir / "stdout").string().c_str(), "w");
    ASSERT_TRUE(sink);
    dup2(fileno(sink), 1);
    Samples loud = MakeNoise(8000, 1, 9, 32767);
    for (size_t i = 0; i < loud.size(); i += 3)
        loud[i] = i % 2 ? 32767 : -32768;
    CG729 coder;
    const Bytes coded = Encode(coder, loud);
    Bytes garbage(4000);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = BYTE(i * 37 + (i >> 3));
    Decode(coder, coded);
    Decode(coder, garbage);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::fclose(sink);
    EXPECT_TRUE(ReadFile(dir / "stdout").empty());
}

// ffmpeg's g729 decoder reads our raw frames of spoken text: its decoding agrees with ours
// (measured 21.5 dB) and with the input once aligned by the coder's delay (5.3 dB at 40
// samples, ours 5.4 dB at the same delay; a speech coder keeps the spectrum, not the
// waveform).
TEST(G729Peers, FfmpegDecodesOurFrames) {
    riff_gsm::TempDir speechDir("g729");
    Samples pcm = riff_gsm::Speech(speechDir, "The quick brown fox jumps over the lazy dog.", 8000);
    ASSERT_FALSE(pcm.empty());
    pcm.resize(pcm.size() / 80 * 80);
    CG729 coder;
    const Bytes coded = Encode(coder, pcm);
    ASSERT_EQ(coded.size(), pcm.size() / 8);
    TempDir dir;
    WriteFile(dir / "in.g729", coded);
    ASSERT_EQ(RunPeer("ffmpeg -v error -y -f g729 -i " + (dir / "in.g729").string() +
                          " -f s16le -ac 1 " + (dir / "out.raw").string(),
                      dir.path()),
              0);
    const Samples theirs = ToSamples(ReadFile(dir / "out.raw"));
    CG729 decoder;
    const Samples ours = Decode(decoder, coded);
    ASSERT_EQ(theirs.size(), ours.size());
    const double agree = SnrDb(ours, theirs);
    const auto [theirDb, theirLag] = AlignedSnr(pcm, theirs);
    const auto [ourDb, ourLag] = AlignedSnr(pcm, ours);
    std::printf("ffmpeg against ours %.1f dB; input against ffmpeg %.1f dB at %d samples, "
                "ours %.1f dB at %d\n",
                agree, theirDb, theirLag, ourDb, ourLag);
    EXPECT_GT(agree, 15.0);
    EXPECT_GT(theirDb, 3.0);
    EXPECT_EQ(theirLag, ourLag);
}

// PCM to G.729 and G.729 to G.729 in one converter, cut anywhere: every frame, the last one
// padded, and as many frames as cover the coder's 40-sample look-ahead after the last sample.
TEST(G729Conversion, ThroughTheConverter) {
    using namespace qvtest;
    const Samples pcm = Speechlike(8000 + 13);
    Bytes coded;
    for (size_t piece : {size_t(77), size_t(1) << 20}) {
        qvtest::Converter conv;
        conv->SetFormatG729(8000);
        ASSERT_EQ(conv->InitConverter(TAVLEK3_G729), S_OK);
        const Stream s = PushStream(conv, PcmHeader(8000, 1, 16), ToBytes(pcm), piece);
        ASSERT_TRUE(s.ok);
        if (coded.empty()) coded = s.payload;
        EXPECT_EQ(s.payload, coded);
    }
    const auto framesFor = [](size_t samples) { return (samples + 40 + 79) / 80; };
    EXPECT_EQ(coded.size(), framesFor(pcm.size()) * 10);
    Bytes header = PcmHeader(8000, 1, 16);
    header[0] = 0x77;
    header[1] = 0x07;
    qvtest::Converter again;
    again->SetFormatG729(8000);
    ASSERT_EQ(again->InitConverter(TAVLEK3_G729), S_OK);
    const Stream twice = PushStream(again, header, coded, 33);
    ASSERT_TRUE(twice.ok);
    // The second coding covers the look-ahead after the first one's decoded frames.
    EXPECT_EQ(twice.payload.size(), framesFor(coded.size() / 10 * 80) * 10);
}

} // namespace
