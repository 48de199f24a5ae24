// The example host as a whole process beside the programs a user would compare it with, on a
// generated 44.1 kHz stereo file: a PCM copy of 600 s beside cp and sox, an MP3 encode of 120 s
// beside lame at the same settings (128 kbit/s CBR, quality 5, plain stereo), 60 s of the
// simple coders (A-law, u-law, IMA and Microsoft ADPCM, both ways) beside sox, 60 s of AC-3
// (stereo and 5.1, ffmpeg's) decoded beside a52dec, and 60 s of 5.1 DTS decoded beside
// libdca's dcadec. Each run's time is the child's CPU time; wall time and peak resident size
// are counters. BM_HostPeakMemory converts 60 s in host pieces of 64 KiB,
// 1 MiB and 4 MiB and reports the peak resident size of each.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process_bench.h"

namespace {

using processbench::Dir;
using processbench::kHost;
using processbench::RunProcess;

void Put32(std::FILE* f, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        std::fputc(static_cast<int>(v >> (8 * i) & 0xFF), f);
}

// A 44.1 kHz stereo 16-bit file of two tones with a little noise, made once per length.
std::string Wave(int seconds) {
    const std::string path = Dir() + "/in" + std::to_string(seconds) + ".wav";
    if (access(path.c_str(), R_OK) == 0) return path;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const uint32_t frames = 44100u * static_cast<uint32_t>(seconds), data = frames * 4;
    std::fputs("RIFF", f);
    Put32(f, 36 + data);
    std::fputs("WAVEfmt ", f);
    Put32(f, 16);
    const unsigned char format[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
    std::fwrite(format, 1, sizeof format, f);
    std::fputs("data", f);
    Put32(f, data);
    std::vector<int16_t> block(2 * 44100);
    uint32_t noise = 1;
    for (uint32_t done = 0; done < frames; done += 44100) {
        for (size_t i = 0; i < 44100; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double t = (done + i) / 44100.0;
            const int jitter = static_cast<int>(noise >> 24) - 128;
            block[2 * i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t) + jitter);
            block[2 * i + 1] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 1234 * t) + jitter);
        }
        std::fwrite(block.data(), 4, std::min<uint32_t>(44100, frames - done), f);
    }
    std::fclose(f);
    return path;
}

// 60 s of the test signal in a coded WAVE made by sox (`encoding` as sox names it).
std::string SoxCoded(const std::string& encoding) {
    const std::string path = Dir() + "/in60-" + encoding + ".wav";
    if (access(path.c_str(), R_OK) != 0)
        processbench::RunChild({"sox", Wave(60), "-e", encoding, path});
    return path;
}

// 60 s of 48 kHz 5.1 in DTS (ffmpeg's encoder), made once.
std::string Dts51() {
    const std::string wav = Dir() + "/in60-51.wav", dts = Dir() + "/in60-51.dts";
    if (access(dts.c_str(), R_OK) != 0) {
        processbench::RunChild({"sox",  "-n",   "-r",    "48000", "-c",   "6",    "-b",
                                "16",   wav,    "synth", "60",    "sine", "440",  "sine",
                                "550",  "sine", "660",   "sine",  "70",   "sine", "880",
                                "sine", "990",  "vol",   "0.5"});
        processbench::RunChild(
            {"ffmpeg", "-v", "quiet", "-y", "-i", wav, "-c:a", "dca", "-strict", "-2", dts});
    }
    return dts;
}

// 60 s of pink noise in `channels` (2 or 6), coded by ffmpeg's AC-3 encoder, made once.
std::string Ac3(int channels) {
    const std::string path = Dir() + "/noise" + std::to_string(channels) + ".ac3";
    if (access(path.c_str(), R_OK) == 0) return path;
    std::string inputs;
    for (int c = 1; c <= channels; ++c)
        inputs += " -f lavfi -i anoisesrc=d=60:c=pink:r=48000:a=0.25:s=" + std::to_string(c);
    const std::string layout = channels == 6 ? "5.1(side)" : "stereo";
    const std::string command = "ffmpeg -nostdin -v error -y" + inputs +
                                " -filter_complex 'join=inputs=" + std::to_string(channels) +
                                ":channel_layout=" + layout + "' -c:a ac3 -b:a " +
                                (channels == 6 ? "448k " : "192k ") + path;
    return std::system(command.c_str()) == 0 ? path : "";
}

void BM_HostPcmCopy600s(benchmark::State& state) {
    RunProcess(state, {kHost, "convert", Wave(600), Dir() + "/host.wav", "--to", "pcm,44100,2,16",
                       "--quiet"});
}

void BM_CpCopy600s(benchmark::State& state) {
    RunProcess(state, {"cp", Wave(600), Dir() + "/cp.wav"});
}

void BM_SoxCopy600s(benchmark::State& state) {
    RunProcess(state, {"sox", Wave(600), Dir() + "/sox.wav"});
}

void BM_HostMp3Encode120s(benchmark::State& state) {
    RunProcess(state, {kHost, "convert", Wave(120), Dir() + "/host.mp3", "--to", "mp3,44100,128,2",
                       "--quiet"});
}

void BM_LameMp3Encode120s(benchmark::State& state) {
    RunProcess(state, {"lame", "--quiet", "-b", "128", "-q", "5", "-m", "s", Wave(120),
                       Dir() + "/lame.mp3"});
}

