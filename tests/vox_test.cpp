// Dialogic VOX coder: the coding of one nibble, byte counts, stream splits, and interchange
// with sox's .vox and ffmpeg's adpcm_ima_oki. Those two peers code without our predictor leak
// (1/32 of the predictor given up per sample), so their streams are only compared by SNR (more
// than 15 dB against the peer's own decoding; about 19 to 22 dB measured): the
// leak acts as a gentle high-pass (about 40 Hz at 8 kHz) on what a leak-free coder meant.
#include "codecs/vox/vox.h"
#include "support/riff_adpcm.h"

#include <gtest/gtest.h>

using namespace riff_adpcm;

namespace {

Samples DecodeAll(const Bytes& coded) {
    CVox vox;
    HeapOutput out;
    EXPECT_EQ(vox.Decode(coded.data(), &out.p, LONG(coded.size()), &out.bytes), LONG(coded.size()));
    return out.samples();
}

Bytes EncodeAll(const Samples& pcm) {
    CVox vox;
    const Bytes in = ToBytes(pcm);
    Bytes coded(in.size() / 4);
    LONG written = 0;
    EXPECT_EQ(vox.Encode(in.data(), coded.data(), LONG(in.size()), &written),
              LONG(in.size() / 4 * 4));
    coded.resize(size_t(written));
    return coded;
}

Samples Repeat(BYTE code, int n) {
    CVox vox;
    Samples s;
    for (int i = 0; i < n; ++i)
        s.push_back(SHORT(vox.DecodeNibble(code) * 16));
    return s;
}

// Speech-band test signal at 8 kHz, mono.
Samples Signal() {
    return MakeTones(16000, 1, 8000, 12000.0);
}

} // namespace

TEST(VoxCoder, FirstBytesFromReset) {
    struct Case {
        BYTE byte;
        int first, second;
    } cases[] = {{0x00, 32, 64}, {0x88, -32, -64}, {0x77, 480, 1488}, {0x80, -32, 0}};
    for (const auto& c : cases) {
        CVox vox;
        vox.Reset();
        HeapOutput out;
        ASSERT_EQ(vox.Decode(&c.byte, &out.p, 1, &out.bytes), 1);
        ASSERT_EQ(out.bytes, 4);
        EXPECT_EQ(out.samples(), (Samples{int16_t(c.first), int16_t(c.second)}))
            << "byte " << int(c.byte);
    }
}

TEST(VoxCoder, RunsSaturateAtTwelveBitsAndIndexStaysInRange) {
    const Samples up = Repeat(7, 40), down = Repeat(15, 40);
    const Samples head = {480, 1488, 3632, 8208, 18048};
    for (size_t i = 0; i < head.size(); ++i) {
        EXPECT_EQ(up[i], head[i]) << i;
        EXPECT_EQ(down[i], -head[i]) << i;
    }
    // The predictor stops at 2047 and -2048, shifted up by 4 bits.
    for (size_t i = head.size(); i < up.size(); ++i) {
        EXPECT_EQ(up[i], 32752) << i;
        EXPECT_EQ(down[i], -32768) << i;
    }
    for (BYTE code : {0, 7, 8, 15}) {
        CVox vox;
        for (int i = 0; i < 200; ++i) {
            vox.DecodeNibble(code);
            ASSERT_GE(vox.StepIndex(), 0);
            ASSERT_LE(vox.StepIndex(), 48);
        }
        EXPECT_EQ(vox.StepIndex(), (code & 7) ? 48 : 0);
    }
}

// A last unpaired sample is left to the caller, who carries it into the next call.
TEST(VoxCoder, EncodeConsumesCompletePairsOnly) {
    const BYTE pcm[12] = {};
    struct Case {
        LONG in, consumed, written;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0},   {4, 4, 1},
                 {6, 4, 1}, {7, 4, 1}, {12, 12, 3}, {-4, 0, 0}};
    for (const auto& c : cases) {
        CVox vox;
        BYTE out[4] = {};
        LONG written = -1;
        EXPECT_EQ(vox.Encode(pcm, out, c.in, &written), c.consumed) << c.in;
        EXPECT_EQ(written, c.written) << c.in;
    }
}

