// G.72x ADPCM: our packing of spandsp's 3-, 4- and 5-bit coders and our own 2-bit coder
// against spandsp's bytes (exact), spandsp's streams decoding sample for sample in ours, the
// group framing, per-object state, and sox's Sun-derived .au decoder reading our G.721
// streams (by SNR against our own decoding: its arithmetic differs by a few steps).
#include "codecs/g72x/g72x.h"
#include "support/converter_fixture.h"
#include "support/riff_adpcm.h"

extern "C" {
#include <spandsp.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace riff_adpcm;

namespace {

// The index is the code size in bits, so 2 to 5 are the usable entries; the zeros only fill places
// 0 and 1. Sizes 3 and 5 share type 7.
constexpr LONG kTypeOf[6] = {0, 0, 8, 7, 6, 7}; // a type that codes each size

// Tones with noise on top, so that the coders' adaptation is exercised by more than a steady
// signal. The default of 16000 samples is exactly 125 groups of 128, which leaves no rest for a
// coder to hold back.
Samples Signal(size_t n = 16000) {
    Samples s = MakeTones(n, 1, 8000, 20000.0);
    const Samples noise = MakeNoise(n, 1, 7, 3000);
    // The sum is formed as an int and clamped before it is narrowed; without the clamp a loud tone
    // plus noise could wrap to the opposite sign.
    for (size_t i = 0; i < n; ++i)
        s[i] = int16_t(std::clamp(s[i] + noise[i], -32768, 32767));
    return s;
}

// Each call makes a new spandsp state, so the result is that of a coder starting from reset. The
// rate argument selects the code size: 4 bits x 8000 samples a second is 32000 bit/s.
Bytes SpandspEncode(const Samples& pcm, int bits) {
    g726_state_t* s = g726_init(nullptr, bits * 8000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    // Eight spare bytes cover rounding in the size estimate; the byte count that g726_encode
    // returns then trims the vector.
    Bytes out(pcm.size() * bits / 8 + 8);
    out.resize(size_t(g726_encode(s, out.data(), pcm.data(), int(pcm.size()))));
    g726_free(s);
    return out;
}

Samples SpandspDecode(const Bytes& coded, int bits) {
    g726_state_t* s = g726_init(nullptr, bits * 8000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    Samples out(coded.size() * 8 / bits + 8);
    out.resize(size_t(g726_decode(s, out.data(), coded.data(), int(coded.size()))));
    g726_free(s);
    return out;
}

// Codes take at most 5 bits for each 16-bit sample, so a buffer as large as the input is enough.
// The consumed count is ignored: samples after the last whole group are dropped here, and callers
// that split a signal must cut it at multiples of 128. The coder's state carries over from one
// call to the next.
Bytes Encode(CG72x& coder, const Samples& pcm, LONG bits) {
    const Bytes in = ToBytes(pcm);
    Bytes out(in.size());
    LONG written = 0;
    coder.Encode(in.data(), out.data(), LONG(in.size()), &written, kTypeOf[bits], bits);
    out.resize(size_t(written));
    return out;
}

// The coder hands its PCM back through out.p, and samples() is read only when bytes were produced,
// so input shorter than a group gives an empty vector. Pass `consumed` to see how much of the
// input was taken.
Samples Decode(CG72x& coder, const Bytes& coded, LONG bits, LONG* consumed = nullptr) {
    HeapOutput out;
    const LONG used =
        coder.Decode(coded.data(), &out.p, LONG(coded.size()), &out.bytes, kTypeOf[bits], bits);
    if (consumed) *consumed = used;
    return out.bytes > 0 ? out.samples() : Samples{};
}

TEST(G72xCoder, EveryCodeSizeEqualsSpandspBothWays) {
    const Samples pcm = Signal();
    for (LONG bits = 2; bits <= 5; ++bits) {
        SCOPED_TRACE(bits);
        CG72x ours;
        const Bytes coded = Encode(ours, pcm, bits);
        // A group of 128 samples becomes 128 x bits / 8 = 16 x bits bytes; at 4 bits the 125
        // groups make 8000 bytes.
        EXPECT_EQ(coded.size(), pcm.size() / 128 * 16 * bits);
        EXPECT_EQ(coded, SpandspEncode(pcm, int(bits)));
        const Bytes theirs = SpandspEncode(pcm, int(bits));
        // Decoding uses an object of its own, so it starts from reset as spandsp's new state does.
        CG72x decoder;
        EXPECT_EQ(Decode(decoder, theirs, bits), SpandspDecode(theirs, int(bits)));
    }
}

// The codes of the 2-bit coder one by one: from reset a 0 is a small positive difference.
TEST(G72xCoder, TwoBitCoderFromReset) {
    // Each sample adapts the coder, so Reset comes between the calls to make all three
    // expectations hold for the initial state. The large steps are 1 upwards and 2 downwards.
    CG72x coder;
    EXPECT_EQ(coder.Encode2Bit(0), 0);
    coder.Reset();
    EXPECT_EQ(coder.Encode2Bit(-20000), 2);
    coder.Reset();
    EXPECT_EQ(coder.Encode2Bit(20000), 1);
}

TEST(G72xCoder, CodesArePackedLowBitsFirst) {
    const Samples pcm = Signal(128);
    for (LONG bits : {3, 4, 5}) {
        CG72x coder;
        const Bytes coded = Encode(coder, pcm, bits);
        ASSERT_EQ(coded.size(), size_t(16 * bits));
        // With no packing spandsp stores one code per byte, which gives the 128 codes to look for
        // in our packed group.
        g726_state_t* s =
            g726_init(nullptr, int(bits) * 8000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
        Bytes codes(128);
        g726_encode(s, codes.data(), pcm.data(), 128);
        g726_free(s);
        for (size_t k = 0; k < 128; ++k) {
            // Code k starts at bit k x bits. With 5 bits, code 3 starts at bit 15: bit 7 of byte
            // 1, running on into byte 2. Two bytes always suffice, since a shift of at most 7 plus
            // 5 bits stays within 16. The last code ends inside the last byte, so a zero stands in
            // for the byte after it.
            const size_t bit = k * size_t(bits);
            const unsigned word =
                coded[bit / 8] | (bit / 8 + 1 < coded.size() ? coded[bit / 8 + 1] << 8 : 0);
            ASSERT_EQ((word >> (bit % 8)) & ((1u << bits) - 1), codes[k]) << bits << " " << k;
        }
    }
}

TEST(G72xCoder, OnlyWholeGroupsAreCoded) {
    // A group is 128 samples, or 256 PCM bytes. 254 bytes code nothing, and 300 bytes code one
    // group and leave 44 for the caller to offer again.
    struct Case {
        LONG bits, pcmBytes, consumed, written;
    } cases[] = {{4, 254, 0, 0},    {4, 256, 256, 64}, {4, 300, 256, 64},
                 {5, 256, 256, 80}, {2, 256, 256, 32}, {3, 512, 512, 96}};
    for (const Case& c : cases) {
        CG72x coder;
        Bytes in(size_t(c.pcmBytes), 1), out(size_t(c.pcmBytes));
        // Starting from -1 shows that the call sets the count even when it codes nothing.
        LONG written = -1;
        EXPECT_EQ(
            coder.Encode(in.data(), out.data(), c.pcmBytes, &written, kTypeOf[c.bits], c.bits),
            c.consumed);
        EXPECT_EQ(written, c.written);
    }
    CG72x coder;
    LONG consumed = -1;
    // At 5 bits a coded group is 80 bytes, so 79 are left untouched and 80 give 128 samples.
    EXPECT_TRUE(Decode(coder, Bytes(79, 0x5A), 5, &consumed).empty());
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(Decode(coder, Bytes(80, 0x5A), 5, &consumed).size(), 128u);
    EXPECT_EQ(consumed, 80);
}

TEST(G72xCoder, SizesOutsideTheTypeAreRefused) {
    for (auto [type, bits] : {std::pair{6, 3}, {7, 4}, {7, 2}, {8, 6}, {8, 0}, {8, -1}})
        EXPECT_FALSE(CG72x::Usable(type, bits)) << type << " " << bits;
    CG72x coder;
    Bytes in(256, 0), out(256);
    LONG written = -1;
    // The input holds one whole group, so the zeros come from refusing 4-bit codes for type 7, not
    // from a lack of data.
    EXPECT_EQ(coder.Encode(in.data(), out.data(), 256, &written, 7, 4), 0);
    EXPECT_EQ(written, 0);
}

// Two coders worked alternately, group by group, give what each gives alone.
TEST(G72xCoder, InterleavedObjectsCodeAsAlone) {
    const Samples a = Signal(4096), b = MakeNoise(4096, 1, 3, 9000);
    for (LONG bits = 2; bits <= 5; ++bits) {
        CG72x aloneA, aloneB, x, y;
        const Bytes wantA = Encode(aloneA, a, bits), wantB = Encode(aloneB, b, bits);
        Bytes gotA, gotB;
        // Each step passes exactly one group, 128 samples, so the Encode helper drops nothing and
        // the pieces join into the full stream of 32 groups.
        for (size_t at = 0; at < a.size(); at += 128) {
            const Samples pa(a.begin() + long(at), a.begin() + long(at + 128));
            const Samples pb(b.begin() + long(at), b.begin() + long(at + 128));
            const Bytes ca = Encode(x, pa, bits), cb = Encode(y, pb, bits);
            gotA.insert(gotA.end(), ca.begin(), ca.end());
            gotB.insert(gotB.end(), cb.begin(), cb.end());
        }
        EXPECT_EQ(gotA, wantA) << bits;
        EXPECT_EQ(gotB, wantB) << bits;
    }
}

// Through the converter: PCM to each G.72x type and back, cut anywhere, ends with every input
// sample (the last group padded), and the codes are those of spandsp.
TEST(G72xConversion, RoundTripThroughTheConverterAtAnyCut) {
    using namespace qvtest;
    struct Case {
        LONG type, bits;
    } cases[] = {{TAVLEK3_G721, 4}, {TAVLEK3_G723, 3}, {TAVLEK3_G723, 5}, {TAVLEK3_G726, 2}};
    // 8077 samples are 63 groups and 13 samples, so the last group needs 115 zeros to reach 64
    // groups, 8192 samples.
    const Samples pcm = Signal(8000 + 77);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Bytes coded;
        // 331 is odd and so cuts through the middle of samples; the last size is larger than the
        // whole stream and sends it in one piece. The payload of the first size becomes the
        // reference for the others.
        for (size_t piece : {size_t(331), size_t(4096), size_t(1) << 20}) {
            qvtest::Converter conv;
            if (c.type == TAVLEK3_G721) conv->SetFormatG721(8000);
            if (c.type == TAVLEK3_G723) conv->SetFormatG723(8000, c.bits);
            if (c.type == TAVLEK3_G726) conv->SetFormatG726(8000, c.bits);
            ASSERT_EQ(conv->InitConverter(c.type), S_OK);
            const Stream s = PushStream(conv, PcmHeader(8000, 1, 16), ToBytes(pcm), piece);
            ASSERT_TRUE(s.ok);
            if (coded.empty()) coded = s.payload;
            EXPECT_EQ(s.payload, coded);
        }
        const size_t groups = (pcm.size() + 127) / 128;
        ASSERT_EQ(coded.size(), groups * 16 * size_t(c.bits));
        Samples padded = pcm;
        padded.resize(groups * 128, 0);
        EXPECT_EQ(coded, SpandspEncode(padded, int(c.bits)));

        const WORD tag = c.type == TAVLEK3_G721 ? 0x40 : c.type == TAVLEK3_G723 ? 0x14 : 0x64;
        Bytes header = PcmHeader(8000, 1, 16);
        // Only the format tag at offset 0 and the bits per sample at offset 14 are replaced; the
        // other fields keep their PCM values.
        std::memcpy(header.data(), &tag, 2);
        const WORD bits16 = WORD(c.bits);
        std::memcpy(header.data() + 14, &bits16, 2);
        // A stream cut short of its group: the whole codes of the rest still decode.
        const Bytes cut(coded.begin(), coded.end() - 5);
        qvtest::Converter back;
        back->SetFormatPCM(8000, 1, 16, 0);
        ASSERT_EQ(back->InitConverter(TAVLEK3_PCM), S_OK);
        const Stream d = PushStream(back, header, cut, 97);
        ASSERT_TRUE(d.ok);
        // Five bytes less leave, at 5 bits, 75 bytes of the last group, or 120 codes. At 3 bits 43
        // bytes remain, which hold 114 codes and two stray bits that give no sample.
        const Samples want = SpandspDecode(cut, int(c.bits));
        EXPECT_EQ(ToSamples(d.payload), want);
    }
}

// spandsp is loaded at its first call. A process where it cannot be loaded (the dynamic
// loader finds an empty file by its name first) refuses a 3-, 4- or 5-bit stream at set-up,
// both ways, rather than coding zeros or decoding silence; the own 2-bit coder still works.
TEST(G72xConversion, WithoutSpandspSetUpRefuses) {
    TempDir dir;
    std::filesystem::create_directory(dir / "lib");
    WriteFile(dir / "lib" / QV_SPANDSP_SONAME, Bytes());
    const std::string host = std::string(QV_BIN_DIR) + "/tavlek3 --quiet convert ";
    const std::string in = (dir / "in.wav").string(), coded = (dir / "coded.wav").string();
    const std::string broken = "LD_LIBRARY_PATH=" + (dir / "lib").string() + " ";
    const std::string log = " 2>" + (dir / "err.txt").string();
    ASSERT_EQ(qvtest::Shell("sox -n -r 8000 -c 1 -b 16 " + in + " synth 0.5 sine 300"), 0);
    ASSERT_EQ(qvtest::Shell(host + in + " " + coded + " --to g726,8000,4"), 0);

    const std::string encode = host + in + " " + (dir / "out.wav").string() + " --to g726,8000,4";
    const std::string decode = host + coded + " " + (dir / "out.wav").string();
    for (const std::string& command : {encode, decode}) {
        SCOPED_TRACE(command);
        EXPECT_NE(qvtest::Shell(broken + command + log), 0);
        EXPECT_NE(qvtest::ReadFile((dir / "err.txt").string()).find("File format error."),
                  std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    }
    EXPECT_EQ(
        qvtest::Shell(broken + host + in + " " + (dir / "two.wav").string() + " --to g726,8000,2"),
        0);
}

// sox reads our G.721 stream in a Sun .au file; its decoder's arithmetic is Sun's, which
// differs from spandsp's by a few steps, so both decodings are compared by SNR.
TEST(G72xPeers, SoxDecodesOurG721Stream) {
    const Samples pcm = Signal();
    CG72x coder;
    const Bytes coded = Encode(coder, pcm, 4);
    // The .au header fields are big-endian, so the highest byte is pushed first.
    auto be32 = [](Bytes& b, uint32_t v) {
        for (int i = 3; i >= 0; --i)
            b.push_back(BYTE(v >> (8 * i)));
    };
    Bytes au = {'.', 's', 'n', 'd'};
    // The data offset: six fields of four bytes, counting the magic.
    be32(au, 24);
    be32(au, uint32_t(coded.size()));
    be32(au, 23); // G.721 4-bit ADPCM
    be32(au, 8000);
    be32(au, 1);
    au.insert(au.end(), coded.begin(), coded.end());
    TempDir dir;
    WriteFile(dir / "in.au", au);
    ASSERT_EQ(RunPeer("sox " + (dir / "in.au").string() + " -t raw -e signed -b 16 " +
                          (dir / "out.raw").string(),
                      dir.path()),
              0);
    const Samples theirs = ToSamples(ReadFile(dir / "out.raw"));
    CG72x decoder;
    const Samples ours = Decode(decoder, coded, 4);
    ASSERT_EQ(theirs.size(), ours.size());
    // The second figure also contains the loss of 4-bit coding itself, so its limit is lower than
    // the one between the two decoders.
    const double agree = SnrDb(ours, theirs), input = SnrDb(pcm, theirs);
    std::printf("sox decoding against ours %.1f dB, against the input %.1f dB\n", agree, input);
    EXPECT_GT(agree, 30.0);
    EXPECT_GT(input, 15.0);
}

} // namespace
