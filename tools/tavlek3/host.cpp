/*
 * Wraps the COM work of the host: finding and loading the converter module, turning text into BSTR
 * and VARIANT values, reporting failures and registering modules. CreateConverter loads the module
 * by path and asks its DllGetClassObject directly, so it needs no registration. MakeFormatObject
 * goes through CoCreateInstance, so EnsureFormatComponent must first make the class reachable.
 * Option texts and format properties share OptionValue, which picks the VARIANT type from the
 * text's form. Failures end in Complain, whose status 1 callers can return, or come back as an
 * HRESULT or an error text.
 */
#include "host.h"

#include <qvtext.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

std::string Narrow(BSTR text) {
    return qvtext::BstrToUtf8(text);
}

// The caller owns the result and frees it with SysFreeString, or through VariantClear once it sits
// in a VARIANT.
BSTR Widen(const std::string& text) {
    return qvtext::Utf8ToBstr(text);
}

long long Counter(const VARIANT& v) {
    return v.vt == VT_I8 ? static_cast<long long>(v.llVal) : static_cast<long long>(v.lVal);
}

// GetErrorInfo hands over the thread's error object and clears it, so call this once per failure
// and before other COM calls can replace the object.
std::string ErrorText(HRESULT hr) {
    IErrorInfo* info = nullptr;
    std::string text;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        BSTR description = nullptr;
        if (SUCCEEDED(info->GetDescription(&description))) text = Narrow(description);
        SysFreeString(description);
        info->Release();
    }
    // Reached with empty text both when no error object was set and when its description is empty;
    // 0x80004005 then reads "error 0x80004005".
    if (text.empty()) {
        char code[32];
        std::snprintf(code, sizeof code, "error 0x%08X", static_cast<unsigned>(hr));
        text = code;
    }
    return text;
}

int Fail(const std::string& what, HRESULT hr) {
    return Complain(what + ": " + ErrorText(hr));
}

int Complain(const std::string& message) {
    std::fprintf(stderr, "tavlek3: %s\n", message.c_str());
    return 1;
}

int Misuse(const std::string& message) {
    Complain(message);
    return 2;
}

std::string ConverterModulePath(const std::string& modulePath) {
    if (!modulePath.empty()) return modulePath;
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string below is built from the returned length. If
    // the link can't be read, the bare name leaves the search to dlopen.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "libQvTavlek3.so";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/') + 1) + "libQvTavlek3.so";
}

std::string FormatsModulePath(const std::string& modulePath) {
    std::string converter = ConverterModulePath(modulePath);
    // The converter's folder is kept up to its last slash: /opt/a/x.so gives /opt/a/. Without a
    // slash, npos + 1 wraps to 0 and the bare file name remains.
    return converter.substr(0, converter.find_last_of('/') + 1) + "libQvTavlek3Formats.so";
}

// The caller must Release the result. The module stays loaded, because the code of the returned
// object lives in it.
ITavlek3* CreateConverter(const std::string& modulePath) {
    std::string path = ConverterModulePath(modulePath);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        Complain("cannot load " + path + ": " + dlerror());
        return nullptr;
    }
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(module, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    if (!getClassObject || FAILED(getClassObject(CLSID_Tavlek3, IID_IClassFactory,
                                                 reinterpret_cast<void**>(&factory)))) {
        Complain(path + " has no converter class");
        return nullptr;
    }
    ITavlek3* converter = nullptr;
    HRESULT hr =
        factory->CreateInstance(nullptr, IID_ITavlek3, reinterpret_cast<void**>(&converter));
    // The factory is needed for this one creation only, so releasing it before the check covers
    // both outcomes.
    factory->Release();
    if (FAILED(hr)) {
        Fail("creating the converter", hr);
        return nullptr;
    }
    return converter;
}

bool RegisterModule(const std::string& path, bool registering, std::string& error) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        error = "cannot load " + path + ": " + dlerror();
        return false;
    }
    auto entry = reinterpret_cast<HRESULT (*)()>(
        dlsym(module, registering ? "DllRegisterServer" : "DllUnregisterServer"));
    // A module without the entry point counts as E_FAIL and takes the same error path as a failed
    // call.
    HRESULT hr = entry ? entry() : E_FAIL;
    if (SUCCEEDED(hr)) return true;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    error = std::string(registering ? "registering " : "unregistering ") + path + ": error " + code;
    return false;
}

