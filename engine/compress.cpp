/*
 * Routes PCM to one encoder slot at a time: Init picks the slot by codec type, and Compress,
 * GetOutputSize and Flush forward to it until Close. The slots are all handed a pointer to one
 * shared set of records, which the format setters here fill. Flush only marks the stream ended;
 * the next Compress with data, or the next Flush, restarts the encoder first. Setting a format
 * renews the description but not the header saved by Init.
 */
#include "engine/compress.h"

#include <cstring>

#include "engine/channel_presets.h"
#include "engine/format_string.h"
#include "engine/tag_map.h"

CCompress::CCompress() : m_slots(MakeEncoderSlots()) {
    for (auto& slot : m_slots)
        slot->Attach(&m_records);
}

CCompress::~CCompress() {
    SysFreeString(m_description);
}

CEncoderSlot* CCompress::Slot(LONG type) const {
    for (const auto& slot : m_slots)
        if (slot->Type() == type) return slot.get();
    return nullptr;
}

bool CCompress::Init(LONG type, LONG& rate, LONG& channels, LONG& bits, DWORD& mask) {
    // Resolved before the lookup, so that a tag with a built-in encoder selects that slot, already
    // loaded with the record's parameters.
    if (type == CodecType::Acm) type = FormatTagToType();
    m_type = type;
    m_current = Slot(type);
    m_ended = false;
    channels = 0;
    mask = 0;
    if (!m_current) return false;
    EncoderPcm pcm;
    pcm.rate = rate;
    pcm.bits = bits;
    const bool ready = m_current->Init(pcm);
    // Built even when the set-up failed, so that an earlier stream's header cannot linger.
    BuildHeader(m_header);
    if (!ready) return false;
    rate = pcm.rate;
    channels = pcm.channels;
    bits = pcm.bits;
    mask = pcm.mask;
    DefaultChannelMask(channels, mask);
    BuildFormatString(type);
    return true;
}

ULONG CCompress::Compress(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    *outBytes = 0;
    // The count is tested before StartStream, so an empty call does not restart an ended encoder.
    if (!m_current || count == 0 || !StartStream()) return 0;
    return m_current->Encode(pcm, count, out, outBytes);
}

ULONG CCompress::GetOutputSize(ULONG count) const {
    return m_current ? m_current->OutputSize(count) : count;
}

bool CCompress::StartStream() {
    if (!m_ended || !m_current) return true;
    if (!m_current->Restart()) return false;
    m_ended = false;
    return true;
}

ULONG CCompress::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size, ULONG* coded) {
    ULONG used = 0;
    if (m_current && StartStream()) {
        used = m_current->Flush(pcm, count, area, size);
        m_ended = true;
    } else {
        *size = 0;
    }
    // Capped at what the caller passed: 320 bytes used for a rest of 200 are reported as 200.
    if (coded) *coded = used < count ? used : count;
    return count;
}

void CCompress::Close() {
    if (m_current) m_current->Close();
    // Only the selection is dropped; the slot itself stays in m_slots for a later Init.
    m_current = nullptr;
    m_ended = false;
    m_type = CodecType::None;
}

void CCompress::GetOutputFormat(WaveFormatRecord& header) const {
    if (m_current)
        header = m_header;
    else
        BuildHeader(header);
}

void CCompress::BuildHeader(WaveFormatRecord& header) const {
    // A header builder writes only its own fields; the rest is zero.
    std::memset(&header, 0, sizeof header);
    // When the slot gives no header, the PCM record replaces the whole structure, including fields
    // already written.
    if (!m_current || !m_current->Header(header)) header = m_records.pcm;
}

void CCompress::SetFormatPCM(const WaveFormatRecord& record) {
    m_records.pcm = record;
    BuildFormatString(CodecType::Pcm);
}

void CCompress::SetWaveFormat(const WaveFormatRecord& record) {
    m_records.acm = record;
    BuildFormatString(FormatTagToType());
}

LONG CCompress::FormatTagToType() {
    const LONG type = EncoderTypeForTag(m_records.acm.wfx.wFormatTag);
    if (CEncoderSlot* slot = Slot(type)) slot->TakeAcmRecord(m_records.acm);
    return type;
}

void CCompress::BuildFormatString(LONG type) {
    const CEncoderSlot* slot = Slot(type);
    SetDescription(slot ? slot->Description() : std::string());
}

void CCompress::SetDescription(const std::string& text) {
    BSTR fresh = AllocBstr(text);
    m_descriptionOk = fresh != nullptr;
    if (!fresh) return; // keep the previous text when memory is short
    SysFreeString(m_description);
    m_description = fresh;
}
