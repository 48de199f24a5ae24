// Every file the example host writes, it reads back, and the programs users know read its raw
// streams too; its command line as a sox or ffmpeg user tries it: the format from the output
// file's name, settings the converter changed named, refusals that say what is taken, and raw
// input described with the --to names.
#include <gtest/gtest.h>

#include "support/converter_fixture.h"
#include "support/encoder_peer.h"
#include "support/registry_sandbox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace qvtest;

namespace {

const std::string kHost = std::string(QV_BIN_DIR) + "/tavlek3 --quiet";

std::string Q(const std::string& path) {
    return "'" + path + "'";
}

std::string Replace(std::string text, const std::string& key, const std::string& value) {
    for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    return text;
}

uint32_t Le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The fact chunk's count of a WAVE file (-1: none).
long FactSamples(const std::string& wav) {
    const std::string b = ReadFile(wav);
    const size_t at = b.find("fact");
    return at == std::string::npos || at + 12 > b.size() ? -1 : long(Le32(b, at + 8));
}

// The frames of a PCM WAVE file, by its data chunk and block align.
long WaveFrames(const std::string& wav) {
    const std::string b = ReadFile(wav);
    const size_t fmt = b.find("fmt "), data = b.find("data");
    if (fmt == std::string::npos || data == std::string::npos || fmt + 22 > b.size()) return -1;
    const long align =
        static_cast<unsigned char>(b[fmt + 20]) | static_cast<unsigned char>(b[fmt + 21]) << 8;
    return align ? long(b.size() - data - 8) / align : -1;
}

std::vector<int16_t> Samples(const std::string& bytes, size_t skip = 0) {
    std::vector<int16_t> s((bytes.size() - std::min(skip, bytes.size())) / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[skip + 2 * i]) |
                                    static_cast<unsigned char>(bytes[skip + 2 * i + 1]) << 8);
    return s;
}

