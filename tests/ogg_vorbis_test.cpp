// The Ogg Vorbis adapter against vorbis-tools and ffmpeg. Encoding: ogginfo must find the
// stream clean, vorbiscomment must list our comment, the sample count must be exact and
// ffmpeg's decode must come within an SNR (Vorbis is lossy). Decoding: files made by oggenc
// must match oggdec's 16-bit decode (in WAVE channel order) within 1 LSB with the exact sample
// count.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/vorbis/ogg_vorbis.h"
#include "support/coder_pieces.h"
#include "support/mpeg_peer.h"
#include "support/vorbis_peer.h"

using namespace mpegpeer;
using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

namespace {

// Copies the samples in the host's byte order, low byte first on Windows targets, so the result is
// the raw 16-bit PCM that the encoder reads.
Bytes ToBytes(const Samples& pcm) {
    Bytes out(pcm.size() * 2);
    std::memcpy(out.data(), pcm.data(), out.size());
    return out;
}

// The halved size rounds down, so an odd last byte is dropped and the copy stays inside both
// buffers: 5 bytes give 2 samples.
Samples ToSamples(const Bytes& bytes) {
    Samples out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Encodes as the encoder dispatcher does: whole 4096-byte pieces of every `call` bytes with
// `capacity` (0: the PCM byte count) as the output area, then the rest with 1,000,000 bytes,
// then the flush. Each call's area is checked for writes past its capacity.
Bytes EncodeStream(COggVorbis& encoder, const Bytes& pcm, size_t call, LONG capacity = 0) {
    Bytes out;
    size_t pos = 0;
    // One encoder call on the next `n` bytes at `pos`, which must all be consumed. `written` goes
    // in as the room available and comes back as the bytes produced, so only that many are
    // appended to `out`.
    auto run = [&](size_t n, LONG area) {
        // 64 guard bytes follow the area. The encoder is told only of `area` bytes, so a guard
        // that no longer holds 0xA5 shows a write past them.
        std::vector<BYTE> buffer(size_t(area) + 64, 0xA5);
        LONG written = area;
        EXPECT_EQ(encoder.Encode(pcm.data() + pos, buffer.data(), LONG(n), &written), LONG(n));
        EXPECT_LE(written, area);
        EXPECT_TRUE(
            std::all_of(buffer.begin() + area, buffer.end(), [](BYTE b) { return b == 0xA5; }));
        out.insert(out.end(), buffer.begin(), buffer.begin() + written);
        pos += n;
    };
    // Rounding `n` down to whole pieces means `call` must be at least one piece, or `n` would be 0
    // and the loop would not end. With 100000 bytes and a `call` of 65536 the runs take 65536 and
    // then 32768 bytes, and 1696 stay for the call after the loop.
    while (pcm.size() - pos >= size_t(COggVorbis::kPieceBytes)) {
        size_t n =
            std::min(call, pcm.size() - pos) / COggVorbis::kPieceBytes * COggVorbis::kPieceBytes;
        run(n, capacity ? capacity : LONG(n));
    }
    // Runs even when nothing is left, as a call of 0 bytes. Its large area also lets out what
    // earlier small areas made the encoder hold back.
    run(pcm.size() - pos, 1000000);
    std::vector<BYTE> area(1000000);
    // Must follow the last Encode call: the flush ends the stream, and its bytes complete the
    // file.
    LONG tail = encoder.Flush(area.data(), LONG(area.size()));
    out.insert(out.end(), area.begin(), area.begin() + tail);
    return out;
}

// Each call uses a new encoder at 44100 Hz. OutputDoesNotDependOnCallsOrOutputRoom compares such
// results byte for byte, so anything that varied between encoder instances, such as a random
// stream serial number, would break it.
Bytes Encode(const Bytes& pcm, LONG channels, LONG nominal, LONG quality, size_t call = 65536,
             LONG capacity = 0) {
    COggVorbis encoder;
    EXPECT_TRUE(encoder.InitEncoder(44100, channels, nominal, -1, -1, quality));
    return EncodeStream(encoder, pcm, call, capacity);
}

// The frames of a file by oggdec's decode (exact: the decoder trims by granule position).
Samples Oggdec(const std::string& path, int channels = 2) {
    return qvtest::OggdecWaveOrder(path, channels);
}

// A case sets either a nominal bitrate with quality -1, or a quality with nominal 0. `name`
// becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct EncodeCase {
    const char* name;
    LONG channels, nominal, quality;
};

class VorbisEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(VorbisEncode, PeersAcceptTheStream) {
    const EncodeCase& c = GetParam();
    TempDir dir;
    // Chosen off the piece grid: 89434 stereo frames are 357736 bytes, which is 87 pieces and 1384
    // bytes. The short last call is thus used, and the exact sample count checked below must
    // survive it.
    const int frames = 2 * 44100 + 1234;
    // PCM of the channels coded, as the chain delivers it.
    const Samples pcm = MusicLike(frames, 44100, c.channels, 5);
    const std::string path = dir.Path("x.ogg");
    WriteFile(path, Encode(ToBytes(pcm), c.channels, c.nominal, c.quality));

