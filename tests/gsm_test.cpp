// GSM 06.10 in 65-byte blocks: stream handling, block layout, bit-exactness against libgsm (in
// its WAV49 mode) as the oracle, and ffmpeg's gsm_ms decoder as a peer reading our files.
#include <windows.h>
#include <mmreg.h>
#include <gtest/gtest.h>

extern "C" {
#include <gsm.h>
}

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/block_limits.h"
#include "codecs/gsm/gsm.h"
#include "support/riff_gsm.h"

using riff_gsm::Bytes;
using riff_gsm::Samples;

namespace {

// --- signals -------------------------------------------------------------------------------

Samples Silence(size_t n) {
    return Samples(n, 0);
}

// Full-scale steps: a period of 40 gives 20 samples at the top and 20 at the bottom.
Samples Square(size_t n, size_t period) {
    Samples s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = (i % period) < period / 2 ? 32767 : -32768;
    return s;
}

// Noise three times louder than full scale, clipped.
Samples ClippedNoise(size_t n, unsigned seed) {
    // A fixed seed makes the signal the same on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    Samples s(n);
    for (size_t i = 0; i < n; ++i) {
        // The value runs from -98304 to 98303. The cast to a signed type must come before the
        // subtraction, which in the generator's unsigned type would wrap instead of going
        // negative.
        const long v = (static_cast<long>(rng() % 196608) - 98304);
        s[i] = static_cast<SHORT>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
    return s;
}

// The phase grows with t squared, so the pitch rises at twice the 900 in the formula: 100 + 1800t
// Hz, which is 1900 Hz after one second.
Samples Sweep(size_t n) {
    Samples s(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        s[i] = static_cast<SHORT>(20000.0 * std::sin(2 * M_PI * (100.0 + 900.0 * t) * t));
    }
    return s;
}

// Cuts the tail that does not fill a block of 320 samples. The oracle codes whole blocks only, and
// our coder would leave the rest unconsumed.
Samples WholeBlocks(Samples s) {
    s.resize(s.size() / 320 * 320);
    return s;
}

// --- the oracle ----------------------------------------------------------------------------

class Libgsm {
public:
    // One libgsm state serves both directions, and its history runs on between calls, so the tests
    // create a new object for each stream they want coded from the start. WAV49 mode makes libgsm
    // treat consecutive frames as the two halves of a 65-byte block; frames must therefore go
    // through in pairs and in order.
    Libgsm() : m_gsm(gsm_create()) {
        int one = 1;
        gsm_option(m_gsm, GSM_OPT_WAV49, &one);
    }
    ~Libgsm() { gsm_destroy(m_gsm); }
    // A copy would share the handle, and both destructors would destroy it.
    Libgsm(const Libgsm&) = delete;
    Libgsm& operator=(const Libgsm&) = delete;

    Bytes Encode(Samples pcm) {
        Bytes out(pcm.size() / 320 * 65);
        for (size_t b = 0; b < pcm.size() / 320; ++b) {
            gsm_encode(m_gsm, pcm.data() + 320 * b, out.data() + 65 * b);
            // A frame is 260 bits, 32 and a half bytes. libgsm holds back the first frame's last
            // four bits and writes them together with the second frame, so that call starts at
            // byte 32, the shared one.
            gsm_encode(m_gsm, pcm.data() + 320 * b + 160, out.data() + 65 * b + 32);
        }
        return out;
    }

    Samples Decode(Bytes blocks) {
        Samples out(blocks.size() / 65 * 320);
        for (size_t b = 0; b < blocks.size() / 65; ++b) {
            EXPECT_EQ(gsm_decode(m_gsm, blocks.data() + 65 * b, out.data() + 320 * b), 0);
            // Decoding splits the block elsewhere: the first call reads 33 bytes and keeps the
            // upper half of the shared byte in the state, so the second begins at byte 33.
            EXPECT_EQ(gsm_decode(m_gsm, blocks.data() + 65 * b + 33, out.data() + 320 * b + 160),
                      0);
        }
        return out;
    }

private:
    gsm m_gsm;
};

// --- our coder, fed the way the converter feeds it: pieces of any size, the rest carried ----

Bytes EncodeInPieces(CGsm& coder, const Samples& pcm, size_t piece) {
    // Appends each piece to what the coder left over, offers it all, and removes what was
    // consumed. With pieces of 1001 bytes the first call takes 640 and leaves 361; the second sees
    // 1362, takes 1280 and leaves 82. A rest at the end of the stream is neither padded nor coded,
    // and it is lost between calls of this helper, so callers pass whole blocks.
    const Bytes input = riff_gsm::ToBytes(pcm);
    Bytes carried;
    Bytes out;
    for (size_t pos = 0; pos < input.size(); pos += piece) {
        const size_t n = std::min(piece, input.size() - pos);
        carried.insert(carried.end(), input.begin() + pos, input.begin() + pos + n);
        // Half the input is far more than the 65 bytes per 640 that come out, and the constant
        // covers very short input.
        Bytes buffer(carried.size() / 4 * 2 + 1024);
        LONG written = -1;
        const LONG used = coder.Encode(carried.data(), buffer.data(),
                                       static_cast<LONG>(carried.size()), &written);
        EXPECT_EQ(used % 640, 0);
        EXPECT_EQ(written, used / 640 * 65);
        out.insert(out.end(), buffer.begin(), buffer.begin() + written);
        carried.erase(carried.begin(), carried.begin() + used);
    }
    return out;
}

Samples DecodeAll(CGsm& coder, const Bytes& blocks) {
    BYTE* pcm = nullptr;
    LONG pcmBytes = -1;
    // The coder allocates the PCM buffer on the process heap and the caller owns it, hence the
    // HeapFree after the samples are copied out.
    const LONG used =
        coder.Decode(blocks.data(), &pcm, static_cast<LONG>(blocks.size()), &pcmBytes);
    EXPECT_EQ(used, static_cast<LONG>(blocks.size() / 65 * 65));
    EXPECT_NE(pcm, nullptr);
    Samples out(static_cast<size_t>(pcmBytes) / 2);
    if (pcm && !out.empty()) std::memcpy(out.data(), pcm, out.size() * 2);
    HeapFree(GetProcessHeap(), 0, pcm);
    return out;
}

// Returns the shorter length when no element differs, so a result equal to the size means equality
// only once the two sizes are known to match. The tests assert that first. An index also tells
// more in a failure message than a dump of both streams.
size_t FirstDifference(const Bytes& a, const Bytes& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) return i;
    return std::min(a.size(), b.size());
}

size_t FirstDifference(const Samples& a, const Samples& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) return i;
    return std::min(a.size(), b.size());
}

