#include "codecs/lpcm/lpcm_slots.h"

#include <cstring>

#include "engine/coder_calls.h"
#include "engine/format_string.h"
#include "pcm/heap_block.h"

using LPCM_CODEC::IsUsableLpcm;

constexpr WORD kLpcmTag = 0x674D;

bool CLpcmEncoderSlot::Init(EncoderPcm& pcm) {
    pcm = {m_settings.rate, m_settings.channels, m_settings.bits, m_settings.mask};
    m_convert.SetFormat(m_settings);
    return IsUsableLpcm(m_settings);
}

ULONG CLpcmEncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    *outBytes = m_convert.Convert(pcm, out, count, true);
    return *outBytes;
}

// A 24-bit stream of an odd frame count ends in half a group: the group is completed with a
// silent frame, as DVD LPCM has no shorter one.
ULONG CLpcmEncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    const ULONG group = m_convert.GroupBytes();
    return FlushPadded(group, group, pcm, count, area, size,
                       [this](BYTE* block, ULONG bytes, BYTE* out, ULONG* written) {
                           return Encode(block, bytes, out, written);
                       });
}

// The PCM output record with the LPCM tag; an extensible record keeps its mask where the
// decoder reads it (header bytes 20 to 23) and drops its sub-format, whose bytes 32 to 35 the
// decoder would take for more speaker bits.
bool CLpcmEncoderSlot::Header(WaveFormatRecord& h) const {
    h = Records().pcm;
    h.wfx.wFormatTag = kLpcmTag;
    if (h.wfx.cbSize > 6) std::memset(h.extra + 6, 0, h.wfx.cbSize - 6);
    return true;
}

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

bool CLpcmDecoderSlot::Init(DecoderFormat& format) {
    m_convert.SetFormat(m_input);
    const LpcmFormat& l = m_input;
    format = {l.rate, l.channels, l.bits, l.mask, 0};
    if (IsUsableLpcm(l))
        format.bitrate = static_cast<LONG>(LONGLONG(l.rate) * l.channels * l.bits / 1000);
    SetName(u"LPCM");
    return IsUsableLpcm(l);
}

// Whole groups only: the rest waits in the converter's carry-over for its other bytes.
ULONG CLpcmDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    const ULONG group = m_convert.GroupBytes();
    const ULONG whole = group ? count / group * group : 0;
    if (whole == 0) return 0;
    BYTE* block = PCM_CODEC::HeapBlock(whole);
    *out = block;
    *outBytes = m_convert.Convert(input, block, whole, false);
    return whole;
}
