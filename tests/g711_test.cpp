// G.711 A-law and u-law: every 16-bit input against spandsp's reference encoders, every code
// against the ffmpeg and sox decoders, and the byte counts of the stream calls.
#include "codecs/g711/g711.h"
#include "support/riff_adpcm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>

using namespace riff_adpcm;

namespace {

// Runs the CAlaw and CUlaw codecs over their whole input domain and compares the results with
// independent implementations and with a few fixed values. Single samples go through LinearToAlaw,
// LinearToUlaw and their inverses, while buffers go through Encode, which fills the caller's
// array, and Decode, which hands back its output through a pointer. The two helpers that list all
// samples and all codes in ascending order feed the tests that use files, where a position in the
// output identifies the input that produced it. Those tests run ffmpeg and sox as external
// programs in a temporary directory, and a nonzero exit status ends the test.
Samples AllSixteenBitValues() {
    Samples s;
    // The counter is an int because a 16-bit one could never exceed 32767, so the loop would not
    // end.
    for (int v = -32768; v <= 32767; ++v)
        s.push_back(int16_t(v));
    return s;
}

// Index and value coincide, so entry c of a decoder's output for these bytes is the sample for
// code c.
Bytes AllCodes() {
    Bytes b;
    for (int c = 0; c < 256; ++c)
        b.push_back(BYTE(c));
    return b;
}

// Half the quantisation step of a G.711 reconstruction level t (in 16-bit units).
int HalfStepAlaw(int t) {
    // Levels lie in the middle of their intervals, so none falls on a segment boundary: the first
    // level above 0x200 is 528, which is 512 plus its half step of 16. From there each doubling of
    // the magnitude doubles the step.
    const int m = std::abs(t);
    return m < 0x200 ? 8
                     : (m < 0x400    ? 16
                        : m < 0x800  ? 32
                        : m < 0x1000 ? 64
                        : m < 0x2000 ? 128
                        : m < 0x4000 ? 256
                                     : 512);
}

} // namespace

TEST(G711Encoders, EveryInputMatchesSpandsp) {
    CAlaw alaw;
    CUlaw ulaw;
    for (int x = -32768; x <= 32767; ++x) {
        ASSERT_EQ(alaw.LinearToAlaw(SHORT(x)), linear_to_alaw(x)) << "A-law of " << x;
        ASSERT_EQ(ulaw.LinearToUlaw(SHORT(x)), linear_to_ulaw(x)) << "u-law of " << x;
    }
}

TEST(G711Decoders, EveryCodeMatchesSpandsp) {
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(CAlaw::AlawToLinear(BYTE(c)), alaw_to_linear(BYTE(c))) << c;
        EXPECT_EQ(CUlaw::UlawToLinear(BYTE(c)), ulaw_to_linear(BYTE(c))) << c;
    }
}

// The A-law quantiser is symmetric: no sample, of either sign, lands more than half a step
// from its reconstruction (a negative sample's magnitude taken as -x - 8 would send -17..-23
// to -8 instead of -24).
TEST(G711Encoders, AlawErrorWithinHalfStepForBothSigns) {
    CAlaw alaw;
    for (int x = -32768; x <= 32767; ++x) {
        const int t = CAlaw::AlawToLinear(alaw.LinearToAlaw(SHORT(x)));
        // The bound is inclusive because it is reached: -32768 decodes as -32256, exactly 512
        // away. For -17 the code is 0x54, which decodes as -24, an error of 7 against a limit of
        // 8.
        ASSERT_LE(std::abs(t - x), HalfStepAlaw(t)) << "sample " << x << " decodes as " << t;
    }
}