// The normalised cross-correlation of two decodings of one stream at the lag, up to `maxLag`
// samples either way, where their correlation peaks: lossy decoders differ in gain, delay and
// rounding, not in the signal they give.
double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int maxLag) {
    const int lag = encpeer::BestLag(std::vector<double>(a.begin(), a.end()),
                                     std::vector<double>(b.begin(), b.end()), -maxLag, maxLag);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const long j = long(i) + lag;
        if (j < 0 || j >= long(b.size())) continue;
        ab += double(a[i]) * b[size_t(j)];
        aa += double(a[i]) * a[i];
        bb += double(b[size_t(j)]) * b[size_t(j)];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// `tavlek3 info` of a file: its sample count.
long InfoSamples(const std::string& file, const std::string& options = "") {
    TempDir dir;
    const std::string out = dir.Path("info.txt");
    EXPECT_EQ(Shell(kHost + " info " + Q(file) + " " + options + " >" + Q(out) + " 2>&1"), 0)
        << ReadFile(out);
    const auto lines = KeyValueLines(ReadFile(out));
    auto it = lines.find("samples");
    return it == lines.end() ? -1 : std::atol(it->second.c_str());
}

enum class Peer {
    None,    // no program reads this raw form
    Exact,   // decodes to the same samples as ours
    Similar, // a lossy decoder of its own: the same signal, correlation at least 0.95
};

struct Row {
    const char* to;
    int rate, channels;
    const char* raw;      // the raw file's name: its extension, or inFormat, tells it
    const char* inFormat; // --in-format to read the raw file back, "" when its name tells
    long slack;           // samples decoded beyond those coded: the last block's padding and
                          // the codec's delay
    Peer peer = Peer::None;
    const char* peerDecode = ""; // $R: the raw file; 16-bit little-endian PCM on stdout
    long peerExtra = 0;          // the peer's sample count beyond ours
};

const Row kRows[] = {
    {"pcm,8000,1,16", 8000, 1, "r.raw", "pcm,8000,1,16", 0, Peer::Exact,
     "sox -t raw -r 8000 -c 1 -b 16 -e signed $R -t raw -"},
    {"pcm,48000,2,24", 48000, 2, "r.raw", "pcm,48000,2,24", 0, Peer::None},
    {"alaw", 8000, 1, "r.al", "alaw", 0, Peer::Exact, "sox -t al $R -t raw -e signed -b 16 -"},
    {"ulaw", 8000, 1, "r.ul", "ulaw", 0, Peer::Exact, "sox -t ul $R -t raw -e signed -b 16 -"},
    // 33-byte frames in the raw file, 65-byte blocks of two in WAVE.
    {"gsm", 8000, 1, "r.gsm", "", 320, Peer::Exact, "sox $R -t raw -e signed -b 16 -"},
    {"vox", 8000, 1, "r.vox", "vox", 1, Peer::Similar,
     "sox -t vox -r 8000 $R -t raw -e signed -b 16 -"},
    {"g721", 8000, 1, "r.raw", "g721", 64, Peer::Similar,
     "ffmpeg -v error -f g726le -ar 8000 -code_size 4 -i $R -f s16le -"},
    {"g723,8000,5", 8000, 1, "r.raw", "g723,8000,5", 64, Peer::Similar,
     "ffmpeg -v error -f g726le -ar 8000 -code_size 5 -i $R -f s16le -"},
    {"g726,8000,2", 8000, 1, "r.raw", "g726,8000,2", 64, Peer::Similar,
     "ffmpeg -v error -f g726le -ar 8000 -code_size 2 -i $R -f s16le -"},
    {"g729", 8000, 1, "r.g729", "", 80 + 40, Peer::Similar,
     "ffmpeg -v error -f g729 -i $R -f s16le -"},
    // No program reads raw ADPCM blocks: the host alone, with --in-format.
    {"msadpcm,22050,2", 22050, 2, "r.raw", "msadpcm,22050,2", 1012},
    {"imaadpcm,22050,1", 22050, 1, "r.raw", "imaadpcm,22050,1", 1017},
    {"mp2,44100,192,2", 44100, 2, "r.mp2", "", 1152 + 481, Peer::Similar, "mpg123 -q -s $R"},
    {"mp3", 44100, 2, "r.mp3", "", 2 * 1152 + 1105, Peer::Similar, "mpg123 -q -s $R"},
    {"ogg", 44100, 2, "r.ogg", "", 0, Peer::Similar, "oggdec -Q -R -o - $R"},
    // No other program reads the encoder's own stream version.
    {"mpc", 44100, 2, "r.mpc", "", 0},
    {"ac3,48000,192,2", 48000, 2, "r.ac3", "", 1536 + 256, Peer::Similar,
     "a52dec -o wav $R 2>/dev/null | sox -t wav - -t raw -e signed -b 16 -"},
    // faad leaves out the first frame's output.
    {"aac,44100,128,2", 44100, 2, "r.aac", "", 2 * 1024, Peer::Similar, "faad -q -w -f 2 $R",
     -1024},
    {"amr,8000,7", 8000, 1, "r.amr", "", 160 + 40, Peer::Exact, "sox $R -t raw -e signed -b 16 -"},
    {"amr,16000,8", 16000, 1, "r.awb", "", 320 + 95, Peer::Exact,
     "sox $R -t raw -e signed -b 16 -"},
    {"lpcm,48000,2,16", 48000, 2, "r.raw", "lpcm,48000,2,16", 0, Peer::Exact,
     "sox -t raw -r 48000 -c 2 -b 16 -e signed -B $R -t raw -"},
    // The codec manager's float PCM; its codec completes the last frame of 64.
    {"wave,3,44100,2,32", 44100, 2, "r.raw", "wave,3,44100,2,32", 64},
};

// Each --to format through its raw form and its WAVE form: `tavlek3 info` and `tavlek3
// convert` read both back with the samples the encoder coded (the WAVE file's fact count),
// no fewer and at most the padding of the last block and the codec's delay more; the raw form's
// peer decodes as many (sample by sample the same where the format is exact).
TEST(ExampleHostRoundTrip, EveryFormatReadsBackRawAndAsWave) {
    RegistrySandbox registry;
    TempDir dir;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.to);
        const std::string in = dir.Path("in.wav"), raw = dir.Path(r.raw);
        const std::string wav = dir.Path("out.wav"), back = dir.Path("back.wav");
        ASSERT_EQ(Shell("sox -R -n -r " + std::to_string(r.rate) + " -c " +
                        std::to_string(r.channels) + " -b 16 " + Q(in) +
                        " synth 0.537 sine 440 sine 660 vol 0.5"),
                  0);
        const long coded = long(0.537 * r.rate + 0.5);
        ASSERT_EQ(Shell(kHost + " convert " + Q(in) + " " + Q(raw) + " --to " + r.to), 0);
        const std::string inFormat =
            *r.inFormat ? std::string(" --in-format ") + r.inFormat : std::string();
        // Converted back to a .wav file with no --to: PCM as the stream decodes.
        const long rawInfo = InfoSamples(raw, inFormat);
        ASSERT_EQ(Shell(kHost + " convert " + Q(raw) + " " + Q(back) + inFormat), 0);
        const long rawBack = WaveFrames(back);
        EXPECT_GE(rawBack, coded);
        EXPECT_LE(rawBack, coded + r.slack);
        EXPECT_EQ(rawInfo, rawBack);
        ASSERT_EQ(Shell(kHost + " convert " + Q(in) + " " + Q(wav) + " --to " + r.to), 0);
        const long fact = FactSamples(wav);
        if (fact >= 0) {
            EXPECT_EQ(fact, coded);
        }
        EXPECT_EQ(InfoSamples(wav), coded);
        ASSERT_EQ(Shell(kHost + " convert " + Q(wav) + " " + Q(back)), 0);
        const long waveBack = WaveFrames(back);
        EXPECT_GE(waveBack, coded);
        EXPECT_LE(waveBack, coded + r.slack);
        if (r.peer == Peer::None) continue;
        const std::string theirs = dir.Path("peer.raw"), ours = dir.Path("ours.raw");
        ASSERT_EQ(Shell(Replace(r.peerDecode, "$R", Q(raw)) + " >" + Q(theirs)), 0);
        ASSERT_EQ(Shell("sox " + Q(back) + " -t raw " + Q(ours)), 0);
        const std::vector<int16_t> a = Samples(ReadFile(ours)), b = Samples(ReadFile(theirs));
        EXPECT_EQ(long(b.size()) / r.channels, rawBack + r.peerExtra);
        if (r.peer == Peer::Exact) {
            EXPECT_TRUE(a == b) << "the peer decodes other samples";
        } else {
            EXPECT_GE(BestCorrelation(a, b, 2048 * r.channels), 0.95);
        }
    }
}

