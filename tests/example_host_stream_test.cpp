// The example host as a user meets it: exact `info` figures against ffprobe, WAV files that
// other programs read right (fact chunk, sizes, VBR header), the fmt chunk's length, clear
// messages for inputs it cannot read, standard streams, and channel counts.
#include <gtest/gtest.h>

#include "support/converter_fixture.h"
#include "support/registry_sandbox.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <map>

using namespace qvtest;

namespace {

const std::string kHost = std::string(QV_BIN_DIR) + "/tavlek3";

std::string Q(const std::string& path) {
    return "'" + path + "'";
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string Le16(uint16_t v) {
    return Le32(v).substr(0, 2);
}

// "key: value" lines of `tavlek3 info`.
std::map<std::string, std::string> Info(const std::string& file) {
    TempDir dir;
    std::string out = dir.Path("info.txt");
    EXPECT_EQ(Shell(kHost + " info " + Q(file) + " >" + Q(out) + " 2>&1"), 0) << ReadFile(out);
    return KeyValueLines(ReadFile(out));
}

// ffprobe's reading of the first audio stream: duration in seconds and sample rate.
struct Probe {
    double duration = -1;
    long rate = 0;
};

Probe FfProbe(const std::string& file) {
    TempDir dir;
    std::string out = dir.Path("probe.txt");
    Shell("ffprobe -v error -select_streams a:0 -show_entries stream=duration,sample_rate "
          "-of default=nw=1 " +
          Q(file) + " >" + Q(out));
    Probe p;
    std::string text = ReadFile(out);
    size_t d = text.find("duration="), r = text.find("sample_rate=");
    if (d != std::string::npos) p.duration = std::atof(text.c_str() + d + 9);
    if (r != std::string::npos) p.rate = std::atol(text.c_str() + r + 12);
    return p;
}

// An ID3v2.3 tag of `bytes` bytes: one PRIV frame of zeros, like a picture would take.
std::string Id3Tag(size_t bytes) {
    const size_t body = bytes - 10, frame = body - 10;
    auto syncsafe = [](size_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[i] = static_cast<char>((v >> (7 * (3 - i))) & 0x7F);
        return s;
    };
    std::string be(4, '\0');
    for (int i = 0; i < 4; ++i)
        be[i] = static_cast<char>(frame >> (8 * (3 - i)));
    return std::string("ID3\x03\x00\x00", 6) + syncsafe(body) + "PRIV" + be + std::string(2, '\0') +
           "x" + std::string(frame - 1, '\0');
}

// `tavlek3 info` gives ffprobe's duration and sample count: exactly for PCM, and for WAV files
// with a fact chunk (ffprobe reads it as we do), to well under a millisecond for MPEG streams
// (ffprobe reports microseconds).
TEST(ExampleHostInfo, MatchesFfprobeOnWholeStreams) {
    TempDir dir;
    RegistrySandbox registry;
    auto path = [&](const std::string& name) { return dir.Path(name); };
    const std::string tone = Q(path("tone.wav"));
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + tone + " synth 12.3 sine 440 sine 660"), 0);
    ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 " + Q(path("voice.wav")) + " synth 5.37 sine 300"),
              0);
    ASSERT_EQ(Shell("lame --quiet -t -b 160 " + tone + " " + Q(path("plain.mp3"))), 0);
    WriteBytes(path("tagged.mp3"), Id3Tag(200 * 1024) + ReadFile(path("plain.mp3")));
    ASSERT_EQ(Shell("flac -s -o " + Q(path("plain.flac")) + " " + tone), 0);
    WriteBytes(path("tagged.flac"), Id3Tag(100 * 1024) + ReadFile(path("plain.flac")));
    WriteBytes(path("junk.flac"), "\r\n" + ReadFile(path("plain.flac")));
    struct Case {
        const char* file;
        const char* make; // shell command; $T is the tone, $V the voice, $O the file
        long tolerance;   // samples
        long kbits = 0;   // the average bitrate, where it is the stream's nominal one
        // Where ffprobe cannot tell (it reads no Musepack stream of our own version, and
        // reckons a Musepack WAVE file's length from its nominal byte rate): the samples coded.
        long coded = 0;
    } cases[] = {
        {"pcm16.wav", "cp $T $O", 0, 1411},
        {"pcm24.wav", "sox -n -r 48000 -c 1 -b 24 $O synth 3.21 sine 100", 0},
        {"float.wav", "sox $T -e floating-point -b 32 $O", 0},
        {"six.wav", "sox -n -r 48000 -c 6 -b 16 $O synth 2.5 sine 200", 0},
        {"alaw.wav", "sox $V -e a-law $O", 0},
        {"ulaw.wav", "sox $T -e u-law $O", 0},
        {"ima.wav", "sox $T -e ima-adpcm $O", 0},
        {"ms.wav", "sox $T -e ms-adpcm $O", 0},
        {"gsm.wav", "sox $V -e gsm-full-rate $O", 0},
        {"our_ms.wav", "$H convert $T $O --to msadpcm,44100,2", 0},
        {"our_gsm.wav", "$H convert $V $O --to gsm,8000", 0},
        {"our_vox.wav", "$H convert $V $O --to vox,8000", 0},
        {"our_g726.wav", "$H convert $V $O --to g726,8000,2", 0},
        {"our_g721.wav", "$H convert $V $O --to g721,8000", 0},
        {"our.g729", "$H convert $V $O --to g729,8000", 0},
        {"tagged.mp3", "true", 2, 160},
        {"vbr.mp3", "lame --quiet -V 4 --resample 48 $V $O", 2},
        {"layer2.mp2", "ffmpeg -nostdin -v error -i $T -c:a mp2 -b:a 192k $O", 2, 192},
        {"tone.ac3", "ffmpeg -nostdin -v error -i $T -ac 6 -c:a ac3 -b:a 384k $O", 2, 384},
        {"tone.flac", "flac -s -o $O $T", 0},
        {"tagged.flac", "true", 0},
        // Junk in front of the stream, which ffprobe cannot measure.
        {"junk.flac", "true", 0, 0, 542430},
        {"mono24.flac",
         "sox -n -r 48000 -c 1 -b 24 $O.wav synth 3.21 sine 100 && flac -s -o $O $O.wav", 0},
        {"tone.ogg", "oggenc -Q -o $O $T", 0},
        {"voice.oga", "oggenc -Q -o $O $V", 0},
        {"our.ogg", "$H convert $T $O --to ogg,44100,2,0,0,0,400", 0},
        {"our.mpc", "$H convert $T $O --to mpc,44100,2,5", 0, 0, 542430},
        {"our_mpc.wav", "$H convert $T $O --to mpc,44100,2,3", 0, 0, 542430},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string make = c.make;
        for (auto [key, value] : {std::pair<std::string, std::string>{"$T", tone},
                                  {"$V", Q(path("voice.wav"))},
                                  {"$O", Q(path(c.file))},
                                  {"$H", kHost + " --quiet"}})
            for (size_t at; (at = make.find(key)) != std::string::npos;)
                make.replace(at, key.size(), value);
        ASSERT_EQ(Shell(make + " 2>/dev/null"), 0) << make;
        const Probe probe = c.coded ? Probe{c.coded / 44100.0, 44100} : FfProbe(path(c.file));
        ASSERT_GT(probe.rate, 0);
        auto info = Info(path(c.file));
        const long samples = std::atol(info["samples"].c_str());
        const long probeSamples = std::lround(probe.duration * probe.rate);
        EXPECT_EQ(std::atol(info["sample rate"].c_str()), probe.rate);
        EXPECT_NEAR(samples, probeSamples, c.tolerance) << info["duration"];
        EXPECT_NEAR(std::atof(info["duration"].c_str()), probe.duration,
                    c.tolerance == 0 ? 1e-6 : 1e-4);
        EXPECT_GT(std::atol(info["channels"].c_str()), 0);
        if (c.kbits) {
            EXPECT_EQ(info["bitrate"], std::to_string(c.kbits) + " kbit/s");
        }
    }
}

