#include "codecs/g72x/g72x_slots.h"

#include <limits>

#include "engine/coder_calls.h"
#include "engine/format_string.h"
#include "engine/header_fields.h"

namespace {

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
    : CEncoderSlot(type), m_tag(tag), m_prefix(prefix), m_fixedBits(fixedBits) {}

void CG72xEncoderSlot::SetFormat(LONG rate, LONG bits) {
    m_settings.rate = rate;
    if (!m_fixedBits) m_settings.bits = bits;
}

// G.721: a quarter of the PCM. Otherwise 16 PCM bytes give `bits` bytes; a negative bits
// setting would wrap into a huge size, so it sizes as 0 bits.
ULONG CG72xEncoderSlot::OutputSize(ULONG count) const {
    if (m_fixedBits) return count / 4;
    // The running stream's code size: a size set since is for the next set-up.
    const LONG bits = m_streamBits > 0 ? m_streamBits : m_settings.bits;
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
    WriteHeaderBase(h, {m_tag, 1, rate, CodedByteRate(rate, bits), 4LL * bits, bits});
    CHeaderExtra(h).Word(0).Word(Field16(bits));
    return true;
}

std::string CG72xEncoderSlot::Description() const {
    FormatDescription d = Described(m_prefix, m_settings.rate);
    d.bitrate = m_fixedBits ? m_settings.rate * 4.0 / 1000
                            : static_cast<double>(m_settings.rate) * m_settings.bits / 1000;
    return DescribeFormat(d);
}

void CG72xEncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    SetFormat(RecordRate(record), record.wfx.wBitsPerSample);
}

void CG72xDecoderSlot::SetInput(const WaveFormatRecord& h) {
    m_input.rate = RecordRate(h);
    if (m_bitsCount) m_input.bits = h.wfx.wBitsPerSample;
}

bool CG72xDecoderSlot::Matches(const WaveFormatRecord& h) const {
    return RecordRate(h) == m_input.rate && (!m_bitsCount || h.wfx.wBitsPerSample == m_input.bits);
}

bool CG72xEncoderSlot::Init(EncoderPcm& pcm) {
    if (m_settings.rate <= 0 || !CG72x::Usable(Type(), Bits())) return false;
    m_coder.Reset();
    m_streamBits = Bits();
    pcm = {m_settings.rate, 1, 16, 0};
    return true;
}

ULONG CG72xEncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    LONG written = 0;
    const LONG consumed =
        m_coder.Encode(pcm, out, CoderCount(count), &written, Type(), m_streamBits);
    return CoderResult(consumed, written, outBytes);
}

// The last partial group of 128 samples is coded padded with silence.
ULONG CG72xEncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    const ULONG groupBytes = static_cast<ULONG>(16 * m_streamBits);
    return FlushPadded(2 * CG72x::kGroupSamples, groupBytes, pcm, count, area, size,
                       [&](BYTE* block, ULONG bytes, BYTE* out, ULONG* written) {
                           return Encode(block, bytes, out, written);
                       });
}

bool CG72xDecoderSlot::Init(DecoderFormat& format) {
    if (m_input.rate <= 0 || !CG72x::Usable(Type(), Bits())) return false;
    m_coder.Reset();
    format.rate = m_input.rate;
    format.channels = 1;
    format.bits = 16;
    format.mask = 0;
    SetName(m_name);
    return true;
}

ULONG CG72xDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    LONG produced = 0;
    const LONG consumed = m_coder.Decode(input, out, CoderCount(count), &produced, Type(), Bits());
    return CoderResult(consumed, produced, outBytes);
}

ULONG CG72xDecoderSlot::DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    if (!CG72x::Usable(Type(), Bits())) return 0;
    LONG produced = 0;
    const LONG consumed = m_coder.DecodeRest(input, out, CoderCount(count), &produced, Bits());
    return CoderResult(consumed, produced, outBytes);
}
