/*
 * Implements the property objects a host uses to describe an output format, and turns MP3 or AAC
 * settings into a plain wave-format description. Both GetAudioFormat methods compute a byte rate
 * and go through NewDescription, which creates a CAudioFormat, fills it with Describe and returns
 * it as IAudioFormat. The extra-data array is copied on the way in and out, so host and object
 * never share one.
 */
#include "formats/format_objects.h"

#include <cstring>

namespace qvformats {

namespace {

constexpr LONG kMpegLayer3Tag = 85;
// 41222 in decimal, the AAC row of engine/tag_map.cpp that serves both input and output.
constexpr LONG kAacTag = 0xA106;

// A new object describing a header, handed out through IAudioFormat.
HRESULT NewDescription(LONG tag, LONG channels, LONG rate, LONG blockAlign, LONG byteRate,
                       LONG bits, IAudioFormat** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    qvcom::CComObject<CAudioFormat>* format = nullptr;
    HRESULT hr = qvcom::CComObject<CAudioFormat>::CreateInstance(&format);
    if (FAILED(hr)) return hr;
    format->Describe(tag, channels, rate, blockAlign, byteRate, bits);
    // The caller's reference comes from this query, so the caller must release the object.
    return format->QueryInterface(IID_IAudioFormat, reinterpret_cast<void**>(out));
}

HRESULT Nothing(VARIANT_BOOL* result) {
    if (!result) return E_POINTER;
    *result = VARIANT_FALSE;
    return S_OK;
}

} // namespace

CAudioFormat::~CAudioFormat() {
    if (m_extra) SafeArrayDestroy(m_extra);
}

STDMETHODIMP CAudioFormat::get_ExtraData(SAFEARRAY** pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    // With no array stored, the host gets an empty vector instead of null.
    if (m_extra) return SafeArrayCopy(m_extra, pVal);
    *pVal = SafeArrayCreateVector(VT_UI1, 0, 0);
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

// Keeps a copy of a one-dimensional byte array; anything else is refused.
STDMETHODIMP CAudioFormat::put_ExtraData(SAFEARRAY* newVal) {
    SAFEARRAY* copy = nullptr;
    if (newVal) {
        VARTYPE vt = VT_EMPTY;
        if (SafeArrayGetDim(newVal) != 1 || FAILED(SafeArrayGetVartype(newVal, &vt)) ||
            vt != VT_UI1)
            return E_INVALIDARG;
        // The copy is made before the old array goes, so a failure leaves the object as it was; a
        // null newVal skips this and clears the data.
        HRESULT hr = SafeArrayCopy(newVal, &copy);
        if (FAILED(hr)) return hr;
    }
    if (m_extra) SafeArrayDestroy(m_extra);
    m_extra = copy;
    return S_OK;
}

STDMETHODIMP CAudioFormat::SetFromQuickTimeMenu(VARIANT_BOOL* Result) {
    return Nothing(Result);
}
STDMETHODIMP CAudioFormat::SetFromACMMenu(VARIANT_BOOL* Result) {
    return Nothing(Result);
}
STDMETHODIMP CAudioFormat::SetFromFile(BSTR, VARIANT_BOOL* Result) {
    return Nothing(Result);
}

void CAudioFormat::Describe(LONG tag, LONG channels, LONG rate, LONG blockAlign, LONG byteRate,
                            LONG bits) {
    m_tag = tag;
    m_channels = channels;
    m_rate = rate;
    m_blockAlign = blockAlign;
    m_byteRate = byteRate;
    m_bits = bits;
    m_extraSize = 0;
    if (m_extra) SafeArrayDestroy(m_extra);
    m_extra = nullptr;
}

STDMETHODIMP CAudioFormatMP3::GetAudioFormat(IAudioFormat** Format) {
    // Method 4 takes the average bitrate, every other value the plain one. kbit/s times 125 is
    // bytes per second: the defaults give 128 * 125 = 16000.
    LONG kbps = m_vbrMethod == 4 ? m_abrBitrate : m_bitrate;
    return NewDescription(kMpegLayer3Tag, m_channels, m_rate, 1, kbps * 125, 0, Format);
}

STDMETHODIMP CAudioFormatAAC::GetAudioFormat(IAudioFormat** Format) {
    return NewDescription(kAacTag, m_channels, m_rate, 1, m_bitrate * 125, 16, Format);
}

HRESULT CreateAudioFormat(IUnknown* outer, REFIID iid, void** object) {
    return qvcom::CreateComObject<CAudioFormat>(outer, iid, object);
}
HRESULT CreateAudioFormatMP3(IUnknown* outer, REFIID iid, void** object) {
    return qvcom::CreateComObject<CAudioFormatMP3>(outer, iid, object);
}
HRESULT CreateAudioFormatAAC(IUnknown* outer, REFIID iid, void** object) {
    return qvcom::CreateComObject<CAudioFormatAAC>(outer, iid, object);
}

} // namespace qvformats
