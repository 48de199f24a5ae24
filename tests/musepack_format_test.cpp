// The Musepack bitstream layer: bit packing, the stream header, the Huffman codes, our own
// 0xF7 frames, requantisation and the synthesis window.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "musepack/mpc_bitstream.h"
#include "musepack/mpc_frame.h"
#include "musepack/mpc_huffman.h"
#include "musepack/mpc_stream_header.h"
#include "musepack/mpc_synthesis.h"
#include "support/mpc_test_util.h"

namespace {

using namespace MUSEPACK;

std::string BitsOf(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
    std::vector<uint32_t> words = WordsOf(bytes.data(), bytes.size());
    CMpcBitReader reader(words.data(), static_cast<uint32_t>(words.size() - 1));
    reader.Reset(from);
    std::string bits;
    for (size_t i = 0; i < count; ++i)
        bits += reader.ReadBit() ? '1' : '0';
    return bits;
}

std::string CodeString(const CMpcHuffman& table, int symbol) {
    const MpcCode& code = table.Codes()[static_cast<size_t>(symbol - table.Base())];
    std::string bits;
    for (int i = code.length - 1; i >= 0; --i)
        bits += (code.value >> i & 1) ? '1' : '0';
    return bits;
}

TEST(MpcBits, FieldsStraddleWordsMostSignificantBitFirst) {
    CMpcBitWriter writer;
    writer.PutBits(0xABCDE, 20); // 12 bits left in the word
    writer.PutBits(0x12345, 20); // 12 high bits complete the word, 8 low bits start the next
    ASSERT_EQ(writer.Words().size(), 1u);
    EXPECT_EQ(writer.Words()[0], 0xABCDE123u);
    EXPECT_EQ(writer.FreeBits(), 24);
    std::vector<uint8_t> bytes = writer.Bytes();
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(bytes[0], 0x23); // little-endian words
    EXPECT_EQ(bytes[7], 0x45);
    std::vector<uint32_t> words = WordsOf(bytes.data(), bytes.size());
    CMpcBitReader reader(words.data(), static_cast<uint32_t>(words.size() - 1));
    EXPECT_EQ(reader.PeekBits(20), 0xABCDEu);
    EXPECT_EQ(reader.ReadBits(20), 0xABCDEu);
    EXPECT_EQ(reader.ReadBits(20), 0x12345u);
    EXPECT_EQ(reader.ReadBits(24), 0u);
}

TEST(MpcStreamHeader, EncoderHeaderBytes) {
    CMpcBitWriter writer;
    WriteStreamHeader(writer, EncoderStreamHeader(29, 10, 1, 44100));
    writer.PutBits(0x123456, 24); // the first frame goes on in the same word
    std::vector<uint8_t> bytes = writer.Bytes();
    const std::vector<uint8_t> expected = {0x4D, 0x50, 0x2B, 0xF7, 0,    0,    0,    0,   0, 0,
                                           0xA0, 0x5D, 0,    0,    0,    0,    0,    0,   0, 0,
                                           0,    0,    0,    0x80, 0x56, 0x34, 0x12, 0x6E};
    EXPECT_EQ(bytes, expected);
    MpcStreamHeader read;
    bytes.resize(32, 0);
    ASSERT_TRUE(ReadStreamHeader(bytes.data(), bytes.size(), read));
    EXPECT_EQ(read.version, 0xF7);
    EXPECT_EQ(read.maxBand, 29);
    EXPECT_EQ(read.profile, 10);
    EXPECT_EQ(read.midSide, 1);
    EXPECT_EQ(read.gapless, 1);
    EXPECT_EQ(read.SampleRate(), 44100);
    EXPECT_EQ(read.encoderVersion, 110);
}

TEST(MpcStreamHeader, VersionsRatesAndPeaks) {
    struct Case {
        int version;
        int rate;
        bool accepted;
    };
    for (Case c : {Case{0x07, 48000, true}, Case{0x17, 37800, true}, Case{0xF7, 32000, true},
                   Case{0x08, 44100, false}, Case{0x06, 44100, false}, Case{0x27, 44100, false}}) {
        MpcStreamHeader h;
        h.version = c.version;
        h.sampleRateIndex = MpcSampleRateIndex(c.rate);
        h.maxLevel = 10001;
        CMpcBitWriter writer;
        WriteStreamHeader(writer, h);
        std::vector<uint8_t> bytes = writer.Bytes();
        bytes.resize(32, 0);
        EXPECT_EQ(bytes[10] & 3, h.sampleRateIndex);
        MpcStreamHeader read;
        EXPECT_EQ(ReadStreamHeader(bytes.data(), bytes.size(), read), c.accepted) << c.version;
        EXPECT_EQ(read.SampleRate(), c.rate);
        if (!c.accepted) continue;
        // A zero title peak of other encoders' versions falls back to the max level x 1.18.
        int peak = c.version == 0xF7 ? 0 : 11801;
        EXPECT_EQ(read.titlePeak, peak);
        EXPECT_EQ(read.albumPeak, peak);
    }
    std::vector<uint8_t> shortHeader(29, 0);
    shortHeader[0] = 'M', shortHeader[1] = 'P', shortHeader[2] = '+', shortHeader[3] = 7;
    MpcStreamHeader read;
    EXPECT_FALSE(ReadStreamHeader(shortHeader.data(), shortHeader.size(), read));
}

TEST(MpcHuffman, EveryListIsCompleteAndPrefixFree) {
    for (const MpcCodeSources* sources : {&F7CodeSources(), &Sv7CodeSources()}) {
        std::vector<const MpcCodeSource*> lists = {&sources->resDelta, &sources->scfi,
                                                   &sources->scfDelta};
        if (sources->bandCount.count) lists.push_back(&sources->bandCount);
        for (const auto& pair : sources->quant)
            for (const MpcCodeSource& s : pair)
                lists.push_back(&s);
        for (const MpcCodeSource* list : lists) {
            std::vector<MpcCode> codes = CodesOf(*list);
            EXPECT_TRUE(IsComplete(codes));
            for (size_t a = 0; a < codes.size(); ++a)
                for (size_t b = 0; b < codes.size(); ++b) {
                    if (a == b || codes[b].length < codes[a].length) continue;
                    EXPECT_NE(codes[b].value >> (codes[b].length - codes[a].length), codes[a].value)
                        << "code " << a << " is a prefix of " << b;
                }
        }
    }
}

TEST(MpcHuffman, CanonicalCodesOfOurOwnVersion) {
    const MpcHuffmanSet& f7 = F7Huffman();
    struct Case {
        const CMpcHuffman* table;
        int symbol;
        const char* code;
    };
    const Case cases[] = {
        {&f7.scfi, 0, "000"},           {&f7.scfi, 1, "1"},
        {&f7.scfi, 2, "001"},           {&f7.scfi, 3, "01"},
        {&f7.resDelta, 0, "1"},         {&f7.resDelta, -1, "01"},
        {&f7.resDelta, 1, "001"},       {&f7.resDelta, -2, "0001"},
        {&f7.resDelta, -3, "00001"},    {&f7.resDelta, 2, "000001"},
        {&f7.resDelta, -4, "0000001"},  {&f7.resDelta, -5, "00000001"},
        {&f7.resDelta, 3, "000000000"}, {&f7.resDelta, 4, "000000001"},
        {&f7.scfDelta, -2, "100"},      {&f7.scfDelta, -1, "101"},
        {&f7.scfDelta, 1, "110"},       {&f7.scfDelta, 2, "111"},
        {&f7.scfDelta, 0, "0100"},      {&f7.scfDelta, 8, "0111"},
        {&f7.bandCount, 24, "10"},      {&f7.bandCount, 25, "11"},
        {&f7.bandCount, 26, "011"},     {&f7.bandCount, -1, "00000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeString(*c.table, c.symbol), c.code) << c.symbol;
    // Explicit codes of the other version: 2/3 is 010.
    EXPECT_EQ(CodeString(Sv7Huffman().scfi, 0), "010");
}

TEST(MpcFrameF7, WorkedExamples) {
    CMpcBitWriter writer;
    MpcScfWriterState state;
    state.Clear();
    MpcFrameData frame;
    frame.Clear();
    WriteFrameF7WithLength(writer, state, 31, false, frame);
    EXPECT_EQ(writer.TotalBits(), 28u);
    EXPECT_EQ(BitsOf(writer.Bytes(), 0, 28), "0000000000000000100000000000");

    // Band 0 only: left resolution 1, samples 0, indexes 10 10 10; right silent.
    writer.Reset();
    frame.res[0][0] = 1;
    frame.scf[0][0][0] = frame.scf[0][0][1] = frame.scf[0][0][2] = 10;
    WriteFrameF7WithLength(writer, state, 31, false, frame);
    EXPECT_EQ(writer.TotalBits(), 62u);
    EXPECT_EQ(BitsOf(writer.Bytes(), 0, 62), std::string("00000000000000101010") + "00000001" +
                                                 "0001" + "0000" + "01" + "0111" + "0001010" + "1" +
                                                 std::string(12, '1'));
}

TEST(MpcFrameF7, RandomFramesRoundTripExactly) {
    std::mt19937 rng(20261227);
    for (bool midSide : {false, true}) {
        CMpcBitWriter writer;
        MpcScfWriterState state;
        state.Clear();
        std::vector<MpcFrameData> frames;
        for (int i = 0; i < 60; ++i) {
            frames.push_back(mpctest::RandomF7Frame(rng, 31));
            WriteFrameF7WithLength(writer, state, 31, midSide, frames.back());
        }
        std::vector<uint8_t> bytes = writer.Bytes();
        std::vector<uint32_t> words = WordsOf(bytes.data(), bytes.size());
        CMpcBitReader reader(words.data(), static_cast<uint32_t>(words.size() - 1));
        MpcFrameLayout layout;
        layout.midSide = midSide;
        CMpcNoise noise;
        MpcFrameData read;
        read.Clear();
        for (const MpcFrameData& f : frames) {
            uint64_t start = reader.Position();
            uint32_t length = reader.ReadBits(kMpcFrameLengthBits);
            ASSERT_TRUE(ReadFrameF7(reader, layout, read, noise));
            ASSERT_EQ(reader.Position(), start + kMpcFrameLengthBits + length);
            for (int band = 0; band < kMpcBands; ++band)
                for (int ch = 0; ch < 2; ++ch) {
                    ASSERT_EQ(read.res[ch][band], f.res[ch][band]);
                    if (f.res[ch][band] == 0) continue;
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(read.scf[ch][band][k], f.scf[ch][band][k]);
                    for (int i = 0; i < kMpcBandSamples; ++i)
                        ASSERT_EQ(read.q[ch][band][i], f.q[ch][band][i])
                            << ch << " " << band << " " << f.res[ch][band] << " " << f.res[0][band];
                    if (midSide && (f.res[0][band] || f.res[1][band])) {
                        ASSERT_EQ(read.ms[band], f.ms[band]);
                    }
                }
        }
    }
}

TEST(MpcFrameF7, RefreshCounterForcesAPlainIndexEvery32Frames) {
    // One band, constant index 5 (within 7 of the starting reference 0): frame 1 codes a
    // difference, frame 33 the escape and 7 plain bits.
    CMpcBitWriter writer;
    MpcScfWriterState state;
    state.Clear();
    MpcFrameData f;
    f.Clear();
    f.res[0][0] = 3;
    f.scf[0][0][0] = f.scf[0][0][1] = f.scf[0][0][2] = 5;
    std::vector<uint64_t> sizes;
    for (int i = 0; i < 40; ++i) {
        uint64_t before = writer.TotalBits();
        WriteFrameF7WithLength(writer, state, 31, false, f);
        sizes.push_back(writer.TotalBits() - before);
    }
    // Codes of +5 (5 bits) and 0 (4 bits) against escape + 7 bits (11 bits).
    EXPECT_EQ(sizes[0], sizes[1] + 1);
    EXPECT_EQ(sizes[32], sizes[1] + 7);
    for (int i = 1; i < 40; ++i)
        if (i != 32) {
            EXPECT_EQ(sizes[i], sizes[1]) << i;
        }
}

TEST(MpcRequant, TableValuesOfBothVersions) {
    MPC_DECODER::CMpcRequantizer own;
    own.InitRequantTables(31, false, 1.0, kMpcVersionF7, 128);
    // Our own version decodes at the level our encoder codes at: index s is 2^(s/4 - 30).
    EXPECT_FLOAT_EQ(own.Scf6(120), 1.0f);
    EXPECT_FLOAT_EQ(own.Scf4(120), 0.70710677f);
    EXPECT_NEAR(own.Scf6(120) * own.Step(1), 21845.334f, 0.01f);
    MPC_DECODER::CMpcRequantizer other;
    other.InitRequantTables(0, true, 1.0, kMpcVersion7, 128);
    // One step is -100/63 dB; index 0 sits where the format's reference decoders put it.
    EXPECT_FLOAT_EQ(other.Scf6(0), 1.2005081f);
    EXPECT_FLOAT_EQ(other.Scf6(1) / other.Scf6(0), 0.83298066f);
    EXPECT_FLOAT_EQ(other.Step(-1), 111.28596f);
    EXPECT_EQ(other.MaxBand(), 26); // a header max band of 0 takes the nominal bitrate's
    EXPECT_EQ(other.IntensityStart(), 12);
}

TEST(MpcRequant, StereoModes) {
    MPC_DECODER::CMpcRequantizer sv7;
    sv7.InitRequantTables(31, false, 1.0, kMpcVersion7, 128);
    MPC_DECODER::CMpcRequantizer f7;
    f7.InitRequantTables(31, false, 1.0, kMpcVersionF7, 128);
    MpcFrameData f;
    f.Clear();
    for (int k = 0; k < 3; ++k)
        f.scf[0][0][k] = f.scf[1][0][k] = 20;
    f.q[0][0][0] = 1;
    f.q[1][0][0] = 1;
    MPC_DECODER::MpcSubbands out[2];
    struct Case {
        const MPC_DECODER::CMpcRequantizer* r;
        int resL, resR, ms;
        double left, right; // in units of the left channel's plain value
    };
    const double h = 0.70710677;
    const Case cases[] = {
        {&sv7, 3, -2, 4, h, h},     // pan 4: the middle
        {&sv7, 3, -2, 8, 0.0, 1.0}, // pan 8: all right
        {&sv7, 3, -3, 0, 1.0, 0.0}, // no pan field value: left alone
        {&sv7, 3, 3, 1, 2.0, 0.0},  // mid + side, mid - side
        {&sv7, 3, 0, 1, 1.0, 1.0},  // mid only
        {&f7, 3, 0, 1, h, h},       // our mid/side is orthonormal
        {&f7, 3, 3, 0, 1.0, 1.0},   // left/right
        {&f7, 3, -2, 0, 1.0, 1.0},  // right: the left samples at the right index
        {&f7, 0, -2, 0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        f.res[0][0] = c.resL;
        f.res[1][0] = c.resR;
        f.ms[0] = c.ms;
        if (c.resR == -2 && c.r == &f7) f.q[1][0][0] = f.q[0][0][0];
        c.r->RequantizeSV7(0, f, out);
        if (c.r == &f7) c.r->RequantizeF7(0, f, out);
        double unit = c.r->Scf6(20) * c.r->Step(3);
        EXPECT_NEAR(out[0][0] / unit, c.left, 1e-6) << c.resL << " " << c.resR << " " << c.ms;
        EXPECT_NEAR(out[1][0] / unit, c.right, 1e-6) << c.resL << " " << c.resR << " " << c.ms;
    }
    // Intensity bands whose left resolution is 0 are silent whatever the right indexes say.
    f.res[0][0] = 0;
    out[0][0] = out[1][0] = 5.0f;
    sv7.RequantizeIntensity(0, 0, f, out);
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_EQ(out[1][0], 0.0f);
}

TEST(MpcSynthesis, WindowOfTheStandard) {
    const float* d = MPC_DECODER::SynthesisWindow();
    // Values as the standard prints them (to nine places).
    struct Case {
        int i;
        double value;
    };
    for (Case c : {Case{0, 0.0}, Case{1, -0.000015259}, Case{64, 0.003250122},
                   Case{128, 0.031082153}, Case{192, 0.100311279}, Case{256, 1.144989014},
                   Case{257, 1.144287109}, Case{448, 0.003250122}, Case{511, 0.000015259}})
        EXPECT_NEAR(d[c.i], c.value, 5e-10) << c.i;
}

// The analysis filter bank of ISO/IEC 11172-3 (window C = D / 32) followed by our synthesis
// gives the input back, 481 samples late, up to the filter bank's own small error: a wrong
// window coefficient shows as a large one.
TEST(MpcSynthesis, AnalysisThenSynthesisRestoresTheSignal) {
    const float* d = MPC_DECODER::SynthesisWindow();
    const int slots = 36 * 20;
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss(0.0, 6000.0);
    std::vector<double> x(static_cast<size_t>(slots) * 32);
    for (double& v : x)
        v = gauss(rng);
    std::vector<double> fifo(512, 0.0);
    std::vector<float> subbands(x.size());
    for (int t = 0; t < slots; ++t) {
        for (int i = 511; i >= 32; --i)
            fifo[i] = fifo[i - 32];
        for (int i = 0; i < 32; ++i)
            fifo[i] = x[static_cast<size_t>(32 * t + 31 - i)];
        double y[64];
        for (int i = 0; i < 64; ++i) {
            y[i] = 0;
            for (int j = 0; j < 8; ++j)
                y[i] += d[i + 64 * j] / 32.0 * fifo[i + 64 * j];
        }
        for (int k = 0; k < 32; ++k) {
            double s = 0;
            for (int i = 0; i < 64; ++i)
                s += std::cos((2 * k + 1) * (i - 16) * M_PI / 64) * y[i];
            subbands[static_cast<size_t>(32 * t + k)] = static_cast<float>(s);
        }
    }
    MPC_DECODER::CMpcSynthesisFilter filter;
    filter.Reset();
    std::vector<int16_t> out(x.size());
    for (int frame = 0; frame < slots / 36; ++frame)
        filter.SynthesizeFrame(subbands.data() + frame * 1152, out.data() + frame * 1152, 1);
    double error = 0;
    size_t n = 0;
    for (size_t i = 1000; i < out.size(); ++i, ++n)
        error += std::pow(out[i] - x[i - 481], 2);
    EXPECT_LT(std::sqrt(error / static_cast<double>(n)), 0.6);
}

} // namespace

namespace {

// Versions 7 and 0x17 with intensity stereo from band 1 and mid/side on: band 1 carries no
// right resolution and no mid/side field, but a right selection and right indexes; a right
// resolution of -2 carries a 4-bit pan position, -3 a 2-bit one read times 4.
TEST(MpcFrameSV7, IntensityStereoAndPanFields) {
    const MpcHuffmanSet& h = Sv7Huffman();
    for (int right : {-2, -3}) {
        CMpcBitWriter w;
        // Band 0: left 3, right 0 (plain), mid/side flag 1; band 1: left 3 + (-1) = 2.
        w.PutBits(3, 4);
        w.PutBits(0, 4);
        w.PutBits(1, 1);
        h.resDelta.Put(w, -1);
        // Band 2 of a second layout (no intensity, max band 2) is not in this frame.
        // Selections: band 0 left, band 1 left, band 1 right (intensity).
        h.scfi.Put(w, 3);
        h.scfi.Put(w, 3);
        h.scfi.Put(w, 1);
        h.scfDelta.Put(w, 8), w.PutBits(30, 6); // band 0 left: 30 30 30
        h.scfDelta.Put(w, 5);                   // band 1 left: 0 + 5
        h.scfDelta.Put(w, 8), w.PutBits(40, 6); // band 1 right: 40, then 42 42
        h.scfDelta.Put(w, 2);
        for (int band = 0; band < 2; ++band) {
            int res = band == 0 ? 3 : 2;
            w.PutBits(0, 1); // table 0
            for (int i = 0; i < (res == 2 ? 18 : 36); ++i)
                h.quant[res - 1][0].Put(w, res == 2 ? 12 : 0);
        }
        // A second frame without intensity stereo: band 0 left 3 and right `right` cannot be
        // written plainly, so band 1 takes it: left 3 + 0, right 0 + right.
        uint64_t second = w.TotalBits();
        w.PutBits(3, 4);
        w.PutBits(0, 4);
        w.PutBits(0, 1);
        h.resDelta.Put(w, 0);
        h.resDelta.Put(w, right);
        w.PutBits(right == -2 ? 9 : 2, right == -2 ? 4 : 2);
        h.scfi.Put(w, 3);
        h.scfi.Put(w, 3);
        h.scfDelta.Put(w, 0);
        h.scfDelta.Put(w, 0);
        for (int band = 0; band < 2; ++band) {
            w.PutBits(0, 1);
            for (int i = 0; i < 36; ++i)
                h.quant[2][0].Put(w, 0);
        }
        uint64_t end = w.TotalBits();
        std::vector<uint8_t> bytes = w.Bytes();
        std::vector<uint32_t> words = WordsOf(bytes.data(), bytes.size());
        CMpcBitReader reader(words.data(), static_cast<uint32_t>(words.size() - 1));
        MpcFrameData f;
        f.Clear();
        CMpcNoise noise;
        MpcFrameLayout layout;
        layout.maxBand = 1;
        layout.midSide = true;
        layout.intensityStereo = true;
        layout.intensityStart = 1;
        ASSERT_TRUE(ReadFrameSV7(reader, layout, f, noise));
        EXPECT_EQ(reader.Position(), second);
        EXPECT_EQ(f.res[0][1], 2);
        EXPECT_EQ(f.res[1][1], 0);
        EXPECT_EQ(f.ms[0], 1);
        EXPECT_EQ(f.scf[0][1][0], 5);
        EXPECT_EQ(f.scf[1][1][0], 40);
        EXPECT_EQ(f.scf[1][1][2], 42);
        EXPECT_EQ(f.q[0][1][0], 0); // symbol 12: both values 0
        layout.intensityStereo = false;
        ASSERT_TRUE(ReadFrameSV7(reader, layout, f, noise));
        EXPECT_EQ(reader.Position(), end);
        EXPECT_EQ(f.res[1][1], right);
        EXPECT_EQ(f.ms[1], right == -2 ? 9 : 8);
        EXPECT_EQ(f.scf[0][1][0], 5); // the reference carried over from the frame before
    }
}

} // namespace

namespace {

// After a frame of signal, a silent frame still carries the signal's tail for 15 slots (the
// window's 512 taps over 32-sample slots, less the newest) and is silent from then on.
TEST(MpcSynthesis, SilenceFollowsOnceTheHistoryDrains) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-3000.0f, 3000.0f);
    std::vector<float> subbands(2 * 1152, 0.0f);
    for (int i = 0; i < 1152; ++i)
        subbands[static_cast<size_t>(i)] = value(rng);
    MPC_DECODER::CMpcSynthesisFilter filter;
    filter.Reset();
    std::vector<int16_t> out(2 * 1152);
    filter.SynthesizeFrame(subbands.data(), out.data(), 1);
    filter.SynthesizeFrame(subbands.data() + 1152, out.data() + 1152, 1);
    int tail = 0;
    for (int i = 1152; i < 1152 + 15 * 32; ++i)
        tail = std::max(tail, std::abs(out[i]));
    EXPECT_GT(tail, 100);
    for (int i = 1152 + 15 * 32; i < 2 * 1152; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], 0) << i;
}

} // namespace