// Raw speech files read by extension: AMR storage frames behind the magic line the host
// writes, G.723.1 frames as ffmpeg writes them. `info` counts what ffmpeg decodes from them, and
// `convert` gives ffmpeg's sample count. ffprobe's duration of these files is an estimate from the
// bitrate (or none), so ffmpeg's decoding is the measure.
TEST(ExampleHostInfo, RawSpeechFilesCountTheirFrames) {
    TempDir dir;
    RegistrySandbox registry;
    auto path = [&](const std::string& name) { return dir.Path(name); };
    const std::string voice = Q(path("voice.wav"));
    ASSERT_EQ(Shell("sox -n -r 16000 -c 1 -b 16 " + voice + " synth 2.37 sine 300"), 0);
    const std::string host = kHost + " --quiet convert " + voice;
    struct Case {
        const char* file;
        std::string make; // $O is the file
        const char* back;
    } cases[] = {
        {"our.amr", host + " $O --to amr,8000,7", "pcm,8000,1,16"},
        {"our.awb", host + " $O --to amr,16000,8", "pcm,16000,1,16"},
        {"voice.tco",
         "ffmpeg -nostdin -v error -i " + voice + " -ar 8000 -c:a g723_1 -b:a 6300 -f g723_1 $O",
         "pcm,8000,1,16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = Q(path(c.file));
        std::string make = c.make;
        for (size_t at; (at = make.find("$O")) != std::string::npos;)
            make.replace(at, 2, file);
        ASSERT_EQ(Shell(make), 0) << make;
        ASSERT_EQ(
            Shell("ffmpeg -nostdin -v error -y -i " + file + " -f s16le -ac 1 " + file + ".pcm"),
            0);
        const long theirs = long(ReadFile(path(c.file) + ".pcm").size() / 2);
        ASSERT_GT(theirs, 0);
        auto info = Info(path(c.file));
        EXPECT_EQ(std::atol(info["samples"].c_str()), theirs);
        ASSERT_EQ(Shell(kHost + " --quiet convert " + file + " " + file + ".wav --to " + c.back),
                  0);
        const Probe probe = FfProbe(path(c.file) + ".wav");
        EXPECT_EQ(std::lround(probe.duration * probe.rate), theirs);
    }
}

// Every compressed WAV file the host writes carries a fact chunk with its sample count, so
// ffprobe's duration matches the input's within one block of the format.
TEST(ExampleHostWave, CompressedFilesTellTheirDuration) {
    TempDir dir;
    RegistrySandbox registry;
    const std::string stereo = dir.Path("stereo.wav"), mono = dir.Path("mono.wav");
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(stereo) + " synth 13.44 pinknoise vol 0.3"),
              0);
    ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 " + Q(mono) + " synth 4.33 pinknoise vol 0.3"), 0);
    struct Case {
        const char* to;
        bool stereo;
        double blockSeconds;
    } cases[] = {
        {"msadpcm,44100,2", true, 2036 / 44100.0},
        {"imaadpcm,44100,2", true, 2041 / 44100.0},
        {"alaw,44100,2", true, 1 / 44100.0},
        {"ulaw,8000,1", false, 1 / 8000.0},
        {"gsm,8000", false, 320 / 8000.0},
        {"vox,8000", false, 2 / 8000.0},
        {"mp3,44100,128,2", true, 1152 / 44100.0},
        {"mp2,44100,192,2", true, 1152 / 44100.0},
        // AC-3 codes every input sample; the fact chunk counts them.
        {"ac3,44100,192,2,3", true, 1536 / 44100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        const std::string in = c.stereo ? stereo : mono, out = dir.Path("out.wav");
        ASSERT_EQ(Shell(kHost + " convert " + Q(in) + " " + Q(out) + " --to " + c.to), 0);
        const std::string bytes = ReadFile(out);
        EXPECT_NE(bytes.find("fact"), std::string::npos);
        EXPECT_LT(bytes.find("fact"), bytes.find("data"));
        const double seconds = c.stereo ? 13.44 : 4.33;
        EXPECT_NEAR(FfProbe(out).duration, seconds, c.blockSeconds);
    }
}

