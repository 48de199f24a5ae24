// Musepack streams through the converter object: stream arrays of tag 0x888 in, PCM out,
// against mpcdec (Debian) sample for sample, in any pieces, with the input view reporting the
// stream's own rate and length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "support/converter_fixture.h"
#include "support/mpc_test_util.h"
#include "support/mpeg_peer.h"
#include "support/sv7_writer.h"

using qvtest::Bytes;
using qvtest::Converter;

namespace {

// A stored stream, read from the test data directory that the build passes in; the other streams
// here are generated.
const std::string kClick = std::string(QV_TEST_DATA) + "/sv7-click.mpc";

// Appends the low bytes of a value, lowest first: 0x888 in 2 bytes becomes 88 08. Higher bytes
// that do not fit are dropped.
void PutLe(Bytes& out, DWORD value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// The 18-byte header of a Musepack stream: rate and byte rate as a container states them
// (0 when it does not know them).
Bytes MpcHeader(DWORD rate, DWORD kbps) {
    Bytes h;
    PutLe(h, 0x888, 2);
    PutLe(h, 2, 2);
    PutLe(h, rate, 4);
    // Kilobits per second to bytes per second is 1000 / 8 = 125, so 160 becomes 20000.
    PutLe(h, kbps * 125, 4);
    PutLe(h, 4, 2);
    PutLe(h, 16, 2);
    PutLe(h, 0, 2);
    return h;
}

// Feeds the stream to the converter in pieces and returns all the PCM that comes out. The sizes in
// pieces are used in turn and start over: 5000 bytes with 1111, 333, 2047 go in as 1111, 333,
// 2047, 1111, 333, 65. The sizes must not be 0, or the loop would make no progress. The converter
// must already have its output format and be initialised.
std::vector<int16_t> Push(Converter& c, const Bytes& header, const std::vector<uint8_t>& stream,
                          const std::vector<size_t>& pieces) {
    Bytes all;
    size_t pos = 0;
    for (size_t k = 0; pos < stream.size(); ++k) {
        size_t n = std::min(pieces[k % pieces.size()], stream.size() - pos);
        // Every array is complete in itself, so the header is repeated in front of each piece.
        Bytes in = header, out;
        in.insert(in.end(), stream.begin() + long(pos), stream.begin() + long(pos + n));
        pos += n;
        EXPECT_EQ(c.Convert(in, out), S_OK);
        Bytes p = Converter::Payload(out);
        all.insert(all.end(), p.begin(), p.end());
    }
    // An empty input ends the stream and brings out what the converter still holds; without it the
    // tail would be missing.
    Bytes out;
    EXPECT_EQ(c.Convert({}, out), S_OK);
    Bytes p = Converter::Payload(out);
    all.insert(all.end(), p.begin(), p.end());
    // The bytes are joined before they are read as samples, so it does not matter where one output
    // array ends and the next begins.
    std::vector<int16_t> pcm(all.size() / 2);
    std::memcpy(pcm.data(), all.data(), pcm.size() * 2);
    return pcm;
}

// The rate the converter reports for its input, or -1 when it gives no input view. Ask after Push:
// the rate in the array header may be 0 or differ from the one in the stream. The view is a COM
// reference and is released here.
LONG InputRate(Converter& c) {
    IAudioInfo* in = nullptr;
    LONG rate = -1;
    if (c->get_AudioInfoInput(&in) == S_OK) {
        in->get_SampleRate(&rate);
        in->Release();
    }
    return rate;
}

LONGLONG InputSamples(Converter& c) {
    IAudioInfo* in = nullptr;
    VARIANT v;
    VariantInit(&v);
    LONGLONG samples = -1;
    if (c->get_AudioInfoInput(&in) == S_OK) {
        // The count may arrive as a 64-bit or a 32-bit integer, and reading the wrong member of
        // the variant would give a wrong number. It counts samples per channel.
        if (in->get_Samples(&v) == S_OK) samples = v.vt == VT_I8 ? v.llVal : v.lVal;
        in->Release();
    }
    return samples;
}

struct StreamCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // The rate the stream itself states; the PCM is asked for at the same rate.
    int rate;
};

TEST(MpcConversion, StreamArraysDecodeLikeMpcdec) {
    std::vector<StreamCase> cases;
    cases.push_back({"click", mpegpeer::ReadFile(kClick), 44100});
    for (int rateIndex : {1, 3}) {
        sv7::Options o;
        o.rateIndex = rateIndex;
        o.frames = 20;
        cases.push_back({rateIndex == 1 ? "48000" : "32000",
                         sv7::Write(sv7::Random(90 + rateIndex, o)),
                         rateIndex == 1 ? 48000 : 32000});
    }
    mpegpeer::TempDir dir;
    for (const StreamCase& sc : cases) {
        std::string path = dir.Path(std::string(sc.name) + ".mpc");
        mpegpeer::WriteFile(path, sc.bytes);
        std::vector<int16_t> peer = mpctest::MpcdecDecode(path);
        ASSERT_FALSE(peer.empty()) << sc.name;
        // Uneven pieces cut the stream at arbitrary bytes, while the 1 MiB piece passes a stream
        // of up to that size in one array.
        for (std::vector<size_t> pieces : {std::vector<size_t>{1111, 333, 2047}, {1u << 20}}) {
            // A container that does not know the rate (0) and one that states it must give the
            // same result.
            for (DWORD headerRate : {0u, static_cast<DWORD>(sc.rate)}) {
                SCOPED_TRACE(std::string(sc.name) + " header rate " + std::to_string(headerRate));
                Converter c;
                // Output at the stream's own rate leaves no resampling to do, so the samples can
                // be compared one by one with mpcdec's.
                ASSERT_EQ(c->SetFormatPCM(sc.rate, 2, 16, 0), S_OK);
                ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
                std::vector<int16_t> pcm = Push(c, MpcHeader(headerRate, 0), sc.bytes, pieces);
                ASSERT_EQ(pcm.size(), peer.size());
                // The length must match exactly; a difference of 1 per sample leaves room for
                // rounding.
                EXPECT_LE(mpctest::MaxDifference(pcm, peer, peer.size()), 1);
                EXPECT_EQ(InputRate(c), sc.rate);
                // The peer's samples are interleaved stereo, so half of them is the length per
                // channel.
                EXPECT_EQ(InputSamples(c), static_cast<LONGLONG>(peer.size() / 2));
            }
        }
    }
}

// Our own version at 48 kHz into 44.1 kHz mono PCM: the chain takes the stream's rate from
// its header and the length comes out at the rate ratio.
TEST(MpcConversion, OwnStreamThroughTheChain) {
    std::vector<uint8_t> stream = mpctest::F7Stream(21, 100, 31, true, 48000);
    Converter c;
    ASSERT_EQ(c->SetFormatPCM(44100, 1, 16, 0), S_OK);
    ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    // The array header claims 44100 while the stream says 48000, and the stream has to win. Its
    // 100 * 1152 = 115200 samples then become 115200 * 44100 / 48000 = 105840 in mono; had the
    // array header been believed, nothing would be resampled and 115200 would come out.
    std::vector<int16_t> pcm = Push(c, MpcHeader(44100, 160), stream, {3000});
    EXPECT_EQ(InputRate(c), 48000);
    EXPECT_EQ(InputSamples(c), 100 * 1152);
    EXPECT_NEAR(static_cast<double>(pcm.size()), 100 * 1152 * 44100.0 / 48000.0, 2.0);
}

} // namespace

