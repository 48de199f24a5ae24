// The MP3 encoder adapter: streams checked by ffprobe and ffmpeg (lossy, so by sample count,
// aligned SNR and duration), frame header bits read back from the stream, and the VBR header
// rewrite of a stored file.
#include <windows.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "codecs/mpeg/frame_sync.h"
#include "codecs/mpeg/mp3_encoder.h"
#include "support/mpeg_peer.h"

using MP3_ENCODER::CMp3Encoder;
using Header = MPEG_DECODER::CMpegAnalyzing::CFrameHeader;
using namespace mpegpeer;

namespace {

Mp3Settings Cbr(int rate, int channels, int bitrate) {
    Mp3Settings s;
    s.SampleRate = rate;
    s.Channels = channels;
    s.Bitrate = bitrate;
    return s;
}

Mp3Settings Vbr(int rate, int channels) {
    Mp3Settings s = Cbr(rate, channels, 32);
    s.VbrCodingMethod = 2;
    s.VbrQuality = 4;
    s.VbrBitrate = 320;
    return s;
}

// Encodes as the converter does: PCM in pieces, the unconsumed rest carried in front of the
// next piece, an area of the adapter's worst case per call, and the rest handed to Flush.
std::vector<BYTE> EncodeAll(CMp3Encoder& encoder, const std::vector<std::int16_t>& pcm,
                            int pieceSamples = 3001) {
    std::vector<BYTE> stream;
    std::vector<std::int16_t> carry;
    for (size_t pos = 0; pos < pcm.size(); pos += pieceSamples) {
        const size_t n = std::min<size_t>(pieceSamples, pcm.size() - pos);
        carry.insert(carry.end(), pcm.begin() + pos, pcm.begin() + pos + n);
        const int bytes = int(carry.size() * 2);
        std::vector<BYTE> area(CMp3Encoder::MaxOutputBytes(bytes));
        int written = 0;
        const int used =
            encoder.Encode(carry.data(), area.data(), bytes, &written, int(area.size()));
        EXPECT_EQ(used % (encoder.GetSamplesPerChunk() * 2), 0);
        stream.insert(stream.end(), area.begin(), area.begin() + written);
        carry.erase(carry.begin(), carry.begin() + used / 2);
    }
    std::vector<BYTE> area(1000000);
    int written = 0;
    EXPECT_TRUE(encoder.Flush(carry.data(), int(carry.size() * 2), area.data(), int(area.size()),
                              &written));
    stream.insert(stream.end(), area.begin(), area.begin() + written);
    return stream;
}

// The frame headers of a stream, from its first byte (or after an ID3v2 tag).
std::vector<Header> Frames(const std::vector<BYTE>& stream, size_t start = 0) {
    std::vector<Header> frames;
    size_t pos = start;
    while (pos + 4 <= stream.size()) {
        const Header h(stream.data() + pos);
        if (!h.IsValid()) break;
        frames.push_back(h);
        pos += h.GetFrameLength();
    }
    EXPECT_EQ(pos, stream.size()) << "the stream is whole frames";
    return frames;
}

// main_data_begin: the first 9 bits of an MPEG-1 frame's side information (8 for MPEG-2).
int MainDataBegin(const BYTE* frame, const Header& h) {
    const BYTE* side = frame + 4 + (h.HasCrc() ? 2 : 0);
    return h.GetVersionIndex() == 1 ? (side[0] << 1) | (side[1] >> 7) : side[0];
}

bool Contains(const std::vector<BYTE>& data, size_t from, size_t to, const char* text) {
    const size_t n = std::strlen(text);
    for (size_t i = from; i + n <= to && i + n <= data.size(); ++i)
        if (std::memcmp(data.data() + i, text, n) == 0) return true;
    return false;
}

std::vector<BYTE> Id3v2Tag() {
    std::vector<BYTE> frame = {'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 3, 'T', 'i', 't', 'l', 'e'};
    frame.resize(frame.size() + 200, 0); // padding
    const size_t size = frame.size();
    const BYTE header[] = {'I', 'D', '3', 4, 0, 0, 0, 0, BYTE(size >> 7), BYTE(size & 0x7F)};
    std::vector<BYTE> tag(sizeof header + size);
    std::copy(std::begin(header), std::end(header), tag.begin());
    std::copy(frame.begin(), frame.end(), tag.begin() + sizeof header);
    return tag;
}

} // namespace

// A chunk is one frame's samples for every channel; less than a chunk waits for more PCM.
TEST(Mp3Encoder, ConsumesWholeChunks) {
    struct Case {
        int rate, channels, inBytes, consumed;
    } cases[] = {{44100, 1, 2303, 0},    {44100, 1, 2304, 2304}, {22050, 2, 5000, 4608},
                 {44100, 2, 9316, 9216}, {16000, 1, 1151, 0},    {16000, 1, 1153, 1152}};
    const std::vector<std::int16_t> pcm = MusicLike(8000, 44100, 2, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.inBytes);
        CMp3Encoder encoder;
        Mp3Settings s = Cbr(c.rate, c.channels, 64);
        ASSERT_TRUE(encoder.InitEncoder(s));
        std::vector<BYTE> area(CMp3Encoder::MaxOutputBytes(c.inBytes));
        int written = -1;
        EXPECT_EQ(encoder.Encode(pcm.data(), area.data(), c.inBytes, &written, int(area.size())),
                  c.consumed);
        if (c.consumed == 0) {
            EXPECT_EQ(written, 0);
        }
    }
}

