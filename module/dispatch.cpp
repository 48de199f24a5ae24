/*
 * Serves late-bound calls from description tables: names become DISPIDs, and an Invoke with
 * VARIANT arguments becomes a call of the member's invoke function on an array of slots.
 * DispatchInvoke finds the member, has Arguments sort the caller's values into parameter order,
 * and fills one slot per parameter. After success the outputs move to the caller; after failure
 * they are freed and the thread's error info is copied into EXCEPINFO. Freeing goes by each
 * VARIANT's type tag, so outputs must be tagged before the clean-up.
 */
#include "module/dispatch.h"

#include <memory>

namespace qvcom {

namespace {

// Folds ASCII letters only, independent of locale: 'G' becomes 'g', while an accented letter must
// match exactly.
char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

} // namespace

bool SameName(const std::u16string& a, const OLECHAR* b) {
    if (!b) return false;
    std::size_t i = 0;
    // Testing b[i] for the terminator first keeps the loop from reading past a shorter b.
    for (; i < a.size(); ++i)
        if (b[i] == 0 || Lower(a[i]) != Lower(b[i])) return false;
    return b[i] == 0;
}

namespace {

bool Matches(MemberKind kind, WORD flags) {
    switch (kind) {
    case MemberKind::Method:
        return flags & DISPATCH_METHOD;
    case MemberKind::PropertyGet:
        // A property read also answers DISPATCH_METHOD, because some automation languages cannot
        // tell obj.X from a call without arguments.
        return flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD);
    case MemberKind::PropertyPut:
        return flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    }
    return false;
}

bool Omitted(const VARIANT* arg) {
    return !arg || (arg->vt == VT_ERROR && arg->scode == DISP_E_PARAMNOTFOUND);
}

// Looks through VT_BYREF | VT_VARIANT to the VARIANT that holds the value.
VARIANT* Inner(VARIANT* arg) {
    // A reference with a null pvarVal is returned as it is; its type then matches no case in
    // PrepareInput and ends as a type mismatch.
    while (arg && arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal)
        arg = arg->pvarVal;
    return arg;
}

// The arguments of one call in parameter order, with their places in rgvarg.
class Arguments {
public:
    Arguments(const MemberDesc& m, DISPPARAMS* p) : m_member(m), m_params(p) {}