// `--to aac` writes ADTS that ffprobe reads as set; `tavlek3 info` on it and on ffmpeg's own
// ADTS gives the rate, channels and the sample count ffmpeg decodes (ffprobe only estimates
// a raw ADTS duration from its bitrate).
TEST(ExampleHostAac, WritesAdtsAndReadsAdtsByExtension) {
    TempDir dir;
    RegistrySandbox registry;
    const std::string in = dir.Path("in.wav"), ours = dir.Path("our.aac");
    const std::string theirs = dir.Path("their.adts"), raw = dir.Path("d.raw");
    ASSERT_EQ(Shell("sox -n -r 48000 -c 1 -b 16 " + Q(in) + " synth 3.3 sine 300-3000 vol 0.5"), 0);
    ASSERT_EQ(Shell(kHost + " --quiet convert " + Q(in) + " " + Q(ours) + " --to aac,48000,96,1,2"),
              0);
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -i " + Q(in) + " -ac 2 -ar 22050 -c:a aac -f adts " +
                    Q(theirs)),
              0);
    struct Case {
        std::string file;
        long rate, channels;
    } cases[] = {{ours, 48000, 1}, {theirs, 22050, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(
            Shell("ffmpeg -nostdin -v error -y -f aac -i " + Q(c.file) + " -f s16le " + Q(raw)), 0);
        const long decoded = long(ReadFile(raw).size()) / (2 * c.channels);
        auto info = Info(c.file);
        EXPECT_EQ(std::atol(info["sample rate"].c_str()), c.rate);
        EXPECT_EQ(std::atol(info["channels"].c_str()), c.channels);
        EXPECT_EQ(std::atol(info["samples"].c_str()), decoded);
        EXPECT_NEAR(std::atof(info["duration"].c_str()), double(decoded) / c.rate, 1e-5);
    }
    const Probe probe = FfProbe(ours);
    EXPECT_EQ(probe.rate, 48000);
    ASSERT_EQ(Shell(kHost + " --quiet convert " + Q(theirs) + " " + Q(dir.Path("back.wav")) +
                    " --to pcm,22050,2,16"),
              0);
    EXPECT_GT(ReadFile(dir.Path("back.wav")).size(), 22050u * 4 * 3);
}

