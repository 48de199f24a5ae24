// Helpers for the Musepack tests: the decoder driven the way the converter drives it (the
// stream cut into pieces, unconsumed bytes offered again with the next piece, the rest handed
// to the end-of-stream call), and the Debian peers' decodes of a stream file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "musepack/mpc_frame.h"

namespace mpctest {

// Interleaved stereo 16-bit PCM of the whole stream; pieces are byte sizes, cycled (empty:
// one piece).
std::vector<int16_t> DecodeStream(const std::vector<uint8_t>& stream,
                                  const std::vector<size_t>& pieces = {});

// mpcdec's raw decode (-r: left/right 16-bit in machine order).
std::vector<int16_t> MpcdecDecode(const std::string& path);

// The largest difference of a and b over their first `count` samples, b read from `offset`
// samples on (interleaved: sample = one value).
int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t count,
                  size_t offset = 0);

// Frame content our own version's writer can code: resolutions -2 (with `noise`: also -1)
// to 17, 0 to 15 where a resolution is written plainly, indexes 0 to 127, samples within
// each resolution's range; bands above a drawn top band silent.
MUSEPACK::MpcFrameData RandomF7Frame(std::mt19937& rng, int maxBand, bool noise = false);
// A stream of our own version: header and `frames` random frames.
std::vector<uint8_t> F7Stream(uint32_t seed, int frames, int maxBand = 31, bool midSide = true,
                              int rate = 44100, bool noise = false);

} // namespace mpctest