    HRESULT Map(std::vector<VARIANT*>& args, std::vector<int>& places) const {
        std::size_t n = m_member.params.size();
        args.assign(n, nullptr);
        places.assign(n, -1);
        UINT cArgs = m_params ? m_params->cArgs : 0;
        UINT cNamed = m_params ? m_params->cNamedArgs : 0;
        if (cNamed > cArgs || (cArgs && !m_params->rgvarg) ||
            (cNamed && !m_params->rgdispidNamedArgs))
            return E_INVALIDARG;
        if (m_member.kind == MemberKind::PropertyPut) {
            // COM passes the new value of a property as a single named argument with this special
            // DISPID. Requiring exactly one argument also rules out indexed properties.
            if (cNamed != 1 || m_params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
                return DISP_E_PARAMNOTOPTIONAL;
            if (cArgs != 1 || n != 1) return DISP_E_BADPARAMCOUNT;
            args[0] = &m_params->rgvarg[0];
            places[0] = 0;
            return S_OK;
        }
        UINT positional = cArgs - cNamed;
        std::size_t inputs = 0;
        // The return value travels through Invoke's result pointer, so it is not counted.
        // Positions and named ids are checked against this count, which works only while the
        // retval parameter is declared last.
        for (const ParamDesc& p : m_member.params)
            if (!(p.flags & kParamRetval)) ++inputs;
        if (positional > inputs) return DISP_E_BADPARAMCOUNT;
        for (UINT i = 0; i < positional; ++i) {
            // rgvarg is in reverse order with the named arguments in front. With cArgs 3 and
            // cNamed 1, parameters 0 and 1 come from rgvarg[2] and rgvarg[1], and rgvarg[0] is the
            // named one.
            args[i] = &m_params->rgvarg[cArgs - 1 - i];
            places[i] = static_cast<int>(cArgs - 1 - i);
        }
        for (UINT k = 0; k < cNamed; ++k) {
            DISPID id = m_params->rgdispidNamedArgs[k];
            if (id < 0 || static_cast<std::size_t>(id) >= inputs) return DISP_E_PARAMNOTFOUND;
            if (args[id]) return DISP_E_PARAMNOTFOUND; // given twice
            args[id] = &m_params->rgvarg[k];
            places[id] = static_cast<int>(k);
        }
        return S_OK;
    }

private:
    const MemberDesc& m_member;
    DISPPARAMS* m_params;
};

// Converts one input argument into its slot.
HRESULT PrepareInput(const ParamDesc& p, VARIANT* arg, ArgSlot& slot) {
    if (Omitted(arg)) {
        if (!(p.flags & kParamOptional)) return DISP_E_PARAMNOTOPTIONAL;
        // Defaults are stored as doubles and converted to the parameter's type, so 1.0 becomes the
        // integer 1 for a VT_I4.
        VARIANT d{};
        d.vt = VT_R8;
        d.dblVal = p.defaultValue;
        return VariantChangeType(&slot.value, &d, 0, p.vt);
    }
    if (p.vt == (VT_ARRAY | VT_UI1)) {
        VARIANT* v = Inner(arg);
        if (v->vt == (VT_ARRAY | VT_UI1)) {
            // For an array passed by value the member gets the address of the slot's pointer, so a
            // replacement made there does not reach the caller's VARIANT.
            slot.array = v->parray;
            slot.ref = &slot.array;
        } else if (v->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && v->pparray) {
            slot.ref = v->pparray; // the member may work on the caller's array in place
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        slot.value.parray = *static_cast<SAFEARRAY**>(slot.ref);
        return S_OK;
    }
    if (p.vt == VT_DISPATCH || p.vt == VT_UNKNOWN) {
        VARIANT* v = Inner(arg);
        IUnknown* given = nullptr;
        if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN)
            given = v->punkVal;
        else if ((v->vt == (VT_BYREF | VT_DISPATCH) || v->vt == (VT_BYREF | VT_UNKNOWN)) &&
                 v->ppunkVal)
            given = *v->ppunkVal;
        else if (v->vt != VT_EMPTY && v->vt != VT_NULL)
            return DISP_E_TYPEMISMATCH;
        // With this tag the clean-up releases the reference taken below. A null object, VT_EMPTY
        // or VT_NULL is accepted and takes none.
        slot.value.vt = VT_UNKNOWN;
        if (!given) return S_OK;
        if (!p.iid) {
            given->AddRef();
            slot.value.punkVal = given;
            return S_OK;
        }
        return SUCCEEDED(
                   given->QueryInterface(*p.iid, reinterpret_cast<void**>(&slot.value.punkVal)))
                   ? S_OK
                   : DISP_E_TYPEMISMATCH;
    }
    return VariantChangeType(&slot.value, arg, 0, p.vt);
}

// Where an [out] argument delivers its value: a by-reference VARIANT, or for a byte array
// also a by-reference array.
bool ValidOutTarget(const ParamDesc& p, const VARIANT* arg) {
    if (!arg) return false;
    if (arg->vt == (VT_BYREF | VT_VARIANT)) return arg->pvarVal != nullptr;
    return p.vt == (VT_ARRAY | VT_UI1) && arg->vt == (VT_BYREF | VT_ARRAY | VT_UI1) &&
           arg->pparray != nullptr;
}

void DeliverOut(VARIANT* arg, ArgSlot& slot) {
    if (arg->vt == (VT_BYREF | VT_VARIANT)) {
        // The caller's old value is freed only here, after the member has succeeded, so a failed
        // call leaves it intact.
        VariantClear(arg->pvarVal);
        *arg->pvarVal = slot.out;
    } else {
        if (*arg->pparray) SafeArrayDestroy(*arg->pparray);
        *arg->pparray = slot.out.parray;
    }
    // Ownership has moved to the caller; without the reset the clean-up would free the same
    // string, array or object again.
    slot.out = VARIANT{};
}

void PrepareOut(const ParamDesc& p, ArgSlot& slot) {
    VariantInit(&slot.out);
    // The VARIANT's values share one union, so the address of llVal serves a LONG, a BSTR or a
    // pointer alike. A VT_VARIANT member writes the whole structure, tag included.
    slot.ref =
        p.vt == VT_VARIANT ? static_cast<void*>(&slot.out) : static_cast<void*>(&slot.out.llVal);
}

// Turns what the member wrote into a VARIANT of the parameter's type.
void TagOut(const ParamDesc& p, ArgSlot& slot) {
    if (p.vt != VT_VARIANT) slot.out.vt = p.vt;
}

HRESULT FillException(HRESULT failure, EXCEPINFO* excepInfo) {
    if (!excepInfo) return DISP_E_EXCEPTION;
    *excepInfo = EXCEPINFO{};
    excepInfo->scode = failure;
    IErrorInfo* info = nullptr;
    // GetErrorInfo answers S_FALSE, also a success code, when there is no error object, hence the
    // comparison with S_OK. It also takes the object off the thread.
    if (GetErrorInfo(0, &info) == S_OK && info) {
        info->GetSource(&excepInfo->bstrSource);
        info->GetDescription(&excepInfo->bstrDescription);
        info->GetHelpFile(&excepInfo->bstrHelpFile);
        info->GetHelpContext(&excepInfo->dwHelpContext);
        info->Release();
    }
    return DISP_E_EXCEPTION;
}

} // namespace

// A getter and a setter may share one DISPID; the flags choose between them, and the first match
// in table order wins.
const MemberDesc* InterfaceDesc::Find(DISPID id, WORD flags) const {
    for (const MemberDesc& m : members)
        if (m.id == id && Matches(m.kind, flags)) return &m;
    return nullptr;
}

const MemberDesc* InterfaceDesc::FindByName(const OLECHAR* name) const {
    for (const MemberDesc& m : members)
        if (SameName(m.name, name)) return &m;
    return nullptr;
}

HRESULT DispatchGetIDsOfNames(const InterfaceDesc* desc, REFIID riid, LPOLESTR* names, UINT count,
                              DISPID* ids) {
    if (!IsEqualIID(riid, GUID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (count == 0) return S_OK;
    if (!names || !ids) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    const MemberDesc* member = desc ? desc->FindByName(names[0]) : nullptr;
    if (!member) return DISP_E_UNKNOWNNAME;
    ids[0] = member->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        // The id of a parameter is its index, which is what Arguments::Map expects for named
        // arguments. An unknown name does not stop the loop, so the other ids are still filled in.
        for (std::size_t k = 0; k < member->params.size(); ++k)
            if (member->params[k].name && SameName(member->params[k].name, names[i]))
                ids[i] = static_cast<DISPID>(k);
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispatchInvoke(const InterfaceDesc* desc, void* object, DISPID id, REFIID riid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argError) {
    if (!IsEqualIID(riid, GUID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const MemberDesc* member = desc ? desc->Find(id, flags) : nullptr;
    if (!member) return DISP_E_MEMBERNOTFOUND;

    std::vector<VARIANT*> args;
    std::vector<int> places;
    HRESULT hr = Arguments(*member, params).Map(args, places);
    if (FAILED(hr)) return hr;

    std::size_t n = member->params.size();
    std::unique_ptr<ArgSlot[]> slots(new (std::nothrow) ArgSlot[n ? n : 1]);
    if (!slots) return E_OUTOFMEMORY;
    auto cleanup = [&] {
        for (std::size_t i = 0; i < n; ++i) {
            // The array pointer is borrowed from the caller; emptying the VARIANT first keeps
            // VariantClear from destroying it.
            if (member->params[i].vt == (VT_ARRAY | VT_UI1)) slots[i].value = VARIANT{};
            VariantClear(&slots[i].value);
            VariantClear(&slots[i].out);
        }
    };

    for (std::size_t i = 0; i < n && SUCCEEDED(hr); ++i) {
        const ParamDesc& p = member->params[i];
        if (p.flags & kParamRetval) {
            PrepareOut(p, slots[i]);
        } else if (p.flags & kParamOut) {
            if (!ValidOutTarget(p, args[i])) {
                hr = Omitted(args[i]) ? DISP_E_PARAMNOTOPTIONAL : DISP_E_TYPEMISMATCH;
            } else {
                PrepareOut(p, slots[i]);
                if (p.vt == (VT_ARRAY | VT_UI1)) slots[i].ref = &slots[i].out.parray;
            }
        } else {
            hr = PrepareInput(p, args[i], slots[i]);
        }
        // Reports the index in rgvarg, not the parameter number: with two positional arguments a
        // bad first one gives 1. A missing argument has place -1 and reports nothing.
        if (FAILED(hr) && argError && places[i] >= 0) *argError = static_cast<UINT>(places[i]);
    }
    if (FAILED(hr)) {
        cleanup();
        return hr;
    }

    SetErrorInfo(0, nullptr); // an earlier call's error must not be taken for this one's
    hr = member->invoke(object, slots.get());
    if (FAILED(hr)) {
        // A failing member may still have filled its [out] arguments: tag them so that the
        // clean-up frees what they hold.
        for (std::size_t i = 0; i < n; ++i)
            if (member->params[i].flags & kParamOut) TagOut(member->params[i], slots[i]);
        cleanup();
        return FillException(hr, excepInfo);
    }
    if (result) VariantInit(result);
    for (std::size_t i = 0; i < n; ++i) {
        const ParamDesc& p = member->params[i];
        // A return value needs the kParamOut bit as well as kParamRetval, or it is skipped here
        // and never delivered.
        if (!(p.flags & kParamOut)) continue;
        TagOut(p, slots[i]);
        if (p.flags & kParamRetval) {
            // If the caller wants no result, the value stays in its slot and the clean-up frees
            // it.
            if (result) {
                *result = slots[i].out;
                slots[i].out = VARIANT{};
            }
        } else {
            DeliverOut(args[i], slots[i]);
        }
    }
    cleanup();
    return S_OK;
}

} // namespace qvcom
