#include "support/child_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace qvtest {

ChildRun RunChild(const std::vector<std::string>& argv, const std::function<bool(int)>& feed,
                  const std::function<void(int)>& drain) {
    std::signal(SIGPIPE, SIG_IGN); // a child that ends early must not end the test
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if ((feed && pipe(in) != 0) || (drain && pipe(out) != 0)) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(feed ? in[0] : null, 0);
        dup2(drain ? out[1] : null, 1);
        for (int fd : {in[0], in[1], out[0], out[1], null})
            if (fd > 2) close(fd);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (feed) close(in[0]);
    if (drain) close(out[1]);
    if (pid < 0) {
        if (feed) close(in[1]);
        if (drain) close(out[0]);
        return {};
    }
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
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKiB = usage.ru_maxrss;
    return run;
}

} // namespace qvtest
