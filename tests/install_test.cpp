// `cmake --install` into a temporary prefix, which is then moved elsewhere; the README's
// minimal host is built against the moved files alone, once through pkg-config and once
// through the CMake package, and converts a second of PCM with the installed module.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "support/converter_fixture.h"
#include "support/linked_libraries.h"

using namespace qvtest;

namespace {

constexpr char kHostProject[] = QV_SOURCE_DIR "/tests/install";

// The README's minimal host: the C++ block of its section "Using it from a host".
std::string ReadmeHost() {
    std::istringstream lines(ReadFile(QV_SOURCE_DIR "/README.md"));
    std::string source;
    bool section = false, inBlock = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("## ", 0) == 0) section = line == "## Using it from a host";
        if (!section) continue;
        if (inBlock && line == "```") return source;
        if (inBlock) source += line + "\n";
        if (line == "```cpp") inBlock = true;
    }
    return "";
}

// `test -e` accepts directories as well as files, and a dangling symlink counts as absent. The
// path is single-quoted, so it may hold spaces but not a single quote.
bool Exists(const std::string& path) {
    return Shell("test -e '" + path + "'") == 0;
}

// Strips trailing newlines and spaces only, so "a b \n" becomes "a b". The empty check comes first
// because back() on an empty string is undefined.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// What the host prints for its conversion: the 18-byte header and 8000 A-law bytes, and the
// output stream's AudioInfo.
void ExpectConversion(const std::string& log) {
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("output bytes: 8018\n"), std::string::npos) << text;
    EXPECT_NE(text.find("rate: 8000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("samples: 8000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("format: CCITT A-law 2:1 8000 Hz,  Mono"), std::string::npos) << text;
}

TEST(Install, HostBuildsAndRunsAgainstTheInstalledFilesAlone) {
    TempDir dir;
    const std::string staged = dir.Path("staged"), prefix = dir.Path("moved"),
                      log = dir.Path("log.txt");
    ASSERT_EQ(
        Shell("cmake --install '" QV_BUILD_DIR "' --prefix '" + staged + "' >'" + log + "' 2>&1"),
        0)
        << ReadFile(log);
    ASSERT_EQ(Shell("mv '" + staged + "' '" + prefix + "'"), 0);
    for (const char* file :
         {"lib/libQvTavlek3.so", "lib/libQvTavlek3Formats.so", "lib/libqvplatform.so",
          "lib/libqvplatform.so.1", "include/qvtavlek3/QvTavlek3.h", "include/qvtavlek3/windows.h",
          "include/qvtavlek3/ole2.h", "lib/pkgconfig/qvtavlek3.pc",
          "lib/cmake/QvTavlek3/QvTavlek3Config.cmake"})
        EXPECT_TRUE(Exists(prefix + "/" + file)) << file;
    // The stand-in's headers stay in their own folder.
    EXPECT_FALSE(Exists(prefix + "/include/windows.h"));
    EXPECT_FALSE(Exists(prefix + "/include/ole2.h"));
    // Hosts link the platform library by its versioned name; it needs no codec library.
    const std::string platform = prefix + "/lib/libqvplatform.so";
    EXPECT_EQ(Shell("readelf -d '" + platform + "' | grep -q 'soname: \\[libqvplatform.so.1\\]'"),
              0);
    for (const std::string& lib : LoadedLibraries(platform))
        EXPECT_TRUE(IsRuntimeLibrary(lib)) << lib;

    const std::string source = dir.Path("host.cpp");
    {
        const std::string text = ReadmeHost();
        ASSERT_NE(text.find("main("), std::string::npos) << "no host in the README";
        ASSERT_EQ(Shell("cat >'" + source + "' <<'EOF'\n" + text + "EOF"), 0);
    }

    const std::string compiler = QV_CXX_COMPILER, flags = QV_HOST_FLAGS;
    {
        SCOPED_TRACE("pkg-config");
        const std::string pc = "PKG_CONFIG_PATH='" + prefix + "/lib/pkgconfig' pkg-config ";
        const std::string host = dir.Path("host_pc");
        ASSERT_EQ(Shell(compiler + " -std=c++20 -Wall -Wextra -Werror " + flags + " '" + source +
                        "' -o '" + host + "' $(" + pc + "--cflags --libs qvtavlek3) -Wl,-rpath,'" +
                        prefix + "/lib' >'" + log + "' 2>&1"),
                  0)
            << ReadFile(log);
        const std::vector<std::string> needed = NeededLibraries(host);
        EXPECT_EQ(std::count(needed.begin(), needed.end(), "libqvplatform.so.1"), 1);
        ASSERT_EQ(Shell("'" + host + "' \"$(" + pc + "--variable=module qvtavlek3)\" >'" + log +
                        "' 2>&1"),
                  0)
            << ReadFile(log);
        ExpectConversion(log);
    }
    {
        SCOPED_TRACE("CMake package");
        const std::string build = dir.Path("host_build");
        ASSERT_EQ(Shell("cmake -S '" + std::string(kHostProject) + "' -B '" + build +
                        "' -G Ninja -DCMAKE_CXX_COMPILER='" + compiler + "' -DCMAKE_CXX_FLAGS='" +
                        flags + "' -DCMAKE_PREFIX_PATH='" + prefix + "' -DQV_HOST_SOURCE='" +
                        source + "' >'" + log + "' 2>&1 && ninja -C '" + build + "' >>'" + log +
                        "' 2>&1"),
                  0)
            << ReadFile(log);
        const std::string modules = ReadFile(build + "/module.txt");
        const std::string module = Trimmed(modules.substr(0, modules.find('\n')));
        EXPECT_EQ(module, prefix + "/lib/libQvTavlek3.so");
        EXPECT_EQ(Trimmed(modules.substr(modules.find('\n') + 1)), module);
        ASSERT_EQ(Shell("'" + build + "/host' '" + module + "' >'" + log + "' 2>&1"), 0)
            << ReadFile(log);
        ExpectConversion(log);
    }
}

} // namespace
