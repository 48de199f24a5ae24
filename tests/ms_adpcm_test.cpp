// Microsoft ADPCM: block geometry, header fields, refusal of malformed input, the step-size
// clamp, and ffmpeg's adpcm_ms as an exact peer in both directions.
#include <windows.h>
#include <mmreg.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/adpcm/ms_adpcm.h"
#include "support/riff_gsm.h"

using MSADPCM_CODEC::CMsAdpcm;
using riff_gsm::Bytes;
using riff_gsm::Samples;

namespace {

// Interleaved test signal: a low tone with noise on channel 0, a full-scale square with a
// clipped sweep on channel 1, so that every predictor and the sample clamps get exercised.
Samples TestSignal(size_t frames, int channels, int rate, unsigned seed) {
    std::mt19937 rng(seed);
    Samples s(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        // The frame index over the rate gives seconds, so the 220 Hz tone keeps its pitch at
        // whatever rate a test asks for.
        const double t = static_cast<double>(i) / rate;
        // The remainder lies in 0 to 2000 and is made a signed int before 1000 is taken off; in
        // the generator's unsigned type a small remainder would wrap. The sum stays within 13000
        // either way, so channel 0 needs no clamp.
        const double tone = 12000.0 * std::sin(2 * M_PI * 220.0 * t) +
                            static_cast<double>(static_cast<int>(rng() % 2001) - 1000);
        s[i * channels] = static_cast<SHORT>(tone);
        if (channels == 2) {
            const double sweep = 50000.0 * std::sin(2 * M_PI * (50.0 + 2000.0 * t) * t);
            const double square = (i / 50) % 2 ? 32767.0 : -32768.0;
            // Channel 1 changes source every 4000 frames, the sweep first: frames 0 to 3999 sweep,
            // 4000 to 7999 are the square, whose halves last 50 frames each. A signal of fewer
            // than 4001 frames never reaches the square.
            const double v = (i / 4000) % 2 ? square : sweep;
            // The sweep peaks at 50000, so it has to be limited before the cast: converting a
            // double that does not fit a SHORT is undefined.
            s[i * channels + 1] = static_cast<SHORT>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        }
    }
    return s;
}

// The blocks are cut to the bytes written; consumed counts PCM bytes, not samples, and is less
// than the input when a partial block is left over.
struct Coded {
    Bytes blocks;
    LONG consumed;
};

Coded EncodeAll(CMsAdpcm& coder, const Samples& pcm) {
    const Bytes in = riff_gsm::ToBytes(pcm);
    // A third of the PCM holds the default blocks, the least dense of which turn 1000 bytes into
    // 256. A very small block is mostly header (7 bytes for 4 of PCM) and would not fit this
    // estimate.
    Bytes out(in.size() / 3 + 1024);
    // Starting at -1 tells a count that was never set from a true 0: the resize below would ask
    // for an impossible size.
    LONG written = -1;
    const LONG used = coder.Encode(in.data(), out.data(), static_cast<LONG>(in.size()), &written);
    out.resize(static_cast<size_t>(written));
    return {out, used};
}

// Decode hands back a buffer it allocated; the samples are copied out and the buffer goes back to
// the process heap here, so callers own only the vector. The result's length comes from the byte
// count Decode reports, two bytes to a sample, and the input bytes it took are passed on when a
// caller wants them.
Samples DecodeAll(CMsAdpcm& coder, const Bytes& blocks, LONG* consumed = nullptr) {
    BYTE* pcm = nullptr;
    LONG pcmBytes = -1;
    const LONG used =
        coder.Decode(blocks.data(), &pcm, static_cast<LONG>(blocks.size()), &pcmBytes);
    if (consumed) *consumed = used;
    Samples out(static_cast<size_t>(pcmBytes) / 2);
    if (pcm && !out.empty()) std::memcpy(out.data(), pcm, out.size() * 2);
    HeapFree(GetProcessHeap(), 0, pcm);
    return out;
}

// The output header a stream of ours carries: tag 2, 4 bits, samples per block and the pairs.
Bytes OurWav(const CMsAdpcm& coder, int rate, int channels, const Bytes& blocks) {
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_ADPCM;
    wf.nChannels = static_cast<WORD>(channels);
    wf.nSamplesPerSec = static_cast<DWORD>(rate);
    wf.nBlockAlign = static_cast<WORD>(coder.BlockSize());
    // The PCM byte rate scaled by the size of a coded block over the PCM it stands for: 8000 Hz
    // mono is 16000 * 256 / 1000 = 4096 bytes per second. MulDiv multiplies in 64 bits and rounds
    // to the nearest.
    wf.nAvgBytesPerSec = static_cast<DWORD>(
        MulDiv(rate * channels * 2, coder.BlockSize(), coder.PcmBytesPerBlock()));
    wf.wBitsPerSample = 4;
    Bytes extra;
    // Low byte first. The masks keep the two's complement bytes of a negative coefficient, so -256
    // goes out as 00 FF.
    auto put16 = [&extra](int v) {
        extra.push_back(static_cast<BYTE>(v & 0xFF));
        extra.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
    };
    put16(coder.FramesPerBlock());
    put16(CMsAdpcm::kPairs);
    for (int j = 0; j < CMsAdpcm::kPairs; ++j) {
        put16(CMsAdpcm::kStandardCoef1[j]);
        put16(CMsAdpcm::kStandardCoef2[j]);
    }
    // The division comes first so that only whole blocks count: 768 bytes of 256-byte blocks are 3
    // * 500 = 1500 frames.
    const long frames =
        static_cast<long>(blocks.size() / coder.BlockSize() * coder.FramesPerBlock());
    return riff_gsm::BuildWav(wf, extra, blocks, frames);
}

Bytes PcmWav(const Samples& pcm, int rate, int channels) {
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = static_cast<WORD>(channels);
    wf.nSamplesPerSec = static_cast<DWORD>(rate);
    // A PCM block is a single frame: 2 bytes in mono, 4 in stereo.
    wf.nBlockAlign = static_cast<WORD>(2 * channels);
    wf.nAvgBytesPerSec = static_cast<DWORD>(rate * 2 * channels);
    wf.wBitsPerSample = 16;
    return riff_gsm::BuildWav(wf, {}, riff_gsm::ToBytes(pcm));
}

// Writes the WAVE file, lets ffmpeg turn it into bare 16-bit samples and reads those back. An
// empty result means that ffmpeg failed, so callers compare sizes or check for emptiness before
// they trust a comparison.
Samples FfmpegDecode(const riff_gsm::TempDir& dir, const Bytes& wav) {
    const std::string in = dir.Path("decode-in.wav");
    const std::string out = dir.Path("decode-out.raw");
    riff_gsm::WriteFile(in, wav);
    // The names are reused by every call on the same directory, so an earlier case's output must
    // not be there to be read as this one's.
    std::remove(out.c_str());
    if (riff_gsm::Run("ffmpeg -nostdin -y -i '" + in + "' -f s16le -acodec pcm_s16le '" + out +
                      "'") != 0)
        return {};
    return riff_gsm::ToSamples(riff_gsm::ReadFile(out));
}

// Gives the index of the first sample that differs, or the shorter length when one vector starts
// with the other. Equality is therefore shown only together with an equal size, and a failing test
// prints the place where the decoders part.
size_t FirstDifference(const Samples& a, const Samples& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) return i;
    return std::min(a.size(), b.size());
}

