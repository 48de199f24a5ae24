#include "codecs/amr/amr_slots.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/coder_calls.h"
#include "engine/format_string.h"
#include "engine/header_fields.h"

// A result of 0 means that the rate and mode have no entry, and callers test for it. Mode 8 is
// 23.85 at 16000 Hz but has no entry at 8000 Hz.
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
    // Only two rates are coded: 11025 becomes 8000 and 22050 becomes 16000.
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
    // Only the whole kbit/s are compared: 1525 / 125 = 12.2 gives 12 and mode 7. 5.15 and 5.9
    // share the 5, as 7.4 and 7.95 share the 7, and come out as modes 1 and 4. Without a match the
    // mode stays as it was.
    for (const auto& m : kModes)
        if (m.kbps == whole) m_settings.mode = m.mode;
    m_settings.dtx = 0;
}

void CAmrDecoderSlot::SetInput(const WaveFormatRecord& h) {
    m_input.rate = HeaderRate(h);
    m_input.mode = h.ExtraWord(0);
    // A rate or mode without a table entry keeps the bitrate as it was.
    if (FLOAT kbps = AmrModeBitrate(m_input.rate, m_input.mode); kbps != 0) m_input.bitrate = kbps;
}

bool MakeAmrCoder(AmrCoder& coder, LONG rate) {
    if (rate == 8000)
        coder.emplace<AMRACELPNW_CODEC::CAmrAcelpNw>();
    else if (rate == 16000)
        coder.emplace<AMRACELPWB_CODEC::CAmrAcelpWb>();
    else
        coder.emplace<std::monostate>();
    return !std::holds_alternative<std::monostate>(coder);
}

bool CAmrEncoderSlot::Init(EncoderPcm& pcm) {
    m_stream = m_settings;
    if (!MakeAmrCoder(m_coder, m_stream.rate) || !Restart()) return false;
    pcm = {m_stream.rate, 1, 16, 0};
    return true;
}

bool CAmrEncoderSlot::Restart() {
    m_started = false;
    return OnAmrCoder(m_coder, false,
                      [&](auto& c) { return c.InitEncoder(m_stream.mode, m_stream.dtx != 0); });
}

ULONG CAmrEncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    *outBytes = 0;
    const ULONG consumed =
        OnAmrCoder(m_coder, 0u, [&](auto& c) { return EncodeWith(c, pcm, count, out, outBytes); });
    m_started = m_started || consumed > 0;
    return consumed;
}

// The last partial frame of 20 ms is coded padded with silence, and a frame more where the
// look-ahead would leave the last samples out of the decoded stream.
ULONG CAmrEncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    const bool started = m_started || (pcm && count >= 2);
    const ULONG room = *size;
    *size = 0; // without a coder nothing is written
    return OnAmrCoder(m_coder, 0u, [&](auto& c) {
        using Coder = std::decay_t<decltype(c)>;
        *size = room;
        return FlushCoder(c, Coder::kPcmFrameBytes, Coder::kLargestFrame, pcm, count, area, size,
                          started ? 2 * Coder::kDelaySamples : 0);
    });
}

bool CAmrDecoderSlot::Init(DecoderFormat& format) {
    if (!MakeAmrCoder(m_coder, m_input.rate)) return false;
    if (!OnAmrCoder(m_coder, false, [](auto& c) { return c.InitDecoder(); })) return false;
    SetName(m_input.rate == 8000 ? u"AMR ACELP Narrowband" : u"AMR ACELP Wideband");
    format.rate = m_input.rate;
    format.channels = 1;
    format.bits = 16;
    format.mask = 0;
    return true;
}

// A no-data frame is one byte for 20 ms: the frames stop at the call's budget.
ULONG CAmrDecoderSlot::DecodeFrames(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes,
                                    bool final) {
    LONG produced = 0;
    const ULONG budget = CallPcmBudget();
    const LONG consumed = OnAmrCoder(m_coder, LONG{0}, [&](auto& c) {
        using Coder = std::decay_t<decltype(c)>;
        return c.Decode(input, out, CoderCount(count), &produced, final,
                        FramesForBudget(budget, Coder::kPcmFrameBytes));
    });
    return CoderResult(consumed, produced, outBytes);
}

ULONG CAmrDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return DecodeFrames(input, count, out, outBytes, false);
}

ULONG CAmrDecoderSlot::DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    // The final flag lets a one-byte frame at the very end of the input count as well.
    return DecodeFrames(input, count, out, outBytes, true);
}
