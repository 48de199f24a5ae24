// A small COM class library: object root with a reference count and a table-driven
// QueryInterface, plain and aggregated object wrappers, a class factory, and the module's
// lock count. Objects use the apartment model: one thread calls them, so their own counts
// are plain integers; the module lock is shared by all apartments and is atomic.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <qvguard.h>

#include <cstddef>
#include <new>

namespace qvcom {

// ---------------------------------------------------------------------------------------------
// Module lock count: one per live object and per IClassFactory::LockServer(TRUE).

class CComModuleBase {
public:
    virtual ~CComModuleBase() = default;
    virtual LONG Lock() { return InterlockedIncrement(&m_lockCount); }
    virtual LONG Unlock() { return InterlockedDecrement(&m_lockCount); }
    virtual LONG GetLockCount() { return m_lockCount; }

private:
    LONG volatile m_lockCount = 0;
};

// The process-wide module object; defined by the module.
CComModuleBase& Module();

// ---------------------------------------------------------------------------------------------
// Interface tables. An entry names an interface and the offset of its vtable inside the
// implementing class; the table ends with a null entry. The first entry also answers IUnknown.

struct InterfaceEntry {
    const IID* iid;
    std::ptrdiff_t offset;
};

template <class Interface, class Class> std::ptrdiff_t OffsetOf() {
    // Any aligned non-null address works for the cast; the object is never touched.
    alignas(Class) static char probe[sizeof(Class)];
    auto* object = reinterpret_cast<Class*>(probe);
    return reinterpret_cast<char*>(static_cast<Interface*>(object)) - probe;
}

#define QV_BEGIN_COM_MAP(Class)                                                                    \
    using ComMapClass = Class;                                                                     \
    static const ::qvcom::InterfaceEntry* GetEntries() {                                           \
        static const ::qvcom::InterfaceEntry entries[] = {
#define QV_COM_INTERFACE_ENTRY(Interface)                                                          \
    {&__uuidof(Interface), ::qvcom::OffsetOf<Interface, ComMapClass>()},
#define QV_COM_INTERFACE_ENTRY_IID(iid, Interface)                                                 \
    {&(iid), ::qvcom::OffsetOf<Interface, ComMapClass>()},
#define QV_END_COM_MAP()                                                                           \
    { nullptr, 0 }                                                                                 \
    }                                                                                              \
    ;                                                                                              \
    return entries;                                                                                \
    }

// ---------------------------------------------------------------------------------------------
// Object root: reference count, outer unknown for aggregation, and the table lookup.

class CComObjectRoot {
public:
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    ULONG InternalAddRef() { return ++m_refs; }
    ULONG InternalRelease() { return --m_refs; }

    static HRESULT InternalQueryInterface(void* self, const InterfaceEntry* entries, REFIID iid,
                                          void** object);

