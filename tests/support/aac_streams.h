// AAC streams for tests: input headers of tag 0xA106, the raw access units inside an ADTS
// stream with the AudioSpecificConfig its header describes, and an ADIF stream around those
// units (no peer here writes ADIF).
#pragma once

#include <windows.h>

#include "support/converter_fixture.h"

namespace qvtest {

// A header of tag 0xA106: our own extra layout (MPEG version, object type, mask; left out
// when `fixedPart` is false) and then `config`.
Bytes AacHeader(DWORD rate, WORD channels, const Bytes& config = {}, bool fixedPart = true);

// The ADTS frames of a stream, each with its header, up to the first that does not fit.
std::vector<Bytes> AdtsFrames(const Bytes& adts);

struct RawUnits {
    Bytes units;
    Bytes config; // 2-byte AudioSpecificConfig of the first ADTS header
    size_t count = 0;
};
RawUnits StripAdts(const Bytes& adts);

// The units behind an ADIF header: constant rate, one program config element with one front
// element for `channels` (1 or 2) at the configuration's rate and object type.
Bytes AdifStream(const RawUnits& raw, int channels);

} // namespace qvtest