// An MP3 stream inside a WAV file gets its VBR header like a raw one, in the first frame of
// the data chunk, and the header's byte rate is the stream's true average.
TEST(ExampleHostWave, WrappedVbrMp3GetsItsHeader) {
    TempDir dir;
    RegistrySandbox registry;
    const std::string in = dir.Path("in.wav"), out = dir.Path("out.wav");
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(in) + " synth 6 pinknoise vol 0.3"), 0);
    ASSERT_EQ(Shell(kHost + " convert " + Q(in) + " " + Q(out) +
                    " --mp3 VbrCodingMethod=1,VbrQuality=2,WritingVBRHeader=true"),
              0);
    const std::string bytes = ReadFile(out);
    const size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_NE(bytes.substr(data, 400).find("Xing"), std::string::npos);
    EXPECT_NE(bytes.substr(data, 400).find("LAME"), std::string::npos);
    const double seconds = 6.0;
    const auto payload = static_cast<double>(bytes.size() - data - 8);
    const double average = static_cast<unsigned char>(bytes[28]) |
                           static_cast<unsigned char>(bytes[29]) << 8 |
                           static_cast<unsigned char>(bytes[30]) << 16;
    EXPECT_NEAR(average, payload / seconds, payload / seconds * 0.02);
    EXPECT_NEAR(FfProbe(out).duration, seconds, 1152 / 44100.0);
}