TEST(VoxCoder, DecodeOfAnySplitIsTheSame) {
    const Bytes coded = EncodeAll(Signal());
    const Samples whole = DecodeAll(coded);
    ASSERT_EQ(whole.size(), 2 * coded.size());
    for (size_t piece : {1u, 7u, 333u}) {
        CVox vox;
        Samples joined;
        for (size_t pos = 0; pos < coded.size(); pos += piece) {
            const LONG n = LONG(std::min(piece, coded.size() - pos));
            HeapOutput out;
            ASSERT_EQ(vox.Decode(coded.data() + pos, &out.p, n, &out.bytes), n);
            const Samples part = out.samples();
            joined.insert(joined.end(), part.begin(), part.end());
        }
        EXPECT_EQ(joined, whole) << "pieces of " << piece;
    }
    HeapOutput empty;
    CVox vox;
    EXPECT_EQ(vox.Decode(coded.data(), &empty.p, 0, &empty.bytes), 0);
    EXPECT_NE(empty.p, nullptr);
    EXPECT_EQ(empty.bytes, 0);
}

// The encoder runs the decoder's own update, so a separate decoder ends in its state and the
// decoded signal follows the input closely.
TEST(VoxCoder, EncoderTracksTheDecoder) {
    const Samples pcm = Signal();
    CVox enc;
    const Bytes in = ToBytes(pcm);
    Bytes coded(in.size() / 4);
    LONG written = 0;
    enc.Encode(in.data(), coded.data(), LONG(in.size()), &written);
    CVox dec;
    HeapOutput out;
    dec.Decode(coded.data(), &out.p, written, &out.bytes);
    EXPECT_EQ(dec.Predictor(), enc.Predictor());
    EXPECT_EQ(dec.StepIndex(), enc.StepIndex());
    const double snr = SnrDb(pcm, out.samples());
    std::printf("our coding, decoded against the input: %.1f dB\n", snr);
    EXPECT_GT(snr, 18.0);
}

TEST(VoxPeers, SoxStreamDecodesInOursWithinSnr) {
    TempDir dir;
    const Samples pcm = Signal();
    WritePcmWave(dir / "in.wav", pcm, 8000, 1);
    ASSERT_EQ(
        RunPeer("sox " + (dir / "in.wav").string() + " " + (dir / "sox.vox").string(), dir.path()),
        0);
    ASSERT_EQ(RunPeer("sox -r 8000 -c 1 " + (dir / "sox.vox").string() +
                          " -t raw -e signed-integer -b 16 -L " + (dir / "sox.raw").string(),
                      dir.path()),
              0);
    const Bytes stream = ReadFile(dir / "sox.vox");
    ASSERT_EQ(stream.size(), pcm.size() / 2);
    const Samples ours = DecodeAll(stream);
    const Samples theirs = ToSamples(ReadFile(dir / "sox.raw"));
    ASSERT_EQ(ours.size(), theirs.size());
    const double snr = SnrDb(theirs, ours);
    std::printf("sox stream, ours against sox's decoding: %.1f dB; against the input %.1f dB\n",
                snr, SnrDb(pcm, ours));
    EXPECT_GT(snr, 15.0) << "measured about 22 dB";
}

TEST(VoxPeers, OurStreamDecodesInSoxAndFfmpegWithinSnr) {
    TempDir dir;
    const Samples pcm = Signal();
    const Bytes coded = EncodeAll(pcm);
    WriteFile(dir / "ours.vox", coded);
    ASSERT_EQ(RunPeer("sox -r 8000 -c 1 " + (dir / "ours.vox").string() +
                          " -t raw -e signed-integer -b 16 -L " + (dir / "sox.raw").string(),
                      dir.path()),
              0);
    ASSERT_EQ(RunPeer("ffmpeg -nostdin -y -f u8 -ar 8000 -ac 1 -c:a adpcm_ima_oki -i " +
                          (dir / "ours.vox").string() + " -f s16le -c:a pcm_s16le " +
                          (dir / "ff.raw").string(),
                      dir.path()),
              0);
    const Samples ours = DecodeAll(coded);
    for (const char* peer : {"sox.raw", "ff.raw"}) {
        const Samples theirs = ToSamples(ReadFile(dir / peer));
        ASSERT_EQ(theirs.size(), ours.size()) << peer;
        const double snr = SnrDb(ours, theirs);
        std::printf("our stream, %s against ours: %.1f dB\n", peer, snr);
        EXPECT_GT(snr, 15.0) << peer << ": measured about 19 dB";
    }
}
