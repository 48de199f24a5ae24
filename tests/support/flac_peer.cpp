/*
 * Runs the flac tool's analysis on a file and collects the byte offset from each frame line of the
 * text it writes.
 */
#include "support/flac_peer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/mpeg_peer.h"

namespace qvtest {

std::vector<size_t> FlacFrameOffsets(const std::string& path) {
    const std::string analysis = path + ".ana";
    EXPECT_EQ(mpegpeer::RunShell("flac -s -a -f -o " + mpegpeer::Quote(analysis) + " " +
                                 mpegpeer::Quote(path)),
              0);
    std::istringstream text(mpegpeer::Capture("grep '^frame=' " + mpegpeer::Quote(analysis)));
    std::vector<size_t> offsets;
    for (std::string line; std::getline(text, line);) {
        const size_t at = line.find("offset=");
        // The 7 skips "offset=", and stoul stops at the first character that is not a digit.
        if (at != std::string::npos) offsets.push_back(std::stoul(line.substr(at + 7)));
    }
    return offsets;
}

} // namespace qvtest
