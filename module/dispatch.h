// IDispatch for a dual interface, driven by the interface's description in the type library:
// names resolve case-insensitively to dispatch identifiers (and parameter names to their
// positions), and Invoke converts the arguments to the member's types, fills in omitted
// optional arguments with their defaults, calls the member through the virtual table and
// turns a failure into DISP_E_EXCEPTION with the thread's error information.
#pragma once

#include <ole2.h>
#include <qvguard.h>

#include "module/type_info.h"
#include "module/type_objects.h"

namespace qvcom {

// Names compare without regard to ASCII case, as the dispatch calls match them.
bool SameName(const std::u16string& a, const OLECHAR* b);

HRESULT DispatchGetIDsOfNames(const InterfaceDesc* desc, REFIID riid, LPOLESTR* names, UINT count,
                              DISPID* ids);
HRESULT DispatchInvoke(const InterfaceDesc* desc, void* object, DISPID member, REFIID riid,
                       WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                       UINT* argError);

// The descriptions are made at their first use and the argument lists are built per call, so
// each entry point is guarded: a failed allocation is E_OUTOFMEMORY, never an exception.
template <class Interface> class IDispatchImpl : public Interface {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    // The interface's type information, in the module's type library.
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return qvguard::Guarded(
            [&] { return CreateTypeInfo(QvTavlek3TypeLib(), __uuidof(Interface), info); });
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                               DISPID* ids) override {
        return qvguard::Guarded(
            [&] { return DispatchGetIDsOfNames(Desc(), riid, names, count, ids); });
    }
    STDMETHODIMP Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argError) override {
        return qvguard::Guarded([&] {
            return DispatchInvoke(Desc(), static_cast<Interface*>(this), member, riid, flags,
                                  params, result, excepInfo, argError);
        });
    }

private:
    static const InterfaceDesc* Desc() {
        static const InterfaceDesc* desc = FindInterfaceDesc(__uuidof(Interface));
        return desc;
    }
};

} // namespace qvcom
