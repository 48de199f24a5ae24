// Streams of a few kilobytes that decode to hours of PCM, written here in a moment rather than
// coded sample by sample: FLAC frames of constant subframes, and an Ogg Vorbis stream of one
// silent packet over and over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// A FLAC stream of `frames` sample frames at `rate` in blocks of `blockSize` (the last one
// shorter), every block's channel c holding the constant values[c] in `bits` (8, 16 or 24).
std::vector<std::uint8_t> ConstantFlac(unsigned rate, unsigned channels, unsigned bits,
                                       unsigned blockSize, std::uint64_t frames,
                                       const std::vector<std::int32_t>& values);

// Writes to `out` an Ogg Vorbis stream of about `seconds` of digital silence: the headers of
// `model` (a silent Vorbis file, a few seconds long) and one of its steady silent packets again
// and again. Returns the sample frames it decodes to (its last granule position), 0 when
// `model` has no such packet.
std::uint64_t RepeatedSilentVorbis(const std::string& model, double seconds,
                                   const std::string& out);

} // namespace qvtest
