#include "codecs/g72x/g72x_slots.h"

#include <limits>

#include "engine/format_string.h"

namespace {

// Clamps where a plain cast would wrap to a small size and make a buffer too short.
ULONG Saturate(ULONGLONG value) {
    constexpr ULONGLONG kMax = std::numeric_limits<ULONG>::max();
    return static_cast<ULONG>(value > kMax ? kMax : value);
}

// The coded stream's byte rate of a coder of `bits` per sample.
LONGLONG CodedByteRate(LONG rate, LONG bits) {
    return static_cast<LONGLONG>(rate) * bits / 8;
}

} // namespace

CG72xEncoderSlot::CG72xEncoderSlot(LONG type, WORD tag, const char* prefix, LONG fixedBits)
    : CBlockEncoderSlot(type), m_tag(tag), m_prefix(prefix), m_fixedBits(fixedBits) {}

void CG72xEncoderSlot::SetFormat(LONG rate, LONG bits) {
    m_settings.rate = rate;
    // A fixed size wins over the argument, so the stored bits keep their old value and should be
    // read through Bits().
    if (!m_fixedBits) m_settings.bits = bits;
}

// G.721: a quarter of the PCM. Otherwise 16 PCM bytes give `bits` bytes; a negative bits
// setting would wrap into a huge size, so it sizes as 0 bits.
ULONG CG72xEncoderSlot::OutputSize(ULONG count) const {
    if (m_fixedBits) return count / 4;
    // The running stream's code size: a size set since is for the next set-up.
    const LONG bits = m_coder.Bits() > 0 ? m_coder.Bits() : m_settings.bits;
    return Saturate(static_cast<ULONGLONG>(count / 16) *
                    static_cast<ULONGLONG>(bits > 0 ? bits : 0));
}

bool CG72xEncoderSlot::Header(WaveFormatRecord& h) const {
    const LONG rate = m_settings.rate;
    if (m_fixedBits) {
        WriteHeaderBase(h, {m_tag, 1, rate, CodedByteRate(rate, 4), 4, 4});
        CHeaderExtra(h).Word(4);
        return true;
    }
    const LONG bits = m_settings.bits;
    // At 8000 Hz and 5 bits the byte rate is 5000 and the block figure 20.
    WriteHeaderBase(h, {m_tag, 1, rate, CodedByteRate(rate, bits), 4LL * bits, bits});
    CHeaderExtra(h).Word(0).Word(Field16(bits));
    return true;
}

std::string CG72xEncoderSlot::Description() const {
    FormatDescription d = Described(m_prefix, m_settings.rate);
    // Computed in floating point so that fractions of a kilobit survive: 11025 Hz at 4 bits is
    // 44.1.
    d.bitrate = m_fixedBits ? m_settings.rate * 4.0 / 1000
                            : static_cast<double>(m_settings.rate) * m_settings.bits / 1000;
    return DescribeFormat(d);
}

void CG72xEncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    SetFormat(RecordRate(record), record.wfx.wBitsPerSample);
}

bool CG72xEncoderSlot::Start() {
    const LONG bits = m_fixedBits ? m_fixedBits : m_stream.bits;
    if (!CG72x::Usable(Type(), bits)) return false;
    m_coder.Start(Type(), bits);
    return m_coder.Ready();
}

void CG72xDecoderSlot::SetInput(const WaveFormatRecord& h) {
    CBlockDecoderSlot::SetInput(h);
    if (m_bitsCount) m_bits = h.wfx.wBitsPerSample;
}

bool CG72xDecoderSlot::Matches(const WaveFormatRecord& h) const {
    return CBlockDecoderSlot::Matches(h) && (!m_bitsCount || h.wfx.wBitsPerSample == m_bits);
}

bool CG72xDecoderSlot::Start() {
    m_coder.Start(Type(), m_bitsCount ? m_bits : 4);
    return m_coder.Ready();
}

ULONG CG72xDecoderSlot::DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    if (!m_coder.Usable()) return 0;
    LONG produced = 0;
    const LONG consumed = m_coder.DecodeRest(input, out, CoderCount(count), &produced);
    return CoderResult(consumed, produced, outBytes);
}
