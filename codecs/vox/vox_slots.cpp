#include "codecs/vox/vox_slots.h"

#include "engine/format_string.h"

// The byte rate is that of the coded stream: 4 bits per sample (0 for a negative rate).
bool CVoxEncoderSlot::Header(WaveFormatRecord& h) const {
    const LONGLONG rate = m_settings.rate;
    WriteHeaderBase(h, {kWaveFormatDialogicVox, 1, rate, rate / 2, 4, 4});
    return true;
}

std::string CVoxEncoderSlot::Description() const {
    FormatDescription d = Described("Dialogic ADPCM: ", m_settings.rate);
    // In kbit/s: 8000 Hz gives 32.
    d.bitrate = m_settings.rate * 4.0 / 1000;
    return DescribeFormat(d);
}
