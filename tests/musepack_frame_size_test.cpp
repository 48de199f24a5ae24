// The largest Musepack frames: what our encoder writes on the hardest signals, the largest
// frame the bit format allows, and the decoder reading such frames at every position of its
// input ring, in any pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "musepack/mpc_bitstream.h"
#include "musepack/mpc_decoder.h"
#include "musepack/mpc_encoder.h"
#include "musepack/mpc_frame.h"
#include "musepack/mpc_huffman.h"
#include "musepack/mpc_stream_header.h"
#include "support/mpc_test_util.h"
#include "support/mpeg_peer.h"
#include "support/sv7_writer.h"

namespace {

using MPC_DECODER::CMpcDecoder;
using MPC_ENCODER::CMpcEncoder;

// Pieces that put the stream's chunk borders everywhere relative to its frames.
const std::vector<std::vector<size_t>> kPieces = {{}, {1}, {2047}, {2049, 333}, {6000}, {4096}};

// Bytes of every frame (its length field included) of a stream held whole. The smallest
// frame takes 28 bits; the zero bits that complete the last word read as a length of 0.
std::vector<size_t> FrameBytes(const std::vector<uint8_t>& stream) {
    std::vector<uint32_t> words = MUSEPACK::WordsOf(stream.data(), stream.size());
    MUSEPACK::CMpcBitReader reader(words.data(), static_cast<uint32_t>(words.size() - 1));
    const uint64_t end = stream.size() * 8;
    std::vector<size_t> sizes;
    for (uint64_t at = MUSEPACK::kMpcHeaderBits; end - at >= 28;) {
        reader.Reset(at);
        uint64_t bits = 20 + reader.ReadBits(20);
        if (bits == 20 || at + bits > end) break;
        sizes.push_back(static_cast<size_t>((bits + 7) / 8));
        at += bits;
    }
    return sizes;
}

std::vector<uint8_t> EncodeDirect(const std::vector<int16_t>& pcm, int rate, float quality) {
    CMpcEncoder encoder;
    encoder.SetFormat(rate, 2, quality);
    EXPECT_TRUE(encoder.InitEncoder());
    std::vector<uint8_t> stream, out(MPC_ENCODER::kMaxReleaseBytes);
    for (size_t at = 0; at < pcm.size(); at += 2304) {
        unsigned bytes = 0;
        unsigned n = static_cast<unsigned>(std::min<size_t>(2304, pcm.size() - at) * 2);
        encoder.EncodeFrame(pcm.data() + at, n, out.data(), &bytes);
        stream.insert(stream.end(), out.begin(), out.begin() + bytes);
    }
    unsigned bytes = encoder.Finish(out.data());
    stream.insert(stream.end(), out.begin(), out.begin() + bytes);
    return stream;
}

// Two seconds of stereo at full scale.
std::vector<int16_t> HardSignal(int kind, int rate) {
    const size_t frames = static_cast<size_t>(rate) * 2;
    std::vector<int16_t> pcm(frames * 2);
    std::mt19937 rng(7 + kind);
    std::uniform_int_distribution<int> full(-32768, 32767);
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            int v = 0;
            switch (kind) {
            case 0: // white noise, the channels unrelated
                v = full(rng);
                break;
            case 1: // clicks: a full-scale impulse every 97 samples
                v = i % 97 == 0 ? (ch ? -32768 : 32767) : 0;
                break;
            case 2: // square waves, one per channel
                v = (i / (ch ? 7 : 13)) % 2 ? 32767 : -32768;
                break;
            default: // noise bursts between silence
                v = (i / 300) % 2 ? full(rng) : 0;
            }
            pcm[2 * i + static_cast<size_t>(ch)] = static_cast<int16_t>(v);
        }
    return pcm;
}

// Quality 10 on full-scale signals writes frames of over 4 KB (more than two chunks of the
// decoder's input): every one decodes, whatever the pieces, to the signal (lossy: SNR).
TEST(MpcFrameSize, EncoderFramesOnHardSignals) {
    const char* names[] = {"white noise", "clicks", "square waves", "noise bursts"};
    size_t largest = 0;
    for (int rate : {48000, 32000})
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(names[kind]);
            const std::vector<int16_t> in = HardSignal(kind, rate);
            const std::vector<uint8_t> stream = EncodeDirect(in, rate, 10);
            std::vector<size_t> sizes = FrameBytes(stream);
            // The frames of the signal, then the tail frame.
            ASSERT_EQ(sizes.size(), (in.size() / 2 + 1151) / 1152 + 1);
            size_t top = *std::max_element(sizes.begin(), sizes.end());
            std::printf("%d Hz %s: largest frame %zu bytes\n", rate, names[kind], top);
            largest = std::max(largest, top);
            EXPECT_LE(top, CMpcDecoder::kMaxFrameBytes);
            std::vector<int16_t> whole = mpctest::DecodeStream(stream);
            ASSERT_EQ(whole.size(), sizes.size() * 1152 * 2);
            double signal = 0, error = 0;
            for (size_t i = 0; i < in.size(); ++i) {
                signal += double(in[i]) * in[i];
                error += (double(in[i]) - whole[i]) * (double(in[i]) - whole[i]);
            }
            std::printf("  SNR %.1f dB\n", 10 * std::log10(signal / error));
            EXPECT_GT(10 * std::log10(signal / error), 10.0);
            for (const std::vector<size_t>& pieces : kPieces)
                ASSERT_EQ(mpctest::DecodeStream(stream, pieces), whole);
        }
    std::printf("largest frame overall: %zu bytes\n", largest);
    // Far above what two chunks hold at any position in them.
    EXPECT_GT(largest, 2 * CMpcDecoder::kChunkBytes);
}

