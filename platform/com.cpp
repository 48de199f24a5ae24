// COM services: error information per thread, GUID text forms, task memory and activation.
#include <ole2.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// An error object: the five fields of IErrorInfo, written through ICreateErrorInfo.
class CErrorObject final : public IErrorInfo, public ICreateErrorInfo {
public:
    // The object owns its three strings. Getters hand out copies, so no caller can still hold one
    // of these pointers when the last Release runs this.
    ~CErrorObject() {
        SysFreeString(m_source);
        SysFreeString(m_description);
        SysFreeString(m_helpFile);
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // Both bases derive from IUnknown, so a cast has to pick one. IUnknown is answered through
        // the IErrorInfo base each time, which gives the object one stable identity pointer as COM
        // requires.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IErrorInfo))
            *object = static_cast<IErrorInfo*>(this);
        else if (IsEqualIID(riid, IID_ICreateErrorInfo))
            *object = static_cast<ICreateErrorInfo*>(this);
        else
            return (*object = nullptr), E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because m_refs no longer exists once the object has deleted
        // itself.
        ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP GetGUID(GUID* guid) override {
        if (!guid) return E_INVALIDARG;
        *guid = m_guid;
        return S_OK;
    }
    STDMETHODIMP GetSource(BSTR* source) override { return CopyOut(m_source, source); }
    STDMETHODIMP GetDescription(BSTR* description) override {
        return CopyOut(m_description, description);
    }
    STDMETHODIMP GetHelpFile(BSTR* helpFile) override { return CopyOut(m_helpFile, helpFile); }
    STDMETHODIMP GetHelpContext(DWORD* helpContext) override {
        if (!helpContext) return E_INVALIDARG;
        *helpContext = m_helpContext;
        return S_OK;
    }

    STDMETHODIMP SetGUID(REFGUID guid) override {
        m_guid = guid;
        return S_OK;
    }
    STDMETHODIMP SetSource(LPOLESTR source) override { return Store(m_source, source); }
    STDMETHODIMP SetDescription(LPOLESTR description) override {
        return Store(m_description, description);
    }
    STDMETHODIMP SetHelpFile(LPOLESTR helpFile) override { return Store(m_helpFile, helpFile); }
    STDMETHODIMP SetHelpContext(DWORD helpContext) override {
        m_helpContext = helpContext;
        return S_OK;
    }

private:
    static HRESULT CopyOut(BSTR value, BSTR* out) {
        if (!out) return E_INVALIDARG;
        *out = value ? SysAllocStringLen(value, SysStringLen(value)) : nullptr;
        return (value && !*out) ? E_OUTOFMEMORY : S_OK;
    }
    static HRESULT Store(BSTR& field, LPOLESTR value) {
        // The new string is allocated before the old one is freed, so running out of memory leaves
        // the field as it was. A null value clears the field and succeeds.
        BSTR fresh = SysAllocString(value);
        if (value && !fresh) return E_OUTOFMEMORY;
        SysFreeString(field);
        field = fresh;
        return S_OK;
    }

    // The count starts at one: that reference belongs to whoever created the object, so
    // CreateErrorInfo hands it out without an AddRef.
    std::atomic<ULONG> m_refs{1};
    GUID m_guid = GUID_NULL;
    BSTR m_source = nullptr;
    BSTR m_description = nullptr;
    BSTR m_helpFile = nullptr;
    DWORD m_helpContext = 0;
};

// The calling thread's error object; released when the thread ends.
struct ErrorSlot {
    IErrorInfo* info = nullptr;
    ~ErrorSlot() {
        if (info) info->Release();
    }
};
thread_local ErrorSlot t_error;

int HexValue(OLECHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads exactly `digits` hex digits and moves p past them only on success. A NUL is not a hex
// digit, so the loop stops at the end of a short text. For "1F" with two digits, value goes 0, 1,
// 0x1F.
bool ReadHex(LPCOLESTR& p, int digits, ULONGLONG& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int h = HexValue(p[i]);
        if (h < 0) return false;
        value = value << 4 | static_cast<ULONGLONG>(h);
    }
    p += digits;
    return true;
}

} // namespace