// CBR streams as ffprobe and ffmpeg see them. Every input sample is in the stream: ffmpeg's
// decode holds the input's length plus the engine's delay and padding, and matches the input
// (aligned by the delay) above 20 dB.
TEST(Mp3Encoder, CbrStreamsDecodeWithEveryInputSample) {
    struct Case {
        int rate, channels, bitrate, version, mode;
    } cases[] = {{44100, 2, 128, 1, 0}, {22050, 1, 64, 2, 3}, {48000, 2, 192, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch");
        TempDir dir;
        const int frames = c.rate * 2 + 777; // not a whole number of chunks
        const std::vector<std::int16_t> pcm = MusicLike(frames, c.rate, c.channels, 11);
        CMp3Encoder encoder;
        Mp3Settings s = Cbr(c.rate, c.channels, c.bitrate);
        ASSERT_TRUE(encoder.InitEncoder(s));
        const std::vector<BYTE> stream = EncodeAll(encoder, pcm);
        const std::string path = dir.Path("cbr.mp3");
        WriteFile(path, stream);
        EXPECT_EQ(ProbeStream(path, "codec_name"), "mp3");
        EXPECT_EQ(ProbeStream(path, "sample_rate"), std::to_string(c.rate));
        EXPECT_EQ(ProbeStream(path, "channels"), std::to_string(c.channels));
        EXPECT_EQ(ProbeStream(path, "bit_rate"), std::to_string(c.bitrate * 1000));
        const std::vector<Header> headers = Frames(stream);
        EXPECT_EQ(int(headers.size()), encoder.GetFrameCount());
        for (const Header& h : headers) {
            EXPECT_EQ(h.GetVersionIndex(), c.version);
            EXPECT_EQ(h.GetBitrate(), c.bitrate);
            EXPECT_EQ(h.GetMode() == 3, c.mode == 3);
        }
        const std::vector<std::int16_t> decoded = FfmpegDecode(path);
        const int delay = encoder.GetEncoderDelay(), padding = encoder.GetEncoderPadding();
        EXPECT_EQ(decoded.size(), size_t(frames + delay + padding) * c.channels);
        int offset = 0;
        EXPECT_GT(BestSnr(pcm, decoded, c.channels, 3000, &offset), 20.0);
        EXPECT_NEAR(offset, delay + 529, 2); // the engine's delay and the decoder's
    }
}

// A VBR stream stored in a file (with or without an ID3v2 tag in front) gets its Xing header
// and LAME tag in the first frame; ffprobe then gives the input's duration and ffmpeg trims the
// decode to exactly the input.
TEST(Mp3Encoder, VbrHeaderRewriteGivesTheTrueDuration) {
    for (bool tagged : {false, true}) {
        SCOPED_TRACE(tagged ? "behind an ID3v2 tag" : "plain");
        TempDir dir;
        const int frames = 44100 * 3 + 123;
        const std::vector<std::int16_t> pcm = MusicLike(frames, 44100, 2, 5);
        CMp3Encoder encoder;
        Mp3Settings s = Vbr(44100, 2);
        ASSERT_TRUE(encoder.InitEncoder(s));
        std::vector<BYTE> file = tagged ? Id3v2Tag() : std::vector<BYTE>{};
        const size_t start = file.size();
        const std::vector<BYTE> stream = EncodeAll(encoder, pcm);
        file.insert(file.end(), stream.begin(), stream.end());
        const std::string path = dir.Path("vbr.mp3");
        WriteFile(path, file);
        const int first = Header(file.data() + start).GetFrameLength();
        EXPECT_FALSE(Contains(file, start, start + first, "LAME"));
        const std::string raw = dir.Path("trimmed.raw");
        const std::string decode =
            "ffmpeg -nostdin -v error -y -i " + Quote(path) + " -f s16le " + Quote(raw);
        ASSERT_EQ(RunShell(decode), 0);
        EXPECT_NE(ReadS16(raw).size(), pcm.size()) << "no trimming without the LAME tag";
        EXPECT_EQ(encoder.WriteVbrHeader(path.c_str()), CMp3Encoder::kVbrHeaderWritten);
        const std::vector<BYTE> rewritten = ReadFile(path);
        ASSERT_EQ(rewritten.size(), file.size());
        EXPECT_TRUE(std::equal(file.begin(), file.begin() + start, rewritten.begin()));
        EXPECT_TRUE(Contains(rewritten, start, start + first, "Xing") ||
                    Contains(rewritten, start, start + first, "Info"));
        EXPECT_TRUE(Contains(rewritten, start, start + first, "LAME"));
        EXPECT_TRUE(std::equal(file.begin() + start + first, file.end(),
                               rewritten.begin() + start + first));
        // ffprobe counts the frames the Xing header gives (the engine's delay and padding
        // included, at most two frames more than the input) ...
        const double duration = std::stod(Capture(
            "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + Quote(path)));
        const int audioFrames = int(Frames(rewritten, start).size()) - 1;
        EXPECT_NEAR(duration, audioFrames * 1152 / 44100.0, 0.001);
        EXPECT_NEAR(duration, frames / 44100.0, 2 * 1152 / 44100.0);
        // ... and ffmpeg's decode, trimmed by the LAME tag, is the input's length exactly.
        ASSERT_EQ(RunShell(decode), 0);
        EXPECT_EQ(ReadS16(raw).size(), pcm.size());
        // Nothing is left to write a second time.
        EXPECT_EQ(encoder.WriteVbrHeader(path.c_str()), CMp3Encoder::kVbrHeaderNothingToWrite);
        EXPECT_EQ(ReadFile(path), rewritten);
    }
}

// The rewrite acts only on the stream it belongs to: any other file stays as it was, and the
// request can be repeated with the right file.
TEST(Mp3Encoder, VbrHeaderRewriteLeavesOtherFilesAlone) {
    TempDir dir;
    CMp3Encoder encoder;
    Mp3Settings s = Vbr(44100, 2);
    ASSERT_TRUE(encoder.InitEncoder(s));
    const std::vector<BYTE> stream = EncodeAll(encoder, MusicLike(44100, 44100, 2, 8));
    const std::string other = dir.Path("notes.txt");
    const std::vector<BYTE> text = Junk(5000, 3);
    WriteFile(other, text);
    EXPECT_EQ(encoder.WriteVbrHeader(other.c_str()), CMp3Encoder::kVbrHeaderNotThisStream);
    EXPECT_EQ(ReadFile(other), text);
    // Another MP3 file (frames of its own in the first place) is not ours either.
    const std::string foreign = dir.Path("foreign.mp3");
    std::vector<BYTE> altered = stream;
    altered[10] ^= 0x55;
    WriteFile(foreign, altered);
    EXPECT_EQ(encoder.WriteVbrHeader(foreign.c_str()), CMp3Encoder::kVbrHeaderNotThisStream);
    EXPECT_EQ(ReadFile(foreign), altered);
    EXPECT_EQ(encoder.WriteVbrHeader(dir.Path("missing/x.mp3").c_str()),
              CMp3Encoder::kVbrHeaderCannotOpen);
    EXPECT_EQ(encoder.WriteVbrHeader(dir.Path("").c_str()), CMp3Encoder::kVbrHeaderCannotOpen);
    EXPECT_EQ(encoder.WriteVbrHeader(nullptr), CMp3Encoder::kVbrHeaderNothingToWrite);
    const std::string ours = dir.Path("ours.mp3");
    WriteFile(ours, stream);
    EXPECT_EQ(encoder.WriteVbrHeader(ours.c_str()), CMp3Encoder::kVbrHeaderWritten);
    EXPECT_NE(ReadFile(ours), stream);
}

// CBR streams get no VBR header, and nothing is rewritten before the stream has ended.
TEST(Mp3Encoder, VbrHeaderRewriteNeedsAnEndedVbrStream) {
    TempDir dir;
    const std::vector<std::int16_t> pcm = MusicLike(44100, 44100, 2, 8);
    CMp3Encoder cbr;
    Mp3Settings s = Cbr(44100, 2, 128);
    ASSERT_TRUE(cbr.InitEncoder(s));
    const std::vector<BYTE> stream = EncodeAll(cbr, pcm);
    const std::string path = dir.Path("cbr.mp3");
    WriteFile(path, stream);
    EXPECT_EQ(cbr.WriteVbrHeader(path.c_str()), CMp3Encoder::kVbrHeaderNothingToWrite);
    EXPECT_EQ(ReadFile(path), stream);
    EXPECT_FALSE(Contains(stream, 0, 1000, "Xing") || Contains(stream, 0, 1000, "Info"));

    CMp3Encoder vbr;
    Mp3Settings v = Vbr(44100, 2);
    ASSERT_TRUE(vbr.InitEncoder(v));
    std::vector<BYTE> area(1 << 20);
    int written = 0;
    const int used =
        vbr.Encode(pcm.data(), area.data(), int(pcm.size() * 2), &written, int(area.size()));
    EXPECT_GT(used, 0);
    area.resize(written);
    WriteFile(path, area);
    EXPECT_EQ(vbr.WriteVbrHeader(path.c_str()), CMp3Encoder::kVbrHeaderNothingToWrite);
    EXPECT_EQ(ReadFile(path), area);
}

// Emphasis and CRC as set, in every frame; ffmpeg checks the CRCs.
TEST(Mp3Encoder, WritesEmphasisAndCrcAsSet) {
    struct Case {
        int emphasis;
        bool crc;
        int bits;
    } cases[] = {{0, false, 0}, {1, true, 1}, {2, false, 3}, {5, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "emphasis " << c.emphasis << " crc " << c.crc);
        TempDir dir;
        CMp3Encoder encoder;
        Mp3Settings s = Cbr(44100, 2, 128);
        s.Emphasis = c.emphasis;
        s.ErrorProtection = c.crc ? -1 : 0; // any non-zero value is true
        ASSERT_TRUE(encoder.InitEncoder(s));
        const std::vector<BYTE> stream = EncodeAll(encoder, MusicLike(30000, 44100, 2, 2));
        for (const Header& h : Frames(stream)) {
            EXPECT_EQ(h.GetEmphasis(), c.bits);
            EXPECT_EQ(h.HasCrc(), c.crc);
        }
        const std::string path = dir.Path("e.mp3");
        WriteFile(path, stream);
        EXPECT_EQ(Capture("ffmpeg -nostdin -v error -err_detect crccheck -i " + Quote(path) +
                          " -f null - 2>&1"),
                  "");
    }
}

TEST(Mp3Encoder, ChannelModesFollowTheStereoType) {
    struct Case {
        int channels, typeStereo, preset;
        std::vector<int> modes; // acceptable header modes
        int inputChannels;
    } cases[] = {{2, 1, 0, {0}, 2}, {2, 2, 0, {1}, 2}, {2, 4, 0, {2}, 2}, {2, 3, 0, {0, 1}, 2},
                 {2, 9, 0, {0}, 2}, {1, 2, 0, {3}, 1}, {2, 1, 3, {3}, 2}, {3, 1, 0, {0}, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.channels << " ch, type " << c.typeStereo << ", preset " << c.preset);
        CMp3Encoder encoder;
        Mp3Settings s = Cbr(44100, c.channels, 128);
        s.TypeStereo = c.typeStereo;
        s.Preset = c.preset;
        ASSERT_TRUE(encoder.InitEncoder(s));
        // More than two channels cannot be coded: the encoder takes two.
        EXPECT_EQ(encoder.GetInputChannels(), c.inputChannels);
        EXPECT_EQ(encoder.GetSamplesPerChunk(), 1152 * c.inputChannels);
        const std::vector<BYTE> stream =
            EncodeAll(encoder, MusicLike(20000, 44100, c.inputChannels, 4));
        const std::vector<Header> frames = Frames(stream);
        ASSERT_FALSE(frames.empty());
        for (const Header& h : frames)
            EXPECT_NE(std::find(c.modes.begin(), c.modes.end(), h.GetMode()), c.modes.end());
    }
}

// At 320 kbit/s the bit reservoir is off even when the settings allow it: no frame borrows
// bytes from earlier ones. At 128 kbit/s frames do.
TEST(Mp3Encoder, NoBitReservoirAt320) {
    for (int bitrate : {128, 320}) {
        CMp3Encoder encoder;
        Mp3Settings s = Cbr(44100, 2, bitrate);
        ASSERT_TRUE(encoder.InitEncoder(s));
        const std::vector<BYTE> stream = EncodeAll(encoder, MusicLike(44100, 44100, 2, 6));
        int borrowing = 0;
        size_t pos = 0;
        for (const Header& h : Frames(stream)) {
            borrowing += MainDataBegin(stream.data() + pos, h) != 0;
            pos += h.GetFrameLength();
        }
        if (bitrate == 320) {
            EXPECT_EQ(borrowing, 0);
        } else {
            EXPECT_GT(borrowing, 0);
        }
    }
}

// Presets that only set the quality are overridden by the quality setting, and a preset
// number without a row changes nothing: the streams are byte for byte those without preset.
TEST(Mp3Encoder, PresetsWithoutLastingEffect) {
    const std::vector<std::int16_t> pcm = MusicLike(30000, 44100, 2, 9);
    auto encode = [&pcm](int preset, int quality) {
        CMp3Encoder encoder;
        Mp3Settings s = Cbr(44100, 2, 128);
        s.Preset = preset;
        s.EncoderQuality = quality;
        EXPECT_TRUE(encoder.InitEncoder(s));
        return EncodeAll(encoder, pcm);
    };
    const std::vector<BYTE> plain = encode(0, 5);
    EXPECT_EQ(encode(8, 5), plain);
    EXPECT_EQ(encode(1, 5), plain);
    EXPECT_EQ(encode(0, 0x105), plain); // the low 8 bits are the quality
    EXPECT_NE(encode(0, 9), plain);
}

// Average bitrate: a bitrate above the target is lowered to 8 in the caller's settings, and
// the stream's mean lands near the target.
TEST(Mp3Encoder, AverageBitrateAimsAtTheTarget) {
    TempDir dir;
    CMp3Encoder encoder;
    Mp3Settings s = Cbr(44100, 2, 128);
    s.VbrCodingMethod = 4;
    s.AbrBitrate = 96;
    ASSERT_TRUE(encoder.InitEncoder(s));
    EXPECT_EQ(s.Bitrate, 8);
    const std::vector<BYTE> stream = EncodeAll(encoder, MusicLike(44100 * 3, 44100, 2, 10));
    const std::string path = dir.Path("abr.mp3");
    WriteFile(path, stream);
    ASSERT_EQ(encoder.WriteVbrHeader(path.c_str()), CMp3Encoder::kVbrHeaderWritten);
    const int bitrate = std::stoi(Capture("ffprobe -v error -show_entries format=bit_rate -of "
                                          "default=nw=1:nk=1 " +
                                          Quote(path)));
    EXPECT_NEAR(bitrate, 96000, 16000);
}

// The output area is never written past its capacity: a call whose area cannot take one more
// chunk's worst case stops before that chunk and leaves the PCM with the caller.
TEST(Mp3Encoder, StaysInsideTheOutputArea) {
    const std::vector<std::int16_t> pcm = MusicLike(44100, 44100, 2, 12);
    CMp3Encoder encoder;
    Mp3Settings s = Cbr(44100, 2, 320);
    ASSERT_TRUE(encoder.InitEncoder(s));
    const int chunkBytes = encoder.GetSamplesPerChunk() * 2;
    const int oneChunk = CMp3Encoder::MaxOutputBytes(chunkBytes);
    std::vector<BYTE> area(oneChunk + 64, 0xA5);
    int written = -1;
    EXPECT_EQ(encoder.Encode(pcm.data(), area.data(), chunkBytes * 3, &written, oneChunk - 1), 0);
    EXPECT_EQ(written, 0);
    EXPECT_GE(encoder.Encode(pcm.data(), area.data(), chunkBytes * 3, &written, oneChunk),
              chunkBytes);
    EXPECT_LE(written, oneChunk);
    for (size_t i = oneChunk; i < area.size(); ++i)
        ASSERT_EQ(area[i], 0xA5);
}

// After the end of the stream the encoder takes no more PCM, and a second flush (the
// converter's close) adds nothing.
TEST(Mp3Encoder, NothingAfterTheEnd) {
    const std::vector<std::int16_t> pcm = MusicLike(10000, 44100, 2, 13);
    for (bool vbr : {false, true}) {
        CMp3Encoder encoder;
        Mp3Settings s = vbr ? Vbr(44100, 2) : Cbr(44100, 2, 128);
        ASSERT_TRUE(encoder.InitEncoder(s));
        EXPECT_FALSE(EncodeAll(encoder, pcm).empty());
        std::vector<BYTE> area(100000);
        int written = -1;
        EXPECT_EQ(encoder.Encode(pcm.data(), area.data(), 9216, &written, int(area.size())), 0);
        EXPECT_EQ(written, 0);
        EXPECT_TRUE(encoder.Flush(pcm.data(), 100, area.data(), 10000, &written));
        EXPECT_EQ(written, 0);
    }
}

// Rates below the lowest MPEG rate (the engine would upsample them) and far above the highest
// are refused; a refused encoder takes no PCM and flushes nothing.
TEST(Mp3Encoder, RefusesRatesItCannotCode) {
    for (int rate : {0, 1, 4000, 7999, 192001}) {
        CMp3Encoder encoder;
        Mp3Settings s = Cbr(rate, 2, 128);
        EXPECT_FALSE(encoder.InitEncoder(s)) << rate;
        std::vector<BYTE> area(100000);
        int written = -1;
        const std::vector<std::int16_t> pcm(4608);
        EXPECT_EQ(encoder.Encode(pcm.data(), area.data(), 9216, &written, int(area.size())), 0);
        EXPECT_TRUE(encoder.Flush(pcm.data(), 100, area.data(), int(area.size()), &written));
        EXPECT_EQ(written, 0);
    }
    for (int rate : {8000, 96000}) {
        CMp3Encoder encoder;
        Mp3Settings s = Cbr(rate, 2, 64);
        EXPECT_TRUE(encoder.InitEncoder(s)) << rate;
    }
}

// The engine's warnings (here: a high-pass frequency it cannot use) never reach stderr.
TEST(Mp3Encoder, KeepsStderrClean) {
    TempDir dir;
    const std::string log = dir.Path("stderr.txt");
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    {
        CMp3Encoder encoder;
        Mp3Settings s = Cbr(44100, 2, 128);
        s.HighPassFrequency = 5;
        EXPECT_TRUE(encoder.InitEncoder(s));
        EXPECT_FALSE(EncodeAll(encoder, MusicLike(5000, 44100, 2, 1)).empty());
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(file);
    EXPECT_EQ(ReadFile(log).size(), 0u);
}

TEST(Mp3Encoder, ConvertersEncodeAtTheSameTime) {
    const std::vector<std::int16_t> pcm = MusicLike(44100 * 2, 44100, 2, 14);
    auto encodeAll = [&pcm] {
        CMp3Encoder encoder;
        Mp3Settings s = Vbr(44100, 2);
        EXPECT_TRUE(encoder.InitEncoder(s));
        return EncodeAll(encoder, pcm);
    };
    const std::vector<BYTE> serial = encodeAll();
    std::vector<std::vector<BYTE>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result, &encodeAll] { result = encodeAll(); });
    for (auto& t : threads)
        t.join();
    for (const auto& result : results)
        EXPECT_EQ(result, serial);
}