// Signal power over error power in decibels, taken over the common length: an error of a tenth of
// the signal gives 20 dB, one as large as the signal 0 dB.
double SnrDb(const Samples& reference, const Samples& test) {
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < std::min(reference.size(), test.size()); ++i) {
        signal += static_cast<double>(reference[i]) * reference[i];
        const double d = static_cast<double>(reference[i]) - test[i];
        noise += d * d;
    }
    return 10.0 * std::log10(signal / (noise > 0 ? noise : 1e-9));
}

} // namespace

TEST(MsAdpcmFormat, BlockGeometryFollowsRateAndChannels) {
    // A blockAlign of 0 lets the coder choose: 256, 512 or 1024 bytes per channel as the rate
    // rises, with cases on both sides of the step at 12000 Hz. Each channel has a 7-byte header
    // that holds two samples, and every further byte holds two codes. Mono 256 gives 2 + 249 * 2 =
    // 500 frames, or 1000 bytes of PCM; stereo 300 gives 2 + 286 = 288 frames, or 1152 bytes. The
    // 7 and 14 byte blocks are headers alone, with two frames.
    struct Case {
        LONG rate, channels, blockAlign, block, pcmBytes, frames;
    } cases[] = {
        {8000, 1, 0, 256, 1000, 500},    {11999, 1, 0, 256, 1000, 500},
        {12000, 1, 0, 512, 2024, 1012},  {22050, 2, 0, 1024, 4048, 1012},
        {23000, 1, 0, 1024, 4072, 2036}, {24000, 1, 0, 1024, 4072, 2036},
        {32000, 1, 0, 1024, 4072, 2036}, {44100, 2, 0, 2048, 8144, 2036},
        {44100, 2, 300, 300, 1152, 288}, {8000, 1, 7, 7, 4, 2},
        {8000, 2, 14, 14, 8, 2},
    };
    for (const auto& c : cases) {
        CMsAdpcm coder;
        ASSERT_TRUE(coder.SetFormat(c.rate, c.channels, c.blockAlign)) << c.rate;
        EXPECT_EQ(coder.BlockSize(), c.block) << c.rate << "/" << c.channels;
        EXPECT_EQ(coder.PcmBytesPerBlock(), c.pcmBytes) << c.rate << "/" << c.channels;
        EXPECT_EQ(coder.FramesPerBlock(), c.frames) << c.rate << "/" << c.channels;
    }
}

