#include "codecs/amr/amr_slots.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/coder_calls.h"
#include "engine/format_string.h"
#include "engine/header_fields.h"

FLOAT AmrModeBitrate(LONG rate, LONG mode) {
    static constexpr FLOAT kNarrow[] = {4.75f, 5.15f, 5.9f, 6.7f, 7.4f, 7.95f, 10.2f, 12.2f};
    static constexpr FLOAT kWide[] = {6.6f,   8.85f,  12.65f, 14.25f, 15.85f,
                                      18.25f, 19.85f, 23.05f, 23.85f};
    // Compared as unsigned, so that a negative mode is outside the table too.
    ULONG index = static_cast<ULONG>(mode);
    if (rate == 8000 && index < std::size(kNarrow)) return kNarrow[index];
    if (rate == 16000 && index < std::size(kWide)) return kWide[index];
    return 0;
}

void CAmrEncoderSlot::SetFormat(LONG rate, LONG mode, BYTE dtx) {
    m_settings.rate = rate <= 12000 ? 8000 : 16000;
    m_settings.mode = mode;
    m_settings.dtx = dtx;
    // A mode outside its rate's table (negative ones too) keeps the bitrate as it was.
    if (FLOAT kbps = AmrModeBitrate(m_settings.rate, mode); kbps != 0) m_settings.bitrate = kbps;
}

LONG CAmrEncoderSlot::CodedMode() const {
    const LONG highest = m_settings.rate == 16000 ? 8 : 7;
    return std::clamp<LONG>(m_settings.mode, 0, highest);
}

bool CAmrEncoderSlot::Header(WaveFormatRecord& h) const {
    // The AMR bitrates are known to 10 bit/s; counting in those units keeps 12.2 kbit/s at
    // 1525 bytes per second, where the float's 12.1999998 would give 1524.
    LONGLONG centiKbps = std::llround(static_cast<double>(CodedBitrate()) * 100);
    LONGLONG bytesPerSecond = centiKbps * 125 / 100;
    WriteHeaderBase(h, {0x136, 1, m_settings.rate, bytesPerSecond, 1, 16});
    CHeaderExtra(h).Word(Field16(CodedMode()));
    return true;
}

std::string CAmrEncoderSlot::Description() const {
    const char* prefix = m_settings.rate == 16000 ? "AWB ACELP: " : "AMR ACELP: ";
    FormatDescription d = Described(prefix, m_settings.rate);
    d.bitrate = CodedBitrate();
    return DescribeFormat(d);
}

void CAmrEncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    static constexpr struct {
        LONG kbps;
        LONG mode;
    } kModes[] = {{4, 0}, {5, 1}, {6, 3}, {7, 4}, {10, 6}, {12, 7}};
    m_settings.rate = 8000;
    m_settings.bitrate = static_cast<FLOAT>(record.wfx.nAvgBytesPerSec / 125.0);
    LONG whole = static_cast<LONG>(m_settings.bitrate);
    for (const auto& m : kModes)
        if (m.kbps == whole) m_settings.mode = m.mode;
    m_settings.dtx = 0;
}

void CAmrDecoderSlot::SetInput(const WaveFormatRecord& h) {
    m_input.rate = RecordRate(h);
    m_input.mode = h.ExtraWord(0);
    // A rate or mode without a table entry keeps the bitrate as it was.
    if (FLOAT kbps = AmrModeBitrate(m_input.rate, m_input.mode); kbps != 0) m_input.bitrate = kbps;
}

bool CAmrEncoderSlot::Init(EncoderPcm& pcm) {
    m_narrow.reset();
    m_wide.reset();
    m_stream = m_settings;
    if (m_stream.rate == 8000)
        m_narrow = std::make_unique<AMRACELPNW_CODEC::CAmrAcelpNw>();
    else if (m_stream.rate == 16000)
        m_wide = std::make_unique<AMRACELPWB_CODEC::CAmrAcelpWb>();
    else
        return false;
    if (!Restart()) return false;
    pcm = {m_stream.rate, 1, 16, 0};
    return true;
}

bool CAmrEncoderSlot::Restart() {
    m_started = false;
    const bool dtx = m_stream.dtx != 0;
    if (m_narrow) return m_narrow->InitEncoder(m_stream.mode, dtx);
    if (m_wide) return m_wide->InitEncoder(m_stream.mode, dtx);
    return false;
}

ULONG CAmrEncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    *outBytes = 0;
    ULONG consumed = 0;
    if (m_narrow) consumed = EncodeWith(*m_narrow, pcm, count, out, outBytes);
    if (m_wide) consumed = EncodeWith(*m_wide, pcm, count, out, outBytes);
    m_started = m_started || consumed > 0;
    return consumed;
}

// The last partial frame of 20 ms is coded padded with silence, and a frame more where the
// look-ahead would leave the last samples out of the decoded stream.
ULONG CAmrEncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    using Narrow = AMRACELPNW_CODEC::CAmrAcelpNw;
    using Wide = AMRACELPWB_CODEC::CAmrAcelpWb;
    const bool started = m_started || (pcm && count >= 2);
    if (m_narrow)
        return FlushCoder(*m_narrow, Narrow::kPcmFrameBytes, Narrow::kLargestFrame, pcm, count,
                          area, size, started ? 2 * kNarrowDelaySamples : 0);
    if (m_wide)
        return FlushCoder(*m_wide, Wide::kPcmFrameBytes, Wide::kLargestFrame, pcm, count, area,
                          size, started ? 2 * kWideDelaySamples : 0);
    *size = 0;
    return 0;
}

bool CAmrDecoderSlot::Init(DecoderFormat& format) {
    m_narrow.reset();
    m_wide.reset();
    if (m_input.rate == 8000) {
        m_narrow = std::make_unique<AMRACELPNW_CODEC::CAmrAcelpNw>();
        if (!m_narrow->InitDecoder()) return false;
        SetName(u"AMR ACELP Narrowband");
    } else if (m_input.rate == 16000) {
        m_wide = std::make_unique<AMRACELPWB_CODEC::CAmrAcelpWb>();
        if (!m_wide->InitDecoder()) return false;
        SetName(u"AMR ACELP Wideband");
    } else {
        return false;
    }
    format.rate = m_input.rate;
    format.channels = 1;
    format.bits = 16;
    format.mask = 0;
    return true;
}

// A no-data frame is one byte for 20 ms: the frames stop at the call's budget.
ULONG CAmrDecoderSlot::DecodeFrames(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes,
                                    bool final) {
    using Narrow = AMRACELPNW_CODEC::CAmrAcelpNw;
    using Wide = AMRACELPWB_CODEC::CAmrAcelpWb;
    LONG produced = 0, consumed = 0;
    const ULONG budget = CallPcmBudget();
    if (m_narrow)
        consumed = m_narrow->Decode(input, out, CoderCount(count), &produced, final,
                                    FramesForBudget(budget, Narrow::kPcmFrameBytes));
    if (m_wide)
        consumed = m_wide->Decode(input, out, CoderCount(count), &produced, final,
                                  FramesForBudget(budget, Wide::kPcmFrameBytes));
    return CoderResult(consumed, produced, outBytes);
}

ULONG CAmrDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return DecodeFrames(input, count, out, outBytes, false);
}

ULONG CAmrDecoderSlot::DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return DecodeFrames(input, count, out, outBytes, true);
}
