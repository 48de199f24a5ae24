// Class activation over the registry stand-in: CLSID\{clsid}\InprocServer32 names the module,
// which is loaded once and asked for the class factory through its DllGetClassObject;
// ProgIDs map to class identifiers through their CLSID subkeys.
#include <ole2.h>
#include <qvguard.h>
#include <qvtext.h>
#include <registry.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// The text keeps its braces, as the registry paths built from it need: 38 characters and the
// terminator make 39, which fits in 40.
std::u16string GuidText(REFGUID guid) {
    OLECHAR text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

// Modules stay loaded for the life of the process, as in-process servers do until the host
// frees unused libraries; each path is opened once.
LPFNGETCLASSOBJECT LoadServer(const std::string& path, HRESULT& hr) {
    static std::mutex lock;
    static std::map<std::string, LPFNGETCLASSOBJECT> loaded;
    // Held through dlopen and dlsym too, so two threads asking for the same new path cannot both
    // load it.
    std::lock_guard<std::mutex> guard(lock);
    // A hit leaves hr as it was, so the caller must pass it in already holding a success code.
    if (auto it = loaded.find(path); it != loaded.end()) return it->second;
    // RTLD_NOW makes an unresolved function fail here and not at a later call into the server;
    // RTLD_LOCAL keeps the module's symbols from resolving references in modules loaded after it.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        hr = CO_E_DLLNOTFOUND;
        return nullptr;
    }
    auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(module, "DllGetClassObject"));
    if (!entry) {
        // Nothing is remembered for a path that failed, so the next request tries it again.
        dlclose(module);
        hr = CO_E_ERRORINDLL;
        return nullptr;
    }
    loaded[path] = entry;
    return entry;
}

} // namespace

extern "C" {

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Only in-process servers exist on this platform.
    if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    LPFNGETCLASSOBJECT entry = nullptr;
    // The lambda only finds the entry point and leaves it in the local above; the server itself is
    // called after the lambda has returned and dropped its reference to the registry.
    HRESULT hr = qvguard::Guarded([&] {
        std::shared_ptr<const qvreg::CRegistry> shared;
        HRESULT read = qvreg::ReadShared(shared);
        if (FAILED(read)) return read;
        std::u16string path;
        if (!shared->GetValue(u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32", u"", path) ||
            path.empty())
            return REGDB_E_CLASSNOTREG;
        HRESULT loaded = S_OK;
        entry = LoadServer(qvtext::ToUtf8(path), loaded);
        return loaded;
    });
    if (FAILED(hr)) return hr;
    return entry(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                         LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, riid, object);
    // The factory serves this one call, so its reference is given back whether or not creation
    // succeeded; a created object carries its own.
    factory->Release();
    return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    return qvguard::Guarded([&] {
        std::shared_ptr<const qvreg::CRegistry> shared;
        HRESULT hr = qvreg::ReadShared(shared);
        if (FAILED(hr)) return hr;
        std::u16string name = progId;
        // A backslash would let the name reach into a subkey: A\B would read A\B\CLSID.
        if (name.empty() || name.find(u'\\') != std::u16string::npos) return CO_E_CLASSSTRING;
        std::u16string text;
        if (!shared->GetValue(name + u"\\CLSID", u"", text)) return CO_E_CLASSSTRING;
        return FAILED(CLSIDFromString(text.c_str(), clsid)) ? CO_E_CLASSSTRING : S_OK;
    });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (!progId) return E_INVALIDARG;
    *progId = nullptr;
    return qvguard::Guarded([&] {
        std::shared_ptr<const qvreg::CRegistry> shared;
        HRESULT hr = qvreg::ReadShared(shared);
        if (FAILED(hr)) return hr;
        std::u16string text;
        if (!shared->GetValue(u"CLSID\\" + GuidText(clsid) + u"\\ProgID", u"", text))
            return REGDB_E_CLASSNOTREG;
        // The caller owns this copy and frees it with CoTaskMemFree. The size counts the
        // terminator: a ProgID of 9 characters takes 10 units of 2 bytes, 20 in all.
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
        if (!copy) return E_OUTOFMEMORY;
        std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
        *progId = copy;
        return S_OK;
    });
}
}