// The longest code of a list; `escape` (-1: none) costs its code and `extra` plain bits.
int Longest(const MUSEPACK::CMpcHuffman& table, int escape = -1, int extra = 0) {
    int longest = 0;
    for (int s = table.Base(); s < table.Base() + table.Symbols(); ++s)
        longest = std::max(longest, table.Length(s) + (s == escape ? extra : 0));
    return longest;
}

// The most bits the samples of one band can take at resolutions 1 to `top`.
int BandSampleBits(const MUSEPACK::MpcHuffmanSet& set, int top) {
    int most = 0;
    for (int r = 1; r <= top; ++r) {
        if (r >= 8) {
            most = std::max(most, 36 * (r - 1));
            continue;
        }
        int group = r == 1 ? 3 : r == 2 ? 2 : 1;
        most = std::max(
            most,
            1 + 36 / group * std::max(Longest(set.quant[r - 1][0]), Longest(set.quant[r - 1][1])));
    }
    return most;
}

// An upper bound of a frame with its length field, in bytes, from the field widths and the
// longest codes: 32 bands of two channels, every field at its longest. Band 0's resolution
// has 4 plain bits; later bands reach `top` by differences.
size_t FrameBound(const MUSEPACK::MpcHuffmanSet& set, bool ours, int top) {
    int bits = 20 + (ours ? Longest(set.bandCount) : 0);
    bits += 2 * (4 + 31 * Longest(set.resDelta, 4, 4));
    bits += 32 * (ours ? 1 : 4); // mid/side flags; version 7 pan positions take up to 4 bits
    const int scf = Longest(set.scfi) + 3 * Longest(set.scfDelta, 8, ours ? 7 : 6);
    bits += 64 * scf;
    bits += 2 * (BandSampleBits(set, 15) + 31 * BandSampleBits(set, top));
    return static_cast<size_t>((bits + 7) / 8);
}

// No frame the format can hold is too long for the decoder's ring: the largest of our own
// version (resolutions up to 17; our encoder stops at 15) and of version 7.
TEST(MpcFrameSize, LargestFrameTheFormatHoldsFitsTheRing) {
    const size_t ours = FrameBound(MUSEPACK::F7Huffman(), true, 17);
    const size_t encoder = FrameBound(MUSEPACK::F7Huffman(), true, 15);
    const size_t sv7 = FrameBound(MUSEPACK::Sv7Huffman(), false, 17);
    std::printf("largest frame: 0xF7 %zu bytes (our encoder's resolutions %zu), version 7 %zu\n",
                ours, encoder, sv7);
    EXPECT_LE(ours, CMpcDecoder::kMaxFrameBytes);
    EXPECT_LE(sv7, CMpcDecoder::kMaxFrameBytes);
    EXPECT_LE(encoder, ours);
}

// A frame of our own version at the format's limits: every band at resolution 17 (band 0
// at 15) with samples at the extremes, every scale factor behind the escape.
MUSEPACK::MpcFrameData WorstF7Frame(std::mt19937& rng) {
    MUSEPACK::MpcFrameData f;
    f.Clear();
    std::uniform_int_distribution<int> bit(0, 1);
    for (int ch = 0; ch < 2; ++ch)
        for (int band = 0; band < MUSEPACK::kMpcBands; ++band) {
            const int r = band == 0 ? 15 : 17;
            const int d = MUSEPACK::MpcQuantOffset(r);
            f.res[ch][band] = r;
            for (int& v : f.q[ch][band])
                v = bit(rng) ? d + 1 : -d;
            // Differences of 60 and more escape, also from one frame to the next.
            const int base = ((ch * 32 + band) % 2) * 64;
            for (int k = 0; k < 3; ++k)
                f.scf[ch][band][k] = k == 1 ? 127 - base : base;
            f.ms[band] = bit(rng);
        }
    return f;
}

