// The example host as a whole process beside the programs a user would compare it with: a PCM
// copy of 600 s of CD audio beside cp and sox, and an MP3 encode of 120 s beside lame at the
// same settings (128 kbit/s CBR, quality 5, plain stereo). Each run reports its wall time and
// the child's peak resident size.
#include <benchmark/benchmark.h>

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

// Runs the command (no shell) and reports its wall time as the iteration's time.
void RunProcess(benchmark::State& state, const std::vector<std::string>& command) {
    long peak = 0;
    for (auto _ : state) {
        std::vector<char*> argv;
        std::vector<std::string> copy = command;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError(("cannot run " + command[0]).c_str());
            return;
        }
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError((command[0] + " failed").c_str());
            return;
        }
        state.SetIterationTime(seconds);
        peak = std::max(peak, usage.ru_maxrss);
    }
    state.counters["peak_KiB"] = static_cast<double>(peak);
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

} // namespace

BENCHMARK(BM_HostPcmCopy600s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_CpCopy600s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_SoxCopy600s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_HostMp3Encode120s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LameMp3Encode120s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
