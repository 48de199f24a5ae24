#include "support/vorbis_peer.h"

#include <gtest/gtest.h>

#include "support/mpeg_peer.h"

namespace qvtest {

std::vector<std::int16_t> OggdecWaveOrder(const std::string& path, int channels) {
    const std::string raw = path + ".raw";
    const int status = mpegpeer::RunShell("oggdec -Q -R -b 16 -e 0 -s 1 -o " +
                                          mpegpeer::Quote(raw) + " " + mpegpeer::Quote(path));
    EXPECT_EQ(status, 0) << "oggdec " << path;
    if (status != 0) return {};
    std::vector<std::int16_t> pcm = mpegpeer::ReadS16(raw);
    // For each WAVE channel, the Vorbis channel that carries its speaker.
    static const int kFrom[9][8] = {
        {},
        {0},
        {0, 1},
        {0, 2, 1},
        {0, 1, 2, 3},
        {0, 2, 1, 3, 4},
        {0, 2, 1, 5, 3, 4},
        {0, 2, 1, 6, 5, 3, 4},
        {0, 2, 1, 7, 5, 6, 3, 4},
    };
    if (channels < 3 || channels > 8) return pcm;
    std::vector<std::int16_t> out(pcm.size());
    for (size_t f = 0; f + channels <= pcm.size(); f += channels)
        for (int c = 0; c < channels; ++c)
            out[f + c] = pcm[f + kFrom[channels][c]];
    return out;
}

} // namespace qvtest