TEST(G711Encoders, EdgeCases) {
    CAlaw alaw;
    CUlaw ulaw;
    struct Case {
        int x;
        // The intervals of the two signs are offset by one: 16 already starts the second positive
        // interval (0xD4), while -16 still belongs to the first negative one (0x55) and -17 starts
        // the next.
        BYTE a;
    } alawCases[] = {{0, 0xD5},  {8, 0xD5},   {16, 0xD4},  {32767, 0xAA}, {-32768, 0x2A},
                     {-1, 0x55}, {-16, 0x55}, {-17, 0x54}, {-24, 0x54}};
    for (const auto& c : alawCases)
        EXPECT_EQ(alaw.LinearToAlaw(SHORT(c.x)), c.a) << c.x;
    // Zero and -1 get different codes although both codes decode to 0, as ulawBack shows below.
    EXPECT_EQ(ulaw.LinearToUlaw(0), 0xFF);
    EXPECT_EQ(ulaw.LinearToUlaw(-1), 0x7F);
    // The last sample before the top interval. With the u-law bias of 132, 31611 becomes 0x7BFF,
    // and 31612 becomes 0x7C00, where the top interval begins.
    EXPECT_EQ(ulaw.LinearToUlaw(31611), 0x81);
    EXPECT_EQ(ulaw.LinearToUlaw(-31611), 0x01);
    // From 32636 upwards the biased value no longer fits in 15 bits, so this range also covers the
    // clipping to the top code.
    for (int x = 31612; x <= 32767; ++x)
        ASSERT_EQ(ulaw.LinearToUlaw(SHORT(x)), 0x80) << x;
    for (int x = -31612; x >= -32768; --x)
        ASSERT_EQ(ulaw.LinearToUlaw(SHORT(x)), 0x00) << x;

    struct Back {
        BYTE code;
        // Decoding gives the level of an interval, not the original sample: A-law silence comes
        // back as 8 or -8, and full scale as 32256, or 32124 in u-law.
        int sample;
    } alawBack[] = {{0xD5, 8}, {0x55, -8}, {0xAA, 32256}, {0x2A, -32256}},
      ulawBack[] = {{0xFF, 0}, {0x7F, 0}, {0x80, 32124}, {0x00, -32124}};
    for (const auto& b : alawBack)
        EXPECT_EQ(CAlaw::AlawToLinear(b.code), b.sample) << int(b.code);
    for (const auto& b : ulawBack)
        EXPECT_EQ(CUlaw::UlawToLinear(b.code), b.sample) << int(b.code);
}

TEST(G711Stream, CountsOfEncodeAndDecode) {
    CAlaw alaw;
    CUlaw ulaw;
    const BYTE pcm[4] = {0x10, 0x00, 0xF0, 0xFF};
    BYTE out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    struct Case {
        // An odd last byte is consumed but yields no code: 3 bytes in give 3 consumed and 1
        // written.
        LONG in, consumed, written;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 1}, {3, 3, 1}, {4, 4, 2}};
    for (const auto& c : cases) {
        // Starting from -1 shows that Encode stores the count even when it is 0.
        LONG written = -1;
        EXPECT_EQ(alaw.Encode(pcm, out, c.in, &written), c.consumed) << c.in;
        EXPECT_EQ(written, c.written) << c.in;
        written = -1;
        EXPECT_EQ(ulaw.Encode(pcm, out, c.in, &written), c.consumed) << c.in;
        EXPECT_EQ(written, c.written) << c.in;
    }
    for (LONG n : {0, 1, 4}) {
        // The copy holds exactly n bytes, not the whole of pcm.
        const GuardedBytes in(Bytes(pcm, pcm + n));
        HeapOutput a, u;
        LONG aBytes = -1, uBytes = -1;
        EXPECT_EQ(alaw.Decode(in.data(), &a.p, n, &aBytes), n);
        EXPECT_EQ(ulaw.Decode(in.data(), &u.p, n, &uBytes), n);
        EXPECT_NE(a.p, nullptr) << "decoding " << n << " bytes still allocates";
        EXPECT_NE(u.p, nullptr);
        EXPECT_EQ(aBytes, 2 * n);
        EXPECT_EQ(uBytes, 2 * n);
    }
    LONG bytes = -1;
    HeapOutput none;
    EXPECT_EQ(alaw.Decode(pcm, &none.p, -5, &bytes), 0) << "a negative count decodes nothing";
    EXPECT_EQ(bytes, 0);
}

