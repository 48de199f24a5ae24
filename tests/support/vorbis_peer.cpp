/*
 * Decodes a file with oggdec into a raw file beside it, reads that back and reorders each frame by
 * sorting its channels on their speaker bits.
 */
#include "support/vorbis_peer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/mpeg_peer.h"

namespace qvtest {

std::vector<std::int16_t> OggdecWaveOrder(const std::string& path, int channels) {
    const std::string raw = path + ".raw";
    const int status = mpegpeer::RunShell("oggdec -Q -R -b 16 -e 0 -s 1 -o " +
                                          mpegpeer::Quote(raw) + " " + mpegpeer::Quote(path));
    // EXPECT records the failure but does not leave the function, so the return below is needed to
    // keep a stale or absent raw file from being read.
    EXPECT_EQ(status, 0) << "oggdec " << path;
    if (status != 0) return {};
    std::vector<std::int16_t> pcm = mpegpeer::ReadS16(raw);
    // The speakers of each Vorbis channel, in the order Vorbis I gives them; WAVE order is the
    // order of their mask bits.
    enum : unsigned {
        FL = 0x1,
        FR = 0x2,
        FC = 0x4,
        LFE = 0x8,
        BL = 0x10,
        BR = 0x20,
        BC = 0x100,
        SL = 0x200,
        SR = 0x400
    };
    static const std::vector<unsigned> kSpeakers[9] = {
        {},
        {FL},
        {FL, FR},
        {FL, FC, FR},
        {FL, FR, BL, BR},
        {FL, FC, FR, BL, BR},
        {FL, FC, FR, BL, BR, LFE},
        {FL, FC, FR, SL, SR, BC, LFE},
        {FL, FC, FR, SL, SR, BL, BR, LFE},
    };
    // One and two channels already stand in WAVE order, and the table ends at 8.
    if (channels < 3 || channels > 8) return pcm;
    const std::vector<unsigned>& speakers = kSpeakers[channels];
    std::vector<int> from(channels); // for each WAVE channel, its Vorbis channel
    for (int c = 0; c < channels; ++c)
        from[c] = c;
    // With 6 channels the bits 1, 4, 2, 0x10, 0x20, 8 sort to from = 0, 2, 1, 5, 3, 4, so LFE
    // moves from last to fourth.
    std::sort(from.begin(), from.end(), [&](int a, int b) { return speakers[a] < speakers[b]; });
    std::vector<std::int16_t> out(pcm.size());
    for (size_t f = 0; f + channels <= pcm.size(); f += channels)
        for (int c = 0; c < channels; ++c)
            out[f + c] = pcm[f + from[c]];
    return out;
}

} // namespace qvtest