// The signal is made on demand because speech needs a temporary directory to be produced in; the
// other makers ignore it.
struct Signal {
    const char* name;
    std::function<Samples(const riff_gsm::TempDir&)> make;
};

std::vector<Signal> OracleSignals() {
    return {
        {"speech",
         [](const riff_gsm::TempDir& dir) {
             return riff_gsm::Speech(dir, "The quick brown fox jumps over the lazy dog, twice.",
                                     8000);
         }},
        {"silence", [](const riff_gsm::TempDir&) { return Silence(8000); }},
        {"square 40", [](const riff_gsm::TempDir&) { return Square(8000, 40); }},
        // A one-second half period lets the offset compensation settle, so each rising step
        // reaches the top of the pre-emphasised range, where the rescaled frame wraps.
        {"square 16000", [](const riff_gsm::TempDir&) { return Square(32000, 16000); }},
        {"clipped noise", [](const riff_gsm::TempDir&) { return ClippedNoise(8000, 7); }},
        {"sweep", [](const riff_gsm::TempDir&) { return Sweep(8000); }},
    };
}

} // namespace

TEST(GsmStream, CodesAndConsumesWholeBlocksOnly) {
    // A block is 640 PCM bytes: 638 is one sample short of it, and 1278 is one sample short of
    // two, so only the first is coded.
    struct Case {
        LONG pcmBytes, consumed, written;
    } cases[] = {{638, 0, 0}, {640, 640, 65}, {1278, 640, 65}, {1280, 1280, 130}, {0, 0, 0}};
    for (const auto& c : cases) {
        CGsm coder;
        coder.Reset();
        // The extra byte keeps the buffer from being empty in the case of 0 bytes.
        Bytes pcm(static_cast<size_t>(c.pcmBytes) + 1, 0x11);
        Bytes out(200, 0xEE);
        LONG written = -1;
        EXPECT_EQ(coder.Encode(pcm.data(), out.data(), c.pcmBytes, &written), c.consumed)
            << c.pcmBytes;
        EXPECT_EQ(written, c.written) << c.pcmBytes;
        // The output is filled with 0xEE beforehand, so the byte just after the last block shows
        // whether the coder wrote too far.
        EXPECT_EQ(out[static_cast<size_t>(c.written)], 0xEE) << "wrote past its blocks";
    }

    // The same rule on the way back: 129 bytes hold one block, and the other 64 stay unconsumed.
    struct DecodeCase {
        LONG bytes, consumed, pcmBytes;
    } decodeCases[] = {{64, 0, 0}, {65, 65, 640}, {129, 65, 640}, {130, 130, 1280}, {0, 0, 0}};
    for (const auto& c : decodeCases) {
        CGsm coder;
        coder.Reset();
        Bytes blocks(static_cast<size_t>(c.bytes), 0);
        BYTE* pcm = nullptr;
        LONG pcmBytes = -1;
        EXPECT_EQ(coder.Decode(blocks.data(), &pcm, c.bytes, &pcmBytes), c.consumed) << c.bytes;
        EXPECT_EQ(pcmBytes, c.pcmBytes) << c.bytes;
        HeapFree(GetProcessHeap(), 0, pcm);
    }
}