struct CommandRow {
    const char* name;
    const char* command; // $H the host, $I a 44100 Hz stereo tone, $M an 8000 Hz mono one,
                         // $D the folder
    int status;
    const char* says;        // on standard error ("" nothing in particular)
    const char* check = "";  // a file made, with
    const char* header = ""; // its fmt chunk's first bytes (hex), or "" for a raw file
    const char* starts = ""; // the first bytes of a raw file
};

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
        out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

const CommandRow kCommands[] = {
    // The format from OUT's name, with its defaults.
    {"mp3 by name", "$H convert $I $D/o.mp3", 0, "", "o.mp3", "", "\xFF"},
    {"amr by name", "$H convert $M $D/o.amr", 0, "", "o.amr", "", "#!AMR\n"},
    {"awb by name", "$H convert $M $D/o.awb", 0, "", "o.awb", "", "#!AMR-WB\n"},
    {"g729 by name", "$H convert $M $D/o.g729", 0, "", "o.g729"},
    {"ac3 by name", "$H convert $I $D/o.ac3", 0, "", "o.ac3", "", "\x0B\x77"},
    // .wav keeps the input's own PCM: 8000 Hz mono 16-bit.
    {"wav keeps the input", "$H convert $M $D/o.wav", 0, "", "o.wav",
     "010001"
     "00401f0000"},
    {"wav of an mp3 input", "$H convert $I $D/i.mp3 && $H convert $D/i.mp3 $D/o.wav", 0, "",
     "o.wav",
     "010002"
     "0044ac0000"},
    // Float stays float, sample by sample the input's as ffmpeg reads both.
    {"wav of a float input",
     "ffmpeg -v error -y -i $I -c:a pcm_f32le $D/f.wav && $H convert $D/f.wav $D/o.wav && "
     "ffmpeg -v error -i $D/f.wav -f f32le $D/o.a && ffmpeg -v error -i $D/o.wav -f f32le $D/o.b "
     "&& cmp $D/o.a $D/o.b",
     0, "", "o.wav",
     "030002"
     "0044ac0000"},
    {"no format", "$H convert $I $D/o.xyz", 2, "names no format by its extension"},
    // Settings the converter changed, one line each, with what it took.
    {"mp3 bitrate clamped", "$H convert $I $D/o.mp3 --to mp3,44100,999,2", 0,
     "Bitrate 999 is taken as 320"},
    {"mp3 rate changed", "$H convert $I $D/o.mp3 --to mp3,44101", 0,
     "SampleRate 44101 is taken as 44100"},
    {"amr to wide band", "$H convert $I $D/o.amr --to amr,44100,7", 0,
     "SampleRate 44100 is taken as 16000 (AWB ACELP"},
    {"ms adpcm channels", "$H convert $I $D/o.wav --to msadpcm,44100,6", 0,
     "Channels 6 is taken as 2"},
    {"mpc channels", "$H convert $I $D/o.mpc --to mpc,44100,1", 0, "Channels 1 is taken as 2"},
    // A Bitrate of 0 asks for none (the quality rules): nothing to warn of.
    {"ogg quality mode",
     "$H convert $I $D/o.ogg --to ogg,44100,2,0,0,0,400 2>$D/o.txt && ! grep warning $D/o.txt >&2",
     0, "", "o.ogg", "", "OggS"},
    // Refusals: the argument, and the values taken.
    {"pcm sample size", "$H convert $I $D/o.wav --to pcm,44100,2,17", 1,
     "SampleSize 17 is not accepted; it takes 8, 16, 24, 32"},
    {"ac3 bitrate", "$H convert $I $D/o.ac3 --to ac3,44100,7,2", 1,
     "Bitrate 7 is not accepted; it takes 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, "
     "256, 320, 384, 448, 512, 576, 640 with SampleRate 44100, Channels 2"},
    {"ac3 rate", "$H convert $I $D/o.ac3 --to ac3,44101", 1,
     "SampleRate 44101 is not accepted; it takes 16000, 22050, 24000, 32000, 44100, 48000 with "
     "the other arguments at their defaults"},
    {"g726 bits", "$H convert $M $D/o.wav --to g726,8000,7", 1,
     "SampleSize 7 is not accepted; it takes 2, 3, 4, 5"},
    {"converter's text kept", "$H convert $I $D/o.wav --to pcm,44100,2,17", 1,
     "initialising the converter: File format error."},
    {"too many", "$H convert $I $D/o.wav --to gsm,8000,1", 2, "(it takes SampleRate=8000)"},
    // Raw input in the --to names, from a file and from standard input.
    {"in-format file",
     "sox $M -e u-law -t raw $D/m.ul && $H convert $D/m.ul $D/o.wav --in-format ulaw,8000,1 "
     "--to pcm,8000,1,16",
     0, "", "o.wav",
     "010001"
     "00401f0000"},
    {"in-format stdin", "sox $I -t raw - | $H convert - $D/o.wav --in-format pcm,44100,2,16", 0, "",
     "o.wav",
     "010002"
     "0044ac0000"},
    {"in-format gsm stdin",
     "$H convert $M $D/m.gsm --to gsm && cat $D/m.gsm | $H convert - $D/o.wav --in-format gsm", 0,
     "", "o.wav",
     "010001"
     "00401f0000"},
    {"in-format refused", "$H convert $M $D/o.wav --in-format pcm,8000,1,17", 1,
     "SampleSize 17 is not accepted"},
    {"in-format twice", "$H convert $M $D/o.wav --in-format pcm --in-type mp3", 2,
     "name the input twice"},
    {"version", "$H --version | grep -q '^tavlek3 [0-9]'", 0, ""},
    // --help states each format's arguments as the type library does, and every row of the
    // host's table finds its member there.
    {"help from the type library",
     "$H --help | grep -q '^  mp2 *SampleRate=44100,Bitrate=128,Channels=2$' && "
     "! $H --help | grep -E '^  [a-z0-9]+ +[(]'",
     0, ""},
};