namespace {

// Asking for the class object shows whether the module can be found and loaded, without creating
// an instance; only the HRESULT matters.
HRESULT FormatClassState() {
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(CLSID_AudioFormatMP3, CLSCTX_INPROC_SERVER, nullptr,
                                  IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (factory) factory->Release();
    return hr;
}

} // namespace

bool EnsureFormatComponent(const std::string& modulePath) {
    HRESULT hr = FormatClassState();
    if (SUCCEEDED(hr)) return true;
    const std::string formats = FormatsModulePath(modulePath);
    std::string error;
    // Not registered, or registered at a path that no longer loads: register the component
    // beside this converter. A registry that cannot be read is left alone.
    bool missing = hr == REGDB_E_CLASSNOTREG || hr == CO_E_DLLNOTFOUND || hr == CO_E_ERRORINDLL;
    if (missing && RegisterModule(formats, true, error)) {
        // A successful registration doesn't prove that the class loads, so it is probed again
        // before reporting success.
        hr = FormatClassState();
        if (SUCCEEDED(hr)) {
            std::fprintf(stderr, "tavlek3: registered the format component %s for this user\n",
                         formats.c_str());
            return true;
        }
    }
    // A text from RegisterModule is kept, as it says why registering failed; otherwise the last
    // probe's result is described.
    if (error.empty()) error = "the format component is not usable: " + ErrorText(hr);
    Complain(error + "\n  the MP3 and AAC settings need the format component (" + formats +
             "); run `tavlek3 register`, or set QVTAVLEK3_REGISTRY to a registry file you "
             "can write");
    return false;
}

namespace {

// Base 0 reads 0x10 as 16 and 010 as 8. The whole text must be used up, so "12k" fails, and errno
// catches a value too large for long long.
bool ParseInteger(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && end && *end == 0;
}

// Sets one property of a dispatch object by name; the object converts the value itself.
HRESULT PutProperty(IDispatch* object, const std::string& name, const std::string& text) {
    BSTR wide = Widen(name);
    DISPID id = 0;
    HRESULT hr = object->GetIDsOfNames(GUID_NULL, &wide, 1, LOCALE_USER_DEFAULT, &id);
    SysFreeString(wide);
    if (FAILED(hr)) return hr;
    VARIANT value = OptionValue(text);
    // A property put must pass its new value as an argument named DISPID_PROPERTYPUT, hence one
    // argument and one name.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &put, 1, 1};
    hr = object->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                        nullptr, nullptr);
    VariantClear(&value);
    return hr;
}

} // namespace

// The converter reads option values from the VARIANT's data bytes, so each value travels in
// the type its key expects.
VARIANT OptionValue(const std::string& text) {
    VARIANT v;
    VariantInit(&v);
    long long number = 0, high = 0, low = 0;
    size_t colon = text.find(':');
    if (text == "true" || text == "false") {
        v.vt = VT_BOOL;
        v.boolVal = text == "true" ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (ParseInteger(text, number)) {
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(number);
    } else if (colon != std::string::npos && ParseInteger(text.substr(0, colon), high) &&
               ParseInteger(text.substr(colon + 1), low)) {
        v.vt = VT_I8;
        // Both halves go through DWORD so that a negative low half can't spread its sign into the
        // high one: 1:2 gives 0x0000000100000002 and 1:-1 gives 0x00000001FFFFFFFF.
        v.ullVal = static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32 | static_cast<DWORD>(low);
    } else {
        v.vt = VT_BSTR;
        v.bstrVal = Widen(text);
    }
    return v;
}

HRESULT SetOption(ITavlek3* converter, const std::string& name, const std::string& value) {
    BSTR key = Widen(name);
    VARIANT v = OptionValue(value);
    HRESULT hr = converter->SetAddParam(key, v);
    // The key and the value are still owned here and are freed whether or not the converter
    // accepted them.
    SysFreeString(key);
    VariantClear(&v);
    return hr;
}

IDispatch* MakeFormatObject(REFCLSID clsid, const std::string& spec, const std::string& module) {
    if (!EnsureFormatComponent(module)) return nullptr;
    IDispatch* object = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                  reinterpret_cast<void**>(&object));
    if (FAILED(hr)) {
        Fail("creating a format object", hr);
        return nullptr;
    }
    for (size_t start = 0; start < spec.size();) {
        size_t comma = spec.find(',', start);
        // Without a further comma the count is huge and substr cuts it at the end of the text.
        // "Bitrate=192,,Channels=2" gives two properties, as the empty item between them is
        // skipped.
        std::string item = spec.substr(start, comma - start);
        start = comma == std::string::npos ? spec.size() : comma + 1;
        size_t eq = item.find('=');
        if (item.empty()) continue;
        // The split is at the first '=', so a value may hold another '=' but no comma. One failed
        // item drops the whole object rather than returning it half filled.
        if (eq == std::string::npos ||
            FAILED(PutProperty(object, item.substr(0, eq), item.substr(eq + 1)))) {
            Complain("cannot set " + item + " on the format object");
            object->Release();
            return nullptr;
        }
    }
    return object;
}