TEST(GsmPacking, ParametersSurviveTheBlockAndShareByte32) {
    std::mt19937 rng(3);
    // These widths add up to 36 bits. Each of the four subframes adds 7 + 2 + 2 + 6 bits and 13
    // pulses of 3 bits, 56 in all, so a frame has 260 bits and two frames fill the 65 bytes with
    // no bit to spare. The random values are kept within their widths, or they could not survive
    // the trip.
    const int larBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};
    for (int trial = 0; trial < 50; ++trial) {
        GsmFrameParams first{};
        GsmFrameParams second{};
        for (GsmFrameParams* p : {&first, &second}) {
            for (int i = 0; i < 8; ++i)
                p->LARc[i] = static_cast<SHORT>(rng() % (1u << larBits[i]));
            for (int j = 0; j < 4; ++j) {
                p->Nc[j] = static_cast<SHORT>(rng() % 128);
                p->bc[j] = static_cast<SHORT>(rng() % 4);
                p->Mc[j] = static_cast<SHORT>(rng() % 4);
                p->xmaxc[j] = static_cast<SHORT>(rng() % 64);
                for (auto& x : p->xmc[j])
                    x = static_cast<SHORT>(rng() % 8);
            }
        }
        BYTE block[65];
        // Odd trials start from all ones and even trials from zeros, so packing that only set
        // bits, or only cleared them, would show up. The second frame is packed after the first
        // and must leave the lower half of byte 32 alone.
        std::memset(block, trial & 1 ? 0xFF : 0x00, sizeof block); // stale bits must not leak
        CGsm::PackFirstFrame(block, first);
        CGsm::PackSecondFrame(block, second);
        // The first frame ends in the lower half of byte 32, and the upper half takes the low four
        // bits of the second frame's first parameter. A value of 45, binary 101101, puts 13 there
        // and leaves the 2 for the next byte.
        EXPECT_EQ(block[32] >> 4, second.LARc[0] & 15);

        GsmFrameParams back1;
        GsmFrameParams back2;
        CGsm::UnpackFirstFrame(block, back1);
        CGsm::UnpackSecondFrame(block, back2);
        // Comparing the whole structures means that no parameter may be lost or altered.
        EXPECT_EQ(std::memcmp(&back1, &first, sizeof first), 0);
        EXPECT_EQ(std::memcmp(&back2, &second, sizeof second), 0);
    }
}

