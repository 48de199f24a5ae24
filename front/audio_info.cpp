/*
 * Answers a stream view's properties by reading the converter's current block at each call; no
 * value is cached here. A getter asks Block() for the right direction, replaces a missing block
 * with a default, and in most cases passes the number to Integer or Counter, which check the out
 * pointer and store it. Values are real only between Attach and Detach; outside that span the same
 * getters still succeed with their defaults.
 */
#include "front/audio_info.h"

#include "front/tavlek3.h"

// Null means either no owner or a kind other than kOutput and kInput, so each getter must test it.
// The block belongs to the owner: use it within the call and do not keep it.
const AudioInfoBlock* CAudioInfo::Block() const {
    if (!m_owner) return nullptr;
    if (m_kind == kOutput) return &m_owner->OutputBlock();
    if (m_kind == kInput) return &m_owner->InputBlock();
    return nullptr;
}

// The null check here is what lets getters pass pVal on untested.
HRESULT CAudioInfo::Integer(LONG* out, LONG value) const {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

HRESULT CAudioInfo::Counter(VARIANT* out, LONGLONG value) const {
    if (!out) return E_POINTER;
    // VariantInit does not free earlier contents: the variant is treated as a pure output, so a
    // caller reusing one must clear it first.
    VariantInit(out);
    out->vt = VT_I4;
    // This return must stay ahead of the mode test, which dereferences m_owner.
    if (!Block()) return S_OK;
    if (m_owner->VariantTypeRangeMode() == 2) {
        out->vt = VT_I8;
        out->llVal = value;
    } else {
        // Only the low 32 bits survive in this mode: 3000000000 reads as -1294967296, and
        // 4294967301 as 5.
        out->lVal = static_cast<LONG>(static_cast<ULONGLONG>(value) & 0xFFFFFFFFu);
    }
    return S_OK;
}

STDMETHODIMP CAudioInfo::get_ChannelsMask(LONG* pVal) {
    const AudioInfoBlock* b = Block();
    return Integer(pVal, b ? static_cast<LONG>(b->channelMask) : 0);
}

STDMETHODIMP CAudioInfo::get_SampleRate(LONG* pVal) {
    const AudioInfoBlock* b = Block();
    return Integer(pVal, b ? static_cast<LONG>(b->sampleRate) : 0);
}

STDMETHODIMP CAudioInfo::get_Bitrate(LONG* pVal) {
    const AudioInfoBlock* b = Block();
    // Output shows the nominal bitrate and input the average one. The cast below drops any
    // fraction, so 127.9 becomes 127.
    double kbps = !b ? 0 : (m_kind == kOutput ? b->nominalBitrate : b->averageBitrate);
    return Integer(pVal, static_cast<LONG>(kbps));
}

STDMETHODIMP CAudioInfo::get_Duration(VARIANT* pVal) {
    const AudioInfoBlock* b = Block();
    return Counter(pVal, b ? static_cast<LONGLONG>(b->duration) : 0);
}

STDMETHODIMP CAudioInfo::get_Samples(VARIANT* pVal) {
    const AudioInfoBlock* b = Block();
    return Counter(pVal, b ? b->samples : 0);
}

STDMETHODIMP CAudioInfo::get_Channels(LONG* pVal) {
    const AudioInfoBlock* b = Block();
    return Integer(pVal, b ? static_cast<LONG>(b->channels) : 0);
}

STDMETHODIMP CAudioInfo::get_SampleSize(LONG* pVal) {
    const AudioInfoBlock* b = Block();
    return Integer(pVal, b ? static_cast<LONG>(b->bitsPerSample) : 0);
}

STDMETHODIMP CAudioInfo::get_FormatTag(LONG* pVal) {
    const AudioInfoBlock* b = Block();
    return Integer(pVal, b ? static_cast<LONG>(b->formatTag) : 0);
}

STDMETHODIMP CAudioInfo::get_FormatString(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    const AudioInfoBlock* b = Block();
    // The block keeps its own string; the caller gets a copy to free. Copying by byte length
    // preserves embedded NULs.
    BSTR text = b ? b->formatString : nullptr;
    *pVal = text ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text))
                 : nullptr;
    // Missing text and a failed copy both end as an empty string, so hosts seldom see a null BSTR.
    if (!*pVal) *pVal = SysAllocString(u"");
    return S_OK;
}

STDMETHODIMP CAudioInfo::get_BlockAlign(LONG* pVal) {
    const AudioInfoBlock* b = Block();
    LONG align = b ? static_cast<LONG>(b->blockAlign) : 1;
    // Zero or negative alignments become 1, so a host can divide by the result.
    return Integer(pVal, align > 0 ? align : 1);
}

STDMETHODIMP CAudioInfo::get_CompressRate(DOUBLE* pVal) {
    if (!pVal) return E_POINTER;
    const AudioInfoBlock* b = Block();
    // Rates below 1.0 are raised to 1.0: 0.8 is reported as 1.0, while 11.0 passes unchanged.
    double rate = b ? b->compressionRate : 1.0;
    *pVal = rate < 1.0 ? 1.0 : rate;
    return S_OK;
}

STDMETHODIMP CAudioInfo::get_Size(VARIANT* pVal) {
    const AudioInfoBlock* b = Block();
    return Counter(pVal, b ? b->size : 0);
}

STDMETHODIMP CAudioInfo::get_Position(VARIANT* pVal) {
    const AudioInfoBlock* b = Block();
    return Counter(pVal, b ? b->position : 0);
}

// The new view has no owner, so it reports defaults until Attach is called.
HRESULT CreateAudioInfo(IUnknown* outer, REFIID iid, void** object) {
    return qvcom::CreateComObject<CAudioInfo>(outer, iid, object);
}
