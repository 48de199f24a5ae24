/*
 * Runs work in forked children. RunChild executes a program with pipes on its standard streams and
 * collects exit status and memory peak, while RunWithAddressLimit calls a function in the forked
 * copy itself, under a limit based on MappedBytes.
 */
#include "support/child_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace qvtest {

ChildRun RunChild(const std::vector<std::string>& argv, const std::function<void(int)>& feed,
                  const std::function<void(int)>& drain) {
    std::signal(SIGPIPE, SIG_IGN); // a child that ends early must not end the test
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (feed && pipe(in) != 0) return {};
    if (drain && pipe(out) != 0) {
        if (feed) {
            close(in[0]);
            close(in[1]);
        }
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(feed ? in[0] : null, 0);
        dup2(drain ? out[1] : null, 1);
        // The child must drop its own copy of in[1], or its standard input would never reach an
        // end.
        for (int fd : {in[0], in[1], out[0], out[1], null})
            if (fd > 2) close(fd);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent's copy of out[1] stays open, drain would see no end of file.
    if (feed) close(in[0]);
    if (drain) close(out[1]);
    if (pid < 0) {
        if (feed) close(in[1]);
        if (drain) close(out[0]);
        return {};
    }
    // Feeding needs its own thread: a child blocked on a full output pipe stops reading, and a
    // feed on this thread would then wait for ever.
    std::thread feeder;
    if (feed)
        feeder = std::thread([&] {
            feed(in[1]);
            close(in[1]);
        });
    if (drain) {
        drain(out[0]);
        close(out[0]);
    }
    if (feeder.joinable()) feeder.join();
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return {};
    ChildRun run;
    // Death by a signal gives -1; a failed execv shows as 127.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKiB = usage.ru_maxrss;
    return run;
}

namespace {

// The address space this process has mapped, from /proc (0 when it cannot be read).
std::uint64_t MappedBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

} // namespace

int RunWithAddressLimit(std::uint64_t headroom, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        const std::uint64_t mapped = MappedBytes();
        const rlimit limit{mapped + headroom, RLIM_INFINITY};
        if (mapped == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        // _exit skips the exit handlers and unflushed stream buffers the child inherited from the
        // test.
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace qvtest