// Channel counts outside 1..2 and blocks smaller than their headers are refused, and a refused
// coder codes and decodes nothing.
TEST(MsAdpcmFormat, RefusesUnusableGeometry) {
    // 6 and 13 are one byte short of the mono and stereo headers, and 70000 does not fit the
    // 16-bit nBlockAlign of a wave header.
    struct Case {
        LONG channels, blockAlign;
    } refused[] = {{0, 0}, {3, 0}, {-1, 0}, {1, 6}, {2, 13}, {2, 70000}};
    for (const auto& c : refused) {
        CMsAdpcm coder;
        // A good format is set first, so the refusal has to discard it. If the old geometry
        // survived, the 4096 bytes below would still hold four PCM blocks of 1000 bytes or sixteen
        // coded ones of 256.
        coder.SetFormat(8000, 1, 0);
        EXPECT_FALSE(coder.SetFormat(8000, c.channels, c.blockAlign))
            << c.channels << " channels, block " << c.blockAlign;
        Bytes buffer(4096, 0);
        Bytes out(4096);
        LONG written = -1;
        EXPECT_EQ(coder.Encode(buffer.data(), out.data(), 4096, &written), 0);
        EXPECT_EQ(written, 0);
        EXPECT_TRUE(DecodeAll(coder, buffer).empty());
    }
}

TEST(MsAdpcmFormat, ChecksTheCoefficientTable) {
    Bytes standard;
    auto put16 = [&standard](int v) {
        standard.push_back(static_cast<BYTE>(v & 0xFF));
        standard.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
    };
    // 500 samples per block and 7 pairs, then 7 * 4 bytes of coefficients: 32 bytes in all.
    put16(500);
    put16(7);
    for (int j = 0; j < 7; ++j) {
        put16(CMsAdpcm::kStandardCoef1[j]);
        put16(CMsAdpcm::kStandardCoef2[j]);
    }
    EXPECT_TRUE(CMsAdpcm::CheckExtraBytes(standard.data(), 32));
    EXPECT_TRUE(CMsAdpcm::CheckExtraBytes(nullptr, 0)) << "no extra bytes: standard pairs";

    EXPECT_FALSE(CMsAdpcm::CheckExtraBytes(standard.data(), 31)) << "table cut short";
    EXPECT_FALSE(CMsAdpcm::CheckExtraBytes(standard.data(), 3)) << "no pair count";
    // Bytes 2 and 3 hold the pair count, so this table claims 6 pairs although all 7 are present.
    Bytes fewer = standard;
    fewer[2] = 6;
    EXPECT_FALSE(CMsAdpcm::CheckExtraBytes(fewer.data(), 32));
    // 65535 pairs would take 4 + 4 * 65535 = 262144 bytes, far more than the 32 given, so the
    // count cannot be taken at its word.
    Bytes huge = standard;
    huge[2] = 0xFF;
    huge[3] = 0xFF;
    EXPECT_FALSE(CMsAdpcm::CheckExtraBytes(huge.data(), 32));
    Bytes altered = standard;
    // Byte 24 is the low byte of pair 5's first coefficient; one changed bit must be enough for a
    // refusal.
    altered[4 + 4 * 5] ^= 1;
    EXPECT_FALSE(CMsAdpcm::CheckExtraBytes(altered.data(), 32)) << "a pair that is not standard";
}

