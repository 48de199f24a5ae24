// What a host carries by linking the platform library and loading the module: the platform
// library needs the C and C++ runtimes only, and the heavy codec libraries (FFmpeg, whose
// libavcodec brings about a hundred libraries with it, and spandsp with libtiff behind it) are
// loaded by the first conversion that calls them, not with the module.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/converter_fixture.h"
#include "support/linked_libraries.h"

using namespace qvtest;

namespace {

bool LoadedOnDemand(const std::string& name) {
    for (const char* stem :
         {"libavcodec", "libavutil", "libavformat", "libswresample", "libspandsp"})
        if (name.rfind(stem, 0) == 0) return true;
    return false;
}

bool Mapped(const char* stem) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(stem) != std::string::npos) return true;
    return false;
}

} // namespace

TEST(LibraryFootprint, PlatformLibraryNeedsOnlyTheRuntimes) {
    const std::vector<std::string> libs = LoadedLibraries(QV_BIN_DIR "/libqvplatform.so");
    ASSERT_FALSE(libs.empty());
    for (const std::string& lib : libs)
        EXPECT_TRUE(IsRuntimeLibrary(lib)) << lib;
}

TEST(LibraryFootprint, ModulesLinkNoLibraryLoadedOnDemand) {
    for (const char* module : {"libQvTavlek3.so", "libQvTavlek3Formats.so"}) {
        const std::vector<std::string> libs = NeededLibraries(std::string(QV_BIN_DIR "/") + module);
        ASSERT_FALSE(libs.empty()) << module;
        for (const std::string& lib : libs)
            EXPECT_FALSE(LoadedOnDemand(lib)) << module << ": " << lib;
    }
}

// In this process (the converter linked in, as in the module): a PCM to A-law stream maps none
// of them; an AAC encode, which runs FFmpeg's encoder, maps libavcodec, and a G.726 encode
// spandsp, and both work.
TEST(LibraryFootprint, LibrariesAreLoadedByTheFirstConversionThatCallsThem) {
    const Bytes pcm = TestSignal16(8000, 1);
    {
        Converter c;
        ASSERT_EQ(c->SetFormatALAW(8000, 1), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_ALAW), S_OK);
        const Stream s = PushStream(c, PcmHeader(8000, 1, 16), pcm, 4096);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.payload.size(), pcm.size() / 2);
    }
    EXPECT_FALSE(Mapped("/libavutil.so"));
    EXPECT_FALSE(Mapped("/libavcodec.so"));
    EXPECT_FALSE(Mapped("/libspandsp.so"));

    {
        Converter c;
        ASSERT_EQ(c->SetFormatAAC(nullptr), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_AAC), S_OK);
        const Stream s = PushStream(c, PcmHeader(8000, 1, 16), pcm, 4096);
        ASSERT_TRUE(s.ok);
        EXPECT_GT(s.payload.size(), 100u);
        EXPECT_TRUE(Mapped("/libavcodec.so"));
    }
    EXPECT_FALSE(Mapped("/libspandsp.so"));
    Converter c;
    ASSERT_EQ(c->SetFormatG726(8000, 4), S_OK);
    ASSERT_EQ(c->InitConverter(TAVLEK3_G726), S_OK);
    const Stream s = PushStream(c, PcmHeader(8000, 1, 16), pcm, 4096);
    ASSERT_TRUE(s.ok);
    EXPECT_GE(s.payload.size(), pcm.size() / 4); // 4 bits a sample
    EXPECT_TRUE(Mapped("/libspandsp.so"));
}
