// The module's exported entry points and its registration.
#include <windows.h>
#include <ole2.h>
#include <qvguard.h>

#include "QvTavlek3.h"
#include "front/audio_info.h"
#include "front/tavlek3.h"
#include "module/type_objects.h"
#include "module/module.h"
#include "module/registration.h"
#include "module/registration_names.h"

namespace {

// Class creation runs from DllGetClassObject through the object map to a cached factory, whose
// creator function builds the object. Registration and removal walk the same map, so one entry
// there makes a class both creatable and registered. This object holds the lock count that created
// objects raise and DllCanUnloadNow reads.
CQvTavlek3Module g_module;

HRESULT CreateTavlek3(IUnknown* outer, REFIID iid, void** object) {
    // With an outer object, any iid but IID_IUnknown fails with CLASS_E_NOAGGREGATION.
    return qvcom::CreateComObject<CTavlek3>(outer, iid, object);
}

// An entry with a null clsid ends the map; the loops over it test nothing else, so it must stay
// last.
struct ObjectMapEntry {
    const CLSID* clsid;
    qvcom::CComClassFactory* factory;
    const char16_t* versionedProgId;
    const char16_t* progId;
    const char16_t* className;
};

// The class factories, made on first request and kept for the module's life.
ObjectMapEntry* ObjectMap() {
    // The factories' AddRef and Release return constants and free nothing, so static storage is
    // what keeps handed-out pointers valid.
    static qvcom::CComClassFactory tavlek3Factory(&CreateTavlek3);
    static qvcom::CComClassFactory audioInfoFactory(&CreateAudioInfo);
    static ObjectMapEntry map[] = {
        {&CLSID_Tavlek3, &tavlek3Factory, kTavlek3VersionedProgId, kTavlek3ProgId,
         kTavlek3ClassName},
        {&CLSID_AudioInfo, &audioInfoFactory, kAudioInfoVersionedProgId, kAudioInfoProgId,
         kAudioInfoClassName},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return map;
}

ObjectMapEntry* FindClass(REFCLSID clsid) {
    for (ObjectMapEntry* entry = ObjectMap(); entry->clsid; ++entry)
        if (IsEqualCLSID(*entry->clsid, clsid)) return entry;
    return nullptr;
}

std::vector<qvcom::ScriptKey> ScriptOf(const ObjectMapEntry& e) {
    return qvcom::ClassScript(*e.clsid, e.versionedProgId, e.progId, e.className,
                              LIBID_QvTavlek3Lib, true);
}

} // namespace

qvcom::CComModuleBase& qvcom::Module() {
    return g_module;
}

qvcom::Replacements CQvTavlek3Module::AddCommonRGSReplacements() const {
    // RegisterServer reads the module path by position, as element 1, so this order must hold. The
    // address of a function in this module makes ModulePath find this module, not the host
    // program.
    return {{u"APPID", qvcom::GuidText(APPID_QvTavlek3)},
            {u"MODULE", qvcom::ModulePath(reinterpret_cast<const void*>(&DllGetClassObject))}};
}

// The application entry, each class's script in object-map order, then the type library;
// the registry is written once, when every step succeeded.
HRESULT CQvTavlek3Module::RegisterServer() const {
    qvcom::Replacements replacements = AddCommonRGSReplacements();
    // Without a path the class and type library keys could not name the module, so registration
    // stops before the registry is touched.
    if (replacements[1].second.empty()) return E_FAIL;
    return qvreg::Update([&](qvreg::CRegistry& registry) {
        qvcom::RunScript(registry, qvcom::AppIdScript(), replacements, true);
        for (ObjectMapEntry* e = ObjectMap(); e->clsid; ++e)
            qvcom::RunScript(registry, ScriptOf(*e), replacements, true);
        qvcom::RegisterTypeLib(registry, qvcom::QvTavlek3TypeLib(), replacements[1].second);
        return S_OK;
    });
}

HRESULT CQvTavlek3Module::UnregisterServer() const {
    qvcom::Replacements replacements = AddCommonRGSReplacements();
    return qvreg::Update([&](qvreg::CRegistry& registry) {
        // Removal goes in the opposite order of steps, classes first and the application entry
        // last, and goes ahead even when the module path is empty.
        for (ObjectMapEntry* e = ObjectMap(); e->clsid; ++e)
            qvcom::RunScript(registry, ScriptOf(*e), replacements, false);
        qvcom::UnregisterTypeLib(registry, qvcom::QvTavlek3TypeLib());
        qvcom::RunScript(registry, qvcom::AppIdScript(), replacements, false);
        return S_OK;
    });
}

STDAPI DllCanUnloadNow() {
    // Factories add nothing to this count; a client holding just a factory keeps the module loaded
    // through LockServer.
    return g_module.GetLockCount() == 0 ? S_OK : S_FALSE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    ObjectMapEntry* entry = FindClass(clsid);
    if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
    return entry->factory->QueryInterface(iid, object);
}

// The module's type library, as LoadTypeLib reads it from the module file.
extern "C" __attribute__((visibility("default"))) HRESULT QvTypeLibResource(ITypeLib** lib) {
    return qvguard::Guarded([&] { return qvcom::CreateTypeLib(qvcom::QvTavlek3TypeLib(), lib); });
}

STDAPI DllRegisterServer() {
    return qvguard::Guarded([] { return g_module.RegisterServer(); });
}

STDAPI DllUnregisterServer() {
    return qvguard::Guarded([] { return g_module.UnregisterServer(); });
}
