/*
 * Builds the header and description of the QuickTime output from constants alone.
 */
#include "codecs/quicktime/quicktime_slots.h"

#include "engine/format_string.h"
#include "engine/header_fields.h"

bool CQuickTimeEncoderSlot::Header(WaveFormatRecord& h) const {
    // Repeats the PCM format Init sets: 44100 frames of 4 bytes give 176400.
    WriteHeaderBase(h, {4001, 2, 44100, 176400, 4, 16});
    CHeaderExtra(h).Zeros(24);
    return true;
}

std::string CQuickTimeEncoderSlot::Description() const {
    return DescribeFormat(Described("QT: ", 0));
}