// Exact: the blocks must equal the oracle's byte for byte, whatever piece sizes the converter
// hands over.
TEST(GsmOracle, EncoderMatchesLibgsmByteForByte) {
    riff_gsm::TempDir dir("gsm-oracle");
    for (const auto& signal : OracleSignals()) {
        const Samples pcm = WholeBlocks(signal.make(dir));
        // A signal that could not be made would be empty, and comparing two empty streams would
        // pass without testing anything.
        ASSERT_GE(pcm.size(), 3200u) << signal.name << ": signal not made";
        const Bytes expected = Libgsm().Encode(pcm);
        // Piece sizes are in bytes: the whole stream at once, an odd size that splits samples and
        // leaves a changing rest, and exactly one block per call.
        for (size_t piece : {static_cast<size_t>(pcm.size() * 2), size_t{1001}, size_t{640}}) {
            CGsm coder;
            coder.Reset();
            const Bytes ours = EncodeInPieces(coder, pcm, piece);
            ASSERT_EQ(ours.size(), expected.size()) << signal.name;
            const size_t at = FirstDifference(ours, expected);
            EXPECT_EQ(at, ours.size())
                << signal.name << ", pieces of " << piece << ": first differing byte " << at
                << " (block " << at / 65 << ")";
        }
    }
}

// Exact: decoding libgsm's blocks, and blocks of random bytes (any parameter values, lags
// outside 40..120 included), gives the oracle's samples; all of them are multiples of 8.
TEST(GsmOracle, DecoderMatchesLibgsmSampleForSample) {
    riff_gsm::TempDir dir("gsm-oracle");
    std::vector<std::pair<std::string, Bytes>> streams;
    for (const auto& signal : OracleSignals())
        streams.emplace_back(signal.name, Libgsm().Encode(WholeBlocks(signal.make(dir))));
    std::mt19937 rng(11);
    // 200 blocks of arbitrary bits reach parameter combinations that no encoder would choose.
    // WAV49 blocks carry no signature, so libgsm decodes them like others.
    Bytes random(65 * 200);
    for (auto& b : random)
        b = static_cast<BYTE>(rng());
    streams.emplace_back("random bytes", random);

    for (const auto& [name, blocks] : streams) {
        ASSERT_GE(blocks.size(), 650u) << name;
        CGsm coder;
        coder.Reset();
        const Samples ours = DecodeAll(coder, blocks);
        const Samples expected = Libgsm().Decode(blocks);
        ASSERT_EQ(ours.size(), expected.size()) << name;
        EXPECT_EQ(FirstDifference(ours, expected), ours.size()) << name;
        // The decoder works to 13 bits and leaves the low three bits of each 16-bit sample clear;
        // the remainder is 0 for negative samples as well.
        for (SHORT s : ours)
            ASSERT_EQ(s % 8, 0) << name;
    }
}

// Reset returns both directions to the initial state, and two coders never share state.
TEST(GsmOracle, ResetAndSeparateCodersAreIndependent) {
    const Samples a = Sweep(3200);
    const Samples b = ClippedNoise(3200, 5);
    const Bytes expectedA = Libgsm().Encode(a);
    const Bytes expectedB = Libgsm().Encode(b);

    CGsm first;
    CGsm second;
    first.Reset();
    second.Reset();
    Bytes outA;
    Bytes outB;
    // One block of 320 samples goes to each coder in turn. State shared between the objects would
    // make either stream depart from the oracle, which codes each signal alone.
    for (size_t pos = 0; pos < a.size(); pos += 320) {
        Samples pieceA(a.begin() + pos, a.begin() + pos + 320);
        Samples pieceB(b.begin() + pos, b.begin() + pos + 320);
        const Bytes ea = EncodeInPieces(first, pieceA, 640);
        const Bytes eb = EncodeInPieces(second, pieceB, 640);
        outA.insert(outA.end(), ea.begin(), ea.end());
        outB.insert(outB.end(), eb.begin(), eb.end());
    }
    EXPECT_EQ(outA, expectedA);
    EXPECT_EQ(outB, expectedB);

    // The coder has just finished the other signal, so any history that Reset failed to clear
    // would change the first blocks.
    first.Reset(); // after a whole other stream
    EXPECT_EQ(EncodeInPieces(first, b, 640), expectedB);
    first.Reset();
    EXPECT_EQ(DecodeAll(first, expectedA), Libgsm().Decode(expectedA));
}

