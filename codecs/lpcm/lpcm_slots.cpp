#include "codecs/lpcm/lpcm_slots.h"

#include "engine/format_string.h"

void CLpcmEncoderSlot::SetFormat(const WaveFormatRecord& record) {
    m_settings = LpcmFormat{};
    m_settings.rate = static_cast<LONG>(record.wfx.nSamplesPerSec);
    m_settings.channels = record.wfx.nChannels;
    m_settings.bits = record.wfx.wBitsPerSample;
    m_settings.mask = record.wfx.wFormatTag == WAVE_FORMAT_PCM ? 0 : record.ExtraDword(2);
}

std::string CLpcmEncoderSlot::Description() const {
    FormatDescription d =
        Described("LPCM: ", m_settings.rate, m_settings.channels, m_settings.mask);
    d.bits = m_settings.bits;
    return DescribeFormat(d);
}

void CLpcmDecoderSlot::SetInput(const WaveFormatRecord& h) {
    LpcmFormat& l = m_input;
    l = LpcmFormat{};
    l.rate = static_cast<LONG>(h.wfx.nSamplesPerSec);
    l.channels = h.wfx.nChannels;
    l.bits = h.wfx.wBitsPerSample;
    l.mask = 0;
    if (h.wfx.cbSize > 0) {
        // The words at header bytes 20 and 32 both carry speaker bits.
        l.word1 = h.ExtraDword(2);
        l.word2 = h.ExtraDword(14);
        l.mask = l.word1 | l.word2;
    }
}

bool CLpcmDecoderSlot::Matches(const WaveFormatRecord& h) const {
    return static_cast<LONG>(h.wfx.nSamplesPerSec) == m_input.rate &&
           h.wfx.nChannels == m_input.channels && h.wfx.wBitsPerSample == m_input.bits;
}
