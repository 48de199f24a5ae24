// `cmake --install` into a temporary prefix, which is then moved elsewhere; a small host is
// built against the moved files alone, once through pkg-config and once through the CMake
// package, and converts a second of PCM with the installed module.
#include <gtest/gtest.h>

#include <string>

#include "support/converter_fixture.h"

using namespace qvtest;

namespace {

// QV_SOURCE_DIR must expand to a string literal, because it is joined to the next one at compile
// time. The folder serves both builds: host.cpp is compiled from it directly, and CMake takes it
// as the source tree.
constexpr char kHostSource[] = QV_SOURCE_DIR "/tests/install";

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

// What the host prints for its conversion: the 18-byte header and 8000 A-law bytes.
void ExpectConversion(const std::string& log) {
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("output bytes: 8018\n"), std::string::npos) << text;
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
    // After the move the staged path is gone, so a package file that still points there makes a
    // later step fail.
    ASSERT_EQ(Shell("mv '" + staged + "' '" + prefix + "'"), 0);
    for (const char* file :
         {"lib/libQvTavlek3.so", "lib/libQvTavlek3Formats.so", "lib/libqvplatform.so",
          "include/qvtavlek3/QvTavlek3.h", "include/qvtavlek3/windows.h",
          "include/qvtavlek3/ole2.h", "lib/pkgconfig/qvtavlek3.pc",
          "lib/cmake/QvTavlek3/QvTavlek3Config.cmake"})
        EXPECT_TRUE(Exists(prefix + "/" + file)) << file;
    // The stand-in's headers stay in their own folder.
    EXPECT_FALSE(Exists(prefix + "/include/windows.h"));
    EXPECT_FALSE(Exists(prefix + "/include/ole2.h"));

    const std::string compiler = QV_CXX_COMPILER, flags = QV_HOST_FLAGS;
    {
        SCOPED_TRACE("pkg-config");
        const std::string pc = "PKG_CONFIG_PATH='" + prefix + "/lib/pkgconfig' pkg-config ";
        const std::string host = dir.Path("host_pc");
        // The command substitution is left unquoted so that the shell splits it into separate
        // flags. The rpath lets the host find the shared libraries at run time, outside the
        // system's library folders.
        ASSERT_EQ(Shell(compiler + " -std=c++20 " + flags + " '" + kHostSource + "/host.cpp' -o '" +
                        host + "' $(" + pc + "--cflags --libs qvtavlek3) -Wl,-rpath,'" + prefix +
                        "/lib' >'" + log + "' 2>&1"),
                  0)
            << ReadFile(log);
        // The module path comes from the .pc file's own variable, which must therefore follow the
        // move too.
        ASSERT_EQ(Shell("'" + host + "' \"$(" + pc + "--variable=module qvtavlek3)\" >'" + log +
                        "' 2>&1"),
                  0)
            << ReadFile(log);
        ExpectConversion(log);
    }
    {
        SCOPED_TRACE("CMake package");
        const std::string build = dir.Path("host_build");
        // Configuring truncates the log and ninja appends to it, so a failure message shows the
        // output of both.
        ASSERT_EQ(Shell("cmake -S '" + std::string(kHostSource) + "' -B '" + build +
                        "' -G Ninja -DCMAKE_CXX_COMPILER='" + compiler + "' -DCMAKE_CXX_FLAGS='" +
                        flags + "' -DCMAKE_PREFIX_PATH='" + prefix + "' >'" + log +
                        "' 2>&1 && ninja -C '" + build + "' >>'" + log + "' 2>&1"),
                  0)
            << ReadFile(log);
        // Two lines are expected, both naming the moved module: "P\nP\n" splits into "P" and
        // "P\n", which trims to "P".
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