// A PCM file with a left/right pattern and an fmt chunk whose length disagrees with its
// extra-byte count: the chunk's length rules, as it does for sox.
TEST(ExampleHostWave, FmtChunkLengthRulesOverItsExtraByteCount) {
    TempDir dir;
    std::string samples;
    for (int f = 0; f < 5000; ++f)
        samples += Le16(static_cast<uint16_t>(f)) + Le16(static_cast<uint16_t>(-f));
    const std::string format = Le16(1) + Le16(2) + Le32(44100) + Le32(176400) + Le16(4) + Le16(16);
    struct Case {
        const char* name;
        std::string chunk; // the fmt chunk body
    } cases[] = {
        {"40 bytes, cbSize 0", format + Le16(0) + std::string(20, '\x55')},
        {"18 bytes, cbSize 22", format + Le16(22)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.Path("in.wav"), out = dir.Path("out.wav");
        const std::string body = "WAVEfmt " + Le32(static_cast<uint32_t>(c.chunk.size())) +
                                 c.chunk + "data" + Le32(static_cast<uint32_t>(samples.size())) +
                                 samples;
        WriteBytes(in, "RIFF" + Le32(static_cast<uint32_t>(body.size())) + body);
        for (const char* piece : {"7", "65536"}) {
            ASSERT_EQ(Shell(kHost + " convert " + Q(in) + " " + Q(out) +
                            " --to pcm,44100,2,16 --piece " + piece),
                      0);
            ASSERT_EQ(Shell("sox " + Q(out) + " -t raw " + Q(dir.Path("out.raw"))), 0);
            EXPECT_TRUE(ReadFile(dir.Path("out.raw")) == samples) << "piece " << piece;
        }
    }
}

// Inputs the host cannot read: a message naming the file and the reason, a failing exit, and
// no output file left behind.
TEST(ExampleHostErrors, InputsItCannotReadAreNamed) {
    TempDir dir;
    auto path = [&](const std::string& name) { return dir.Path(name); };
    mkdir(path("folder.wav").c_str(), 0700);
    WriteBytes(path("empty.wav"), "");
    std::string text;
    while (text.size() < 100000)
        text += "not an audio frame, just text ";
    WriteBytes(path("text.mp3"), text);
    WriteBytes(path("text.flac"), text);
    WriteBytes(path("text.ogg"), text);
    ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 " + Q(path("t.wav")) + " synth 0.5 sine 300 && " +
                    "flac -s --ogg -o " + Q(path("flac.ogg")) + " " + Q(path("t.wav"))),
              0);
    WriteBytes(path("song.mpc"), "MPCK" + std::string(3000, '\x01'));
    WriteBytes(path("short.bin"), std::string(17, 'x'));
    WriteBytes(path("tiny.wav"), "RIFF" + Le32(22) + "WAVEfmt " + Le32(10) + std::string(10, 1));
    WriteBytes(path("nodata.wav"), "RIFF" + Le32(28) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(1) +
                                       Le32(8000) + Le32(16000) + Le16(2) + Le16(16));
    ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 " + Q(path("ok.wav")) + " synth 0.5 sine 300"), 0);
    struct Case {
        const char* in;
        const char* extra; // more arguments
        const char* message;
    } cases[] = {
        {"folder.wav", "", "folder.wav: is a directory"},
        {"empty.wav", "", "empty.wav: is empty"},
        {"text.mp3", "", "text.mp3: no audio found"},
        {"text.flac", "", "text.flac: not a FLAC stream"},
        {"text.ogg", "", "text.ogg: not a Vorbis stream"},
        {"flac.ogg", "", "flac.ogg: Audio format unsupported."},
        {"song.mpc", "", "song.mpc: not a Musepack stream"}, // a later stream version
        {"short.bin", "", "short.bin: not a RIFF WAVE file, and no reader for .bin streams"},
        {"tiny.wav", "", "tiny.wav: the fmt chunk is too short"},
        {"nodata.wav", "", "nodata.wav: no data chunk"},
        {"ok.wav", "--piece 4294967296", "--piece takes 1 to"},
        {"ok.wav", "--to nosuchformat", "unknown format nosuchformat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in + std::string(" ") + c.extra);
        const std::string out = path("out.wav"), log = path("log.txt");
        unlink(out.c_str());
        EXPECT_NE(Shell(kHost + " convert " + Q(path(c.in)) + " " + Q(out) +
                        " --to pcm,8000,1,16 " + c.extra + " 2>" + Q(log)),
                  0);
        EXPECT_NE(ReadFile(log).find(c.message), std::string::npos) << ReadFile(log);
        struct stat info {};
        EXPECT_NE(stat(out.c_str(), &info), 0) << "an output file was left";
    }
    // Converting a file onto itself would destroy it while it is read.
    const std::string before = ReadFile(path("ok.wav"));
    EXPECT_NE(Shell(kHost + " convert " + Q(path("ok.wav")) + " " + Q(path("ok.wav")) +
                    " --to pcm,8000,1,16 2>/dev/null"),
              0);
    EXPECT_TRUE(ReadFile(path("ok.wav")) == before);
}