// Exact: ffmpeg's gsm_ms decoder reads our WAV file (tag 49, 65-byte blocks, 320 samples per
// block) and gives the samples our decoder gives.
TEST(GsmPeer, FfmpegDecodesOurWavSampleForSample) {
    riff_gsm::TempDir dir("gsm-peer");
    const Samples speech =
        WholeBlocks(riff_gsm::Speech(dir, "Sixty five bytes carry two frames of speech.", 8000));
    ASSERT_GE(speech.size(), 3200u);
    CGsm encoder;
    encoder.Reset();
    const Bytes blocks = EncodeInPieces(encoder, speech, speech.size() * 2);

    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_GSM610;
    wf.nChannels = 1;
    wf.nSamplesPerSec = 8000;
    // 8000 samples a second / 320 per block x 65 bytes = 1625.
    wf.nAvgBytesPerSec = 1625;
    wf.nBlockAlign = 65;
    wf.wBitsPerSample = 0;
    // Little-endian 0x0140, the extra field that follows the 18 bytes of the format header.
    const Bytes extra = {0x40, 0x01}; // 320 samples per block
    const std::string wav = dir.Path("ours.wav");
    const std::string raw = dir.Path("ffmpeg.raw");
    riff_gsm::WriteFile(wav,
                        riff_gsm::BuildWav(wf, extra, blocks, static_cast<long>(speech.size())));
    ASSERT_EQ(riff_gsm::Run("ffmpeg -nostdin -y -i '" + wav + "' -f s16le -acodec pcm_s16le '" +
                            raw + "'"),
              0);
    const Samples theirs = riff_gsm::ToSamples(riff_gsm::ReadFile(raw));

    CGsm decoder;
    decoder.Reset();
    const Samples ours = DecodeAll(decoder, blocks);
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_EQ(FirstDifference(ours, theirs), ours.size());
}

// The block decoders' byte counts are LONGs: an array too large for one call's PCM is decoded
// as far as a LONG's worth of PCM goes and the rest is left for the next call, where the
// product of blocks and PCM per block used to wrap and lose everything.
TEST(BlockLimits, LargeArraysDecodeInPortionsThatFitALong) {
    // The expected count is the smaller of two limits: the whole blocks in the input, and the
    // blocks whose PCM fits in a LONG. For GSM the second is 2147483647 / 640, rounded down to
    // 3355443. 218103860 bytes hold one block more than that, and its PCM would come to 2147484160
    // bytes. For the stereo blocks, 263690 x 8144 is 2147491360, also too large, so one block is
    // left over.
    struct Case {
        const char* what;
        LONG bytes, blockBytes, pcmPerBlock, blocks;
    };
    const Case cases[] = {
        {"GSM, 218,103,860 bytes", 218103860, CGsm::kBlockBytes, CGsm::kPcmBytesPerBlock, 3355443},
        {"GSM, largest array", 0x7FFFFFFF, CGsm::kBlockBytes, CGsm::kPcmBytesPerBlock, 3355443},
        {"GSM, just below the limit", 3355443 * 65 + 64, 65, 640, 3355443},
        {"MS ADPCM stereo 2048-byte blocks, 540 MB", 263690 * 2048, 2048, 8144, 263689},
        {"MS ADPCM, a small array", 5000, 2048, 8144, 2},
        {"no whole block", 64, 65, 640, 0},
        {"nothing", 0, 65, 640, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LONG blocks = DecodableBlocks(c.bytes, c.blockBytes, c.pcmPerBlock);
        EXPECT_EQ(blocks, c.blocks);
        // The products are formed in 64 bits, since in a LONG an overflow would wrap and could
        // slip under the limit being tested.
        EXPECT_LE(static_cast<long long>(blocks) * c.pcmPerBlock, 0x7FFFFFFFLL);
        EXPECT_LE(static_cast<long long>(blocks) * c.blockBytes, c.bytes);
    }
}
