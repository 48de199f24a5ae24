// IMA ADPCM block coder in the Microsoft and QuickTime layouts: block geometry, byte counts,
// header fields, hostile headers and payloads, and interchange with sox (Microsoft layout,
// exact in both directions) and ffmpeg (adpcm_ima_wav by SNR, adpcm_ima_qt in AIFF-C).
#include "codecs/adpcm/ima_adpcm.h"
#include "support/riff_adpcm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

using namespace riff_adpcm;

namespace {

Bytes EncodeAll(CImaAdpcm& coder, const Samples& pcm) {
    const Bytes in = ToBytes(pcm);
    Bytes out(in.size() + 1024);
    LONG written = 0;
    const LONG consumed = coder.Encode(in.data(), out.data(), LONG(in.size()), &written);
    EXPECT_EQ(consumed % coder.PcmBytesPerBlock(), 0);
    EXPECT_EQ(written, consumed / coder.PcmBytesPerBlock() * coder.BlockSize());
    out.resize(size_t(written));
    return out;
}

Samples DecodeAll(CImaAdpcm& coder, const Bytes& coded) {
    HeapOutput out;
    const LONG consumed = coder.Decode(coded.data(), &out.p, LONG(coded.size()), &out.bytes);
    EXPECT_EQ(consumed, LONG(coded.size()) / coder.BlockSize() * coder.BlockSize());
    return out.samples();
}

CImaAdpcm Coder(LONG layout, LONG rate, LONG channels, LONG blockAlign = 0, LONG spb = 0) {
    CImaAdpcm c;
    EXPECT_TRUE(c.SetFormat(layout, rate, channels, 4, blockAlign, spb));
    return c;
}

WaveFormat MicrosoftWavFormat(const CImaAdpcm& c, DWORD rate) {
    WaveFormat f;
    const LONG spb = c.SamplesPerBlock();
    f.wfx.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    f.wfx.nChannels = WORD(c.Channels());
    f.wfx.nSamplesPerSec = rate;
    f.wfx.nAvgBytesPerSec = DWORD(double(c.BlockSize()) * rate / spb);
    f.wfx.nBlockAlign = WORD(c.BlockSize());
    f.wfx.wBitsPerSample = 4;
    f.extra = {BYTE(spb & 0xFF), BYTE(spb >> 8)};
    return f;
}

// Frames of `samples` (interleaved) rounded down to whole blocks of the coder.
Samples WholeBlocks(const Samples& pcm, const CImaAdpcm& c) {
    const size_t per = size_t(c.PcmBytesPerBlock() / 2);
    return Samples(pcm.begin(), pcm.begin() + pcm.size() / per * per);
}

// An AIFF-C file as ffmpeg writes it for adpcm_ima_qt: we locate the SSND payload so that its
// chunks can be read, or replaced by ours of the same length.
struct AiffPayload {
    Bytes file;
    size_t offset = 0, size = 0;
};

uint32_t Be32(const BYTE* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool FindSsnd(AiffPayload& a) {
    if (a.file.size() < 12 || std::memcmp(a.file.data(), "FORM", 4) != 0) return false;
    size_t pos = 12;
    while (pos + 8 <= a.file.size()) {
        const size_t size = Be32(a.file.data() + pos + 4);
        if (std::memcmp(a.file.data() + pos, "SSND", 4) == 0 && pos + 8 + size <= a.file.size()) {
            const size_t skip = 8 + Be32(a.file.data() + pos + 8);
            a.offset = pos + 8 + skip;
            a.size = size - skip;
            return true;
        }
        pos += 8 + size + (size & 1);
    }
    return false;
}

// Compares two decodings of the same QuickTime chunks: the first chunk of every channel
// exactly, the rest within `tolerance` (a peer that keeps its running predictor across chunks
// differs from the header's rounded one by at most that much).
void ExpectQuickTimeAgreement(const Samples& ours, const Samples& peer, int channels,
                              int tolerance) {
    ASSERT_EQ(ours.size(), peer.size());
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const int d = std::abs(int(ours[i]) - int(peer[i]));
        if (i < size_t(64 * channels)) {
            ASSERT_EQ(d, 0) << "first chunk, sample " << i;
        }
        worst = std::max(worst, d);
        ASSERT_LE(d, tolerance) << "sample " << i;
    }
    std::printf("QuickTime chunks after the first: largest difference %d\n", worst);
}

} // namespace