TEST(MsAdpcmCoding, ConsumesWholeBlocksAndKeepsTheFirstTwoFrames) {
    CMsAdpcm coder;
    ASSERT_TRUE(coder.SetFormat(8000, 1, 0));
    // One byte less than the 1000 a mono block needs at 8000 Hz: nothing is taken or written, and
    // the 0xEE filler at the start of the output stays.
    Bytes pcm(999, 0x40);
    Bytes out(512, 0xEE);
    LONG written = -1;
    EXPECT_EQ(coder.Encode(pcm.data(), out.data(), 999, &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(out[0], 0xEE);

    for (int channels : {1, 2}) {
        ASSERT_TRUE(coder.SetFormat(44100, channels, 0));
        const size_t blocks = 3;
        const size_t frames = blocks * static_cast<size_t>(coder.FramesPerBlock());
        const Samples input = TestSignal(frames + 100, channels, 44100, 1); // 100 frames left over
        const Coded coded = EncodeAll(coder, input);
        // The 100 extra frames are not taken. In stereo, 3 * 2036 = 6108 frames are 24432 bytes of
        // PCM and become 3 * 2048 bytes of blocks.
        EXPECT_EQ(coded.consumed, static_cast<LONG>(frames * channels * 2));
        ASSERT_EQ(coded.blocks.size(), blocks * static_cast<size_t>(coder.BlockSize()));

        LONG consumed = 0;
        const Samples decoded = DecodeAll(coder, coded.blocks, &consumed);
        EXPECT_EQ(consumed, static_cast<LONG>(coded.blocks.size()));
        ASSERT_EQ(decoded.size(), frames * channels);
        for (size_t b = 0; b < blocks; ++b) {
            // The header carries the first two frames of a block as plain samples, so these come
            // back exactly while the coded ones after them are only close. The index counts
            // interleaved samples, hence the channel factor.
            const size_t first = b * coder.FramesPerBlock() * channels;
            for (size_t k = 0; k < 2 * static_cast<size_t>(channels); ++k)
                EXPECT_EQ(decoded[first + k], input[first + k]) << "block " << b;
        }
    }
}

TEST(MsAdpcmCoding, SilenceChoosesTheFirstPairWithTheSmallestStep) {
    CMsAdpcm coder;
    ASSERT_TRUE(coder.SetFormat(22050, 2, 0));
    // Two channels times the frames of a block: exactly one block of 1024 bytes.
    const Coded coded = EncodeAll(coder, Samples(2 * coder.FramesPerBlock(), 0));
    ASSERT_EQ(coded.blocks.size(), 1024u);
    // Stereo header order: one pair index per channel, then a 16-bit step per channel (16 each,
    // low byte first), then four 16-bit samples, all zero.
    const Bytes expectedHeader = {0, 0, 16, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(coded.blocks.begin(), coded.blocks.begin() + 14), expectedHeader);
}

// Lossy, measured by SNR and mean error: the encoder predicts exactly as the decoder does, so
// its reconstruction is the decoder's. Noise around a negative level selects the pair
// (192, 64), whose predictions of negative samples a shifting encoder would round differently
// from the decoder; that error would build up over the block as a drift of hundreds.
TEST(MsAdpcmCoding, EncoderTracksTheDecoderOverLongBlocks) {
    CMsAdpcm coder;
    ASSERT_TRUE(coder.SetFormat(44100, 1, 0));
    std::mt19937 rng(1);
    Samples input(20 * static_cast<size_t>(coder.FramesPerBlock()));
    // Values run from -22000 to -18000, so every sample is negative.
    for (auto& x : input)
        x = static_cast<SHORT>(-20000 + static_cast<int>(rng() % 4001) - 2000);
    const Coded coded = EncodeAll(coder, input);
    int pair3Blocks = 0;
    // The first byte of a mono block is its pair index. At least 10 of the 20 blocks must use pair
    // 3, or the checks below would say little about that pair's rounding.
    for (size_t b = 0; b < coded.blocks.size(); b += static_cast<size_t>(coder.BlockSize()))
        pair3Blocks += coded.blocks[b] == 3;
    EXPECT_GE(pair3Blocks, 10);

    const Samples decoded = DecodeAll(coder, coded.blocks);
    ASSERT_EQ(decoded.size(), input.size());
    // The errors are summed with their sign: ordinary quantisation errors largely cancel out,
    // while a drift to one side stays in the mean.
    double bias = 0;
    for (size_t i = 0; i < input.size(); ++i)
        bias += decoded[i] - input[i];
    bias /= static_cast<double>(input.size());
    EXPECT_LT(std::fabs(bias), 50.0);
    EXPECT_GT(SnrDb(input, decoded), 33.0);

    // One channel, so this is the tone with noise; it is harder to predict than the narrow band
    // above and gets a lower limit.
    const Samples mixed = TestSignal(input.size(), 1, 44100, 2);
    EXPECT_GT(SnrDb(mixed, DecodeAll(coder, EncodeAll(coder, mixed).blocks)), 20.0);
}

TEST(MsAdpcmDecoding, PredictorIndexAboveSixUsesTheLastPair) {
    CMsAdpcm coder;
    ASSERT_TRUE(coder.SetFormat(8000, 1, 0));
    std::mt19937 rng(9);
    Bytes block(256);
    for (auto& b : block)
        b = static_cast<BYTE>(rng());
    // The random bytes stay as codes and start samples, but the step is fixed at a moderate value
    // so that the pair, not a random step, decides what the samples look like.
    block[1] = 0x40; // delta 64
    block[2] = 0x00;
    block[0] = 6;
    const Samples six = DecodeAll(coder, block);
    block[0] = 200;
    EXPECT_EQ(DecodeAll(coder, block), six);
    // Pair 5 has to give other samples; otherwise the equality above would also hold for a decoder
    // that ignored the index.
    block[0] = 5;
    EXPECT_NE(DecodeAll(coder, block), six);
}

// A crafted header that starts at the largest step and keeps coding -8 and 7 would overflow a
// 32-bit step within a dozen codes; the clamped step keeps every sample in range, and ffmpeg
// (which holds the step at the same bound) decodes the same samples.
TEST(MsAdpcmDecoding, StepSizeStaysBoundedOnCraftedBlocks) {
    riff_gsm::TempDir dir("msadpcm-crafted");
    CMsAdpcm coder;
    ASSERT_TRUE(coder.SetFormat(8000, 1, 0));
    Bytes blocks(256 * 3);
    for (size_t b = 0; b < 3; ++b) {
        BYTE* block = blocks.data() + 256 * b;
        block[0] = static_cast<BYTE>(b); // pairs 0, 1, 2
        block[1] = 0xFF;                 // delta 32767
        block[2] = 0x7F;
        // Codes start after the 7-byte header. 0x88 repeats the code -8, and 0x87 alternates -8
        // and 7, so the sample is driven one way in two of the blocks and back and forth in the
        // other. Bytes 3 to 6 stay zero, so each block starts from silence.
        for (int i = 7; i < 256; ++i)
            block[i] = b == 1 ? 0x87 : 0x88;
    }
    const Samples ours = DecodeAll(coder, blocks);
    ASSERT_EQ(ours.size(), 1500u);

    // Used only for the geometry that goes into the WAVE header.
    CMsAdpcm reference;
    ASSERT_TRUE(reference.SetFormat(8000, 1, 0));
    const Samples theirs = FfmpegDecode(dir, OurWav(reference, 8000, 1, blocks));
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_EQ(FirstDifference(ours, theirs), ours.size());
}

TEST(MsAdpcmDecoding, TruncatedInputIsLeftUnconsumed) {
    CMsAdpcm coder;
    ASSERT_TRUE(coder.SetFormat(22050, 2, 0));
    // Exactly sized so that a read past the end would touch memory the test does not own.
    std::vector<BYTE> partial(1023, 0x11);
    LONG consumed = -1;
    EXPECT_TRUE(DecodeAll(coder, Bytes(partial.begin(), partial.end()), &consumed).empty());
    EXPECT_EQ(consumed, 0);
    // One whole block and part of a second: the 500 bytes are neither decoded nor counted, so a
    // caller can offer them again with what follows.
    Bytes oneAndABit(1024 + 500, 0x22);
    const Samples decoded = DecodeAll(coder, oneAndABit, &consumed);
    EXPECT_EQ(consumed, 1024);
    EXPECT_EQ(decoded.size(), 2u * 1012);
}

// One stream to exchange with ffmpeg. A blockAlign of 0 leaves the size to our coder, which is for
// the direction in which we encode.
struct PeerCase {
    int rate;
    int channels;
    int blockAlign; // as ffmpeg writes it (its -block_size)
};

// Exact: ffmpeg encodes, and our decoder gives ffmpeg's own decoding sample for sample.
TEST(MsAdpcmPeer, OurDecoderMatchesFfmpegOnFfmpegStreams) {
    riff_gsm::TempDir dir("msadpcm-peer");
    // Besides common sizes, 32 bytes in mono make blocks of only 2 + 25 * 2 = 52 frames, and 8192
    // in stereo make blocks of 8180.
    const PeerCase cases[] = {
        {8000, 1, 256}, {22050, 2, 1024}, {44100, 2, 2048}, {16000, 1, 32}, {48000, 2, 8192}};
    for (const auto& c : cases) {
        const Samples input = TestSignal(static_cast<size_t>(c.rate) / 2, c.channels, c.rate, 4);
        const std::string pcm = dir.Path("in.wav");
        const std::string coded = dir.Path("ffmpeg.wav");
        riff_gsm::WriteFile(pcm, PcmWav(input, c.rate, c.channels));
        ASSERT_EQ(riff_gsm::Run("ffmpeg -nostdin -y -i '" + pcm + "' -c:a adpcm_ms -block_size " +
                                std::to_string(c.blockAlign) + " '" + coded + "'"),
                  0);
        riff_gsm::WavContents wav;
        ASSERT_TRUE(riff_gsm::ParseWav(riff_gsm::ReadFile(coded), wav));
        ASSERT_EQ(wav.header.wFormatTag, WAVE_FORMAT_ADPCM);
        // The decoder is set from this field, and with another size every block after the first
        // would be read from the wrong offset.
        ASSERT_EQ(wav.header.nBlockAlign, c.blockAlign);
        EXPECT_TRUE(
            CMsAdpcm::CheckExtraBytes(wav.extra.data(), static_cast<LONG>(wav.extra.size())));

        CMsAdpcm coder;
        ASSERT_TRUE(coder.SetFormat(c.rate, c.channels, wav.header.nBlockAlign));
        const Samples ours = DecodeAll(coder, wav.data);
        const Samples theirs = FfmpegDecode(dir, riff_gsm::ReadFile(coded));
        ASSERT_FALSE(ours.empty());
        ASSERT_EQ(ours.size(), theirs.size()) << c.rate << "/" << c.channels;
        EXPECT_EQ(FirstDifference(ours, theirs), ours.size()) << c.rate << "/" << c.channels;
    }
}

// Exact: ffmpeg decodes our files to the samples our decoder gives; lossy against the input,
// measured by SNR.
TEST(MsAdpcmPeer, FfmpegDecodesOurStreamsAsWeDo) {
    riff_gsm::TempDir dir("msadpcm-peer");
    const PeerCase cases[] = {{8000, 1, 0}, {22050, 2, 0}, {44100, 2, 0}, {32000, 1, 0}};
    for (const auto& c : cases) {
        CMsAdpcm coder;
        ASSERT_TRUE(coder.SetFormat(c.rate, c.channels, c.blockAlign));
        const Samples speech = riff_gsm::Speech(dir, "Adaptive differential coding.", c.rate);
        ASSERT_FALSE(speech.empty());
        Samples input;
        // The second channel is the speech inverted, so the channels differ and a swap between
        // them would show up.
        for (SHORT s : speech)
            for (int ch = 0; ch < c.channels; ++ch)
                input.push_back(ch ? static_cast<SHORT>(-s) : s);
        // A quarter of a second is at least 2000 frames at these rates. It stresses the exact
        // comparison, and the partial block dropped at the end falls in it instead of in the
        // speech.
        const Samples extra = TestSignal(static_cast<size_t>(c.rate) / 4, c.channels, c.rate, 5);
        input.insert(input.end(), extra.begin(), extra.end());

        const Coded coded = EncodeAll(coder, input);
        const Samples ours = DecodeAll(coder, coded.blocks);
        const Samples theirs = FfmpegDecode(dir, OurWav(coder, c.rate, c.channels, coded.blocks));
        ASSERT_FALSE(ours.empty());
        ASSERT_EQ(ours.size(), theirs.size()) << c.rate << "/" << c.channels;
        EXPECT_EQ(FirstDifference(ours, theirs), ours.size()) << c.rate << "/" << c.channels;
        const size_t speechSamples = speech.size() * static_cast<size_t>(c.channels);
        ASSERT_GE(ours.size(), speechSamples);
        // Only the speech is held to the limit; the noise and clipped sweep after it are left out
        // of the figure.
        EXPECT_GT(SnrDb(Samples(input.begin(), input.begin() + speechSamples),
                        Samples(ours.begin(), ours.begin() + speechSamples)),
                  12.0)
            << c.rate << "/" << c.channels;
    }
}
