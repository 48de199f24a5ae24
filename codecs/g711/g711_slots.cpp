#include "codecs/g711/g711_slots.h"

#include "engine/format_string.h"

template <class Coder> bool CG711EncoderSlot<Coder>::Header(WaveFormatRecord& h) const {
    const G711Settings& s = this->m_settings;
    WriteRawHeader(h, m_tag, s.channels, s.rate,
                   static_cast<DWORD>(s.channels) * static_cast<DWORD>(s.rate),
                   static_cast<WORD>(s.channels), 8);
    return true;
}

template <class Coder> std::string CG711EncoderSlot<Coder>::Description() const {
    const G711Settings& s = this->m_settings;
    return DescribeFormat(Described(m_prefix, s.rate, s.channels));
}

// Whole frames only: a frame cut by the array boundary waits for its other bytes.
template <class Coder>
ULONG CG711DecoderSlot<Coder>::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    const LONG channels = this->m_input.channels;
    const LONG n = CoderCount(count);
    const LONG whole = channels > 0 ? n / channels * channels : 0;
    if (whole == 0) return CoderResult(0, 0, outBytes);
    LONG produced = 0;
    const LONG consumed = this->m_coder.Decode(input, out, whole, &produced);
    return CoderResult(consumed, produced, outBytes);
}

// The member bodies are visible only in this source file, so both coders are instantiated here for
// other users of the header to link against.
template class CG711EncoderSlot<CAlaw>;
template class CG711EncoderSlot<CUlaw>;
template class CG711DecoderSlot<CAlaw>;
template class CG711DecoderSlot<CUlaw>;

// The base keeps only the pointer to the prefix, so the text must outlive the slot, as a literal
// does.
CAlawEncoderSlot::CAlawEncoderSlot()
    : CG711EncoderSlot(kType, WAVE_FORMAT_ALAW, "CCITT A-law 2:1 ") {}

CUlawEncoderSlot::CUlawEncoderSlot()
    : CG711EncoderSlot(kType, WAVE_FORMAT_MULAW, "CCITT u-law 2:1 ") {}