// Frames at the limits between small ones, so that they start at every kind of position in
// the decoder's chunks: each decodes, in any pieces, and a stream cut inside one of them
// still gives the frames before it.
TEST(MpcFrameSize, FramesAtTheLimitsDecodeWhereverTheyStart) {
    std::mt19937 rng(5);
    MUSEPACK::CMpcBitWriter writer;
    MUSEPACK::WriteStreamHeader(writer, MUSEPACK::EncoderStreamHeader(31, 15, 1, 44100));
    MUSEPACK::MpcScfWriterState state;
    state.Clear();
    const int frames = 40;
    for (int i = 0; i < frames; ++i) {
        MUSEPACK::MpcFrameData f = i % 3 == 2 ? mpctest::RandomF7Frame(rng, 31) : WorstF7Frame(rng);
        MUSEPACK::WriteFrameF7WithLength(writer, state, 31, true, f);
    }
    const std::vector<uint8_t> stream = writer.Bytes();
    const std::vector<size_t> sizes = FrameBytes(stream);
    ASSERT_EQ(sizes.size(), size_t(frames));
    const size_t top = *std::max_element(sizes.begin(), sizes.end());
    std::printf("0xF7 frame at the limits: %zu bytes\n", top);
    EXPECT_LE(top, FrameBound(MUSEPACK::F7Huffman(), true, 17));
    EXPECT_GT(top, 2 * CMpcDecoder::kChunkBytes);
    const std::vector<int16_t> whole = mpctest::DecodeStream(stream);
    ASSERT_EQ(whole.size(), size_t(frames) * 1152 * 2);
    for (const std::vector<size_t>& pieces : kPieces)
        ASSERT_EQ(mpctest::DecodeStream(stream, pieces), whole);
    // Cut 100 bytes into the 10th frame: nine frames come out, then the filter's rest.
    size_t cut = MUSEPACK::kMpcHeaderBits / 8 + 100;
    for (int i = 0; i < 9; ++i)
        cut += sizes[static_cast<size_t>(i)];
    std::vector<uint8_t> head(stream.begin(), stream.begin() + static_cast<long>(cut));
    std::vector<int16_t> part = mpctest::DecodeStream(head, {3000});
    ASSERT_EQ(part.size(), 9u * 1152 * 2);
    EXPECT_TRUE(std::equal(part.begin(), part.end() - 2 * CMpcDecoder::kDelay, whole.begin()));
}

// A length field no valid frame has (beyond what the ring can hold, or beyond the frame's
// content) ends the stream at that frame, in any pieces; the frames before it come out.
TEST(MpcFrameSize, HostileLengthsEndTheStream) {
    for (uint32_t length : {0xFFFFFu, 5800u * 8, 4817u * 8 + 1}) {
        SCOPED_TRACE(length);
        std::mt19937 rng(9);
        MUSEPACK::CMpcBitWriter writer;
        MUSEPACK::WriteStreamHeader(writer, MUSEPACK::EncoderStreamHeader(31, 15, 1, 44100));
        MUSEPACK::MpcScfWriterState state;
        state.Clear();
        uint64_t third = 0;
        for (int i = 0; i < 6; ++i) {
            if (i == 2) third = writer.TotalBits();
            MUSEPACK::WriteFrameF7WithLength(writer, state, 31, true, WorstF7Frame(rng));
        }
        writer.Patch(third, length, 20);
        const std::vector<uint8_t> stream = writer.Bytes();
        for (const std::vector<size_t>& pieces : kPieces)
            EXPECT_EQ(mpctest::DecodeStream(stream, pieces).size(), 2u * 1152 * 2);
    }
}

// Version 7 frames at the limits, as no encoder here writes them (the test writer's
// streams), decode like mpcdec's (Debian) sample for sample, in any pieces.
TEST(MpcFrameSize, LargeVersion7FramesDecodeLikeMpcdec) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> bit(0, 1), scf(0, 63);
    sv7::Stream s;
    s.frames.resize(24);
    s.gapless = false;
    for (size_t i = 0; i < s.frames.size(); ++i) {
        const bool large = i % 4 != 3;
        for (int n = 0; n < sv7::kBands; ++n) {
            sv7::Band& b = s.frames[i].band[n];
            for (int ch = 0; ch < 2; ++ch) {
                b.res[ch] = large ? (n == 0 ? 15 : 17) : 1 + (n + static_cast<int>(i)) % 7;
                const int d = b.res[ch] <= 4 ? b.res[ch] : (1 << (b.res[ch] - 2)) - 1;
                for (int& v : b.q[ch])
                    v = bit(rng) ? d : -d;
                for (int& v : b.scf[ch])
                    v = scf(rng);
                b.escapeScf[ch] = true;
            }
        }
    }
    const std::vector<uint8_t> bytes = sv7::Write(s);
    const std::vector<size_t> sizes = FrameBytes(bytes);
    const size_t top = *std::max_element(sizes.begin(), sizes.begin() + 24);
    std::printf("version 7: largest frame %zu bytes\n", top);
    EXPECT_GT(top, 2 * CMpcDecoder::kChunkBytes);
    mpegpeer::TempDir dir;
    const std::string path = dir.Path("large.mpc");
    mpegpeer::WriteFile(path, bytes);
    const std::vector<int16_t> peer = mpctest::MpcdecDecode(path);
    ASSERT_EQ(peer.size(), (24u * 1152 - CMpcDecoder::kDelay) * 2);
    for (const std::vector<size_t>& pieces : kPieces) {
        const std::vector<int16_t> ours = mpctest::DecodeStream(bytes, pieces);
        ASSERT_EQ(ours.size(), peer.size());
        EXPECT_LE(mpctest::MaxDifference(ours, peer, peer.size()), 1);
    }
}

} // namespace
