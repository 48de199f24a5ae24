// The format component's module: its lock count, class factories and registration.
#include <windows.h>
#include <ole2.h>
#include <qvguard.h>

#include "QvTavlek3.h"
#include "formats/format_objects.h"
#include "module/type_objects.h"
#include "module/registration.h"

namespace {

// Serves the COM entry points of the format classes from one table that pairs each CLSID with its
// factory and registration names. DllGetClassObject searches that table for a factory, while
// registering and unregistering both walk it through RunScripts, so the two cover the same
// classes. The module object's lock count decides whether the library may be unloaded.
class CFormatsModule : public qvcom::CComModuleBase {};
CFormatsModule g_module;

struct ClassEntry {
    const CLSID* clsid;
    qvcom::CComClassFactory* factory;
    const char16_t* versionedProgId;
    const char16_t* progId;
    const char16_t* className;
};

// The factories and the table are function statics, built on the first call and kept afterwards,
// so the pointers in the rows stay valid between calls. Callers loop until a null clsid, so a new
// class must go above the last row.
ClassEntry* Classes() {
    static qvcom::CComClassFactory mp3(&qvformats::CreateAudioFormatMP3);
    static qvcom::CComClassFactory aac(&qvformats::CreateAudioFormatAAC);
    static qvcom::CComClassFactory format(&qvformats::CreateAudioFormat);
    static ClassEntry map[] = {
        {&CLSID_AudioFormatMP3, &mp3, u"QvTavlek3.AudioFormatMP3.1", u"QvTavlek3.AudioFormatMP3",
         u"AudioFormatMP3 Class"},
        {&CLSID_AudioFormatAAC, &aac, u"QvTavlek3.AudioFormatAAC.1", u"QvTavlek3.AudioFormatAAC",
         u"AudioFormatAAC Class"},
        {&CLSID_AudioFormat, &format, u"QvTavlek3.AudioFormat.1", u"QvTavlek3.AudioFormat",
         u"AudioFormat Class"},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return map;
}

HRESULT RunScripts(bool registering) {
    // The address of a function in this module tells ModulePath which module to name; an empty
    // path fails before the registry is opened.
    std::u16string path = qvcom::ModulePath(reinterpret_cast<const void*>(&DllGetClassObject));
    if (path.empty()) return E_FAIL;
    qvcom::Replacements replacements = {{u"MODULE", path}};
    return qvreg::Update([&](qvreg::CRegistry& registry) {
        for (ClassEntry* e = Classes(); e->clsid; ++e)
            qvcom::RunScript(registry,
                             qvcom::ClassScript(*e->clsid, e->versionedProgId, e->progId,
                                                e->className, LIBID_QvTavlek3Lib, false),
                             replacements, registering);
        return S_OK;
    });
}

} // namespace

qvcom::CComModuleBase& qvcom::Module() {
    return g_module;
}

STDAPI DllCanUnloadNow() {
    return g_module.GetLockCount() == 0 ? S_OK : S_FALSE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An interface the factory lacks yields QueryInterface's own error; CLASS_E_CLASSNOTAVAILABLE
    // means that no row has the CLSID.
    for (ClassEntry* e = Classes(); e->clsid; ++e)
        if (IsEqualCLSID(*e->clsid, clsid)) return e->factory->QueryInterface(iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// The module's type library, as LoadTypeLib reads it from the module file.
extern "C" __attribute__((visibility("default"))) HRESULT QvTypeLibResource(ITypeLib** lib) {
    return qvcom::CreateTypeLib(qvcom::QvTavlek3TypeLib(), lib);
}

STDAPI DllRegisterServer() {
    return qvguard::Guarded([] { return RunScripts(true); });
}

STDAPI DllUnregisterServer() {
    return qvguard::Guarded([] { return RunScripts(false); });
}
