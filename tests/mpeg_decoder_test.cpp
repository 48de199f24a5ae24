// The MPEG audio decoder adapter and its frame-sync search, checked against ffmpeg's decode
// of the same streams (made by lame and ffmpeg, layer I built here from the ISO 11172-3 frame
// layout) and against ffprobe's view of them.
#include <windows.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "codecs/mpeg/frame_sync.h"
#include "codecs/mpeg/mpeg_decoder.h"
#include "support/mpeg_peer.h"

using MPEG_DECODER::CMpegAnalyzing;
using MPEG_DECODER::CMpegDecoder;
using Header = CMpegAnalyzing::CFrameHeader;
using namespace mpegpeer;

namespace {

std::vector<BYTE> HeaderBytes(DWORD word) {
    return {BYTE(word >> 24), BYTE(word >> 16), BYTE(word >> 8), BYTE(word)};
}

// Writes bits most significant first.
class BitWriter {
public:
    explicit BitWriter(std::vector<BYTE>& out) : m_out(out) {}
    void Put(unsigned value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (m_bit == 0) m_out.push_back(0);
            if ((value >> i) & 1) m_out.back() |= BYTE(0x80 >> m_bit);
            m_bit = (m_bit + 1) & 7;
        }
    }

private:
    std::vector<BYTE>& m_out;
    int m_bit = 0;
};