namespace {

// Runs the host's info command and splits its lines into keys and values. A key that is not
// printed reads as an empty string, so the comparison fails in the test instead of throwing.
std::map<std::string, std::string> HostInfo(const std::string& file) {
    std::string text = mpegpeer::Capture(std::string(QV_BIN_DIR) + "/tavlek3 info " +
                                         mpegpeer::Quote(file) + " 2>&1");
    return qvtest::KeyValueLines(text);
}

// The example host reads raw .mpc files other programs wrote (behind an ID3v2 tag too):
// `info` tells the stream's own rate, channels and length, `convert` gives mpcdec's samples.
TEST(MpcConversion, ExampleHostReadsRawStreams) {
    mpegpeer::TempDir dir;
    sv7::Options o;
    o.rateIndex = 3;
    o.frames = 30;
    std::vector<uint8_t> low = sv7::Write(sv7::Random(77, o));
    // An ID3v2 header of 10 bytes. Its size field carries 7 bits per byte, so 0, 0, 1, 0 means 128
    // bytes of body, which the resize fills with zeros; the stream starts at byte 138.
    std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0};
    tagged.resize(10 + 128, 0);
    std::vector<uint8_t> click = mpegpeer::ReadFile(kClick);
    tagged.insert(tagged.end(), click.begin(), click.end());
    struct Case {
        const char* file;
        const std::vector<uint8_t>* bytes;
        int rate;
    };
    for (Case c : {Case{"click.mpc", &click, 44100}, Case{"low.mpc", &low, 32000},
                   Case{"tagged.mpc", &tagged, 44100}}) {
        SCOPED_TRACE(c.file);
        std::string path = dir.Path(c.file);
        mpegpeer::WriteFile(path, *c.bytes);
        // The tag adds no sound, so the tagged file is held to what mpcdec makes of the same
        // stream without it.
        std::vector<int16_t> peer = mpctest::MpcdecDecode(c.bytes == &tagged ? kClick : path);
        ASSERT_FALSE(peer.empty());
        std::map<std::string, std::string> info = HostInfo(path);
        EXPECT_EQ(info["sample rate"], std::to_string(c.rate));
        EXPECT_EQ(info["channels"], "2");
        EXPECT_EQ(info["samples"], std::to_string(peer.size() / 2));
        EXPECT_NEAR(std::atof(info["duration"].c_str()), double(peer.size() / 2) / c.rate, 1e-3);
        std::string wav = dir.Path("out.wav"), raw = dir.Path("out.raw");
        ASSERT_EQ(mpegpeer::RunShell(std::string(QV_BIN_DIR) + "/tavlek3 convert " +
                                     mpegpeer::Quote(path) + " " + mpegpeer::Quote(wav) +
                                     " --piece 1000 --to pcm," + std::to_string(c.rate) +
                                     ",2,16 >/dev/null 2>&1"),
                  0);
        // sox strips the WAVE header, which leaves bare samples to compare.
        ASSERT_EQ(
            mpegpeer::RunShell("sox " + mpegpeer::Quote(wav) + " -t raw " + mpegpeer::Quote(raw)),
            0);
        std::vector<int16_t> ours = mpegpeer::ReadS16(raw);
        ASSERT_EQ(ours.size(), peer.size());
        EXPECT_LE(mpctest::MaxDifference(ours, peer, peer.size()), 1);
    }
}

} // namespace