TEST(ExampleHostCommandLine, FormatsByNameChangedSettingsRefusalsAndRawInput) {
    RegistrySandbox registry;
    TempDir dir;
    const std::string tone = dir.Path("tone.wav"), voice = dir.Path("voice.wav");
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(tone) + " synth 0.3 sine 440"), 0);
    ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 " + Q(voice) + " synth 0.3 sine 440"), 0);
    for (const CommandRow& c : kCommands) {
        SCOPED_TRACE(c.name);
        Shell("rm -f " + Q(dir.Path("o.")) + "*");
        const std::string err = dir.Path("err.txt");
        std::string command = Replace(c.command, "$H", kHost);
        const std::string folder = dir.Path("");
        command = Replace(Replace(Replace(command, "$I", Q(tone)), "$M", Q(voice)), "$D",
                          folder.substr(0, folder.size() - 1));
        const int status = Shell("(" + command + ") 2>" + Q(err));
        EXPECT_EQ(status, c.status) << command << "\n" << ReadFile(err);
        EXPECT_NE(ReadFile(err).find(c.says), std::string::npos) << ReadFile(err);
        if (!*c.check) continue;
        const std::string made = ReadFile(dir.Path(c.check));
        ASSERT_GT(made.size(), 44u);
        if (*c.header) {
            const size_t fmt = made.find("fmt ");
            ASSERT_NE(fmt, std::string::npos);
            EXPECT_EQ(Hex(made.substr(fmt + 8, std::string(c.header).size() / 2)), c.header);
        }
        if (*c.starts) {
            EXPECT_EQ(made.rfind(c.starts, 0), 0u);
        }
    }
}

} // namespace
