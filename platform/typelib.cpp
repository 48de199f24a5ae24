// Type libraries: a module file carries its type library as the exported function
// QvTypeLibResource (the stand-in for a type-library resource), and the registry names the
// file of each registered library.
#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

#include <ole2.h>
#include <qvguard.h>
#include <qvtext.h>
#include <registry.h>

extern "C" const IID IID_ITypeInfo = {
    0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_ITypeLib = {
    0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

using TypeLibResource = HRESULT (*)(ITypeLib** lib);

constexpr HRESULT kCantLoadLibrary = static_cast<HRESULT>(0x80029C4A); // TYPE_E_CANTLOADLIBRARY

// Modules stay loaded for the life of the process once opened, as for their classes.
TypeLibResource LoadResource(const std::string& path) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return nullptr;
    auto entry = reinterpret_cast<TypeLibResource>(dlsym(module, "QvTypeLibResource"));
    if (!entry) dlclose(module);
    return entry;
}

std::u16string GuidText(REFGUID guid) {
    OLECHAR text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

// The registrar writes the version in decimal and the locale in hexadecimal.
std::u16string Decimal(unsigned value) {
    return qvtext::ToUtf16(std::to_string(value));
}

std::u16string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return qvtext::ToUtf16(text);
}

} // namespace

extern "C" {

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib) {
    if (!lib) return E_POINTER;
    *lib = nullptr;
    if (!file || !*file) return E_INVALIDARG;
    TypeLibResource entry = nullptr;
    HRESULT hr = qvguard::Guarded([&] {
        entry = LoadResource(qvtext::ToUtf8(file));
        return entry ? S_OK : kCantLoadLibrary;
    });
    return FAILED(hr) ? hr : entry(lib);
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) {
    if (!lib) return E_POINTER;
    *lib = nullptr;
    std::u16string path;
    HRESULT hr = qvguard::Guarded([&] {
        qvreg::CRegistry registry;
        HRESULT read = qvreg::Read(registry);
        if (FAILED(read)) return read;
        const std::u16string base =
            u"TypeLib\\" + GuidText(libid) + u'\\' + Decimal(major) + u'.' + Decimal(minor) + u'\\';
        for (LCID id : {lcid, LCID{0}, LCID{0x409}})
            if (registry.GetValue(base + Hex(id) + u"\\linux64", u"", path) && !path.empty())
                return S_OK;
        return TYPE_E_LIBNOTREGISTERED;
    });
    return FAILED(hr) ? hr : LoadTypeLib(path.c_str(), lib);
}
}