// MPEG-1 layer I frames: header without CRC, then per subband and channel a 4-bit allocation
// (bits per sample - 1), the 6-bit scale factors of the allocated subbands, and 12 rounds of
// samples; the rest of the frame is zero. Six low subbands carry a slowly moving pattern.
std::vector<BYTE> LayerOneStream(int frames, int rateIndex, int bitrateIndex, bool mono) {
    static const int kRates[3] = {44100, 48000, 32000};
    static const int kBitrates[15] = {0,   32,  64,  96,  128, 160, 192, 224,
                                      256, 288, 320, 352, 384, 416, 448};
    static const int kAllocation[6] = {7, 5, 4, 3, 6, 2};
    const int channels = mono ? 1 : 2;
    const int length = 12000 * kBitrates[bitrateIndex] / kRates[rateIndex] * 4;
    std::vector<BYTE> stream;
    for (int f = 0; f < frames; ++f) {
        std::vector<BYTE> frame;
        BitWriter bits(frame);
        bits.Put(0xFFFF, 16); // sync, MPEG-1, layer I, no CRC
        bits.Put(bitrateIndex, 4);
        bits.Put(rateIndex, 2);
        bits.Put(0, 2);
        bits.Put(mono ? 3 : 0, 2);
        bits.Put(0, 6);
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                bits.Put(sb < 6 ? kAllocation[sb] : 0, 4);
        for (int sb = 0; sb < 6; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                bits.Put(10 + sb + 3 * ch, 6);
        for (int s = 0; s < 12; ++s)
            for (int sb = 0; sb < 6; ++sb)
                for (int ch = 0; ch < channels; ++ch) {
                    const int nb = kAllocation[sb] + 1;
                    const double v = std::sin(0.3 * (12 * f + s) * (sb + 1) + ch);
                    bits.Put(unsigned(std::lrint((v * 0.9 + 1) / 2 * ((1 << nb) - 2))), nb);
                }
        frame.resize(length, 0);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

struct Decoded {
    std::vector<std::int16_t> pcm;
    int calls = 0;
    size_t maxCarry = 0; // the most bytes left unconsumed after a call
};

// Feeds the stream as the converter does: piece by piece, unconsumed bytes carried in front
// of the next piece, no call for fewer than 10 bytes.
Decoded DecodeInPieces(CMpegDecoder& decoder, const std::vector<BYTE>& stream,
                       const std::vector<int>& pieces) {
    Decoded result;
    std::vector<BYTE> carry;
    size_t pos = 0;
    for (size_t k = 0; pos < stream.size(); ++k) {
        const size_t n = std::min<size_t>(pieces[k % pieces.size()], stream.size() - pos);
        carry.insert(carry.end(), stream.begin() + pos, stream.begin() + pos + n);
        pos += n;
        if (carry.size() < 10) continue;
        BYTE* out = nullptr;
        int outBytes = 0;
        const int used = decoder.Decode(carry.data(), &out, int(carry.size()), &outBytes);
        ++result.calls;
        EXPECT_GE(used, 0);
        EXPECT_LE(size_t(used), carry.size());
        if (out) {
            const auto* samples = reinterpret_cast<const std::int16_t*>(out);
            result.pcm.insert(result.pcm.end(), samples, samples + outBytes / 2);
            HeapFree(GetProcessHeap(), 0, out);
        }
        carry.erase(carry.begin(), carry.begin() + used);
        result.maxCarry = std::max(result.maxCarry, carry.size());
    }
    return result;
}

int LayerOf(const std::string& codec) {
    return codec == "mp1" ? 1 : codec == "mp2" ? 2 : codec == "mp3" ? 3 : 0;
}

} // namespace

TEST(MpegFrameHeader, ReadsTheStandardTables) {
    struct Case {
        DWORD word;
        int version, layer, bitrate, rate, channels, length, samples;
    } cases[] = {
        {0xFFFB9064, 1, 3, 128, 44100, 2, 417, 1152}, // MPEG-1 layer III joint stereo
        {0xFFFB92C4, 1, 3, 128, 44100, 1, 418, 1152}, // padded, single channel
        {0xFFF38064, 2, 3, 64, 22050, 2, 208, 576},   // MPEG-2 layer III: half the length
        {0xFFE38064, 3, 3, 64, 11025, 2, 417, 576},   // MPEG-2.5
        {0xFFFDA404, 1, 2, 192, 48000, 2, 576, 1152}, // layer II
        {0xFFF58004, 2, 2, 64, 22050, 2, 417, 1152},  // MPEG-2 layer II: not halved
        {0xFFFFC000, 1, 1, 384, 44100, 2, 416, 384},  // layer I: four-byte slots
        {0xFFFFC200, 1, 1, 384, 44100, 2, 420, 384},  // layer I padded by a slot
    };
    for (const auto& c : cases) {
        const std::vector<BYTE> bytes = HeaderBytes(c.word);
        const Header h(bytes.data());
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_TRUE(h.IsValid());
        EXPECT_EQ(h.GetVersionIndex(), c.version);
        EXPECT_EQ(h.GetLayer(), c.layer);
        EXPECT_EQ(h.GetBitrate(), c.bitrate);
        EXPECT_EQ(h.GetSampleRate(), c.rate);
        EXPECT_EQ(h.GetChannels(), c.channels);
        EXPECT_EQ(h.GetFrameLength(), c.length);
        EXPECT_EQ(h.GetSamplesPerFrame(), c.samples);
    }
    // Reserved version, reserved layer, free format, bitrate index 15, rate index 3, no sync.
    for (DWORD word :
         {0xFFEB9064u, 0xFFF99064u, 0xFFFB0064u, 0xFFFBF064u, 0xFFFB9C64u, 0xFF7B9064u}) {
        const std::vector<BYTE> bytes = HeaderBytes(word);
        EXPECT_FALSE(Header(bytes.data()).IsValid()) << std::hex << word;
        EXPECT_EQ(Header(bytes.data()).GetFrameLength(), 0) << std::hex << word;
    }
}

TEST(MpegFrameSync, LooksForTheSuccessorWhereTheFrameEnds) {
    // Without expectations a candidate needs the next header at its computed length: MPEG-2
    // layer II at the full 144000 x bitrate / rate, MPEG-2 layer III at half of it.
    struct Case {
        DWORD word;
        int length;
    } cases[] = {{0xFFF58004, 417}, {0xFFF38064, 208}, {0xFFFFC000, 416}};
    for (const auto& c : cases) {
        for (int gap : {c.length, c.length * 2, c.length / 2}) {
            std::vector<BYTE> data(300, 0x11);
            const std::vector<BYTE> h = HeaderBytes(c.word);
            data.insert(data.end(), h.begin(), h.end());
            data.resize(300 + gap, 0);
            data.insert(data.end(), h.begin(), h.end());
            data.resize(data.size() + 20, 0);
            CMpegAnalyzing analyzer;
            const int found = analyzer.FindFrameStart(data.data(), int(data.size()));
            SCOPED_TRACE(testing::Message() << std::hex << c.word << std::dec << " gap " << gap);
            if (gap == c.length)
                EXPECT_EQ(found, 300);
            else
                EXPECT_NE(found, 300);
        }
    }
}

TEST(MpegFrameSync, DecidesOnlyWithEnoughInput) {
    const std::vector<BYTE> h = HeaderBytes(0xFFFB9064);
    std::vector<BYTE> data(1000, 0x22);
    data.insert(data.end(), h.begin(), h.end());
    data.resize(1200, 0);
    CMpegAnalyzing analyzer;
    // The successor would lie beyond the data: undecided, more input needed.
    EXPECT_EQ(analyzer.FindFrameStart(data.data(), int(data.size())), int(data.size()));
    // With rate and channels known from the container the first matching header is taken.
    analyzer.SetExpected(44100, 2, 3);
    EXPECT_EQ(analyzer.FindFrameStart(data.data(), int(data.size())), 1000);
    // ... but not one of another rate, channel count or layer.
    for (auto [rate, channels, layer] : {std::tuple{48000, 2, 3}, {44100, 1, 3}, {44100, 2, 2}}) {
        analyzer.SetExpected(rate, channels, layer);
        EXPECT_EQ(analyzer.FindFrameStart(data.data(), int(data.size())), int(data.size()) - 4);
    }
    // Nothing that could start a header: all but the last four bytes are junk.
    std::vector<BYTE> plain(10000, 0x5A);
    analyzer.SetExpected(0, 0, 0);
    EXPECT_EQ(analyzer.FindFrameStart(plain.data(), 10000), 9996);
    EXPECT_EQ(analyzer.FindFrameStart(plain.data(), 4), 0);
}

struct PeerCase {
    const char* name;
    const char* makeCommand; // %s: input WAV, %o: output
    const char* extension;
};

class MpegDecoderPeer : public testing::TestWithParam<PeerCase> {};

static std::string Fill(std::string pattern, const std::string& in, const std::string& out) {
    pattern.replace(pattern.find("%s"), 2, Quote(in));
    pattern.replace(pattern.find("%o"), 2, Quote(out));
    return pattern;
}

// Each stream, behind 1000 bytes of junk and fed in odd-sized pieces, decodes to what ffmpeg
// decodes from it: the same sample count (every frame but the Xing/Info one) and an SNR of
// 60 dB or more, sample-aligned. The adapter's properties are those ffprobe reports. The
// container header gives rate and channels in one run and nothing in the other.
TEST_P(MpegDecoderPeer, MatchesFfmpegBehindJunkInOddPieces) {
    const PeerCase& c = GetParam();
    TempDir dir;
    const std::string wav = dir.Path("in.wav"), coded = dir.Path(std::string("s.") + c.extension);
    WriteWav(wav, MusicLike(44100 * 2, 44100, 2, 7), 44100, 2);
    ASSERT_EQ(RunShell(Fill(c.makeCommand, wav, coded)), 0) << c.makeCommand;
    const std::vector<BYTE> file = ReadFile(coded);
    const std::vector<std::int16_t> reference = FfmpegDecode(coded);
    ASSERT_FALSE(reference.empty());
    const int rate = std::stoi(ProbeStream(coded, "sample_rate"));
    const int channels = std::stoi(ProbeStream(coded, "channels"));
    const int layer = LayerOf(ProbeStream(coded, "codec_name"));
    std::vector<BYTE> stream = Junk(1000, 99);
    stream.insert(stream.end(), file.begin(), file.end());
    for (bool container : {true, false}) {
        SCOPED_TRACE(container ? "rate and channels from the container" : "raw stream");
        CMpegDecoder decoder;
        decoder.SetExpected(container ? rate : 0, container ? channels : 0, 0);
        ASSERT_TRUE(decoder.InitDecoder());
        const Decoded got = DecodeInPieces(decoder, stream, {777, 1001, 333, 4099});
        EXPECT_EQ(got.pcm.size(), reference.size());
        EXPECT_GE(Snr(reference, got.pcm, channels), 60.0);
        EXPECT_EQ(decoder.GetSampleRate(), rate);
        EXPECT_EQ(decoder.GetChannels(), channels);
        EXPECT_EQ(decoder.GetLayer(), layer);
        EXPECT_EQ(decoder.GetVersion(), rate >= 32000 ? 1 : rate >= 16000 ? 2 : 3);
        if (std::string(c.name).find("Vbr") == std::string::npos) {
            EXPECT_EQ(decoder.GetBitrate() * 1000, std::stoi(ProbeStream(coded, "bit_rate")));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MpegDecoderPeer,
    testing::Values(PeerCase{"LameVbrWithXing", "lame --quiet -V4 %s %o", "mp3"},
                    PeerCase{"LameCbr128", "lame --quiet -b 128 %s %o", "mp3"},
                    PeerCase{"Mpeg2At22050", "lame --quiet -b 64 --resample 22.05 %s %o", "mp3"},
                    PeerCase{"Mpeg25At11025", "lame --quiet -b 32 --resample 11.025 %s %o", "mp3"},
                    PeerCase{"MonoLayer3", "lame --quiet -m m -b 96 %s %o", "mp3"},
                    PeerCase{"FfmpegMp2At48k",
                             "ffmpeg -nostdin -v error -y -i %s -ar 48000 -c:a mp2 -b:a 192k %o",
                             "mp2"}),
    [](const testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

// No encoder here writes layer I: the frames are built from the format, and ffmpeg decodes the
// same bytes.
TEST(MpegDecoder, LayerOneFramesMatchFfmpeg) {
    struct Case {
        int rateIndex, bitrateIndex;
        bool mono;
        int rate;
    } cases[] = {{0, 12, false, 44100}, {2, 4, true, 32000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        TempDir dir;
        const std::vector<BYTE> file = LayerOneStream(40, c.rateIndex, c.bitrateIndex, c.mono);
        const std::string path = dir.Path("l1.mp1");
        WriteFile(path, file);
        ASSERT_EQ(ProbeStream(path, "codec_name", "mp3"), "mp1");
        const std::vector<std::int16_t> reference = FfmpegDecode(path, "mp3");
        const int channels = c.mono ? 1 : 2;
        ASSERT_EQ(reference.size(), size_t(40 * 384 * channels));
        std::vector<BYTE> stream = Junk(1000, 5);
        stream.insert(stream.end(), file.begin(), file.end());
        for (bool container : {true, false}) {
            CMpegDecoder decoder;
            decoder.SetExpected(container ? c.rate : 0, container ? channels : 0, 0);
            ASSERT_TRUE(decoder.InitDecoder());
            const Decoded got = DecodeInPieces(decoder, stream, {501, 97, 1333});
            EXPECT_EQ(got.pcm.size(), reference.size());
            EXPECT_GE(Snr(reference, got.pcm, channels), 60.0);
            EXPECT_EQ(decoder.GetLayer(), 1);
            EXPECT_EQ(decoder.GetSampleRate(), c.rate);
            EXPECT_EQ(decoder.GetChannels(), channels);
            EXPECT_EQ(decoder.GetBitrate() * 1000, std::stoi(ProbeStream(path, "bit_rate", "mp3")));
        }
    }
}

namespace {

// A stream made by lame from the music-like signal; -t leaves out the Info frame.
std::vector<BYTE> LameStream(TempDir& dir, const std::string& name, int rate, int channels,
                             const std::string& options, int seconds = 1) {
    const std::string wav = dir.Path(name + ".wav"), mp3 = dir.Path(name + ".mp3");
    WriteWav(wav, MusicLike(rate * seconds, rate, channels, 3), rate, channels);
    EXPECT_EQ(RunShell("lame --quiet " + options + " " + Quote(wav) + " " + Quote(mp3)), 0);
    return ReadFile(mp3);
}

struct CallResult {
    int consumed = 0;
    int pcmBytes = 0;
};

CallResult DecodeOnce(CMpegDecoder& decoder, const std::vector<BYTE>& data, size_t from = 0) {
    BYTE* out = nullptr;
    CallResult r;
    r.consumed = decoder.Decode(data.data() + from, &out, int(data.size() - from), &r.pcmBytes);
    if (out) HeapFree(GetProcessHeap(), 0, out);
    EXPECT_EQ(out == nullptr, r.pcmBytes == 0);
    return r;
}

} // namespace

TEST(MpegDecoder, SkipsJunkAndWaitsForWholeFrames) {
    TempDir dir;
    const std::vector<BYTE> mp3 = LameStream(dir, "a", 44100, 2, "-t -b 128");
    std::vector<BYTE> data = Junk(1000, 1234);
    data.insert(data.end(), mp3.begin(), mp3.begin() + 300);
    // Rate and channels from the container: the junk goes, the partial frame stays.
    CMpegDecoder known;
    known.SetExpected(44100, 2, 3);
    ASSERT_TRUE(known.InitDecoder());
    CallResult r = DecodeOnce(known, data);
    EXPECT_EQ(r.consumed, 1000);
    EXPECT_EQ(r.pcmBytes, 0);
    // Without them the candidate waits for its successor: only the junk before it goes.
    CMpegDecoder raw;
    ASSERT_TRUE(raw.InitDecoder());
    r = DecodeOnce(raw, data);
    EXPECT_EQ(r.consumed, 1000);
    EXPECT_EQ(r.pcmBytes, 0);
    data.insert(data.end(), mp3.begin() + 300, mp3.end());
    r = DecodeOnce(raw, data);
    EXPECT_EQ(r.consumed, int(data.size()));
    EXPECT_EQ(r.pcmBytes, int(mp3.size() / 417 * 1152 * 4));
    // Input without anything like a header: all but the last four bytes are skipped.
    CMpegDecoder plain;
    ASSERT_TRUE(plain.InitDecoder());
    EXPECT_EQ(DecodeOnce(plain, std::vector<BYTE>(10000, 0x5A)).consumed, 9996);
}

// One frame in, one frame of PCM out: nothing stays behind in the engine.
TEST(MpegDecoder, EveryFrameComesOutAtOnce) {
    TempDir dir;
    const std::vector<BYTE> mp3 = LameStream(dir, "a", 44100, 2, "-t -b 128");
    CMpegDecoder decoder;
    decoder.SetExpected(44100, 2, 3);
    ASSERT_TRUE(decoder.InitDecoder());
    size_t pos = 0;
    int frames = 0;
    while (pos + 4 <= mp3.size()) {
        const int length = Header(mp3.data() + pos).GetFrameLength();
        ASSERT_GT(length, 0);
        const std::vector<BYTE> frame(mp3.begin() + pos, mp3.begin() + pos + length);
        const CallResult r = DecodeOnce(decoder, frame);
        EXPECT_EQ(r.consumed, length);
        EXPECT_EQ(r.pcmBytes, 1152 * 4) << "frame " << frames;
        pos += length;
        ++frames;
    }
    EXPECT_GT(frames, 30);
}

// The PCM of one call has one format: a stream that changes rate and channels ends the call
// at the change, and the next call reports the new format.
TEST(MpegDecoder, AFormatChangeStartsANewCall) {
    TempDir dir;
    const std::vector<BYTE> first = LameStream(dir, "a", 44100, 2, "-t -b 128");
    const std::vector<BYTE> second = LameStream(dir, "b", 22050, 1, "-t -b 64");
    std::vector<BYTE> both = first;
    both.insert(both.end(), second.begin(), second.end());
    WriteFile(dir.Path("a.raw.mp3"), first);
    WriteFile(dir.Path("b.raw.mp3"), second);
    CMpegDecoder decoder;
    ASSERT_TRUE(decoder.InitDecoder());
    CallResult r = DecodeOnce(decoder, both);
    EXPECT_EQ(r.consumed, int(first.size()));
    EXPECT_EQ(size_t(r.pcmBytes), FfmpegDecode(dir.Path("a.raw.mp3")).size() * 2);
    EXPECT_EQ(decoder.GetSampleRate(), 44100);
    EXPECT_EQ(decoder.GetChannels(), 2);
    r = DecodeOnce(decoder, both, first.size());
    EXPECT_EQ(r.consumed, int(second.size()));
    EXPECT_EQ(size_t(r.pcmBytes), FfmpegDecode(dir.Path("b.raw.mp3")).size() * 2);
    EXPECT_EQ(decoder.GetSampleRate(), 22050);
    EXPECT_EQ(decoder.GetChannels(), 1);
    EXPECT_EQ(decoder.GetVersion(), 2);
    EXPECT_EQ(decoder.GetBitrate(), 64);
}

// An ID3v2 tag at the front is skipped whole, even when it is longer than the first pieces and
// holds bytes that look like frame headers (as pictures in tags do).
TEST(MpegDecoder, SkipsAnId3v2TagWhole) {
    TempDir dir;
    const std::vector<BYTE> mp3 = LameStream(dir, "a", 44100, 2, "-t -b 128");
    WriteFile(dir.Path("plain.mp3"), mp3);
    const std::vector<std::int16_t> reference = FfmpegDecode(dir.Path("plain.mp3"));
    std::vector<BYTE> body;
    for (int i = 0; i < 600; ++i) {
        const std::vector<BYTE> fake = HeaderBytes(i % 2 ? 0xFFFB9064 : 0xFFFB9044);
        body.insert(body.end(), fake.begin(), fake.end());
        body.push_back(BYTE(i));
    }
    const size_t size = body.size();
    std::vector<BYTE> stream = {'I',
                                'D',
                                '3',
                                4,
                                0,
                                0,
                                BYTE(size >> 21 & 0x7F),
                                BYTE(size >> 14 & 0x7F),
                                BYTE(size >> 7 & 0x7F),
                                BYTE(size & 0x7F)};
    stream.insert(stream.end(), body.begin(), body.end());
    stream.insert(stream.end(), mp3.begin(), mp3.end());
    for (bool container : {true, false}) {
        CMpegDecoder decoder;
        decoder.SetExpected(container ? 44100 : 0, container ? 2 : 0, container ? 3 : 0);
        ASSERT_TRUE(decoder.InitDecoder());
        const Decoded got = DecodeInPieces(decoder, stream, {700, 513});
        EXPECT_EQ(got.pcm.size(), reference.size());
        EXPECT_GE(Snr(reference, got.pcm, 2), 60.0);
    }
}

// Damaged streams (bytes overwritten, cut short, frames shuffled) give an error-free run with
// bounded output: every byte is consumed or carried, and no call yields more PCM than the
// frames in its input could.
TEST(MpegDecoder, SurvivesDamagedStreams) {
    TempDir dir;
    const std::vector<BYTE> mp3 = LameStream(dir, "a", 44100, 2, "-b 128");
    const std::vector<BYTE> noise = Junk(1 << 16, 42);
    size_t n = 0;
    for (int round = 0; round < 40; ++round) {
        std::vector<BYTE> damaged = mp3;
        for (int k = 0; k < 1 + round * 5; ++k, n += 2)
            damaged[noise[n % noise.size()] * 131 % damaged.size()] = noise[(n + 1) % noise.size()];
        const size_t cut = std::min<size_t>(round * 97 % 1000, damaged.size() / 2);
        damaged.resize(damaged.size() - cut);
        CMpegDecoder decoder;
        decoder.SetExpected(round % 2 ? 44100 : 0, round % 2 ? 2 : 0, 0);
        ASSERT_TRUE(decoder.InitDecoder());
        const Decoded got = DecodeInPieces(decoder, damaged, {1 + round * 37 % 2000, 311});
        // At most one frame of 1152 stereo samples per 24 bytes (the shortest frame).
        EXPECT_LE(got.pcm.size(), damaged.size() / 24 * 2304 + 2304);
    }
    for (int round = 0; round < 20; ++round) {
        CMpegDecoder decoder;
        ASSERT_TRUE(decoder.InitDecoder());
        const std::vector<BYTE> garbage = Junk(20000, 1000 + round);
        const Decoded got = DecodeInPieces(decoder, garbage, {4096});
        EXPECT_LE(got.pcm.size(), garbage.size() / 24 * 2304 + 2304);
    }
}

TEST(MpegDecoder, ConvertersDecodeAtTheSameTime) {
    TempDir dir;
    const std::vector<BYTE> mp3 = LameStream(dir, "a", 44100, 2, "-V2", 3);
    auto decodeAll = [&mp3] {
        CMpegDecoder decoder;
        decoder.InitDecoder();
        return DecodeInPieces(decoder, mp3, {1500}).pcm;
    };
    const std::vector<std::int16_t> serial = decodeAll();
    ASSERT_FALSE(serial.empty());
    std::vector<std::vector<std::int16_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result, &decodeAll] { result = decodeAll(); });
    for (auto& t : threads)
        t.join();
    for (const auto& result : results)
        EXPECT_EQ(result, serial);
}

TEST(MpegDecoder, AClosedDecoderTakesNothing) {
    TempDir dir;
    const std::vector<BYTE> mp3 = LameStream(dir, "a", 44100, 2, "-t -b 128");
    CMpegDecoder decoder;
    ASSERT_TRUE(decoder.InitDecoder());
    EXPECT_GT(DecodeOnce(decoder, mp3).pcmBytes, 0);
    decoder.Close();
    const CallResult r = DecodeOnce(decoder, mp3);
    EXPECT_EQ(r.consumed, 0);
    EXPECT_EQ(r.pcmBytes, 0);
    EXPECT_EQ(decoder.GetSampleRate(), 0);
    EXPECT_EQ(decoder.GetLayer(), 0);
}

namespace {

// Offsets of the frames of a clean stream, walked header by header.
std::vector<size_t> FrameOffsets(const std::vector<BYTE>& stream) {
    std::vector<size_t> offsets;
    for (size_t pos = 0; pos + 4 <= stream.size();) {
        const int length = Header(stream.data() + pos).GetFrameLength();
        if (length <= 0) break;
        offsets.push_back(pos);
        pos += length;
    }
    return offsets;
}

// The decode of one stream in each set of pieces; every set must give the same PCM.
std::vector<std::int16_t> DecodeSameInAnyPieces(const std::vector<BYTE>& stream,
                                                const std::vector<std::vector<int>>& cuts) {
    std::vector<std::int16_t> first;
    for (size_t k = 0; k < cuts.size(); ++k) {
        CMpegDecoder decoder;
        EXPECT_TRUE(decoder.InitDecoder());
        const Decoded got = DecodeInPieces(decoder, stream, cuts[k]);
        if (k == 0)
            first = got.pcm;
        else
            EXPECT_EQ(got.pcm, first) << "pieces of " << cuts[k][0];
        // Nothing piles up: at most the largest frame (2881 bytes) and a header stay behind.
        EXPECT_LE(got.maxCarry, 2885u) << "pieces of " << cuts[k][0];
    }
    return first;
}

const std::vector<std::vector<int>> kCuts = {{65536}, {417}, {1000, 33, 4099}, {10}};

} // namespace

// Damaged streams lose at most the damaged frame, in any pieces, and never less is recovered
// than ffmpeg recovers from the same bytes: one frame whose rate field was flipped (it says
// 48000), and two copies of a stream with three stray bytes that look like the start of a
// header (FF F2 28) between them. Before, the decoder took the damaged header as the stream's
// new format and dropped every real frame after it.
TEST(MpegDamage, ABadFrameCostsAtMostThatFrame) {
    TempDir dir;
    const std::vector<BYTE> mp3 = LameStream(dir, "a", 44100, 2, "-t -b 128", 4);
    WriteFile(dir.Path("clean.mp3"), mp3);
    const long long clean = static_cast<long long>(FfmpegDecode(dir.Path("clean.mp3")).size()) / 2;
    const std::vector<size_t> frames = FrameOffsets(mp3);
    ASSERT_GT(frames.size(), 150u);
    ASSERT_EQ(clean, static_cast<long long>(frames.size()) * 1152);
    std::vector<BYTE> flipped = mp3;
    flipped[frames[120] + 2] ^= 0x04; // rate index 0 -> 1
    ASSERT_EQ(Header(flipped.data() + frames[120]).GetSampleRate(), 48000);
    std::vector<BYTE> twice = mp3;
    twice.insert(twice.end(), {0xFF, 0xF2, 0x28});
    twice.insert(twice.end(), mp3.begin(), mp3.end());
    struct Case {
        const char* name;
        const std::vector<BYTE>& stream;
        long long intact; // frames of the undamaged copies
    } cases[] = {{"flipped", flipped, clean}, {"twice", twice, 2 * clean}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(std::string(c.name) + ".mp3");
        WriteFile(path, c.stream);
        const long long ffmpeg = static_cast<long long>(FfmpegDecode(path).size()) / 2;
        const long long got =
            static_cast<long long>(DecodeSameInAnyPieces(c.stream, kCuts).size()) / 2;
        EXPECT_NEAR(double(got), double(c.intact), 1152.0);
        EXPECT_GE(got + 1152, ffmpeg);
    }
}

// Junk full of headers that no frame follows (FF E5 E8 00 every 1000 bytes: MPEG-2.5 layer II
// at 8000 Hz, 2880-byte frames) is consumed as it comes, with or without frames after it; the
// carry-over used to hold all of it and be searched again on every call.
TEST(MpegDamage, HeaderLikeJunkIsConsumedAsItComes) {
    TempDir dir;
    const std::vector<BYTE> mp3 = LameStream(dir, "a", 44100, 2, "-t -b 128");
    std::vector<BYTE> junk(1 << 20, 0x33);
    for (size_t at = 0; at + 4 <= junk.size(); at += 1000) {
        const std::vector<BYTE> fake = HeaderBytes(0xFFE5E800);
        std::copy(fake.begin(), fake.end(), junk.begin() + at);
    }
    ASSERT_EQ(Header(junk.data()).GetFrameLength(), 2880);
    EXPECT_TRUE(DecodeSameInAnyPieces(junk, {{65536}, {4096, 777}}).empty());
    std::vector<BYTE> stream = junk;
    stream.insert(stream.end(), mp3.begin(), mp3.end());
    EXPECT_EQ(DecodeSameInAnyPieces(stream, {{65536}, {4096, 777}}).size(),
              mp3.size() / 417 * 1152 * 2);
}

// Layer II frames that alternate between mono and stereo (no frame confirms the other mode)
// are all decoded in one call, the mono ones into both channels of the stream's stereo; two
// mono frames in a row are a real change of format, which the next call starts with.
TEST(MpegDamage, FramesOfAlternatingModesAllDecodeAtOnce) {
    TempDir dir;
    const std::string stereoWav = dir.Path("s.wav"), monoWav = dir.Path("m.wav");
    WriteWav(stereoWav, MusicLike(44100, 44100, 2, 5), 44100, 2);
    WriteWav(monoWav, MusicLike(44100, 44100, 1, 6), 44100, 1);
    const std::string make = "ffmpeg -nostdin -v error -y -i %s -c:a mp2 -b:a 128k -f mp2 %o";
    ASSERT_EQ(RunShell(Fill(make, stereoWav, dir.Path("s.mp2"))), 0);
    ASSERT_EQ(RunShell(Fill(make, monoWav, dir.Path("m.mp2"))), 0);
    const std::vector<BYTE> stereo = ReadFile(dir.Path("s.mp2")),
                            mono = ReadFile(dir.Path("m.mp2"));
    const std::vector<size_t> s = FrameOffsets(stereo), m = FrameOffsets(mono);
    // An odd count: the last frame is a stereo one, decided without a frame after it.
    const size_t count = (std::min(s.size(), m.size()) - 2) | 1;
    auto frame = [](const std::vector<BYTE>& from, const std::vector<size_t>& at, size_t k) {
        return std::vector<BYTE>(from.begin() + at[k], from.begin() + at[k + 1]);
    };
    std::vector<BYTE> alternating;
    for (size_t k = 0; k < count; ++k) {
        const std::vector<BYTE> f = k % 2 ? frame(mono, m, k) : frame(stereo, s, k);
        alternating.insert(alternating.end(), f.begin(), f.end());
    }
    CMpegDecoder decoder;
    ASSERT_TRUE(decoder.InitDecoder());
    CallResult r = DecodeOnce(decoder, alternating);
    EXPECT_EQ(r.consumed, int(alternating.size()));
    EXPECT_EQ(r.pcmBytes, int(count * 1152 * 4));
    EXPECT_EQ(decoder.GetChannels(), 2);
    EXPECT_EQ(DecodeSameInAnyPieces(alternating, kCuts).size(), count * 1152 * 2);

    // Stereo, then mono for good: the change is confirmed and starts the next call.
    std::vector<BYTE> change = frame(stereo, s, 0);
    for (size_t k = 1; k < 6; ++k) {
        const std::vector<BYTE> f = frame(mono, m, k);
        change.insert(change.end(), f.begin(), f.end());
    }
    CMpegDecoder changing;
    ASSERT_TRUE(changing.InitDecoder());
    r = DecodeOnce(changing, change);
    EXPECT_EQ(r.consumed, int(s[1]));
    EXPECT_EQ(r.pcmBytes, 1152 * 4);
    r = DecodeOnce(changing, change, s[1]);
    EXPECT_EQ(r.consumed, int(change.size() - s[1]));
    EXPECT_EQ(r.pcmBytes, 5 * 1152 * 2);
    EXPECT_EQ(changing.GetChannels(), 1);
}

// A file as lame writes it (ID3v2 tag, Info frame, ID3v1 tag) decodes the same in pieces of any
// size; its result used to depend on them.
TEST(MpegDamage, ALameFileDecodesTheSameInAnyPieces) {
    TempDir dir;
    const std::vector<BYTE> mp3 =
        LameStream(dir, "a", 44100, 2, "-V 4 --add-id3v2 --tt title --ta artist", 3);
    WriteFile(dir.Path("a.mp3"), mp3);
    const std::vector<std::int16_t> reference = FfmpegDecode(dir.Path("a.mp3"));
    const std::vector<std::int16_t> got = DecodeSameInAnyPieces(mp3, kCuts);
    EXPECT_EQ(got.size(), reference.size());
    EXPECT_GE(Snr(reference, got, 2), 60.0);
}

// Behind junk, a header of the stream's own format whose successor is not where its frame
// ends is no frame, whether the successor's place was in view in the same call or only came
// with a later piece: the decoder used to take it as a frame when a call began with it.
TEST(MpegDamage, AHeaderAfterJunkWaitsForItsSuccessorInAnyPieces) {
    TempDir dir;
    const std::vector<BYTE> mp3 = LameStream(dir, "a", 44100, 2, "-t -b 128");
    const std::vector<size_t> frames = FrameOffsets(mp3);
    ASSERT_GT(frames.size(), 4u);
    std::vector<BYTE> stream(mp3.begin(), mp3.begin() + frames[2]);
    const std::vector<BYTE> junk = Junk(600, 77);
    stream.insert(stream.end(), junk.begin(), junk.begin() + 20);
    stream.insert(stream.end(), mp3.begin() + frames[2], mp3.begin() + frames[2] + 4);
    stream.insert(stream.end(), junk.begin() + 20, junk.end());
    const std::vector<std::int16_t> pcm =
        DecodeSameInAnyPieces(stream, {{65536}, {13, 7, 16}, {11}, {500, 3}});
    EXPECT_EQ(pcm.size(), 2u * 1152 * 2);
}
