// Start-up: the example host, sox and ffmpeg as whole processes on 0.1 s files, so that what
// each costs before and around its first samples (loading, set-up, filter design) shows. One
// row per format and direction: decoding a short file of it to PCM, and coding a short PCM
// file into it; each program runs where it reads or writes the format. A run's time is the
// child's CPU time; wall time and peak resident size are counters.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "process_bench.h"

namespace {

using processbench::Dir;
using processbench::kHost;
using Command = std::vector<std::string>;

// The 0.1 s sources: CD audio, and 8 kHz mono for the telephone codecs.
std::string Source(bool telephone) {
    const std::string path = Dir() + (telephone ? "/short8k.wav" : "/short.wav");
    if (access(path.c_str(), R_OK) != 0)
        processbench::RunChild({"sox", "-n", "-r", telephone ? "8000" : "44100", "-c",
                                telephone ? "1" : "2", "-b", "16", path, "synth", "0.1", "sine",
                                "440", "sine", "1234", "vol", "0.5"});
    return path;
}

// A short file of a format, made once by the command `make` (with IN and OUT filled in).
struct Coded {
    const char* file;
    bool telephone;
    std::vector<const char*> make;
};

std::string Make(const Coded& c) {
    const std::string path = Dir() + "/" + c.file;
    if (access(path.c_str(), R_OK) == 0) return path;
    Command command;
    std::string out;
    for (const char* word : c.make) {
        const std::string w = word;
        if (w == "IN")
            command.push_back(Source(c.telephone));
        else if (w == "OUT")
            command.push_back(path);
        else if (w == ">OUT")
            out = path;
        else
            command.push_back(w == "HOST" ? kHost : w);
    }
    processbench::RunChild(command, out);
    return path;
}

struct DecodeRow {
    const char* name;
    Coded input;
    const char* pcm;         // the host's --to
    bool sox;                // sox reads the file
    const char* ffmpeg = ""; // "-": ffmpeg does not read it; else its input format, if needed
};

const std::vector<DecodeRow> kDecodes = {
    {"pcm", {"short.wav", false, {"cp", "IN", "OUT"}}, "pcm,44100,2,16", true},
    {"alaw", {"alaw.wav", true, {"sox", "IN", "-e", "a-law", "OUT"}}, "pcm,8000,1,16", true},
    {"ulaw", {"ulaw.wav", true, {"sox", "IN", "-e", "u-law", "OUT"}}, "pcm,8000,1,16", true},
    {"imaadpcm",
     {"ima.wav", false, {"sox", "IN", "-e", "ima-adpcm", "OUT"}},
     "pcm,44100,2,16",
     true},
    {"msadpcm", {"ms.wav", false, {"sox", "IN", "-e", "ms-adpcm", "OUT"}}, "pcm,44100,2,16", true},
    {"gsm", {"gsm.wav", true, {"sox", "IN", "-e", "gsm-full-rate", "OUT"}}, "pcm,8000,1,16", true},
    {"mp3", {"short.mp3", false, {"lame", "--quiet", "IN", "OUT"}}, "pcm,44100,2,16", false},
    {"mp2",
     {"short.mp2", false, {"ffmpeg", "-v", "quiet", "-i", "IN", "-c:a", "mp2", "OUT"}},
     "pcm,44100,2,16",
     false},
    {"flac", {"short.flac", false, {"flac", "-s", "IN", "-o", "OUT"}}, "pcm,44100,2,16", true},
    {"vorbis", {"short.ogg", false, {"oggenc", "-Q", "IN", "-o", "OUT"}}, "pcm,44100,2,16", true},
    {"ac3",
     {"short.ac3", false, {"ffmpeg", "-v", "quiet", "-i", "IN", "-c:a", "ac3", "OUT"}},
     "pcm,44100,2,16",
     false,
     "ac3"},
    {"dts",
     {"short.dts",
      false,
      {"ffmpeg", "-v", "quiet", "-i", "IN", "-c:a", "dca", "-strict", "-2", "OUT"}},
     "pcm,44100,2,16",
     false},
    {"aac",
     {"short.aac", false, {"ffmpeg", "-v", "quiet", "-i", "IN", "-c:a", "aac", "OUT"}},
     "pcm,44100,2,16",
     false},
    {"amr",
     {"amr.wav", true, {"HOST", "convert", "IN", "OUT", "--to", "amr,8000,7"}},
     "pcm,8000,1,16",
     false,
     "-"},
    {"g726",
     {"g726.wav", true, {"HOST", "convert", "IN", "OUT", "--to", "g726,8000,4"}},
     "pcm,8000,1,16",
     false},
    {"g729",
     {"g729.wav", true, {"HOST", "convert", "IN", "OUT", "--to", "g729,8000"}},
     "pcm,8000,1,16",
     false,
     "-"},
    {"vox",
     {"vox.wav", true, {"HOST", "convert", "IN", "OUT", "--to", "vox,8000"}},
     "pcm,8000,1,16",
     false},
    {"mpc",
     {"short.mpc", false, {"HOST", "convert", "IN", "OUT", "--to", "mpc,44100,2,5"}},
     "pcm,44100,2,16",
     false,
     "-"},
};

struct EncodeRow {
    const char* name;
    bool telephone;
    const char* host;                // --to
    std::vector<const char*> sox;    // sox's output options (empty: sox does not write it)
    std::vector<const char*> ffmpeg; // ffmpeg's output options
    const char* extension;
};

const std::vector<EncodeRow> kEncodes = {
    {"alaw", true, "alaw,8000,1", {"-e", "a-law"}, {"-c:a", "pcm_alaw"}, ".wav"},
    {"ulaw", true, "ulaw,8000,1", {"-e", "u-law"}, {"-c:a", "pcm_mulaw"}, ".wav"},
    {"imaadpcm", false, "imaadpcm,44100,2", {"-e", "ima-adpcm"}, {"-c:a", "adpcm_ima_wav"}, ".wav"},
    {"msadpcm", false, "msadpcm,44100,2", {"-e", "ms-adpcm"}, {"-c:a", "adpcm_ms"}, ".wav"},
    {"gsm", true, "gsm,8000", {"-e", "gsm-full-rate"}, {"-c:a", "gsm_ms"}, ".wav"},
    {"mp3", false, "mp3,44100,128,2", {}, {"-c:a", "libmp3lame", "-b:a", "128k"}, ".mp3"},
    {"mp2", false, "mp2,44100,192,2", {}, {"-c:a", "mp2", "-b:a", "192k"}, ".mp2"},
    {"vorbis", false, "ogg,44100,2,128,0,0,0", {"-C", "4"}, {"-c:a", "libvorbis"}, ".ogg"},
    {"ac3", false, "ac3,44100,192,2,3", {}, {"-c:a", "ac3", "-b:a", "192k"}, ".ac3"},
    {"aac", false, "aac,44100,128,2,2", {}, {"-c:a", "aac", "-b:a", "128k"}, ".aac"},
};

void Run(benchmark::State& state, const Command& command, const std::string& out = "") {
    // The first run shows whether the program handles the format at all.
    if (!processbench::RunChild(command, out).ok) {
        state.SkipWithError((command[0] + " does not handle it").c_str());
        return;
    }
    processbench::RunProcess(state, command, out);
}

void Register() {
    auto add = [](const std::string& name, auto run) {
        benchmark::RegisterBenchmark(name.c_str(), run)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    };
    for (const DecodeRow& row : kDecodes) {
        const std::string base = std::string("BM_StartupDecode/") + row.name;
        add(base + "/tavlek3", [&row](benchmark::State& s) {
            Run(s, {kHost, "convert", Make(row.input), Dir() + "/host-out.wav", "--to", row.pcm,
                    "--quiet"});
        });
        if (row.sox)
            add(base + "/sox", [&row](benchmark::State& s) {
                Run(s,
                    {"sox", Make(row.input), "-e", "signed", "-b", "16", Dir() + "/sox-out.wav"});
            });
        if (std::string(row.ffmpeg) != "-")
            add(base + "/ffmpeg", [&row](benchmark::State& s) {
                Command c = {"ffmpeg", "-v", "quiet", "-y"};
                if (*row.ffmpeg) c.insert(c.end(), {"-f", row.ffmpeg});
                c.insert(c.end(),
                         {"-i", Make(row.input), "-c:a", "pcm_s16le", Dir() + "/ffmpeg-out.wav"});
                Run(s, c);
            });
    }
    for (const EncodeRow& row : kEncodes) {
        const std::string base = std::string("BM_StartupEncode/") + row.name;
        add(base + "/tavlek3", [&row](benchmark::State& s) {
            Run(s, {kHost, "convert", Source(row.telephone), Dir() + "/host-out" + row.extension,
                    "--to", row.host, "--quiet"});
        });
        if (!row.sox.empty())
            add(base + "/sox", [&row](benchmark::State& s) {
                Command c = {"sox", Source(row.telephone)};
                c.insert(c.end(), row.sox.begin(), row.sox.end());
                c.push_back(Dir() + "/sox-out" + row.extension);
                Run(s, c);
            });
        add(base + "/ffmpeg", [&row](benchmark::State& s) {
            Command c = {"ffmpeg", "-v", "quiet", "-y", "-i", Source(row.telephone)};
            c.insert(c.end(), row.ffmpeg.begin(), row.ffmpeg.end());
            c.push_back(Dir() + "/ffmpeg-out" + row.extension);
            Run(s, c);
        });
    }
}

const bool kRegistered = (Register(), true);

} // namespace
