#include "codecs/g729/g729_slots.h"

#include "engine/format_string.h"

bool CG729EncoderSlot::Header(WaveFormatRecord& h) const {
    WriteHeaderBase(h, {0x777, 1, m_settings.rate, 2LL * m_settings.rate, 2, 16});
    return true;
}

std::string CG729EncoderSlot::Description() const {
    return DescribeFormat(Described("CCITT G.729 ADPCM: ", m_settings.rate));
}
