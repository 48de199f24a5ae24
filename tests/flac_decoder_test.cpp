// The FLAC decoder adapter against the flac command-line tool: files made by `flac` decode
// bit-exactly like `flac -d`, whatever pieces the stream arrives in (compared sample by sample;
// FLAC is lossless); damaged or missing frames become silence of their length (frame offsets
// from `flac -a`).
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "codecs/flac/flac_decoder.h"
#include "support/coder_pieces.h"
#include "support/flac_peer.h"
#include "support/mpeg_peer.h"

using FLAC_DECODER::CFlacDecoder;
using namespace mpegpeer;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A fresh decoder serves this one stream, so runs with different piece sizes share no state.
// Initialisation is checked with EXPECT because the ASSERT macros need a function that returns
// void.
Bytes Decode(const Bytes& stream, size_t piece) {
    CFlacDecoder decoder;
    EXPECT_TRUE(decoder.InitDecoder());
    return qvtest::DecodeInPieces<int>(decoder, stream, piece);
}

// Raw little-endian PCM of `bits` in whole-byte containers, right-justified: a music-like
// signal scaled down from 16 bits (or up, for more than 16).
Bytes RawSignal(int frames, int channels, int bits) {
    const std::vector<std::int16_t> base = MusicLike(frames, 44100, channels, 7, 0.7);
    // Rounds up to whole bytes: 12 bits take 2 bytes and 20 bits take 3.
    const int bytes = (bits + 7) / 8;
    Bytes raw;
    for (std::int16_t s : base) {
        // Multiplying avoids a left shift of a negative value. Adding the low three bits of s
        // keeps the bottom of wider samples from being constant zero: at 24 bits, s = 5 becomes 5
        // * 256 + 5 = 1285. Below 16 bits the right shift keeps the sign, so at 8 bits s = -256
        // becomes -1.
        const std::int32_t v = bits >= 16 ? std::int32_t(s) * (1 << (bits - 16)) + (s & 0x7)
                                          : std::int32_t(s) >> (16 - bits);
        // Low byte first. A 12-bit -1 fills its two bytes with FF FF, so the sign reaches the top
        // of the container.
        for (int i = 0; i < bytes; ++i)
            raw.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return raw;
}

// A WAVE_FORMAT_EXTENSIBLE file of `bits` valid bits, left-justified in whole-byte containers:
// the only way the flac tool takes sample sizes such as 12 or 20 bits.
Bytes ExtensibleWav(const Bytes& raw, int rate, int channels, int bits) {
    const int bytes = (bits + 7) / 8;
    // The number of zero bits left below a left-justified sample: 2 * 8 - 12 = 4, and likewise 3 *
    // 8 - 20 = 4.
    const int shift = bytes * 8 - bits;
    Bytes data = raw;
    for (size_t i = 0; i + bytes <= data.size(); i += bytes) {
        std::uint32_t v = 0;
        for (int b = 0; b < bytes; ++b)
            v |= std::uint32_t(data[i + b]) << (8 * b);
        // The shift pushes the copied sign bits above the container, where the loop below drops
        // them: a 12-bit -1 read as FFFF becomes FFFF0 and is stored as F0 FF.
        v <<= shift;
        for (int b = 0; b < bytes; ++b)
            data[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    Bytes out;
    auto put = [&out](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto text = [&out](const char* t) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(t[i]));
    };
    const std::uint32_t align = std::uint32_t(bytes * channels);
    text("RIFF");
    // The RIFF size counts what follows it: "WAVE" (4), the fmt chunk header (8) and body (40),
    // the data chunk header (8) and the samples.
    put(4 + 8 + 40 + 8 + std::uint32_t(data.size()), 4);
    text("WAVE");
    text("fmt ");
    put(40, 4);
    put(0xFFFE, 2);
    put(std::uint32_t(channels), 2);
    put(std::uint32_t(rate), 4);
    put(std::uint32_t(rate) * align, 4);
    put(align, 2);
    // The container width goes here, 16 for 12-bit samples. The real sample size comes two fields
    // later, in the 22-byte extension.
    put(std::uint32_t(bytes * 8), 2);
    put(22, 2);
    put(std::uint32_t(bits), 2);
    // The speaker mask: front centre for mono, otherwise front left and right. The cases that come
    // through here are stereo.
    put(channels == 1 ? 4 : 3, 4);
    static const std::uint8_t kPcmGuid[16] = {1,    0, 0, 0,    0, 0,    0x10, 0,
                                              0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    out.insert(out.end(), kPcmGuid, kPcmGuid + 16);
    text("data");
    put(std::uint32_t(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

struct FlacCase {
    const char* name;
    int rate, channels, bits;
    const char* options; // extra flac options
};

// The 12- and 20-bit rows take the WAVE route in SetUp, the others the raw one. Block65535 needs
// --lax because blocks that long fall outside the streamable subset.
const FlacCase kCases[] = {
    {"Stereo16", 44100, 2, 16, "-5"},   {"Stereo24", 48000, 2, 24, "-8"},
    {"Mono8", 22050, 1, 8, "-5"},       {"Block65535", 44100, 2, 16, "--lax -b 65535"},
    {"Surround16", 48000, 6, 16, "-5"}, {"Stereo12", 32000, 2, 12, "-5"},
    {"Stereo20", 44100, 2, 20, "-5"},
};

// Each case gets its own files: the signal is encoded to x.flac, and the tool's own decode of that
// file is the reference, so the adapter is measured against the tool and not against the generated
// signal.
class FlacPeer : public ::testing::TestWithParam<FlacCase> {
protected:
    // Makes the FLAC file from a raw signal and the reference decode with `flac -d`.
    void SetUp() override {
        const FlacCase& c = GetParam();
        // Three seconds; the total-samples check below relies on this same 3 * rate.
        const int frames = 3 * c.rate;
        const Bytes signal = RawSignal(frames, c.channels, c.bits);
        const std::string raw = " --force-raw-format --endian=little --sign=signed";
        // The format options stay empty for WAVE input, whose header already carries rate,
        // channels and sample size.
        std::string input = m_dir.Path("in.raw"), format;
        if (c.bits % 8) {
            input = m_dir.Path("in.wav");
            WriteFile(input, ExtensibleWav(signal, c.rate, c.channels, c.bits));
        } else {
            WriteFile(input, signal);
            format = raw + " --channels=" + std::to_string(c.channels) +
                     " --bps=" + std::to_string(c.bits) +
                     " --sample-rate=" + std::to_string(c.rate);
        }
        ASSERT_EQ(RunShell("flac -s -f " + std::string(c.options) + format + " -o " +
                           Quote(m_dir.Path("x.flac")) + " " + Quote(input)),
                  0);
        // The tool writes 12 and 20 bits only as WAVE, left-justified; the rest as raw PCM.
        const std::string ref = m_dir.Path(c.bits % 8 ? "ref.wav" : "ref.raw");
        ASSERT_EQ(RunShell("flac -s -d -f" + std::string(c.bits % 8 ? "" : raw) + " -o " +
                           Quote(ref) + " " + Quote(m_dir.Path("x.flac"))),
                  0);
        m_flac = ReadFile(m_dir.Path("x.flac"));
        m_reference = ReadFile(ref);
        // The samples start after a 68-byte header: RIFF (12), fmt (8 + 40) and the data chunk
        // header (8). Finding "data" at offset 60 proves that layout before the header is cut off.
        if (c.bits % 8) {
            ASSERT_GE(m_reference.size(), 68u);
            ASSERT_EQ(std::memcmp(m_reference.data() + 60, "data", 4), 0);
            m_reference.erase(m_reference.begin(), m_reference.begin() + 68);
        }
        // Guards against a short reference. For Stereo12 this is 96000 frames * 2 channels * 2
        // bytes = 384000.
        ASSERT_EQ(m_reference.size(), size_t(frames) * c.channels * ((c.bits + 7) / 8));
    }

    // What the adapter must deliver: the tool's PCM, 8 bits as unsigned bytes.
    Bytes Expected() const {
        // Adding 128 turns signed into unsigned: 0x80 (-128) becomes 0 and silence becomes 0x80.
        // The 12- and 20-bit references stay left-justified, so the adapter must deliver them that
        // way too.
        Bytes out = m_reference;
        if (GetParam().bits == 8)
            for (std::uint8_t& b : out)
                b = static_cast<std::uint8_t>(b + 128);
        return out;
    }

    TempDir m_dir;
    Bytes m_flac;
    Bytes m_reference;
};

// Seven bytes split even the metadata headers, while the last size hands over the whole file at
// once. Contents are compared as a bool so that a mismatch does not print megabytes of PCM.
TEST_P(FlacPeer, AnyPieceSizeDecodesLikeFlacCli) {
    const Bytes expected = Expected();
    for (size_t piece : {size_t(7), size_t(1000), size_t(65536), m_flac.size()}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        const Bytes pcm = Decode(m_flac, piece);
        ASSERT_EQ(pcm.size(), expected.size());
        EXPECT_TRUE(pcm == expected);
    }
}

TEST_P(FlacPeer, PropertiesComeWithTheFirstPieceThatHoldsStreamInfo) {
    const FlacCase& c = GetParam();
    CFlacDecoder decoder;
    ASSERT_TRUE(decoder.InitDecoder());
    BYTE* out = nullptr;
    int outBytes = 0;
    const int n = static_cast<int>(std::min<size_t>(65536, m_flac.size()));
    EXPECT_EQ(decoder.Decode(m_flac.data(), &out, n, &outBytes), n);
    // The output buffer comes from the process heap and belongs to the caller. It may be null when
    // the call yields no PCM.
    if (out) HeapFree(GetProcessHeap(), 0, out);
    EXPECT_EQ(decoder.GetSampleRate(), c.rate);
    EXPECT_EQ(decoder.GetChannels(), c.channels);
    // The delivered width is rounded up to whole bytes, 12 to 16 and 20 to 24, while GetStreamBits
    // keeps the size the stream declares.
    EXPECT_EQ(decoder.GetBitsPerSample(), (c.bits + 7) / 8 * 8);
    EXPECT_EQ(decoder.GetStreamBits(), c.bits);
    EXPECT_EQ(decoder.GetTotalSamples(), std::uint64_t(3 * c.rate));
}

INSTANTIATE_TEST_SUITE_P(Files, FlacPeer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One ordinary two-second stereo file with its reference decode. The tests damage or rearrange
// copies of m_flac, so m_reference stays the yardstick for what may come out.
class FlacStream : public ::testing::Test {
protected:
    void SetUp() override {
        WriteWav(m_dir.Path("in.wav"), MusicLike(2 * 44100, 44100, 2, 3), 44100, 2);
        ASSERT_EQ(RunShell("flac -s -f -o " + Quote(m_dir.Path("x.flac")) + " " +
                           Quote(m_dir.Path("in.wav"))),
                  0);
        ASSERT_EQ(RunShell("flac -s -d -f --force-raw-format --endian=little --sign=signed -o " +
                           Quote(m_dir.Path("ref.raw")) + " " + Quote(m_dir.Path("x.flac"))),
                  0);
        m_flac = ReadFile(m_dir.Path("x.flac"));
        m_reference = ReadFile(m_dir.Path("ref.raw"));
    }
    TempDir m_dir;
    Bytes m_flac;
    Bytes m_reference;
};

// A metadata block header: type, last flag, 24-bit length.
Bytes BlockHeader(int type, bool last, size_t length) {
    // The length is stored high byte first: the 300000-byte padding block below gets 81 04 93 E0.
    return {std::uint8_t((last ? 0x80 : 0) | type), std::uint8_t(length >> 16),
            std::uint8_t(length >> 8), std::uint8_t(length)};
}

TEST_F(FlacStream, LongMetadataAndAnId3TagArePassedOver) {
    // "fLaC", STREAMINFO (not last), a 300 KB padding block marked last, then the frames;
    // the whole behind a 1000-byte ID3v2 tag.
    Bytes stream = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x07, 0x5E}; // 990 bytes of tag body
    // The tag size has seven bits per byte: 7 * 128 + 94 = 990, and the 10-byte tag header makes
    // 1000.
    stream.resize(1000, 0);
    // Marker (4), block header (4) and STREAMINFO body (34).
    Bytes marked(m_flac.begin(), m_flac.begin() + 4 + 4 + 34);
    // With the last flag cleared, the decoder must look for another block. Left set, the padding
    // would be taken for frames.
    marked[4] &= 0x7F;
    stream.insert(stream.end(), marked.begin(), marked.end());
    // Skip the file's own other blocks, keep its frames.
    size_t pos = 4;
    bool last = false;
    // Steps from header to header by 4 plus the block length. After the block flagged last, pos
    // stands on the first frame.
    while (!last) {
        last = (m_flac[pos] & 0x80) != 0;
        pos += 4 + (size_t(m_flac[pos + 1]) << 16 | size_t(m_flac[pos + 2]) << 8 | m_flac[pos + 3]);
    }
    const Bytes padding = BlockHeader(1, true, 300000);
    stream.insert(stream.end(), padding.begin(), padding.end());
    stream.resize(stream.size() + 300000, 0);
    stream.insert(stream.end(), m_flac.begin() + static_cast<std::ptrdiff_t>(pos), m_flac.end());
    // In 1000-byte pieces the tag fills the first piece exactly and the padding spans about 300
    // more, so skipping must carry over between calls.
    for (size_t piece : {size_t(1000), stream.size()}) {
        const Bytes pcm = Decode(stream, piece);
        EXPECT_TRUE(pcm == m_reference) << "piece " << piece;
    }
}

TEST_F(FlacStream, UnderstatedFrameSizesStillDecodeInAnyPieces) {
    // STREAMINFO claiming blocks of 16 samples and frames of at most 20 bytes: attempts run dry
    // mid-frame, are undone and made again with more input.
    Bytes understated = m_flac;
    const BYTE sizes[] = {0, 16, 0, 16, 0, 0, 20, 0, 0, 20}; // block sizes, then frame sizes
    // Offset 8 is the start of the STREAMINFO body. The ten bytes cover two 16-bit block sizes and
    // two 24-bit frame sizes, leaving the rate, channels and sample count after them intact.
    std::memcpy(understated.data() + 8, sizes, sizeof sizes);
    for (size_t piece : {size_t(7), size_t(1000), size_t(5000), understated.size()})
        EXPECT_TRUE(Decode(understated, piece) == m_reference) << "piece " << piece;
}

struct Damage {
    const char* name;
    std::set<size_t> silent; // the frames that come out as silence
    // Damages the stream, given its frame offsets.
    std::function<void(Bytes&, const std::vector<size_t>&)> apply;
};

// One bit flipped in frame `k` at `offset` bytes into it.
void Flip(Bytes& b, const std::vector<size_t>& frames, size_t k, size_t offset) {
    b[frames[k] + offset] ^= 0x10;
}

// Lost frames keep the timeline: exactly the damaged frames' samples are zero, the frames
// around them are as `flac -d` decodes the clean file, whatever the pieces.
TEST_F(FlacStream, DamagedAndMissingFramesBecomeSilenceOfTheirLength) {
    const std::vector<size_t> frames = qvtest::FlacFrameOffsets(m_dir.Path("x.flac"));
    ASSERT_EQ(frames.size(), 22u); // 2 s of 4096-sample frames
    const size_t last = frames.size() - 1;
    const Damage cases[] = {
        {"CrcError", {5}, [](Bytes& b, const auto& f) { Flip(b, f, 5, 2000); }},
        {"BadHeader", {7}, [](Bytes& b, const auto& f) { Flip(b, f, 7, 2); }},
        {"Missing",
         {3},
         [](Bytes& b, const auto& f) { b.erase(b.begin() + long(f[3]), b.begin() + long(f[4])); }},
        {"TenFrames",
         {1, 2, 3, 8, 10, 11, 14, 16, 18, 19},
         [](Bytes& b, const auto& f) {
             for (size_t k : {1, 2, 3, 8, 10, 11, 14, 16, 18, 19})
                 Flip(b, f, k, 1500 + 37 * k);
         }},
        {"LastFrame", {last}, [last](Bytes& b, const auto& f) { Flip(b, f, last, 300); }},
    };
    const size_t frameBytes = 4096 * 4;
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        Bytes broken = m_flac;
        d.apply(broken, frames);
        for (size_t piece : {size_t(7), size_t(1000), broken.size()}) {
            SCOPED_TRACE("piece " + std::to_string(piece));
            const Bytes pcm = Decode(broken, piece);
            ASSERT_EQ(pcm.size(), m_reference.size());
            for (size_t k = 0; k < frames.size(); ++k) {
                const auto from = pcm.begin() + long(k * frameBytes);
                const auto to = pcm.begin() + long(std::min(pcm.size(), (k + 1) * frameBytes));
                if (d.silent.count(k))
                    EXPECT_TRUE(std::all_of(from, to, [](BYTE b) { return b == 0; })) << k;
                else
                    EXPECT_TRUE(std::equal(from, to, m_reference.begin() + (from - pcm.begin())))
                        << k;
            }
        }
    }
}

// Bytes in front of the marker are passed over up to a "fLaC" that a valid STREAMINFO
// follows (one that none follows is junk too).
TEST_F(FlacStream, JunkInFrontOfTheStreamIsPassedOver) {
    const Bytes falseMarker = {'x', 'f', 'L', 'a', 'C', 0x00, 0x00, 0x00, 0x10, 0xFF};
    for (const Bytes& front : {Bytes{0x0D, 0x0A}, Junk(70000, 5), falseMarker}) {
        SCOPED_TRACE(front.size());
        Bytes stream = front;
        stream.insert(stream.end(), m_flac.begin(), m_flac.end());
        for (size_t piece : {size_t(3), size_t(4096), stream.size()}) {
            CFlacDecoder decoder;
            ASSERT_TRUE(decoder.InitDecoder());
            EXPECT_TRUE(qvtest::DecodeInPieces<int>(decoder, stream, piece) == m_reference)
                << "piece " << piece;
            EXPECT_FALSE(decoder.NoStream());
        }
    }
}

TEST_F(FlacStream, NotAFlacStreamGivesNothingAndIsNoStream) {
    Bytes late = Junk(int(CFlacDecoder::kSearchLimit) + 10, 8);
    late.insert(late.end(), m_flac.begin(), m_flac.end());
    for (const Bytes& input : {Junk(50000, 9), Bytes{'f', 'L', 'a', 'C', 0x81, 0, 0, 34}, late}) {
        CFlacDecoder decoder;
        ASSERT_TRUE(decoder.InitDecoder());
        EXPECT_TRUE(qvtest::DecodeInPieces<int>(decoder, input, 777).empty());
        EXPECT_TRUE(decoder.NoStream());
    }
}

TEST_F(FlacStream, TruncatedStreamDeliversItsWholeFrames) {
    const Bytes cut(m_flac.begin(),
                    m_flac.begin() + static_cast<std::ptrdiff_t>(m_flac.size() / 2));
    const Bytes pcm = Decode(cut, 1000);
    // Half the compressed bytes match half the PCM only roughly, hence the loose bounds. The
    // length must still be a multiple of 4, one 16-bit stereo frame.
    ASSERT_GT(pcm.size(), m_reference.size() / 3);
    ASSERT_LT(pcm.size(), m_reference.size());
    EXPECT_EQ(pcm.size() % 4, 0u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), m_reference.begin()));
}

TEST_F(FlacStream, ReinitialisedDecoderStartsAStreamAfresh) {
    CFlacDecoder decoder;
    ASSERT_TRUE(decoder.InitDecoder());
    // Leaves the decoder in the middle of a stream; the second InitDecoder must drop the buffered
    // input and parser state, or the full file would not match.
    const Bytes head(m_flac.begin(), m_flac.begin() + 5000);
    qvtest::DecodeInPieces<int>(decoder, head, 1000);
    ASSERT_TRUE(decoder.InitDecoder());
    EXPECT_TRUE(qvtest::DecodeInPieces<int>(decoder, m_flac, 3000) == m_reference);
}

} // namespace

namespace {

// The PCM is 25 * 44100 * 8 * 4 = 35,280,000 bytes, just over the 33,554,432 of 32 MiB, so two
// calls are expected.
TEST(FlacLargeOutput, OneCallHoldsAtMost32MiBAndTheRestFollows) {
    // 25 s of 8-channel 32-bit silence: a few kilobytes of FLAC, 35 MB of PCM.
    TempDir dir;
    ASSERT_EQ(RunShell("sox -n -r 44100 -c 8 -b 32 " + Quote(dir.Path("s.wav")) +
                       " trim 0 25 && flac -s -f -o " + Quote(dir.Path("s.flac")) + " " +
                       Quote(dir.Path("s.wav"))),
              0);
    const Bytes flac = ReadFile(dir.Path("s.flac"));
    CFlacDecoder decoder;
    ASSERT_TRUE(decoder.InitDecoder());
    size_t total = 0;
    int calls = 0;
    BYTE* out = nullptr;
    int bytes = 0;
    decoder.DecodeFinal(flac.data(), &out, int(flac.size()), &bytes);
    do {
        // The limit may be overrun by one block of the largest size, 65536 frames of 8 channels at
        // 4 bytes.
        EXPECT_LE(bytes, (32 << 20) + 8 * 4 * 65536);
        total += size_t(bytes);
        ++calls;
        if (out) HeapFree(GetProcessHeap(), 0, out);
        if (!decoder.HasMore()) break;
        // No new input: this call only fetches PCM still held back by the previous one.
        decoder.DecodeFinal(nullptr, &out, 0, &bytes);
    } while (calls < 100);
    // The loop's cap of 100 keeps a HasMore that stays true from hanging the test; this count then
    // reports it.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(total, size_t(25) * 44100 * 8 * 4);
}

} // namespace