// The simple coders, 60 s of CD audio each way, with the same rate and channels on both sides.
struct Coder {
    const char* host; // --to of the example host
    const char* sox;  // sox's encoding
};
constexpr Coder kCoders[] = {{"alaw,44100,2", "a-law"},
                             {"ulaw,44100,2", "u-law"},
                             {"imaadpcm,44100,2", "ima-adpcm"},
                             {"msadpcm,44100,2", "ms-adpcm"}};

void BM_HostEncode60s(benchmark::State& state) {
    const Coder& c = kCoders[state.range(0)];
    state.SetLabel(c.sox);
    RunProcess(state,
               {kHost, "convert", Wave(60), Dir() + "/host-enc.wav", "--to", c.host, "--quiet"});
}

void BM_SoxEncode60s(benchmark::State& state) {
    const Coder& c = kCoders[state.range(0)];
    state.SetLabel(c.sox);
    RunProcess(state, {"sox", Wave(60), "-e", c.sox, Dir() + "/sox-enc.wav"});
}

void BM_HostDecode60s(benchmark::State& state) {
    const Coder& c = kCoders[state.range(0)];
    state.SetLabel(c.sox);
    RunProcess(state, {kHost, "convert", SoxCoded(c.sox), Dir() + "/host-dec.wav", "--to",
                       "pcm,44100,2,16", "--quiet"});
}

void BM_SoxDecode60s(benchmark::State& state) {
    const Coder& c = kCoders[state.range(0)];
    state.SetLabel(c.sox);
    RunProcess(state, {"sox", SoxCoded(c.sox), "-e", "signed", "-b", "16", Dir() + "/sox-dec.wav"});
}

// The same library decodes in both, each writing to /dev/null: the host the stream's own
// layout in WAVE, a52dec its stereo WAVE (`-o wav`) or, for 5.1, six channels it drops
// (`-o null6`: it writes no six-channel WAVE).
void BM_HostAc3Decode60s(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    RunProcess(state, {kHost, "convert", Ac3(channels), "-", "--wav", "--to",
                       "pcm,48000," + std::to_string(channels) + ",16", "--quiet"});
}

void BM_A52decDecode60s(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    RunProcess(state, {"a52dec", "-o", channels == 6 ? "null6" : "wav", Ac3(channels)});
}

void BM_HostDtsDecode60s(benchmark::State& state) {
    RunProcess(state, {kHost, "convert", Dts51(), Dir() + "/host-dts.wav", "--to", "pcm,48000,6,16",
                       "--quiet"});
}

void BM_DcadecDtsDecode60s(benchmark::State& state) {
    if (!processbench::Available("dcadec")) {
        state.SkipWithError("dcadec is not installed (Debian package libdca-utils)");
        return;
    }
    RunProcess(state, {"dcadec", "-o", "wav6", Dts51()}, Dir() + "/dcadec.wav");
}

// Peak resident size of 60 s converted in host pieces of range(1) bytes; range(0) the job.
struct Job {
    const char* name;
    bool alawInput;
    const char* to;
};
constexpr Job kJobs[] = {{"pcm copy", false, "pcm,44100,2,16"},
                         {"pcm to 48 kHz", false, "pcm,48000,2,16"},
                         {"pcm to 8 kHz a-law", false, "alaw,8000,1"},
                         {"8 kHz a-law to cd", true, "pcm,44100,2,16"}};

std::string Alaw8k() {
    const std::string path = Dir() + "/in60-alaw8k.wav";
    if (access(path.c_str(), R_OK) != 0)
        processbench::RunChild({"sox", Wave(60), "-r", "8000", "-c", "1", "-e", "a-law", path});
    return path;
}

void BM_HostPeakMemory(benchmark::State& state) {
    const Job& job = kJobs[state.range(0)];
    state.SetLabel(job.name);
    RunProcess(state,
               {kHost, "convert", job.alawInput ? Alaw8k() : Wave(60), Dir() + "/host-mem.wav",
                "--to", job.to, "--piece", std::to_string(state.range(1)), "--quiet"});
}

} // namespace

BENCHMARK(BM_HostPcmCopy600s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_CpCopy600s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_SoxCopy600s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_HostMp3Encode120s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LameMp3Encode120s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// Medians of five runs of three.
#define QV_CODER_BENCH(name)                                                                       \
    BENCHMARK(name)                                                                                \
        ->DenseRange(0, 3)                                                                         \
        ->UseManualTime()                                                                          \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->Iterations(3)                                                                            \
        ->Repetitions(5)                                                                           \
        ->ReportAggregatesOnly(true)
QV_CODER_BENCH(BM_HostEncode60s);
QV_CODER_BENCH(BM_SoxEncode60s);
QV_CODER_BENCH(BM_HostDecode60s);
QV_CODER_BENCH(BM_SoxDecode60s);
BENCHMARK(BM_HostAc3Decode60s)
    ->Arg(2)
    ->Arg(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
BENCHMARK(BM_A52decDecode60s)
    ->Arg(2)
    ->Arg(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
BENCHMARK(BM_HostDtsDecode60s)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DcadecDtsDecode60s)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HostPeakMemory)
    ->ArgNames({"job", "piece"})
    ->ArgsProduct({{0, 1, 2, 3}, {64 << 10, 1 << 20, 4 << 20}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
