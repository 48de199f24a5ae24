/*
 * Finds an object's interfaces by searching a table of IIDs and offsets, and implements a class
 * factory that leaves creation to a function pointer. LockServer changes the module's shared
 * count, not one of the factory's own.
 */
#include "module/com_base.h"

namespace qvcom {

HRESULT CComObjectRoot::InternalQueryInterface(void* self, const InterfaceEntry* entries,
                                               REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!entries || !entries[0].iid) return E_NOINTERFACE;
    const InterfaceEntry* hit = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
        // Using one fixed entry gives the same IUnknown pointer on each query, which COM uses to
        // compare object identity.
        hit = &entries[0];
    } else {
        for (const InterfaceEntry* e = entries; e->iid; ++e)
            if (IsEqualIID(iid, *e->iid)) {
                hit = e;
                break;
            }
    }
    if (!hit) return E_NOINTERFACE;
    auto* unknown = reinterpret_cast<IUnknown*>(static_cast<char*>(self) + hit->offset);
    unknown->AddRef();
    *object = unknown;
    return S_OK;
}

HRESULT CComClassFactory::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        // No AddRef is needed, since the factory's count is fixed.
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CComClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    return m_creator(outer, iid, object);
}

HRESULT CComClassFactory::LockServer(BOOL lock) {
    if (lock)
        Module().Lock();
    else
        Module().Unlock();
    return S_OK;
}

} // namespace qvcom
