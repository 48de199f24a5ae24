#include "codecs/acm/acm_slots.h"

#include "engine/format_string.h"

std::string CAcmEncoderSlot::Description() const {
    // The name of a system codec's format is the system's to give; none is installed here.
    const WAVEFORMATEX& w = Records().acm.wfx;
    FormatDescription d = Described("", static_cast<LONG>(w.nSamplesPerSec), w.nChannels);
    d.bitrate = w.nAvgBytesPerSec / 125;
    return DescribeFormat(d);
}