namespace {

std::string Host() {
    return std::string(QV_BIN_DIR) + "/tavlek3 --quiet ";
}

// Interleaved 16-bit samples of a WAVE file, by sox.
std::vector<int16_t> WaveSamples(const std::string& wav) {
    const std::string raw = wav + ".raw";
    EXPECT_EQ(mpegpeer::RunShell("sox " + mpegpeer::Quote(wav) + " -t raw " + mpegpeer::Quote(raw)),
              0);
    return mpegpeer::ReadS16(raw);
}

// The example host fills in the length of the Musepack streams it writes to a file, raw or
// in WAVE, so that they decode to exactly the samples coded, whatever the pieces; written to
// a pipe, a stream decodes to whole frames and the tail frame: the same samples, then the
// coded silence.
TEST(MpcConversion, ExampleHostWritesTheExactLength) {
    mpegpeer::TempDir dir;
    auto path = [&](const std::string& name) { return mpegpeer::Quote(dir.Path(name)); };
    for (size_t n :
         {size_t(0), size_t(1), size_t(1151), size_t(1152), size_t(1153), size_t(40000)}) {
        SCOPED_TRACE(n);
        Bytes pcm = qvtest::TestSignal16(n, 2, 3);
        mpegpeer::WriteFile(dir.Path("in.raw"), std::vector<uint8_t>(pcm.begin(), pcm.end()));
        ASSERT_EQ(mpegpeer::RunShell("sox -t raw -r 44100 -e signed -b 16 -c 2 " + path("in.raw") +
                                     " " + path("in.wav")),
                  0);
        const std::string to = " --to mpc,44100,2,5";
        ASSERT_EQ(mpegpeer::RunShell(Host() + "convert " + path("in.wav") + " - " + to +
                                     " | cat >" + path("pipe.mpc")),
                  0);
        const std::vector<uint8_t> pipe = mpegpeer::ReadFile(dir.Path("pipe.mpc"));
        std::vector<uint8_t> first;
        for (const char* piece : {"65536", "7", "4609"}) {
            SCOPED_TRACE(piece);
            const std::string cut = std::string(" --piece ") + piece;
            ASSERT_EQ(mpegpeer::RunShell(Host() + "convert " + path("in.wav") + " " +
                                         path("out.mpc") + to + cut + " && " + Host() + "convert " +
                                         path("in.wav") + " " + path("out.wav") + to + cut),
                      0);
            const std::vector<uint8_t> raw = mpegpeer::ReadFile(dir.Path("out.mpc"));
            if (first.empty()) first = raw;
            EXPECT_EQ(raw, first);
        }
        // Only the frame count and the last frame's sample count differ from the pipe's.
        ASSERT_EQ(first.size(), pipe.size());
        for (size_t i = 0; i < first.size(); ++i)
            if ((i < 4 || i > 7) && (i < 20 || i > 23)) {
                ASSERT_EQ(first[i], pipe[i]) << i;
            }
        // The WAVE file carries the same stream.
        const std::vector<uint8_t> wave = mpegpeer::ReadFile(dir.Path("out.wav"));
        ASSERT_GE(wave.size(), first.size());
        EXPECT_TRUE(std::equal(first.begin(), first.end(),
                               wave.end() - first.size() - static_cast<long>(first.size() & 1)));

        std::vector<int16_t> ref;
        for (const char* file : {"out.mpc", "out.wav", "pipe.mpc"}) {
            SCOPED_TRACE(file);
            ASSERT_EQ(mpegpeer::RunShell(Host() + "convert " + path(file) + " " + path("back.wav") +
                                         " --to pcm,44100,2,16"),
                      0);
            std::vector<int16_t> back = WaveSamples(dir.Path("back.wav"));
            const bool padded = std::string(file) == "pipe.mpc";
            // Whole frames and the tail frame.
            EXPECT_EQ(back.size(), 2 * (padded && n ? ((n + 1151) / 1152 + 1) * 1152 : n));
            if (ref.empty()) ref = back;
            EXPECT_TRUE(std::equal(ref.begin(), ref.end(), back.begin()));
            std::map<std::string, std::string> info = HostInfo(dir.Path(file));
            EXPECT_EQ(info["sample rate"], "44100");
            EXPECT_EQ(info["channels"], "2");
            EXPECT_EQ(info["samples"], std::to_string(back.size() / 2));
            EXPECT_NEAR(std::atof(info["duration"].c_str()), double(back.size() / 2) / 44100, 1e-6);
        }
    }
}

} // namespace
