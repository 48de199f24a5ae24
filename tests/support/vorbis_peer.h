// oggdec as the peer of the Ogg Vorbis decoder: its 16-bit decode of a file, with the exact
// sample count (it trims by granule position), in WAVE channel order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// oggdec's decode of `path` (every link of a chain joined), its `channels` moved from the
// Vorbis order of its layouts (3: L C R; 5: FL C FR RL RR; 6: and LFE; 7: FL C FR SL SR RC LFE;
// 8: FL C FR SL SR RL RR LFE) to WAVE order. A failure of oggdec fails the test.
std::vector<std::int16_t> OggdecWaveOrder(const std::string& path, int channels);

} // namespace qvtest
