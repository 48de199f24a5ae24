// Dialogic VOX coder: the coding of one nibble, byte counts, stream splits, and interchange
// with sox's .vox and ffmpeg's adpcm_ima_oki, compared by SNR against the input. Our encoder
// writes the standard (leak-free) stream; our decoder gives up 1/32 of the predictor per
// sample, which on a leak-free stream acts as a gentle high-pass (about 40 Hz at 8 kHz).
#include "codecs/vox/vox.h"
#include "support/riff_adpcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

// Voiced-speech-like: harmonics of 140 Hz in syllables of about 0.2 s with pauses between.
Samples Syllables() {
    Samples s(24000);
    constexpr double kPi = 3.14159265358979323846;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / 8000;
        const double envelope = std::max(0.0, std::sin(2 * kPi * 2.5 * t));
        double v = 0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin(2 * kPi * 140.0 * h * t + h) / h;
        s[i] = int16_t(std::lround(9000 * envelope * v));
    }
    return s;
}

struct PeerDecoding {
    Samples sox, ffmpeg;
};

// The stream decoded by sox and by ffmpeg.
PeerDecoding PeerDecode(const TempDir& dir, const Bytes& coded) {
    WriteFile(dir / "peer.vox", coded);
    EXPECT_EQ(RunPeer("sox -r 8000 -c 1 " + (dir / "peer.vox").string() +
                          " -t raw -e signed-integer -b 16 -L " + (dir / "sox.raw").string(),
                      dir.path()),
              0);
    EXPECT_EQ(RunPeer("ffmpeg -nostdin -y -f u8 -ar 8000 -ac 1 -c:a adpcm_ima_oki -i " +
                          (dir / "peer.vox").string() + " -f s16le -c:a pcm_s16le " +
                          (dir / "ff.raw").string(),
                      dir.path()),
              0);
    return {ToSamples(ReadFile(dir / "sox.raw")), ToSamples(ReadFile(dir / "ff.raw"))};
}

double MeanOf(const Samples& s) {
    double sum = 0;
    for (SHORT v : s)
        sum += v;
    return s.empty() ? 0 : sum / double(s.size()) / 32768.0;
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

// The encoder tracks a decoder without the leak (the standard stream): a leak-free decoder
// written out here ends in the encoder's state, and our own (leaking) decoder still follows
// the input closely.
TEST(VoxCoder, EncoderTracksAStandardDecoder) {
    const Samples pcm = Signal();
    CVox enc;
    const Bytes in = ToBytes(pcm);
    Bytes coded(in.size() / 4);
    LONG written = 0;
    enc.Encode(in.data(), coded.data(), LONG(in.size()), &written);
    int predictor = 0, index = 0;
    static const int kSteps[49] = {
        16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
        80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
        408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
    static const int kIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    for (BYTE b : coded)
        for (int code : {b >> 4, b & 15}) {
            const int diff = ((2 * (code & 7) + 1) * kSteps[index]) >> 3;
            predictor = std::clamp(predictor + (code & 8 ? -diff : diff), -2048, 2047);
            index = std::clamp(index + kIndex[code & 7], 0, 48);
        }
    EXPECT_EQ(enc.Predictor(), predictor);
    EXPECT_EQ(enc.StepIndex(), index);
    CVox dec;
    HeapOutput out;
    dec.Decode(coded.data(), &out.p, written, &out.bytes);
    const double snr = SnrDb(pcm, out.samples());
    std::printf("our coding, decoded by ours against the input: %.1f dB\n", snr);
    EXPECT_GT(snr, 15.0);
}

// sox's own streams decode in ours close to sox's decoding, both against the input. Our
// decoder keeps its leak, which streams written by earlier versions rely on; on a leak-free
// stream the leak is a gentle high-pass (about 40 Hz) whose phase shift costs 5.2 dB on these
// tones (20.3 against 25.5 dB; on 140 Hz syllables 12.8 against 32.6 dB).
TEST(VoxPeers, SoxStreamDecodesInOursWithinSnr) {
    TempDir dir;
    const Samples pcm = Signal();
    WritePcmWave(dir / "in.wav", pcm, 8000, 1);
    ASSERT_EQ(
        RunPeer("sox " + (dir / "in.wav").string() + " " + (dir / "sox.vox").string(), dir.path()),
        0);
    const Bytes stream = ReadFile(dir / "sox.vox");
    ASSERT_EQ(stream.size(), pcm.size() / 2);
    const Samples ours = DecodeAll(stream);
    const Samples theirs = PeerDecode(dir, stream).sox;
    ASSERT_EQ(ours.size(), theirs.size());
    const double oursDb = SnrDb(pcm, ours), soxDb = SnrDb(pcm, theirs);
    std::printf("sox stream against the input: ours %.1f dB, sox %.1f dB\n", oursDb, soxDb);
    EXPECT_GT(oursDb, soxDb - 6.0);
}

// Our streams decode in sox and in ffmpeg at 18 dB or more against the input, with no DC
// offset (measured 25.6 and 32.6 dB, as sox's own coding). While the encoder tracked our
// leaking decoder, both peers heard the syllables as distorted, DC-heavy noise: -9.2 dB, DC
// offset -0.31.
TEST(VoxPeers, OurStreamDecodesInSoxAndFfmpegWithinSnr) {
    for (const Samples& pcm : {Signal(), Syllables()}) {
        TempDir dir;
        const Bytes coded = EncodeAll(pcm);
        const PeerDecoding peers = PeerDecode(dir, coded);
        for (const Samples* theirs : {&peers.sox, &peers.ffmpeg}) {
            ASSERT_EQ(theirs->size(), pcm.size());
            const double snr = SnrDb(pcm, *theirs);
            std::printf("our stream, %s against the input: %.1f dB, DC %.4f\n",
                        theirs == &peers.sox ? "sox" : "ffmpeg", snr, MeanOf(*theirs));
            EXPECT_GE(snr, 18.0);
            EXPECT_LT(std::fabs(MeanOf(*theirs) - MeanOf(pcm)), 0.005);
        }
    }
}
