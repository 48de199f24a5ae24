// The module's exported entry points.
#include <windows.h>
#include <ole2.h>

#include "QvTavlek3.h"
#include "front/audio_info.h"
#include "front/tavlek3.h"
#include "module/module.h"

namespace {

CQvTavlek3Module g_module;

HRESULT CreateTavlek3(IUnknown* outer, REFIID iid, void** object) {
    return qvcom::CreateComObject<CTavlek3>(outer, iid, object);
}

struct ObjectMapEntry {
    const CLSID* clsid;
    qvcom::CComClassFactory* factory;
};

// The class factories, made on first request and kept for the module's life.
ObjectMapEntry* FindClass(REFCLSID clsid) {
    static qvcom::CComClassFactory tavlek3Factory(&CreateTavlek3);
    static qvcom::CComClassFactory audioInfoFactory(&CreateAudioInfo);
    static ObjectMapEntry map[] = {
        {&CLSID_Tavlek3, &tavlek3Factory},
        {&CLSID_AudioInfo, &audioInfoFactory},
    };
    for (ObjectMapEntry& entry : map)
        if (IsEqualCLSID(*entry.clsid, clsid)) return &entry;
    return nullptr;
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
    ObjectMapEntry* entry = FindClass(clsid);
    if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
    return entry->factory->QueryInterface(iid, object);
}

// Registration writes the classes into the registry; this build has none to write to yet.
STDAPI DllRegisterServer() {
    return E_NOTIMPL;
}
STDAPI DllUnregisterServer() {
    return E_NOTIMPL;
}
