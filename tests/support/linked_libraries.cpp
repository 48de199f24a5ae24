/*
 * Runs readelf or ldd on a file and reduces the text to bare library names, which IsRuntimeLibrary
 * can then sort into runtime and other. Both public queries share one parser, and the flag must
 * match the command.
 */
#include "support/linked_libraries.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/converter_fixture.h"

namespace qvtest {

namespace {

// The sonames in a command's output: readelf's "Shared library: [name]" lines, or the first
// word of ldd's "name => path (address)" and "path (address)" lines.
std::vector<std::string> Sonames(const std::string& command, bool readelf) {
    TempDir dir;
    const std::string out = dir.Path("out.txt");
    // Error output goes to the same file, so a failed command shows its own message in the test
    // log.
    EXPECT_EQ(Run(command + " >'" + out + "' 2>&1"), 0) << command << "\n" << ReadFile(out);
    std::vector<std::string> names;
    std::istringstream lines(ReadFile(out));
    for (std::string line; std::getline(lines, line);) {
        if (readelf) {
            const size_t open = line.find("Shared library: [");
            if (open == std::string::npos) continue;
            // 17 is the length of the text searched for; "[libm.so.6]" yields libm.so.6.
            const size_t start = open + 17;
            names.push_back(line.substr(start, line.find(']', start) - start));
            continue;
        }
        std::istringstream words(line);
        std::string name;
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, keeping the whole name.
        if (words >> name) names.push_back(name.substr(name.rfind('/') + 1));
    }
    return names;
}

} // namespace

std::vector<std::string> NeededLibraries(const std::string& file) {
    return Sonames("readelf -d '" + file + "'", true);
}

std::vector<std::string> LoadedLibraries(const std::string& file) {
    return Sonames("ldd '" + file + "'", false);
}

bool IsRuntimeLibrary(const std::string& soname) {
    for (const char* stem : {"linux-vdso.so", "libc.so", "libm.so", "libstdc++.so", "libgcc_s.so",
                             "ld-linux-x86-64.so", "libpthread.so", "libdl.so"})
        if (soname.rfind(stem, 0) == 0) return true;
    return false;
}

} // namespace qvtest