    const std::string info = Capture("ogginfo " + Quote(path) + " 2>&1");
    // The exit status decides here; the text captured before it serves as the failure message and
    // for the searches that follow.
    EXPECT_EQ(RunShell("ogginfo -q " + Quote(path) + " >/dev/null 2>&1"), 0) << info;
    EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels: " + std::to_string(c.channels)), std::string::npos) << info;
    // Compares the whole listing, so an additional comment in the stream would fail as well.
    EXPECT_EQ(Capture("vorbiscomment -l " + Quote(path)), "ENCODER=Qv\n");

    const Samples decoded = Oggdec(path);
    EXPECT_EQ(decoded.size(), size_t(frames) * c.channels);
    // Starts at -1 so that a search that sets nothing fails the check for 0. An offset of 0 means
    // the decoded sound lines up with the input, with no codec delay left at the start.
    int offset = -1;
    const double snr = BestSnr(pcm, FfmpegDecode(path), c.channels, 64, &offset);
    EXPECT_GT(snr, 20.0);
    EXPECT_EQ(offset, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, VorbisEncode,
                         ::testing::Values(EncodeCase{"StereoManaged", 2, 128000, -1},
                                           EncodeCase{"StereoQuality", 2, 0, 400},
                                           EncodeCase{"MonoQuality", 1, 0, 300},
                                           EncodeCase{"MonoManaged", 1, 64000, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VorbisEncoder, EmptyStreamIsStillAValidFile) {
    TempDir dir;
    const std::string path = dir.Path("empty.ogg");
    // With no PCM the piece loop is skipped: the encoder gets one call of 0 bytes and then the
    // flush, which together must still yield the headers and a proper end of stream.
    const Bytes stream = Encode({}, 2, 128000, -1);
    ASSERT_GT(stream.size(), 100u);
    WriteFile(path, stream);
    EXPECT_EQ(RunShell("ogginfo -q " + Quote(path) + " >/dev/null 2>&1"), 0)
        << Capture("ogginfo " + Quote(path) + " 2>&1");
    EXPECT_EQ(Capture("vorbiscomment -l " + Quote(path)), "ENCODER=Qv\n");
    EXPECT_TRUE(Oggdec(path).empty());
}

// The same object goes through every attempt, so the last line also shows that a refused setup
// leaves the encoder usable.
TEST(VorbisEncoder, RefusesMoreThanTwoChannelsAndBadSettings) {
    COggVorbis encoder;
    EXPECT_FALSE(encoder.InitEncoder(44100, 3, 128000, -1, -1, -1));
    EXPECT_FALSE(encoder.InitEncoder(44100, 6, 0, -1, -1, 400));
    EXPECT_FALSE(encoder.InitEncoder(44100, 0, 128000, -1, -1, -1));
    EXPECT_FALSE(encoder.InitEncoder(3, 2, 128000, -1, -1, -1));
    EXPECT_TRUE(encoder.InitEncoder(44100, 2, 128000, -1, -1, -1));
}

TEST(VorbisEncoder, OutputDoesNotDependOnCallsOrOutputRoom) {
    // The first call's output area (4096 bytes) cannot hold the header pages, and a 100-byte
    // area none of the pages: what does not fit waits and comes out later, byte for byte.
    const Bytes pcm = ToBytes(MusicLike(44100, 44100, 2, 8));
    // 176400 bytes go in as one call of 43 pieces and a rest of 272 bytes; this is the reference
    // for the other two splits.
    const Bytes whole = Encode(pcm, 2, 0, 400, pcm.size());
    EXPECT_TRUE(Encode(pcm, 2, 0, 400, 4096) == whole);
    // Five calls with 100 bytes of room let out at most 500 bytes, so nearly the whole stream has
    // to wait inside the encoder until the large area of the last call.
    EXPECT_TRUE(Encode(pcm, 2, 0, 400, 40960, 100) == whole);
}

TEST(VorbisEncoder, StreamingCallsConsumeWholePieces) {
    COggVorbis encoder;
    ASSERT_TRUE(encoder.InitEncoder(44100, 2, 128000, -1, -1, -1));
    const Bytes pcm = ToBytes(MusicLike(4096, 44100, 2, 2));
    std::vector<BYTE> area(20000);
    LONG written = 4096;
    EXPECT_EQ(encoder.Encode(pcm.data(), area.data(), 4096, &written), 4096);
    EXPECT_EQ(written, 4096); // the header pages fill the area; the rest waits
    EXPECT_GT(encoder.PendingBytes(), 0u);
    // `written` now holds the output size of the first call, so the room has to be set again
    // before the next one.
    written = 8192;
    // Two pieces in one call, with enough room for the waiting header bytes and the new output, so
    // nothing may stay pending.
    EXPECT_EQ(encoder.Encode(pcm.data() + 4096, area.data(), 8192, &written), 8192);
    EXPECT_GT(written, 0);
    EXPECT_EQ(encoder.PendingBytes(), 0u);
}

TEST(VorbisDecoder, SamplesAreScaledTruncatedAndClamped) {
    const struct {
        float in;
        SHORT out;
    } cases[] = {{1.5f, 32767}, {-1.5f, -32768}, {0.99999f, 32766}, {-0.99999f, -32766},
                 {0.5f, 16383}, {1e-5f, 0},      {-1.0f, -32767}};
    for (const auto& c : cases)
        EXPECT_EQ(COggVorbis::ToPcm16(c.in), c.out) << c.in;
}

// ---- decoding ----------------------------------------------------------------------------

Bytes Decode(const Bytes& stream, size_t piece) {
    COggVorbis decoder;
    EXPECT_TRUE(decoder.InitDecoder());
    return qvtest::DecodeInPieces<LONG>(decoder, stream, piece);
}

// Looks only at the length both have in common and returns 0 if either is empty, so callers must
// compare the sizes first.
int MaxDifference(const Samples& a, const Samples& b) {
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

class VorbisDecode : public ::testing::TestWithParam<int> {
protected:
    // oggenc's file of a quiet (peak 0.3) signal: the adapter's x 32767 truncation and
    // oggdec's x 32768 rounding then differ by at most 1.
    void SetUp() override {
        m_channels = GetParam();
        WriteWav(m_dir.Path("in.wav"), MusicLike(2 * 44100 + 77, 44100, m_channels, 4, 0.25), 44100,
                 m_channels);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use `m_ogg`
        // and `m_reference` without checking them.
        ASSERT_EQ(RunShell("oggenc -Q -q 4 -o " + Quote(m_dir.Path("x.ogg")) + " " +
                           Quote(m_dir.Path("in.wav"))),
                  0);
        m_ogg = ReadFile(m_dir.Path("x.ogg"));
        // Vorbis orders six channels differently from WAVE, so the reference is taken in WAVE
        // order, the order in which the adapter must deliver its PCM.
        m_reference = Oggdec(m_dir.Path("x.ogg"), m_channels);
        ASSERT_EQ(m_reference.size(), size_t(2 * 44100 + 77) * m_channels);
    }
    TempDir m_dir;
    int m_channels = 2;
    Bytes m_ogg;
    Samples m_reference;
};

TEST_P(VorbisDecode, MatchesOggdecInAnyPieces) {
    // Pieces of 1 byte put a call border inside every page header, 777 bytes drift across the
    // pages, and the last size passes the whole file at once.
    for (size_t piece : {size_t(4096), size_t(777), size_t(1), m_ogg.size()}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        const Samples pcm = ToSamples(Decode(m_ogg, piece));
        ASSERT_EQ(pcm.size(), m_reference.size());
        EXPECT_LE(MaxDifference(pcm, m_reference), 1);
    }
}

TEST_P(VorbisDecode, ReportsTheStreamFormat) {
    COggVorbis decoder;
    ASSERT_TRUE(decoder.InitDecoder());
    // The decoder hands over a process heap block that the caller frees; it stays null when a call
    // yields no PCM.
    BYTE* out = nullptr;
    LONG outBytes = 0;
    decoder.Decode(m_ogg.data(), &out, 8192, &outBytes);
    if (out) HeapFree(GetProcessHeap(), 0, out);
    EXPECT_EQ(decoder.GetSampleRate(), 44100);
    EXPECT_EQ(decoder.GetChannels(), m_channels);
    EXPECT_GT(decoder.GetBitrate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Channels, VorbisDecode, ::testing::Values(2, 6),
                         [](const auto& info) { return std::to_string(info.param) + "ch"; });

class VorbisStreams : public ::testing::Test {
protected:
    // Passes `rate` as the frame count too, so each file lasts one second and decodes to `rate`
    // samples per channel. `name` must differ within a test, as it names the files.
    Bytes OggencFile(const std::string& name, int rate, int channels, unsigned seed) {
        const std::string wav = m_dir.Path(name + ".wav"), ogg = m_dir.Path(name + ".ogg");
        WriteWav(wav, MusicLike(rate, rate, channels, seed, 0.25), rate, channels);
        EXPECT_EQ(RunShell("oggenc -Q -o " + Quote(ogg) + " " + Quote(wav)), 0);
        return ReadFile(ogg);
    }
    TempDir m_dir;
};

TEST_F(VorbisStreams, ChainedStreamsAreDecodedInTurn) {
    Bytes a = OggencFile("a", 44100, 2, 1), b = OggencFile("b", 44100, 2, 2);
    Bytes chain = a;
    chain.insert(chain.end(), b.begin(), b.end());
    WriteFile(m_dir.Path("chain.ogg"), chain);
    const Samples reference = Oggdec(m_dir.Path("chain.ogg"));
    // Two links of 44100 stereo frames: 176400 samples, so a decoder that stopped after the first
    // link would give half.
    ASSERT_EQ(reference.size(), 2u * 2 * 44100);
    const Samples pcm = ToSamples(Decode(chain, 5000));
    ASSERT_EQ(pcm.size(), reference.size());
    EXPECT_LE(MaxDifference(pcm, reference), 1);
}

TEST_F(VorbisStreams, ChainedStreamOfAnotherFormatComesInItsOwnCall) {
    Bytes a = OggencFile("a", 44100, 2, 1), b = OggencFile("b", 22050, 1, 2);
    Bytes chain = a;
    chain.insert(chain.end(), b.begin(), b.end());
    COggVorbis decoder;
    ASSERT_TRUE(decoder.InitDecoder());
    BYTE* out = nullptr;
    LONG outBytes = 0;
    // The whole input counts as consumed although only the first link's PCM comes back; the second
    // link is held in the decoder.
    EXPECT_EQ(decoder.Decode(chain.data(), &out, LONG(chain.size()), &outBytes),
              LONG(chain.size()));
    // One second of 16-bit stereo. The format getters describe the PCM just returned, not the held
    // link.
    EXPECT_EQ(outBytes, 44100 * 2 * 2);
    EXPECT_EQ(decoder.GetSampleRate(), 44100);
    // A held link is signalled by StoppedAtFormatChange alone, while HasMore stays false. A caller
    // that looked only at HasMore would miss the second link.
    EXPECT_TRUE(decoder.StoppedAtFormatChange());
    EXPECT_FALSE(decoder.HasMore());
    HeapFree(GetProcessHeap(), 0, out);
    // The next call, with no input, delivers the held link.
    decoder.Decode(nullptr, &out, 0, &outBytes);
    // One second of 16-bit mono, 44100 bytes, now under the second link's rate and channel count.
    EXPECT_EQ(outBytes, 22050 * 2);
    EXPECT_EQ(decoder.GetSampleRate(), 22050);
    EXPECT_EQ(decoder.GetChannels(), 1);
    EXPECT_FALSE(decoder.StoppedAtFormatChange());
    HeapFree(GetProcessHeap(), 0, out);
}

// FLAC in Ogg has valid pages but no Vorbis headers, so the decoder must throw Unsupported and not
// report a missing stream.
TEST_F(VorbisStreams, OggWithoutVorbisIsUnsupported) {
    WriteWav(m_dir.Path("f.wav"), MusicLike(44100, 44100, 2, 3), 44100, 2);
    ASSERT_EQ(RunShell("flac -s -f --ogg -o " + Quote(m_dir.Path("f.oga")) + " " +
                       Quote(m_dir.Path("f.wav"))),
              0);
    const Bytes input = ReadFile(m_dir.Path("f.oga"));
    COggVorbis decoder;
    ASSERT_TRUE(decoder.InitDecoder());
    bool refused = false;
    for (size_t pos = 0; pos < input.size() && !refused; pos += 4096) {
        BYTE* out = nullptr;
        LONG outBytes = 0;
        try {
            decoder.Decode(input.data() + pos, &out,
                           LONG(std::min<size_t>(4096, input.size() - pos)), &outBytes);
        } catch (const COggVorbis::Unsupported&) {
            refused = true;
        }
        // Checked after the throwing call too: a refusal must not leave a block for the caller to
        // free.
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(decoder.NoStream());
}

// Bytes with no Ogg page: reported as no stream once the search limit is passed, or at the
// end of a shorter input; never any PCM.
TEST_F(VorbisStreams, InputWithoutOggPagesIsNoStream) {
    for (int bytes : {300000, 5000}) {
        SCOPED_TRACE(bytes);
        const Bytes input = Junk(bytes, 4);
        COggVorbis decoder;
        ASSERT_TRUE(decoder.InitDecoder());
        BYTE* out = nullptr;
        LONG outBytes = 0;
        for (size_t pos = 0; pos < input.size(); pos += 4096) {
            const LONG n = LONG(std::min<size_t>(4096, input.size() - pos));
            // Input without pages is still consumed in full, also in the calls after the search
            // limit has been passed.
            EXPECT_EQ(decoder.Decode(input.data() + pos, &out, n, &outBytes), n);
            EXPECT_EQ(out, nullptr);
        }
        // The 5000-byte input ends below the limit, so NoStream is still false here and turns true
        // only through DecodeFinal.
        EXPECT_EQ(decoder.NoStream(), size_t(bytes) > COggVorbis::kSearchLimit);
        decoder.DecodeFinal(nullptr, &out, 0, &outBytes);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(decoder.NoStream());
    }
}

TEST_F(VorbisStreams, OurEncoderRoundTripsThroughOurDecoder) {
    // The 3 extra frames make 176412 bytes, which is no whole number of pieces, so the length
    // comes back exact only if the encoder records the true end and the decoder trims to it.
    const Bytes pcm = ToBytes(MusicLike(44100 + 3, 44100, 2, 6));
    const Bytes stream = Encode(pcm, 2, 0, 500);
    EXPECT_EQ(Decode(stream, 3000).size(), pcm.size());
}

} // namespace
