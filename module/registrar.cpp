/*
 * Turns script trees and a type library's description into registry changes. RunScript hands each
 * root key to Register or Unregister, which recurse with the parent's expanded path and pass names
 * through Replace, so both directions arrive at the same paths. The replacements used in names
 * must be equal both times, or removal misses what registration wrote. RegisterTypeLib and
 * UnregisterTypeLib write and delete their keys directly, without a script.
 */
#include "module/registrar.h"
#include <qvtext.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>

namespace qvcom {

namespace {

void Register(qvreg::CRegistry& r, const std::u16string& parent, const ScriptKey& key,
              const Replacements& rep) {
    std::u16string path =
        parent.empty() ? Replace(key.name, rep) : parent + u'\\' + Replace(key.name, rep);
    // Deleting first keeps values of an earlier registration that the script no longer has from
    // surviving.
    if (key.removal == KeyRemoval::ForceRemove) r.DeleteTree(path);
    r.CreateKey(path);
    if (key.hasDefault) r.SetValue(path, u"", Replace(key.defaultValue, rep));
    for (const ScriptValue& v : key.values)
        r.SetValue(path, Replace(v.name, rep), Replace(v.data, rep));
    for (const ScriptKey& child : key.children)
        Register(r, path, child, rep);
}

void Unregister(qvreg::CRegistry& r, const std::u16string& parent, const ScriptKey& key,
                const Replacements& rep) {
    std::u16string path =
        parent.empty() ? Replace(key.name, rep) : parent + u'\\' + Replace(key.name, rep);
    if (!r.HasKey(path)) return;
    if (key.removal == KeyRemoval::ForceRemove) {
        r.DeleteTree(path);
        return;
    }
    // Children go first, since the emptiness test below would otherwise still see them and keep
    // the key.
    for (const ScriptKey& child : key.children)
        Unregister(r, path, child, rep);
    for (const ScriptValue& v : key.values)
        r.DeleteValue(path, Replace(v.name, rep));
    if (key.removal == KeyRemoval::NoRemove) return;
    if (key.hasDefault) r.DeleteValue(path, u"");
    // Anything another program added under the key keeps it in place.
    if (r.IsEmpty(path)) r.DeleteTree(path);
}

std::u16string VersionText(const TypeLibDesc& library) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u", library.major, library.minor);
    return qvtext::ToUtf16(text);
}

// The generic proxy of dual interfaces.
constexpr GUID kPSOAInterface = {
    0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

} // namespace

std::u16string Replace(const std::u16string& text, const Replacements& replacements) {
    std::u16string out = text;
    // Pairs apply in order, so a mark inside an earlier value is expanded by a later pair. The
    // search resumes behind the inserted text, so a value that holds its own mark cannot loop
    // forever.
    for (const auto& [name, value] : replacements) {
        std::u16string mark = u'%' + name + u'%';
        for (std::size_t at = out.find(mark); at != std::u16string::npos;
             at = out.find(mark, at + value.size()))
            out.replace(at, mark.size(), value);
    }
    return out;
}

void RunScript(qvreg::CRegistry& registry, const std::vector<ScriptKey>& roots,
               const Replacements& replacements, bool registering) {
    for (const ScriptKey& key : roots) {
        if (registering)
            Register(registry, u"", key, replacements);
        else
            Unregister(registry, u"", key, replacements);
    }
}

void RegisterTypeLib(qvreg::CRegistry& r, const TypeLibDesc& library,
                     const std::u16string& modulePath) {
    std::u16string libid = GuidText(*library.libid);
    std::u16string base = u"TypeLib\\" + libid + u'\\' + VersionText(library);
    r.DeleteTree(base);
    r.SetValue(base, u"", library.help);
    char lcid[16];
    // The locale key is hexadecimal without a prefix: 1033 becomes 409.
    std::snprintf(lcid, sizeof lcid, "%x", static_cast<unsigned>(library.lcid));
    r.SetValue(base + u'\\' + qvtext::ToUtf16(lcid) + u"\\linux64", u"", modulePath);
    r.SetValue(base + u"\\FLAGS", u"", u"0");
    // Keeps the last slash: /opt/a/b.so gives /opt/a/. Without a slash, npos + 1 wraps to 0 and
    // the folder is empty.
    std::u16string folder = modulePath.substr(0, modulePath.find_last_of(u'/') + 1);
    r.SetValue(base + u"\\HELPDIR", u"", folder);
    for (const InterfaceDesc* itf : library.interfaces) {
        std::u16string key = u"Interface\\" + GuidText(*itf->iid);
        r.DeleteTree(key);
        r.SetValue(key, u"", itf->name);
        r.SetValue(key + u"\\ProxyStubClsid32", u"", GuidText(kPSOAInterface));
        r.SetValue(key + u"\\TypeLib", u"", libid);
        r.SetValue(key + u"\\TypeLib", u"Version", VersionText(library));
    }
}

void UnregisterTypeLib(qvreg::CRegistry& r, const TypeLibDesc& library) {
    std::u16string libKey = u"TypeLib\\" + GuidText(*library.libid);
    r.DeleteTree(libKey + u'\\' + VersionText(library));
    // Other registered versions of the library live under the same key, so it goes only when none
    // is left.
    if (r.IsEmpty(libKey)) r.DeleteTree(libKey);
    for (const InterfaceDesc* itf : library.interfaces)
        r.DeleteTree(u"Interface\\" + GuidText(*itf->iid));
}

std::u16string GuidText(REFGUID guid) {
    OLECHAR text[40];
    // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
    StringFromGUID2(guid, text, 40);
    return text;
}

std::u16string ModulePath(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return u"";
    char resolved[PATH_MAX];
    // If realpath fails, the name the loader reported is used as it is.
    const char* path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    return qvtext::ToUtf16(path);
}

} // namespace qvcom