// Raw streams from standard input and to standard output, as pipes.
TEST(ExampleHostStreams, ReadsStandardInputAndWritesStandardOutput) {
    TempDir dir;
    const std::string in = dir.Path("in.wav"), mp3 = dir.Path("in.mp3");
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(in) + " synth 3.1 sine 440 sine 551"), 0);
    ASSERT_EQ(Shell("sox " + Q(in) + " -t raw " + Q(dir.Path("want.raw"))), 0);
    ASSERT_EQ(Shell("cat " + Q(in) + " | " + kHost + " convert - - --to pcm,44100,2,16 | cat >" +
                    Q(dir.Path("got.raw"))),
              0);
    EXPECT_TRUE(ReadFile(dir.Path("got.raw")) == ReadFile(dir.Path("want.raw")));

    ASSERT_EQ(Shell("lame --quiet -b 128 " + Q(in) + " " + Q(mp3)), 0);
    ASSERT_EQ(Shell(kHost + " convert " + Q(mp3) + " " + Q(dir.Path("file.raw")) +
                    " --to pcm,44100,2,16"),
              0);
    ASSERT_EQ(Shell("cat " + Q(mp3) + " | " + kHost + " convert - " + Q(dir.Path("pipe.raw")) +
                    " --in-type mp3 --to pcm,44100,2,16"),
              0);
    EXPECT_GT(ReadFile(dir.Path("pipe.raw")).size(), 44100u * 4 * 3);
    EXPECT_TRUE(ReadFile(dir.Path("pipe.raw")) == ReadFile(dir.Path("file.raw")));
    // Without --in-type a raw stream on standard input cannot be told.
    EXPECT_NE(Shell("cat " + Q(mp3) + " | " + kHost + " convert - " + Q(dir.Path("x.raw")) +
                    " --to pcm,44100,2,16 2>/dev/null"),
              0);
}

// `--to pcm,RATE,N,...` takes N as a channel count; pN asks for the channels preset N.
TEST(ExampleHostFormats, ChannelCountsAndPresets) {
    TempDir dir;
    const std::string in = dir.Path("in.wav"), out = dir.Path("out.wav");
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(in) + " synth 0.2 sine 440"), 0);
    struct Case {
        const char* channels;
        int count;
        unsigned mask; // 0: a plain two-channel header without one
    } cases[] = {
        {"2", 2, 0},     {"3", 3, 0x0B},  {"4", 4, 0x33},  {"6", 6, 0x3F},
        {"p3", 3, 0x0B}, {"p6", 4, 0x33}, {"p9", 6, 0x3F}, {"10", 10, 0x3FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        ASSERT_EQ(Shell(kHost + " convert " + Q(in) + " " + Q(out) + " --to pcm,44100," +
                        c.channels + ",16"),
                  0);
        const std::string bytes = ReadFile(out);
        ASSERT_GT(bytes.size(), 44u);
        EXPECT_EQ(static_cast<unsigned char>(bytes[22]), c.count);
        if (c.mask) {
            uint32_t mask = 0;
            for (int i = 0; i < 4; ++i)
                mask |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[40 + i])) << (8 * i);
            EXPECT_EQ(mask, c.mask);
        }
    }
    // IMA ADPCM defaults to the Microsoft layout, which sox reads.
    ASSERT_EQ(Shell(kHost + " convert " + Q(in) + " " + Q(out) + " --to imaadpcm,44100,2"), 0);
    EXPECT_EQ(static_cast<unsigned char>(ReadFile(out)[20]), 0x11);
    EXPECT_EQ(Shell("sox " + Q(out) + " -t raw /dev/null"), 0);
}

