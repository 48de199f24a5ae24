// Whole-process benchmarks: the example host and the programs a user would compare it with
// (sox, ffmpeg, the codec CLIs), each run as a child. A run's time is the child's CPU time
// (user and system, from wait4); its wall time and peak resident size go to counters.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace processbench {

inline const std::string kHost = std::string(QV_BIN_DIR) + "/tavlek3";

// A folder for the runs' files, made once and removed at exit; the host's registry lives there
// too, so that the format component it registers stays out of the user's own.
inline const std::string& Dir() {
    static const std::string dir = [] {
        char path[] = "/tmp/qv_process_bench_XXXXXX";
        if (!mkdtemp(path)) std::abort();
        setenv("QVTAVLEK3_REGISTRY", (std::string(path) + "/registry").c_str(), 1);
        return std::string(path);
    }();
    // Registered once the name is made, so that it runs before the name is destroyed.
    static const bool removed = (std::atexit([] { std::filesystem::remove_all(Dir()); }), true);
    (void)removed;
    return dir;
}

inline bool Available(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct ChildRun {
    bool ok = false;
    double cpuSeconds = 0, wallSeconds = 0;
    long peakKiB = 0;
};

// Runs `command` (no shell; standard output to `out` when given, else /dev/null).
inline ChildRun RunChild(const std::vector<std::string>& command, const std::string& out = "") {
    std::vector<std::string> copy = command;
    std::vector<char*> argv;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Each iteration runs the command once; the iteration's time is the child's CPU time.
inline void RunProcess(benchmark::State& state, const std::vector<std::string>& command,
                       const std::string& out = "") {
    long peak = 0;
    double wall = 0;
    for (auto _ : state) {
        const ChildRun run = RunChild(command, out);
        if (!run.ok) {
            state.SkipWithError((command[0] + " failed").c_str());
            return;
        }
        state.SetIterationTime(run.cpuSeconds);
        wall += run.wallSeconds;
        peak = std::max(peak, run.peakKiB);
    }
    state.counters["wall_ms"] = 1000 * wall / static_cast<double>(state.iterations());
    state.counters["peak_KiB"] = static_cast<double>(peak);
}

} // namespace processbench
