// The example host as a whole process beside the programs a user would compare it with: a PCM
// copy of 600 s of CD audio beside cp and sox, an MP3 encode of 120 s beside lame at the
// same settings (128 kbit/s CBR, quality 5, plain stereo), and an AC-3 decode of 60 s (stereo
// and 5.1, ffmpeg's) beside a52dec. Each run reports its wall time, the child's CPU time and
// its peak resident size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kHost = std::string(QV_BIN_DIR) + "/tavlek3";

std::string Dir() {
    static const std::string dir = [] {
        char path[] = "/tmp/qv_host_bench_XXXXXX";
        std::string made = mkdtemp(path) ? path : "/tmp";
        setenv("QVTAVLEK3_REGISTRY", (made + "/registry").c_str(), 1);
        return made;
    }();
    return dir;
}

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

// Runs the command (no shell; standard output to /dev/null when `quiet`) and reports its wall
// time as the iteration's time.
void RunProcess(benchmark::State& state, const std::vector<std::string>& command,
                bool quiet = false) {
    long peak = 0;
    double cpu = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    for (auto _ : state) {
        std::vector<char*> argv;
        std::vector<std::string> copy = command;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError(("cannot run " + command[0]).c_str());
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError((command[0] + " failed").c_str());
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        state.SetIterationTime(seconds);
        peak = std::max(peak, usage.ru_maxrss);
        cpu += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    posix_spawn_file_actions_destroy(&actions);
    state.counters["peak_KiB"] = static_cast<double>(peak);
    state.counters["cpu_ms"] = benchmark::Counter(1000 * cpu, benchmark::Counter::kAvgIterations);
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

// The same library decodes in both, each writing to /dev/null: the host the stream's own
// layout in WAVE, a52dec its stereo WAVE (`-o wav`) or, for 5.1, six channels it drops
// (`-o null6`: it writes no six-channel WAVE).
void BM_HostAc3Decode60s(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    RunProcess(state,
               {kHost, "convert", Ac3(channels), "-", "--wav", "--to",
                "pcm,48000," + std::to_string(channels) + ",16", "--quiet"},
               true);
}

void BM_A52decDecode60s(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    RunProcess(state, {"a52dec", "-o", channels == 6 ? "null6" : "wav", Ac3(channels)}, true);
}

} // namespace

BENCHMARK(BM_HostPcmCopy600s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_CpCopy600s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_SoxCopy600s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_HostMp3Encode120s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LameMp3Encode120s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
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
