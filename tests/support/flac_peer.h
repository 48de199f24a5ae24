// The flac tool as the peer of the FLAC decoder: where a file's frames lie.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qvtest {

// The byte offsets of the frames of the FLAC file `path`, by `flac -a` (its analysis file is
// written beside it).
std::vector<size_t> FlacFrameOffsets(const std::string& path);

} // namespace qvtest