// Every code through ffmpeg's and sox's decoders, raw bytes in, 16-bit samples out.
TEST(G711Decoders, EveryCodeMatchesFfmpegAndSox) {
    TempDir dir;
    WriteFile(dir / "codes.raw", AllCodes());
    struct Law {
        const char* ffmpegFormat;
        const char* soxEncoding;
        // A plain function pointer suffices because both decoding functions are static.
        SHORT (*ours)(BYTE);
    } laws[] = {{"alaw", "a-law", CAlaw::AlawToLinear}, {"mulaw", "u-law", CUlaw::UlawToLinear}};
    for (const auto& law : laws) {
        const auto ff = dir / (std::string(law.ffmpegFormat) + "_ff.raw");
        const auto sx = dir / (std::string(law.ffmpegFormat) + "_sox.raw");
        // Raw data has no header, so the format, rate and channel count must stand before -i to
        // describe the input.
        ASSERT_EQ(RunPeer("ffmpeg -nostdin -y -f " + std::string(law.ffmpegFormat) +
                              " -ar 8000 -ac 1 -i " + (dir / "codes.raw").string() +
                              " -f s16le -c:a pcm_s16le " + ff.string(),
                          dir.path()),
                  0);
        // sox applies the options before each file name to that file; -L makes the output
        // little-endian, like ffmpeg's s16le.
        ASSERT_EQ(RunPeer("sox -t raw -r 8000 -c 1 -b 8 -e " + std::string(law.soxEncoding) + " " +
                              (dir / "codes.raw").string() + " -t raw -e signed-integer -b 16 -L " +
                              sx.string(),
                          dir.path()),
                  0);
        const Samples ffOut = ToSamples(ReadFile(ff)), soxOut = ToSamples(ReadFile(sx));
        // The sizes must hold before the loop indexes both vectors up to 255.
        ASSERT_EQ(ffOut.size(), 256u);
        ASSERT_EQ(soxOut.size(), 256u);
        for (int c = 0; c < 256; ++c) {
            EXPECT_EQ(law.ours(BYTE(c)), ffOut[c]) << law.ffmpegFormat << " code " << c;
            EXPECT_EQ(law.ours(BYTE(c)), soxOut[c]) << law.soxEncoding << " code " << c;
        }
    }
}

// Our encoding of every 16-bit value as a stereo WAV (tags 6 and 7) decodes in ffmpeg to what
// our decoder gives, channel for channel: the bytes keep the interleaving.
TEST(G711Stream, StereoWavDecodesInFfmpegAsInOurs) {
    TempDir dir;
    Samples pcm = AllSixteenBitValues();
    // The right channel runs the values backwards so that a swap would show.
    Samples stereo;
    for (size_t i = 0; i < pcm.size(); ++i) {
        stereo.push_back(pcm[i]);
        // Frame 0 is (-32768, 32767) and frame 65535 is the reverse.
        stereo.push_back(pcm[pcm.size() - 1 - i]);
    }
    const Bytes in = ToBytes(stereo);
    struct Law {
        WORD tag;
        const char* name;
    } laws[] = {{WAVE_FORMAT_ALAW, "alaw"}, {WAVE_FORMAT_MULAW, "ulaw"}};
    for (const auto& law : laws) {
        // Each 16-bit sample becomes one byte, so the coded data is half as long as the input.
        Bytes coded(in.size() / 2);
        LONG written = 0, consumed = 0;
        CAlaw alaw;
        CUlaw ulaw;
        if (law.tag == WAVE_FORMAT_ALAW)
            consumed = alaw.Encode(in.data(), coded.data(), LONG(in.size()), &written);
        else
            consumed = ulaw.Encode(in.data(), coded.data(), LONG(in.size()), &written);
        ASSERT_EQ(consumed, LONG(in.size()));
        ASSERT_EQ(written, LONG(coded.size()));

        WaveFormat f;
        // Two channels of one byte make a block of 2 bytes, and 8000 blocks a second make 16000
        // bytes.
        f.wfx = {law.tag, 2, 8000, 16000, 2, 8, 0};
        const auto wav = dir / (std::string(law.name) + ".wav");
        const auto raw = dir / (std::string(law.name) + ".raw");
        WriteWave(wav, f, coded);
        ASSERT_EQ(RunPeer("ffmpeg -nostdin -y -i " + wav.string() + " -f s16le -c:a pcm_s16le " +
                              raw.string(),
                          dir.path()),
                  0);
        const Samples peer = ToSamples(ReadFile(raw));

        HeapOutput ours;
        LONG outBytes = 0;
        if (law.tag == WAVE_FORMAT_ALAW)
            alaw.Decode(coded.data(), &ours.p, written, &outBytes);
        else
            ulaw.Decode(coded.data(), &ours.p, written, &outBytes);
        // Together the two size checks keep mine[i] within bounds, as the loop runs to
        // peer.size().
        ASSERT_EQ(size_t(outBytes), in.size());
        ASSERT_EQ(peer.size(), stereo.size());
        const Samples mine = ToSamples(Bytes(ours.p, ours.p + outBytes));
        for (size_t i = 0; i < peer.size(); ++i)
            ASSERT_EQ(mine[i], peer[i]) << law.name << " sample " << i;
    }
}