extern "C" {

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
    if (!info) return E_INVALIDARG;
    auto* object = new (std::nothrow) CErrorObject;
    *info = object ? static_cast<ICreateErrorInfo*>(object) : nullptr;
    return object ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
    // AddRef comes before Release so that setting the object already in the slot cannot destroy it
    // in between.
    if (info) info->AddRef();
    if (t_error.info) t_error.info->Release();
    t_error.info = info;
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = t_error.info;
    // The slot's reference passes to the caller, so there is no AddRef here, and clearing the slot
    // keeps the thread's exit from releasing it again.
    t_error.info = nullptr;
    return *info ? S_OK : S_FALSE;
}

int StringFromGUID2(REFGUID guid, LPOLESTR text, int chars) {
    // 32 digits, 4 hyphens, 2 braces and the NUL make 39.
    if (!text || chars < 39) return 0;
    static const char digits[] = "0123456789ABCDEF";
    int pos = 0;
    // Writes the top digit first and advances the shared pos. For 0x1F with count 2, the shifts by
    // 4 and then 0 give '1' and 'F'; leading zeros are kept.
    auto put = [&](ULONGLONG value, int count) {
        for (int i = count - 1; i >= 0; --i)
            text[pos++] = static_cast<OLECHAR>(digits[(value >> (4 * i)) & 0xF]);
    };
    text[pos++] = u'{';
    put(guid.Data1, 8);
    text[pos++] = u'-';
    put(guid.Data2, 4);
    text[pos++] = u'-';
    put(guid.Data3, 4);
    text[pos++] = u'-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    text[pos++] = u'-';
    for (int i = 2; i < 8; ++i)
        put(guid.Data4[i], 2);
    text[pos++] = u'}';
    text[pos++] = 0;
    return pos;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    LPCOLESTR p = text;
    ULONGLONG v;
    // Parsing fills a local, so *clsid changes only once the whole text has been accepted.
    GUID g;
    if (*p++ != u'{' || !ReadHex(p, 8, v)) return CO_E_CLASSSTRING;
    g.Data1 = static_cast<DWORD>(v);
    if (*p++ != u'-' || !ReadHex(p, 4, v)) return CO_E_CLASSSTRING;
    g.Data2 = static_cast<WORD>(v);
    if (*p++ != u'-' || !ReadHex(p, 4, v)) return CO_E_CLASSSTRING;
    g.Data3 = static_cast<WORD>(v);
    if (*p++ != u'-') return CO_E_CLASSSTRING;
    for (int i = 0; i < 8; ++i) {
        // The last eight bytes are written as two, a hyphen, then six, so the hyphen is consumed
        // just before the third byte.
        if (i == 2 && *p++ != u'-') return CO_E_CLASSSTRING;
        if (!ReadHex(p, 2, v)) return CO_E_CLASSSTRING;
        g.Data4[i] = static_cast<BYTE>(v);
    }
    // Nothing may follow the closing brace, not even a space.
    if (*p++ != u'}' || *p != 0) return CO_E_CLASSSTRING;
    *clsid = g;
    return S_OK;
}

LPVOID CoTaskMemAlloc(SIZE_T bytes) {
    // malloc(0) may return null, so one byte is requested instead; a null result then means
    // failure and nothing else.
    return std::malloc(bytes ? bytes : 1);
}

void CoTaskMemFree(LPVOID mem) {
    std::free(mem);
}

HRESULT CoInitialize(LPVOID) {
    // No per-thread state is set up here or in CoInitializeEx, so repeated calls also return S_OK
    // and CoUninitialize has nothing to undo.
    return S_OK;
}

HRESULT CoInitializeEx(LPVOID, DWORD) {
    return S_OK;
}

void CoUninitialize() {}
}