    IUnknown* m_outerUnknown = nullptr; // set for an object aggregated by another

protected:
    ULONG m_refs = 0;
};

// A created object that is not aggregated. Its count holds one module lock for its lifetime.
template <class Base> class CComObject final : public Base {
public:
    CComObject() { Module().Lock(); }
    ~CComObject() {
        this->m_refs = 1; // guards against re-entry during the final release
        this->FinalRelease();
        Module().Unlock();
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        return CComObjectRoot::InternalQueryInterface(this, Base::GetEntries(), iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return this->InternalAddRef(); }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = this->InternalRelease();
        if (left == 0) delete this;
        return left;
    }

    // Creates the object with a count of 0 and runs FinalConstruct; the caller takes the
    // first reference (through QueryInterface). A constructor that cannot get its memory
    // gives E_OUTOFMEMORY, as a failed allocation of the object does.
    static HRESULT CreateInstance(CComObject** created) {
        *created = nullptr;
        CComObject* object = nullptr;
        HRESULT made = qvguard::Guarded([&] {
            object = new (std::nothrow) CComObject;
            return object ? S_OK : E_OUTOFMEMORY;
        });
        if (FAILED(made)) return made;
        object->InternalAddRef();
        HRESULT hr = object->FinalConstruct();
        object->InternalRelease();
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        *created = object;
        return S_OK;
    }
};

// The inner object of an aggregate: its IUnknown calls go to the outer object.
template <class Base> class CComContainedObject final : public Base {
public:
    explicit CComContainedObject(IUnknown* outer) { this->m_outerUnknown = outer; }

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        return this->m_outerUnknown->QueryInterface(iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return this->m_outerUnknown->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return this->m_outerUnknown->Release(); }
};

// An aggregated object: its own (non-delegating) IUnknown owns the contained object.
template <class Base> class CComAggObject final : public IUnknown {
public:
    explicit CComAggObject(IUnknown* outer) : m_contained(outer) { Module().Lock(); }
    virtual ~CComAggObject() {
        m_refs = 1;
        m_contained.FinalRelease();
        Module().Unlock();
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return CComObjectRoot::InternalQueryInterface(&m_contained, Base::GetEntries(), iid,
                                                      object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    static HRESULT CreateInstance(IUnknown* outer, CComAggObject** created) {
        *created = nullptr;
        CComAggObject* object = nullptr;
        HRESULT made = qvguard::Guarded([&] {
            object = new (std::nothrow) CComAggObject(outer);
            return object ? S_OK : E_OUTOFMEMORY;
        });
        if (FAILED(made)) return made;
        ++object->m_refs;
        HRESULT hr = object->m_contained.FinalConstruct();
        --object->m_refs;
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        *created = object;
        return S_OK;
    }

private:
    ULONG m_refs = 0;
    CComContainedObject<Base> m_contained;
};

// Creates a plain or an aggregated object of class Base and queries it for `iid`.
template <class Base> HRESULT CreateComObject(IUnknown* outer, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer && !IsEqualIID(iid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION; // an outer object may ask only for the inner IUnknown
    HRESULT hr;
    if (outer) {
        CComAggObject<Base>* created;
        if (FAILED(hr = CComAggObject<Base>::CreateInstance(outer, &created))) return hr;
        created->AddRef();
        hr = created->QueryInterface(iid, object);
        created->Release();
    } else {
        CComObject<Base>* created;
        if (FAILED(hr = CComObject<Base>::CreateInstance(&created))) return hr;
        created->AddRef();
        hr = created->QueryInterface(iid, object);
        created->Release();
    }
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Class factory: creates objects through a creator function; lives as long as the module.

using CreatorFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

class CComClassFactory final : public IClassFactory {
public:
    explicit CComClassFactory(CreatorFunction creator) : m_creator(creator) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    // The factory is cached by the module for its whole life: counting only guards misuse.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    CreatorFunction m_creator;
};

// ---------------------------------------------------------------------------------------------
// Ready-made interface implementations.

// ISupportErrorInfo for one interface.
template <const IID* SupportedIid> class ISupportErrorInfoImpl : public ISupportErrorInfo {
public:
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override {
        return IsEqualIID(iid, *SupportedIid) ? S_OK : S_FALSE;
    }
};

// IObjectWithSite: keeps one counted reference to the site.
class IObjectWithSiteImpl : public IObjectWithSite {
public:
    ~IObjectWithSiteImpl() {
        if (m_site) m_site->Release();
    }
    STDMETHODIMP SetSite(IUnknown* site) override {
        if (site) site->AddRef();
        if (m_site) m_site->Release();
        m_site = site;
        return S_OK;
    }
    STDMETHODIMP GetSite(REFIID iid, void** site) override {
        if (!site) return E_POINTER;
        *site = nullptr;
        return m_site ? m_site->QueryInterface(iid, site) : E_FAIL;
    }

protected:
    IUnknown* m_site = nullptr;
};

} // namespace qvcom