// On a terminal the progress line shows percent, speed and time left, and is refreshed at
// most ten times a second however small the pieces (`script` gives the host a terminal).
TEST(ExampleHostStreams, ProgressLineIsRefreshedTenTimesASecondAtMost) {
    TempDir dir;
    const std::string in = dir.Path("in.wav"), log = dir.Path("tty.txt");
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(in) + " synth 20 sine 440"), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Shell("script -qfec \"" + kHost + " convert " + Q(in) + " " + Q(dir.Path("o.wav")) +
                    " --to alaw,8000,1 --piece 16\" /dev/null >" + Q(log)),
              0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = ReadFile(log);
    const auto refreshes = std::count(text.begin(), text.end(), '\r');
    EXPECT_LE(refreshes, 10 * seconds + 2) << seconds << " s";
    EXPECT_GE(refreshes, 1);
    EXPECT_NE(text.find("% "), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find("x real time"), std::string::npos);
    EXPECT_NE(text.find(" s left"), std::string::npos);
}

// On a machine where nothing was registered, MP3 output works at once.
TEST(ExampleHostFormats, Mp3WorksWithAFreshRegistry) {
    RegistrySandbox registry;
    const std::string in = registry.Dir().Path("in.wav"), out = registry.Dir().Path("out.mp3");
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(in) + " synth 2 sine 440"), 0);
    ASSERT_EQ(Shell(kHost + " convert " + Q(in) + " " + Q(out) + " --to mp3 2>/dev/null"), 0);
    EXPECT_NEAR(FfProbe(out).duration, 2.0, 3 * 1152 / 44100.0);
}

// FLAC and Ogg Vorbis files of other programs convert to PCM (FLAC bit-exactly), and the
// host's own Ogg Vorbis files are clean for ogginfo and decode to every input sample.
TEST(ExampleHostFormats, FlacAndOggVorbisFiles) {
    TempDir dir;
    auto path = [&](const std::string& name) { return dir.Path(name); };
    ASSERT_EQ(Shell("sox -R -n -r 44100 -c 2 -b 16 " + Q(path("in.wav")) +
                    " synth 2.2 sine 300-3000 pinknoise gain -8 && flac -s -o " +
                    Q(path("in.flac")) + " " + Q(path("in.wav")) + " && oggenc -Q -o " +
                    Q(path("in.ogg")) + " " + Q(path("in.wav"))),
              0);
    const std::string to = " --to pcm,44100,2,16 --quiet";
    ASSERT_EQ(Shell(kHost + " convert " + Q(path("in.flac")) + " " + Q(path("flac.wav")) + to), 0);
    ASSERT_EQ(Shell("sox " + Q(path("flac.wav")) + " -t raw " + Q(path("a.raw")) + " && sox " +
                    Q(path("in.wav")) + " -t raw " + Q(path("b.raw"))),
              0);
    EXPECT_TRUE(ReadFile(path("a.raw")) == ReadFile(path("b.raw")));
    ASSERT_EQ(Shell(kHost + " convert " + Q(path("in.ogg")) + " " + Q(path("ogg.raw")) + to), 0);
    ASSERT_EQ(Shell("oggdec -Q -R -o " + Q(path("ref.raw")) + " " + Q(path("in.ogg"))), 0);
    EXPECT_EQ(ReadFile(path("ogg.raw")).size(), ReadFile(path("ref.raw")).size());
    ASSERT_EQ(Shell(kHost + " convert " + Q(path("in.wav")) + " " + Q(path("our.ogg")) +
                    " --to ogg --quiet"),
              0);
    EXPECT_EQ(Shell("ogginfo -q " + Q(path("our.ogg")) + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(Shell("oggdec -Q -R -o " + Q(path("our.raw")) + " " + Q(path("our.ogg"))), 0);
    EXPECT_EQ(ReadFile(path("our.raw")).size(), size_t(2.2 * 44100) * 4);
}

} // namespace