TEST(ImaAdpcmGeometry, SetFormatDerivesOrRefuses) {
    struct Case {
        LONG layout, rate, channels, bits, blockAlign, spb;
        bool ok;
        LONG block, frames;
    } cases[] = {
        {2, 8000, 1, 4, 0, 0, true, 256, 505},
        {2, 22050, 1, 4, 0, 0, true, 512, 1017},
        {2, 44100, 1, 4, 0, 0, true, 1024, 2041},
        {2, 44100, 2, 4, 0, 0, true, 2048, 2041},
        {2, 44100, 2, 4, 2048, 2041, true, 2048, 2041},
        {2, 8000, 2, 4, 512, 505, true, 512, 505},
        {1, 44100, 2, 4, 0, 0, true, 68, 64},
        {1, 8000, 1, 4, 999, 999, true, 34, 64},
        {7, 8000, 1, 4, 0, 0, true, 256, 505},       // any other layout is the Microsoft one
        {2, 8000, 1, 4, 256, 65535, true, 256, 505}, // declared frames beyond the block
        {2, 8000, 1, 4, 256, 500, true, 256, 500},   // a block declared shorter than it holds
        {2, 8000, 1, 4, 258, 0, true, 258, 505},     // spare bytes after the last group
        {2, 8000, 2, 4, 1030, 0, true, 1030, 1017},
        {2, 8000, 1, 4, 8, 0, true, 8, 9}, // one group
        {2, 8000, 1, 4, 7, 0, false, 0, 0},
        {2, 8000, 2, 4, 8, 0, false, 0, 0},
        {2, 8000, 1, 4, 70000, 0, false, 0, 0},
        {2, 8000, 0, 4, 0, 0, false, 0, 0},
        {1, 8000, 0, 4, 0, 0, false, 0, 0},
        {2, 8000, -1, 4, 0, 0, false, 0, 0},
        {2, 8000, 3, 4, 0, 0, false, 0, 0},
        {1, 8000, 3, 4, 0, 0, false, 0, 0},
        {2, 8000, 1, 0, 0, 0, false, 0, 0},
        {2, 8000, 1, 3, 0, 0, false, 0, 0},
        {1, 8000, 1, 16, 0, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        CImaAdpcm coder;
        const bool ok = coder.SetFormat(c.layout, c.rate, c.channels, c.bits, c.blockAlign, c.spb);
        const std::string what =
            "layout " + std::to_string(c.layout) + " rate " + std::to_string(c.rate) +
            " channels " + std::to_string(c.channels) + " bits " + std::to_string(c.bits) +
            " align " + std::to_string(c.blockAlign) + " spb " + std::to_string(c.spb);
        EXPECT_EQ(ok, c.ok) << what;
        EXPECT_EQ(coder.BlockSize(), c.block) << what;
        EXPECT_EQ(coder.SamplesPerBlock(), c.frames) << what;
        EXPECT_EQ(coder.PcmBytesPerBlock(), c.ok ? c.frames * c.channels * 2 : 0) << what;
        // A refused format codes and decodes nothing, without dividing by its zero geometry.
        Bytes buf(4096, 0x11);
        Bytes out(4096);
        LONG written = -1;
        const LONG used = coder.Encode(buf.data(), out.data(), LONG(buf.size()), &written);
        HeapOutput pcm;
        const LONG read = coder.Decode(buf.data(), &pcm.p, LONG(buf.size()), &pcm.bytes);
        if (!c.ok) {
            EXPECT_EQ(used, 0) << what;
            EXPECT_EQ(written, 0) << what;
            EXPECT_EQ(read, 0) << what;
            EXPECT_EQ(pcm.bytes, 0) << what;
        }
    }
}

TEST(ImaAdpcmBlocks, WholeBlocksOnly) {
    struct Case {
        LONG layout, rate, channels;
        LONG encodeIn, consumed, written;
        LONG decodeIn, read, decoded;
    } cases[] = {
        {2, 8000, 1, 1010, 1010, 256, 256, 256, 1010},
        {2, 8000, 1, 1009, 0, 0, 255, 0, 0},
        {2, 8000, 1, 2025, 2020, 512, 600, 512, 2020},
        {2, 44100, 2, 8164, 8164, 2048, 2048, 2048, 8164},
        {1, 44100, 2, 256, 256, 68, 68, 68, 256},
        {1, 44100, 2, 255, 0, 0, 67, 0, 0},
        {1, 8000, 1, 300, 256, 68, 100, 68, 256},
    };
    for (const auto& c : cases) {
        CImaAdpcm coder = Coder(c.layout, c.rate, c.channels);
        const Bytes pcm = ToBytes(MakeNoise(size_t(c.encodeIn / 2), 1, 7));
        const GuardedBytes in(pcm);
        Bytes out(size_t(c.encodeIn) + 16);
        LONG written = -1;
        EXPECT_EQ(coder.Encode(in.data(), out.data(), in.size(), &written), c.consumed);
        EXPECT_EQ(written, c.written);

        Bytes payload(size_t(c.decodeIn));
        std::mt19937 gen(3);
        for (auto& b : payload)
            b = BYTE(gen());
        const GuardedBytes coded(payload);
        HeapOutput decoded;
        EXPECT_EQ(coder.Decode(coded.data(), &decoded.p, coded.size(), &decoded.bytes), c.read);
        EXPECT_EQ(decoded.bytes, c.decoded);
        EXPECT_NE(decoded.p, nullptr);
    }
}

TEST(ImaAdpcmBlocks, QuickTimeHeaderWord) {
    CImaAdpcm coder = Coder(1, 8000, 1);
    auto firstSample = [&](BYTE hi, BYTE lo) {
        Bytes block(34, 0);
        block[0] = hi;
        block[1] = lo;
        const Samples s = DecodeAll(coder, block);
        EXPECT_EQ(s.size(), 64u);
        return s.empty() ? 0 : int(s[0]);
    };
    // Predictor -32768, index 0: code 0 adds 7 >> 3 = 0.
    EXPECT_EQ(firstSample(0x80, 0x00), -32768);
    // The low 7 bits are the index; 89 to 127 are taken as 88 (step 32767, code 0 adds 4095).
    EXPECT_EQ(firstSample(0x00, 0x58), 4095);
    EXPECT_EQ(firstSample(0x00, 0x7F), 4095);
    EXPECT_EQ(firstSample(0x00, 0x59), 4095);
    // The low 7 bits never reach the predictor.
    EXPECT_EQ(firstSample(0x12, 0x80), 0x1280);
}

TEST(ImaAdpcmBlocks, MicrosoftHeaderIndexByte) {
    CImaAdpcm coder = Coder(2, 8000, 1);
    auto decode = [&](BYTE index) {
        Bytes block(256, 0x12);
        block[0] = 0xD2; // 1234
        block[1] = 0x04;
        block[2] = index;
        block[3] = 0;
        return DecodeAll(coder, block);
    };
    const Samples zero = decode(0), top = decode(88);
    ASSERT_EQ(zero.size(), 505u);
    EXPECT_EQ(zero[0], 1234);
    EXPECT_NE(zero, top);
    for (BYTE b : {0x80, 0xC0, 0xFF})
        EXPECT_EQ(decode(b), zero) << "index byte " << int(b) << " is negative: taken as 0";
    for (BYTE b : {89, 100, 127})
        EXPECT_EQ(decode(b), top) << "index byte " << int(b) << " is taken as 88";
}

// Encoding and decoding again returns every frame that went in; each Microsoft block starts
// with its first input frame exactly.
TEST(ImaAdpcmBlocks, RoundTripKeepsFramesAndHeaderSamples) {
    struct Case {
        LONG layout, rate, channels;
    } cases[] = {{2, 44100, 2}, {2, 8000, 1}, {1, 44100, 2}, {1, 22050, 1}};
    for (const auto& c : cases) {
        CImaAdpcm enc = Coder(c.layout, c.rate, c.channels);
        CImaAdpcm dec = Coder(c.layout, c.rate, c.channels);
        const Samples pcm =
            WholeBlocks(MakeTones(3 * 2041 + 100, WORD(c.channels), DWORD(c.rate)), enc);
        const Samples back = DecodeAll(dec, EncodeAll(enc, pcm));
        ASSERT_EQ(back.size(), pcm.size());
        const double snr = SnrDb(pcm, back);
        std::printf("layout %d, %d Hz, %d channels: %.1f dB\n", int(c.layout), int(c.rate),
                    int(c.channels), snr);
        EXPECT_GT(snr, 20.0);
        if (c.layout == 2) {
            const size_t per = size_t(enc.PcmBytesPerBlock() / 2);
            for (size_t b = 0; b < pcm.size(); b += per)
                for (LONG ch = 0; ch < c.channels; ++ch)
                    EXPECT_EQ(back[b + ch], pcm[b + ch]) << "block at " << b;
        }
    }
}

// A header declaring fewer frames than its block holds: the encoder reads exactly that many
// frames (the input ends at a guard page), the decoder reports exactly that many, and they are
// the frames a full-length block of the same start would give.
TEST(ImaAdpcmBlocks, ShortDeclaredBlock) {
    CImaAdpcm enc = Coder(2, 8000, 1, 256, 500);
    CImaAdpcm dec = Coder(2, 8000, 1, 256, 500);
    const Samples full = MakeTones(505, 1, 8000);
    const Samples pcm(full.begin(), full.begin() + 500);
    const GuardedBytes in(ToBytes(pcm));
    Bytes coded(256);
    LONG written = 0;
    ASSERT_EQ(enc.Encode(in.data(), coded.data(), in.size(), &written), 1000);
    ASSERT_EQ(written, 256);
    const Samples back = DecodeAll(dec, coded);
    ASSERT_EQ(back.size(), 500u);
    CImaAdpcm fullEnc = Coder(2, 8000, 1), fullDec = Coder(2, 8000, 1);
    const Samples fullBack = DecodeAll(fullDec, EncodeAll(fullEnc, full));
    ASSERT_EQ(fullBack.size(), 505u);
    EXPECT_EQ(back, Samples(fullBack.begin(), fullBack.begin() + 500));
}

// Samples per block far beyond the block: the block geometry sizes the output.
TEST(ImaAdpcmBlocks, OversizedSamplesPerBlockIsLimitedToTheBlock) {
    CImaAdpcm coder = Coder(2, 8000, 2, 512, 65535);
    Bytes blocks(3 * 512 + 100, 0x5A);
    const GuardedBytes in(blocks);
    HeapOutput out;
    EXPECT_EQ(coder.Decode(in.data(), &out.p, in.size(), &out.bytes), 3 * 512);
    EXPECT_EQ(out.bytes, 3 * 505 * 4);
}

// Random payloads in every layout and channel count, each ending at a guard page: whole blocks
// decode, the rest stays, and nothing reads past the input.
TEST(ImaAdpcmBlocks, RandomPayloadsStayInBounds) {
    std::mt19937 gen(11);
    struct Case {
        LONG layout, channels, blockAlign, spb;
    } cases[] = {{1, 1, 0, 0},       {1, 2, 0, 0},  {2, 1, 0, 0}, {2, 2, 0, 0},
                 {2, 2, 1030, 2000}, {2, 1, 13, 0}, {2, 2, 16, 9}};
    for (const auto& c : cases) {
        CImaAdpcm coder = Coder(c.layout, 8000, c.channels, c.blockAlign, c.spb);
        for (int trial = 0; trial < 20; ++trial) {
            Bytes payload(gen() % 3000);
            for (auto& b : payload)
                b = BYTE(gen());
            const GuardedBytes in(payload);
            HeapOutput out;
            const LONG read = coder.Decode(in.data(), &out.p, in.size(), &out.bytes);
            const LONG blocks = in.size() / coder.BlockSize();
            ASSERT_EQ(read, blocks * coder.BlockSize());
            ASSERT_EQ(out.bytes, blocks * coder.PcmBytesPerBlock());
            ASSERT_LE(out.bytes, 4 * in.size());
        }
    }
}

TEST(ImaAdpcmPeers, SoxDecodesOurMicrosoftWavExactly) {
    TempDir dir;
    struct Case {
        LONG rate, channels;
    } cases[] = {{8000, 1}, {22050, 2}, {44100, 2}, {44100, 1}};
    for (const auto& c : cases) {
        CImaAdpcm enc = Coder(2, c.rate, c.channels);
        CImaAdpcm dec = Coder(2, c.rate, c.channels);
        const Samples pcm = MakeTones(size_t(c.rate) / 2, WORD(c.channels), DWORD(c.rate));
        const Bytes coded = EncodeAll(enc, pcm);
        const Samples ours = DecodeAll(dec, coded);
        const std::string tag = std::to_string(c.rate) + "_" + std::to_string(c.channels);
        const auto wav = dir / ("ours_" + tag + ".wav"), raw = dir / ("sox_" + tag + ".raw");
        WriteWave(wav, MicrosoftWavFormat(enc, DWORD(c.rate)), coded,
                  long(ours.size() / size_t(c.channels)));
        ASSERT_EQ(
            RunPeer("sox " + wav.string() + " -t raw -e signed-integer -b 16 -L " + raw.string(),
                    dir.path()),
            0);
        const Samples peer = ToSamples(ReadFile(raw));
        ASSERT_EQ(peer.size(), ours.size()) << tag;
        for (size_t i = 0; i < peer.size(); ++i)
            ASSERT_EQ(ours[i], peer[i]) << tag << " sample " << i;
    }
}

TEST(ImaAdpcmPeers, OursDecodesSoxMicrosoftWavExactly) {
    TempDir dir;
    struct Case {
        DWORD rate;
        WORD channels;
    } cases[] = {{8000, 1}, {44100, 2}, {11025, 2}};
    for (const auto& c : cases) {
        const std::string tag = std::to_string(c.rate) + "_" + std::to_string(c.channels);
        const auto in = dir / ("in_" + tag + ".wav"), ima = dir / ("sox_" + tag + ".wav"),
                   raw = dir / ("sox_" + tag + ".raw");
        WritePcmWave(in, MakeTones(c.rate / 2, c.channels, c.rate), c.rate, c.channels);
        ASSERT_EQ(RunPeer("sox " + in.string() + " -e ima-adpcm " + ima.string(), dir.path()), 0);
        ASSERT_EQ(
            RunPeer("sox " + ima.string() + " -t raw -e signed-integer -b 16 -L " + raw.string(),
                    dir.path()),
            0);
        WaveFile wave;
        ASSERT_TRUE(ReadWave(ima, wave));
        ASSERT_EQ(wave.format.wfx.wFormatTag, WAVE_FORMAT_IMA_ADPCM);
        ASSERT_GE(wave.format.extra.size(), 2u);
        const LONG spb = wave.format.extra[0] | wave.format.extra[1] << 8;
        CImaAdpcm dec = Coder(2, LONG(c.rate), c.channels, wave.format.wfx.nBlockAlign, spb);
        const Samples ours = DecodeAll(dec, wave.data);
        const Samples peer = ToSamples(ReadFile(raw));
        // sox stops at the frame count of its fact chunk, inside the padded last block.
        ASSERT_GE(ours.size(), peer.size());
        ASSERT_LT(ours.size() - peer.size(), size_t(spb * c.channels));
        for (size_t i = 0; i < peer.size(); ++i)
            ASSERT_EQ(ours[i], peer[i]) << tag << " sample " << i;
    }
}

// ffmpeg's adpcm_ima_wav decoder rounds each difference as ((2 x code + 1) x step) / 8 rather
// than by the standard's shifted sum, so it only comes close to ours.
TEST(ImaAdpcmPeers, FfmpegDecodesOurMicrosoftWavWithinSnr) {
    TempDir dir;
    CImaAdpcm enc = Coder(2, 44100, 2);
    CImaAdpcm dec = Coder(2, 44100, 2);
    const Samples pcm = MakeTones(44100, 2, 44100);
    const Bytes coded = EncodeAll(enc, pcm);
    const Samples ours = DecodeAll(dec, coded);
    WriteWave(dir / "ours.wav", MicrosoftWavFormat(enc, 44100), coded, long(ours.size() / 2));
    ASSERT_EQ(RunPeer("ffmpeg -nostdin -y -i " + (dir / "ours.wav").string() +
                          " -f s16le -c:a pcm_s16le " + (dir / "ff.raw").string(),
                      dir.path()),
              0);
    const Samples peer = ToSamples(ReadFile(dir / "ff.raw"));
    ASSERT_EQ(peer.size(), ours.size());
    const double snr = SnrDb(ours, peer);
    std::printf("ffmpeg adpcm_ima_wav against ours: %.1f dB\n", snr);
    EXPECT_GT(snr, 40.0);
}

TEST(ImaAdpcmPeers, FfmpegQuickTimeChunksInBothDirections) {
    TempDir dir;
    for (WORD channels : {WORD(1), WORD(2)}) {
        const std::string tag = std::to_string(channels);
        const auto in = dir / ("in" + tag + ".wav"), aiff = dir / ("ff" + tag + ".aiff"),
                   ffRaw = dir / ("ff" + tag + ".raw"), mine = dir / ("ours" + tag + ".aiff"),
                   mineRaw = dir / ("ours" + tag + ".raw");
        // A whole number of 64-frame chunks, so that ffmpeg pads nothing.
        const Samples pcm = MakeTones(64 * 300, channels, 44100);
        WritePcmWave(in, pcm, 44100, channels);
        ASSERT_EQ(
            RunPeer("ffmpeg -nostdin -y -i " + in.string() + " -c:a adpcm_ima_qt " + aiff.string(),
                    dir.path()),
            0);
        ASSERT_EQ(RunPeer("ffmpeg -nostdin -y -i " + aiff.string() + " -f s16le -c:a pcm_s16le " +
                              ffRaw.string(),
                          dir.path()),
                  0);
        AiffPayload file{ReadFile(aiff)};
        ASSERT_TRUE(FindSsnd(file)) << "no SSND chunk in ffmpeg's AIFF-C";
        ASSERT_EQ(file.size, size_t(300 * 34 * channels));

        // ffmpeg's chunks in our decoder: its headers truncate the predictor to 7 bits.
        CImaAdpcm dec = Coder(1, 44100, channels);
        const Bytes theirs(file.file.begin() + long(file.offset),
                           file.file.begin() + long(file.offset + file.size));
        ExpectQuickTimeAgreement(DecodeAll(dec, theirs), ToSamples(ReadFile(ffRaw)), channels, 127);

        // Our chunks in ffmpeg's file: our headers round the predictor to the nearest 128.
        CImaAdpcm enc = Coder(1, 44100, channels);
        const Bytes ours = EncodeAll(enc, pcm);
        ASSERT_EQ(ours.size(), file.size);
        std::copy(ours.begin(), ours.end(), file.file.begin() + long(file.offset));
        WriteFile(mine, file.file);
        ASSERT_EQ(RunPeer("ffmpeg -nostdin -y -i " + mine.string() + " -f s16le -c:a pcm_s16le " +
                              mineRaw.string(),
                          dir.path()),
                  0);
        CImaAdpcm dec2 = Coder(1, 44100, channels);
        const Samples ourDecoding = DecodeAll(dec2, ours);
        ExpectQuickTimeAgreement(ourDecoding, ToSamples(ReadFile(mineRaw)), channels, 64);
        EXPECT_GT(SnrDb(pcm, ourDecoding), 25.0);
    }
}
