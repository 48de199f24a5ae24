// A child process of the test, for what only a process of its own shows: its peak resident
// size (from wait4) and its exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvtest {

// AddressSanitizer keeps freed blocks in quarantine (up to 256 MiB), so a sanitized process's
// resident size says nothing about its own memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct ChildRun {
    int exitStatus = -1; // -1: it did not run or did not exit
    long peakKiB = 0;
};

// Runs `argv` (argv[0] a path). `feed` writes its standard input through the descriptor it is
// given (in a thread of its own; none: the child reads /dev/null) and returns when it is done;
// `drain` reads its standard output until it ends (none: /dev/null). Standard error is the
// test's own.
ChildRun RunChild(const std::vector<std::string>& argv, const std::function<void(int)>& feed,
                  const std::function<void(int)>& drain);

// Runs `body` in a forked child whose address space may grow only `headroom` bytes beyond
// what this process has mapped, so that a large allocation there fails. Returns body's result
// as the child's exit status; 3 when the limit could not be set, -1 when the child did not
// exit (a signal).
int RunWithAddressLimit(std::uint64_t headroom, const std::function<int()>& body);

} // namespace qvtest
