// The example host against files made by sox: the data chunk passes through byte for byte,
// and the converter's own error text reaches the user.
#include <gtest/gtest.h>

#include "support/converter_fixture.h"

#include <fstream>

using namespace qvtest;

namespace {

const std::string kHost = std::string(QV_BIN_DIR) + "/tavlek3";

// The bytes of a WAV file's data chunk, read by sox (an independent reader).
std::string SoxSamples(const std::string& wav, const std::string& dir) {
    std::string raw = dir + "/samples.raw";
    EXPECT_EQ(Shell("sox '" + wav + "' -t raw '" + raw + "'"), 0);
    return ReadFile(raw);
}

TEST(ExampleHost, PcmCopyOfASoxFileIsByteIdentical) {
    TempDir dir;
    struct Case {
        const char* soxFormat;
        const char* to;
    } cases[] = {
        {"-r 44100 -c 2 -b 16", "pcm,44100,2,16"},
        {"-r 8000 -c 1 -b 8", "pcm,8000,1,8"},
        {"-r 48000 -c 2 -b 24", "pcm,48000,2,24"},
        {"-r 96000 -c 1 -b 32 -e signed-integer", "pcm,96000,1,32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::string in = dir.Path("in.wav"), out = dir.Path("out.wav");
        ASSERT_EQ(Shell(std::string("sox -n ") + c.soxFormat + " '" + in +
                        "' synth 2.5 sine 440 sine 1000 vol 0.7"),
                  0);
        for (const char* piece : {"65536", "7", "1"}) {
            ASSERT_EQ(Shell(kHost + " convert '" + in + "' '" + out + "' --to " + c.to +
                            " --piece " + piece + " 2>/dev/null"),
                      0);
            // Compared as a whole; a mismatch reports only the lengths.
            std::string got = SoxSamples(out, dir.Path("")), want = SoxSamples(in, dir.Path(""));
            EXPECT_TRUE(got == want)
                << "piece " << piece << ": " << got.size() << " vs " << want.size() << " bytes";
        }
    }
}

TEST(ExampleHost, ReportsTheConvertersErrorText) {
    TempDir dir;
    std::string in = dir.Path("in.wav"), log = dir.Path("log.txt");
    ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 '" + in + "' synth 0.1 sine 440"), 0);
    // A rate the chain cannot reach is refused by the converter, in its own words.
    EXPECT_NE(Shell(kHost + " convert '" + in + "' '" + dir.Path("o.wav") +
                    "' --to pcm,0,1,16 2>'" + log + "'"),
              0);
    EXPECT_NE(ReadFile(log).find("File format error."), std::string::npos) << ReadFile(log);
}

TEST(ExampleHost, InfoDescribesTheInput) {
    TempDir dir;
    std::string in = dir.Path("in.wav"), log = dir.Path("info.txt");
    ASSERT_EQ(Shell("sox -n -r 22050 -c 1 -b 16 '" + in + "' synth 1 sine 300"), 0);
    // 22050 Hz mono reaches the 44100 Hz stereo the info command decodes to through the rate
    // stage and the channel mixer.
    ASSERT_EQ(Shell(kHost + " info '" + in + "' >'" + log + "' 2>&1"), 0) << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("sample rate: 22050\n"), std::string::npos) << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("channels: 1\n"), std::string::npos) << ReadFile(log);
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 '" + in + "' synth 1 sine 300"), 0);
    ASSERT_EQ(Shell(kHost + " info '" + in + "' >'" + log + "'"), 0);
    std::string text = ReadFile(log);
    EXPECT_NE(text.find("format: PCM\n"), std::string::npos) << text;
    EXPECT_NE(text.find("sample rate: 44100\n"), std::string::npos) << text;
    EXPECT_NE(text.find("channels: 2\n"), std::string::npos) << text;
}

} // namespace

#include "support/registry_sandbox.h"

namespace {

// A VBR MP3 written by the host gets its Xing header and LAME tag in the first frame, and
// ffprobe (a reader no one here wrote) finds the stream's duration within a frame or two.
TEST(ExampleHost, VbrMp3GetsItsHeaderRewritten) {
    RegistrySandbox registry;
    std::string in = registry.Dir().Path("in.wav"), out = registry.Dir().Path("out.mp3");
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 '" + in + "' synth 5 pinknoise vol 0.3"), 0);
    ASSERT_EQ(Shell(kHost + " register"), 0);
    ASSERT_EQ(Shell(kHost + " convert '" + in + "' '" + out +
                    "' --mp3 WritingVBRHeader=true,VbrCodingMethod=1,VbrQuality=4,"
                    "SampleRate=44100,Channels=2"),
              0);
    std::string head = ReadFile(out).substr(0, 400);
    EXPECT_NE(head.find("Xing"), std::string::npos);
    EXPECT_NE(head.find("LAME"), std::string::npos);
    std::string probe = registry.Dir().Path("probe.txt");
    ASSERT_EQ(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out + "' >'" +
                    probe + "'"),
              0);
    double duration = std::atof(ReadFile(probe).c_str());
    EXPECT_NEAR(duration, 5.0, 2 * 1152.0 / 44100) << ReadFile(probe);
    EXPECT_EQ(Shell(kHost + " unregister"), 0);
}

// The path reaches the encoder's header rewrite whole, whatever characters it holds: ASCII,
// two-byte UTF-8 and a character beyond the BMP (a surrogate pair in the BSTR). A mangled
// path would leave the zero placeholder frame in front of the stream.
TEST(ExampleHost, VbrHeaderReachesANonAsciiOutputPath) {
    RegistrySandbox registry;
    const std::string in = registry.Dir().Path("tone.wav");
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 '" + in + "' synth 2 sine 440 vol 0.5"), 0);
    ASSERT_EQ(Shell(kHost + " register"), 0);
    for (const char* folder : {"plain", "\xC3\xA9", "\xF0\x9D\x84\x9E"}) {
        SCOPED_TRACE(folder);
        const std::string dir = registry.Dir().Path(folder), out = dir + "/out.mp3";
        ASSERT_EQ(Shell("mkdir -p '" + dir + "'"), 0);
        ASSERT_EQ(Shell(kHost + " convert '" + in + "' '" + out +
                        "' --to mp3 --mp3 VbrCodingMethod=0,WritingVBRHeader=1"),
                  0);
        const std::string head = ReadFile(out).substr(0, 400);
        ASSERT_GE(head.size(), 4u);
        EXPECT_EQ(static_cast<unsigned char>(head[0]), 0xFF); // a frame starts the file
        EXPECT_TRUE(head.find("Xing") != std::string::npos ||
                    head.find("Info") != std::string::npos)
            << "no header frame";
        EXPECT_NE(head.find("LAME"), std::string::npos);
    }
    EXPECT_EQ(Shell(kHost + " unregister"), 0);
}

} // namespace
