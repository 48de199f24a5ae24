#include "module/type_objects.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "module/com_base.h"
#include "module/dispatch.h"

namespace qvcom {

namespace {

// Each text asked for as a new BSTR; false when memory is short.
bool PutText(BSTR* out, const std::u16string& text) {
    // A null pointer means the caller does not want this text, which counts as success.
    if (!out) return true;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // An empty text still yields a non-null BSTR of length zero, so null can only mean a failed
    // allocation.
    return *out != nullptr;
}

// Shared by the library, its types and their members. Every output is cleared before the first
// allocation, so a failure leaves no stale pointers with the caller.
HRESULT PutDocumentation(const std::u16string& name, const std::u16string& help, BSTR* nameOut,
                         BSTR* docOut, DWORD* context, BSTR* file) {
    if (nameOut) *nameOut = nullptr;
    if (docOut) *docOut = nullptr;
    if (context) *context = 0;
    if (file) *file = nullptr; // no help file
    // The name is allocated first and the help text last, so the clean-up has only the name to
    // free: if the help text failed, its pointer is already null. SysFreeString accepts the null
    // left by a failed name.
    if (PutText(nameOut, name) && PutText(docOut, help)) return S_OK;
    if (nameOut) SysFreeString(*nameOut);
    if (nameOut) *nameOut = nullptr;
    return E_OUTOFMEMORY;
}

USHORT ParamFlags(const ParamDesc& p) {
    USHORT flags = 0;
    if (p.flags & kParamIn) flags |= PARAMFLAG_FIN;
    if (p.flags & kParamOut) flags |= PARAMFLAG_FOUT;
    if (p.flags & kParamRetval) flags |= PARAMFLAG_FRETVAL;
    // FHASDEFAULT tells the reader that pparamdescex is valid, so GetFuncDesc must fill that
    // pointer under the same kParamOptional test.
    if (p.flags & kParamOptional) flags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
    return flags;
}

// The table holds defaults as plain numbers; the parameter's own type decides which VARIANT field
// takes the value. A default of 8000 becomes lVal 8000 for a VT_I4 parameter and dblVal 8000.0 for
// a VT_R8 one.
VARIANT DefaultValue(const ParamDesc& p) {
    VARIANT v{};
    switch (p.vt) {
    case VT_R4:
        v.vt = VT_R4;
        v.fltVal = static_cast<FLOAT>(p.defaultValue);
        break;
    case VT_R8:
        v.vt = VT_R8;
        v.dblVal = p.defaultValue;
        break;
    case VT_BOOL:
        v.vt = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so the number cannot be stored directly.
        v.boolVal = p.defaultValue != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    // Any other type is offered as a 32-bit integer, and the cast drops a fraction.
    default:
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(p.defaultValue);
        break;
    }
    return v;
}

// A FUNCDESC with everything it points to in one block: the parameters' ELEMDESCs, the
// TYPEDESCs their pointer and array types point to, and the default values.
struct FuncBlock {
    // Has to stay the first field: callers hold only this address, and ReleaseFuncDesc frees the
    // block through it.
    FUNCDESC desc;
    ELEMDESC* params;
    TYPEDESC* inner;
    PARAMDESCEX* defaults;
    // Index of the next free entry in inner; Describe advances it as it builds pointer and array
    // types.
    std::size_t innerUsed;
    std::size_t defaultsUsed;
};

} // namespace

class CTypeLib;

// Describes either an interface or a class: one of m_itf and m_cls is set and the other is null.
// The accessors below test only m_itf and would dereference a null m_cls if both were missing.
class CTypeInfo final : public ITypeInfo {
public:
    CTypeInfo(CTypeLib& lib, UINT index, const InterfaceDesc* itf, const CoClassDesc* cls)
        : m_lib(lib), m_index(index), m_itf(itf), m_cls(cls) {}

    const GUID& Guid() const { return m_itf ? *m_itf->iid : *m_cls->clsid; }
    const std::u16string& Name() const { return m_itf ? m_itf->name : m_cls->name; }
    const std::u16string& Help() const { return m_itf ? m_itf->help : m_cls->help; }
    // The interfaces are reported in their dispatch view, which is why GetFuncDesc uses
    // FUNC_DISPATCH and turns retval parameters into return types.
    TYPEKIND Kind() const { return m_itf ? TKIND_DISPATCH : TKIND_COCLASS; }
    const InterfaceDesc* Interface() const { return m_itf; }

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetTypeAttr(TYPEATTR** attr) override;
    STDMETHODIMP GetTypeComp(ITypeComp** comp) override {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetFuncDesc(UINT index, FUNCDESC** desc) override;
    STDMETHODIMP GetVarDesc(UINT, VARDESC** desc) override {
        if (desc) *desc = nullptr;
        return TYPE_E_ELEMENTNOTFOUND; // the interfaces have no variables
    }
    STDMETHODIMP GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) override;
    STDMETHODIMP GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override;
    STDMETHODIMP GetImplTypeFlags(UINT index, INT* flags) override;
    STDMETHODIMP GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
        // A class has no members of its own; callers must ask its default interface.
        if (!m_itf) return DISP_E_UNKNOWNNAME;
        return DispatchGetIDsOfNames(m_itf, GUID_NULL, names, count, ids);
    }
    STDMETHODIMP Invoke(PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argError) override {
        if (!m_itf) return E_NOTIMPL;
        // The pointer is untyped and is passed on as it is, so it must point to an object's
        // implementation of the interface that this type describes.
        if (!instance) return E_INVALIDARG;
        return DispatchInvoke(m_itf, instance, id, GUID_NULL, flags, params, result, excepInfo,
                              argError);
    }
    STDMETHODIMP GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* context,
                                  BSTR* file) override;
    STDMETHODIMP GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dll, BSTR* name, WORD* ordinal) override {
        if (dll) *dll = nullptr;
        if (name) *name = nullptr;
        if (ordinal) *ordinal = 0;
        return TYPE_E_ELEMENTNOTFOUND; // no module functions
    }
    STDMETHODIMP GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
    STDMETHODIMP AddressOfMember(MEMBERID, INVOKEKIND, PVOID* address) override {
        if (address) *address = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, PVOID* object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!m_cls) return E_NOTIMPL; // only classes make objects
        // Creation goes through COM's own class lookup, so it works only where the class is
        // registered, and its errors reach the caller unchanged.
        return CoCreateInstance(*m_cls->clsid, outer, CLSCTX_INPROC_SERVER, riid, object);
    }
    STDMETHODIMP GetMops(MEMBERID, BSTR* mops) override {
        if (mops) *mops = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
    // Matches the new in GetTypeAttr; the structure owns nothing further.
    STDMETHODIMP_(void) ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
    STDMETHODIMP_(void) ReleaseFuncDesc(FUNCDESC* desc) override {
        ::operator delete(reinterpret_cast<FuncBlock*>(desc)); // desc is the block's first member
    }
    // GetVarDesc never hands out a description, so there is nothing to free.
    STDMETHODIMP_(void) ReleaseVarDesc(VARDESC*) override {}

private:
    HREFTYPE RefOf(const IID* iid) const;
    void Describe(TYPEDESC& t, const ParamDesc& p, bool byRef, FuncBlock& block) const;

    // A plain reference is enough, because the library owns this object and outlives it; a counted
    // one would form a cycle.
    CTypeLib& m_lib;
    // Position in the library, also used as this type's HREFTYPE.
    UINT m_index;
    const InterfaceDesc* m_itf; // a dispatch interface, or
    const CoClassDesc* m_cls;   // a class
};

// Owns the types and carries the one reference count they all share. It keeps a reference to the
// description, so the description must outlive every library made from it.
class CTypeLib final : public ITypeLib {
public:
    explicit CTypeLib(const TypeLibDesc& desc) : m_desc(desc) {
        // Paired with Unlock in the destructor, so the module stays locked for as long as any
        // library or type pointer is held.
        Module().Lock();
        // Count() is evaluated before the new entry is added, so each type receives the position
        // it is about to take. Interfaces come first: with five of them the first class gets index
        // 5.
        for (const InterfaceDesc* itf : desc.interfaces)
            m_infos.push_back(std::make_unique<CTypeInfo>(*this, Count(), itf, nullptr));
        for (const CoClassDesc& cls : desc.coclasses)
            m_infos.push_back(std::make_unique<CTypeInfo>(*this, Count(), nullptr, &cls));
    }
    ~CTypeLib() { Module().Unlock(); }

    UINT Count() const { return static_cast<UINT>(m_infos.size()); }
    // An index out of range gives null, and callers rely on that to report TYPE_E_ELEMENTNOTFOUND.
    CTypeInfo* At(UINT index) const { return index < Count() ? m_infos[index].get() : nullptr; }
    // Matches interface ids and class ids alike, since Guid() returns whichever the type has.
    CTypeInfo* Find(REFGUID guid) const {
        for (const auto& info : m_infos)
            if (IsEqualGUID(info->Guid(), guid)) return info.get();
        return nullptr;
    }
    const TypeLibDesc& Desc() const { return m_desc; }

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ITypeLib))
            return E_NOINTERFACE;
        *object = static_cast<ITypeLib*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because m_refs is gone once the object has deleted itself.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP_(UINT) GetTypeInfoCount() override { return Count(); }
    STDMETHODIMP GetTypeInfo(UINT index, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = At(index);
        if (!*info) return TYPE_E_ELEMENTNOTFOUND;
        // Counts the reference for the returned type, whose Release ends up in this same counter.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP GetTypeInfoType(UINT index, TYPEKIND* kind) override {
        if (!kind) return E_INVALIDARG;
        if (!At(index)) return TYPE_E_ELEMENTNOTFOUND;
        *kind = At(index)->Kind();
        return S_OK;
    }
    STDMETHODIMP GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = Find(guid);
        if (!*info) return TYPE_E_ELEMENTNOTFOUND;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP GetLibAttr(TLIBATTR** attr) override {
        if (!attr) return E_INVALIDARG;
        *attr = new (std::nothrow)
            TLIBATTR{*m_desc.libid, m_desc.lcid, SYS_WIN64, m_desc.major, m_desc.minor, 0};
        return *attr ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetTypeComp(ITypeComp** comp) override {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* context,
                                  BSTR* file) override {
        // By COM convention -1 asks for the library itself; other negative values find no type.
        if (index == -1)
            return PutDocumentation(m_desc.name, m_desc.help, name, doc, context, file);
        const CTypeInfo* info = index >= 0 ? At(static_cast<UINT>(index)) : nullptr;
        if (!info) return TYPE_E_ELEMENTNOTFOUND;
        return PutDocumentation(info->Name(), info->Help(), name, doc, context, file);
    }
    STDMETHODIMP IsName(LPOLESTR name, ULONG, BOOL* found) override {
        if (!name || !found) return E_INVALIDARG;
        *found = FALSE;
        // Looks at type names and at the members of interfaces, not at parameter names.
        for (const auto& info : m_infos) {
            if (SameName(info->Name(), name)) *found = TRUE;
            if (info->Interface() && info->Interface()->FindByName(name)) *found = TRUE;
        }
        return S_OK;
    }
    STDMETHODIMP FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids,
                          USHORT* found) override;
    STDMETHODIMP_(void) ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

private:
    std::atomic<ULONG> m_refs{1};
    const TypeLibDesc& m_desc;
    std::vector<std::unique_ptr<CTypeInfo>> m_infos;
};

STDMETHODIMP CTypeLib::FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids,
                                USHORT* found) {
    if (!name || !infos || !ids || !found) return E_INVALIDARG;
    // In and out parameter: on entry the room in both arrays, on return the number of matches
    // stored.
    const USHORT room = *found;
    USHORT n = 0;
    auto add = [&](CTypeInfo* info, MEMBERID id) {
        // Matches beyond the room are dropped before AddRef, so only pointers the caller really
        // receives carry a reference.
        if (n >= room) return;
        AddRef();
        infos[n] = info;
        ids[n] = id;
        ++n;
    };
    // One type can match by its own name, reported with MEMBERID_NIL, and by a member's. In
    // QvTavlek3Lib, SampleRate with room for two gives IAudioInfo with id 2 and IAudioFormatMP3
    // with id 30; the two later interfaces that have it are left out.
    for (const auto& info : m_infos) {
        if (SameName(info->Name(), name)) add(info.get(), MEMBERID_NIL);
        const MemberDesc* m = info->Interface() ? info->Interface()->FindByName(name) : nullptr;
        if (m) add(info.get(), m->id);
    }
    *found = n;
    return S_OK;
}

STDMETHODIMP CTypeInfo::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ITypeInfo)) return E_NOINTERFACE;
    *object = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
}

// A type lives as long as its library.
STDMETHODIMP_(ULONG) CTypeInfo::AddRef() {
    return m_lib.AddRef();
}

STDMETHODIMP_(ULONG) CTypeInfo::Release() {
    // May delete the library and this object with it, so nothing here may be touched after the
    // call.
    return m_lib.Release();
}

// The structure starts zeroed, so fields that do not apply stay 0, such as cImplTypes for an
// interface and cFuncs for a class.
STDMETHODIMP CTypeInfo::GetTypeAttr(TYPEATTR** attr) {
    if (!attr) return E_INVALIDARG;
    *attr = new (std::nothrow) TYPEATTR{};
    if (!*attr) return E_OUTOFMEMORY;
    TYPEATTR& a = **attr;
    a.guid = Guid();
    a.lcid = m_lib.Desc().lcid;
    a.memidConstructor = a.memidDestructor = MEMBERID_NIL;
    a.typekind = Kind();
    a.cbAlignment = alignof(void*);
    a.wMajorVerNum = m_lib.Desc().major;
    a.wMinorVerNum = m_lib.Desc().minor;
    if (m_itf) {
        // Getter and putter count separately, which makes this the exact range of indexes that
        // GetFuncDesc accepts.
        a.cFuncs = static_cast<WORD>(m_itf->members.size());
        a.cbSizeVft = 7 * sizeof(void*); // IDispatch's seven entries
        a.cbSizeInstance = sizeof(void*);
        a.wTypeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
                       TYPEFLAG_FDISPATCHABLE;
    } else {
        // Has to agree with GetRefTypeOfImplType and GetImplTypeFlags, which accept index 0 only.
        a.cImplTypes = 1;
        a.wTypeFlags = TYPEFLAG_FCANCREATE;
    }
    return S_OK;
}

// A reference is the index of the type it names; interfaces outside the library have none.
HREFTYPE CTypeInfo::RefOf(const IID* iid) const {
    const CTypeInfo* info = iid ? m_lib.Find(*iid) : nullptr;
    // All bits set serves as the value for no reference, as no index gets that high.
    return info ? info->m_index : ~HREFTYPE{0};
}

// Writes one parameter's type into t, taking further nodes from block.inner. A parameter uses at
// most two: one for the by-reference pointer and one for an array element or interface. An out
// parameter of a known interface becomes pointer, pointer, user-defined type. Any deeper nesting
// would need a larger block in GetFuncDesc.
void CTypeInfo::Describe(TYPEDESC& t, const ParamDesc& p, bool byRef, FuncBlock& block) const {
    TYPEDESC* target = &t;
    if (byRef) {
        t.vt = VT_PTR;
        t.lptdesc = &block.inner[block.innerUsed++];
        target = t.lptdesc;
    }
    // A byte array is described as a SAFEARRAY whose element type sits in a node of its own.
    if (p.vt == (VT_ARRAY | VT_UI1)) {
        target->vt = VT_SAFEARRAY;
        target->lptdesc = &block.inner[block.innerUsed++];
        target->lptdesc->vt = VT_UI1;
        return;
    }
    const HREFTYPE ref = RefOf(p.iid);
    // Only interfaces of this library can be named by reference; others keep the plain VT_DISPATCH
    // or VT_UNKNOWN.
    if ((p.vt == VT_DISPATCH || p.vt == VT_UNKNOWN) && ref != ~HREFTYPE{0}) {
        target->vt = VT_PTR;
        target->lptdesc = &block.inner[block.innerUsed++];
        target->lptdesc->vt = VT_USERDEFINED;
        target->lptdesc->hreftype = ref;
        return;
    }
    target->vt = p.vt;
}

// Builds the description in a single allocation, so one delete releases it all. The defaults are
// numbers and need no VariantClear.
STDMETHODIMP CTypeInfo::GetFuncDesc(UINT index, FUNCDESC** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!m_itf || index >= m_itf->members.size()) return TYPE_E_ELEMENTNOTFOUND;
    const MemberDesc& m = m_itf->members[index];
    const std::size_t n = m.params.size();
    // The block: FuncBlock, then n ELEMDESCs, 2n + 2 TYPEDESCs and n PARAMDESCEXs.
    const std::size_t bytes = sizeof(FuncBlock) + n * sizeof(ELEMDESC) +
                              (2 * n + 2) * sizeof(TYPEDESC) + n * sizeof(PARAMDESCEX);
    auto* raw = static_cast<BYTE*>(::operator new(bytes, std::nothrow));
    if (!raw) return E_OUTOFMEMORY;
    // The zeroes are needed: both used counters start from them, and parameters without a default
    // keep a null pparamdescex.
    std::memset(raw, 0, bytes);
    auto* block = reinterpret_cast<FuncBlock*>(raw);
    // The three arrays follow each other in the order and sizes counted above, so both places must
    // change together. SetFormatMP3 with n = 3 gets 3 ELEMDESCs, 8 TYPEDESCs and 3 PARAMDESCEXs.
    block->params = reinterpret_cast<ELEMDESC*>(raw + sizeof(FuncBlock));
    block->inner = reinterpret_cast<TYPEDESC*>(block->params + n);
    block->defaults = reinterpret_cast<PARAMDESCEX*>(block->inner + 2 * n + 2);
    FUNCDESC& f = block->desc;
    f.memid = m.id;
    f.funckind = FUNC_DISPATCH;
    f.invkind = m.kind == MemberKind::Method        ? INVOKE_FUNC
                : m.kind == MemberKind::PropertyGet ? INVOKE_PROPERTYGET
                                                    : INVOKE_PROPERTYPUT;
    f.callconv = CC_STDCALL;
    f.lprgelemdescParam = block->params;
    // Stands unless a retval parameter replaces it in the loop.
    f.elemdescFunc.tdesc.vt = VT_VOID;
    // Counts only the parameters that stay visible; GetAddParam lists two but ends with cParams 1.
    SHORT count = 0;
    for (const ParamDesc& p : m.params) {
        if (p.flags & kParamRetval) {
            // The dispatch view returns the value the dual interface writes through its last
            // parameter.
            Describe(f.elemdescFunc.tdesc, p, false, *block);
            continue;
        }
        ELEMDESC& e = block->params[count++];
        Describe(e.tdesc, p, (p.flags & kParamOut) != 0, *block);
        e.paramdesc.wParamFlags = ParamFlags(p);
        if (p.flags & kParamOptional) {
            PARAMDESCEX& d = block->defaults[block->defaultsUsed++];
            d.cBytes = sizeof d;
            d.varDefaultValue = DefaultValue(p);
            e.paramdesc.pparamdescex = &d;
        }
    }
    f.cParams = count;
    *out = &block->desc;
    return S_OK;
}

// The member's name, then (for a method) its parameters' names.
STDMETHODIMP CTypeInfo::GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    const MemberDesc* m = nullptr;
    if (m_itf)
        for (const MemberDesc& candidate : m_itf->members)
            if (candidate.id == id && !m) m = &candidate;
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    // The names are copied before any BSTR is made, so a failed copy leaves nothing behind.
    return qvguard::Guarded([&] {
        const std::u16string memberName = m->name;
        std::vector<std::u16string> paramNames;
        if (m->kind == MemberKind::Method)
            for (const ParamDesc& p : m->params)
                if (!(p.flags & kParamRetval) && p.name) paramNames.emplace_back(p.name);
        UINT n = 0;
        auto put = [&](const std::u16string& text) {
            if (n >= maxNames) return true;
            if (!PutText(&names[n], text)) return false;
            ++n;
            return true;
        };
        bool ok = put(memberName);
        for (const std::u16string& name : paramNames)
            ok = ok && put(name);
        if (!ok) {
            for (UINT i = 0; i < n; ++i)
                SysFreeString(names[i]);
            return E_OUTOFMEMORY;
        }
        *count = n;
        return S_OK;
    });
}

STDMETHODIMP CTypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* ref) {
    if (!ref) return E_INVALIDARG;
    // A class implements one interface here, its default one.
    if (!m_cls || index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *ref = RefOf(m_cls->defaultInterface);
    return *ref == ~HREFTYPE{0} ? TYPE_E_ELEMENTNOTFOUND : S_OK;
}

STDMETHODIMP CTypeInfo::GetImplTypeFlags(UINT index, INT* flags) {
    if (!flags) return E_INVALIDARG;
    if (!m_cls || index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *flags = IMPLTYPEFLAG_FDEFAULT;
    return S_OK;
}

STDMETHODIMP CTypeInfo::GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* context,
                                         BSTR* file) {
    // MEMBERID_NIL asks for the type itself. For an id shared by two accessors, the first entry's
    // help text serves both.
    if (id == MEMBERID_NIL) return PutDocumentation(Name(), Help(), name, doc, context, file);
    if (m_itf)
        for (const MemberDesc& m : m_itf->members)
            if (m.id == id) return PutDocumentation(m.name, m.help, name, doc, context, file);
    return TYPE_E_ELEMENTNOTFOUND;
}

// Resolves what RefOf produced; its no-reference value is out of range for At and ends as not
// found.
STDMETHODIMP CTypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = m_lib.At(ref);
    if (!*info) return TYPE_E_ELEMENTNOTFOUND;
    (*info)->AddRef();
    return S_OK;
}

STDMETHODIMP CTypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
    if (!lib) return E_INVALIDARG;
    *lib = &m_lib;
    m_lib.AddRef();
    if (index) *index = m_index;
    return S_OK;
}

HRESULT CreateTypeLib(const TypeLibDesc& desc, ITypeLib** lib) {
    if (!lib) return E_POINTER;
    *lib = nullptr;
    // The library makes its type information objects as it is constructed.
    return qvguard::Guarded([&] {
        *lib = new (std::nothrow) CTypeLib(desc);
        return *lib ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT CreateTypeInfo(const TypeLibDesc& desc, REFIID iid, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    ITypeLib* lib = nullptr;
    HRESULT hr = CreateTypeLib(desc, &lib);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(iid, info);
    // On success the type's own reference keeps the library alive past this Release. On failure
    // this was the last one, and the library is deleted while *info stays null.
    lib->Release();
    return hr;
}

} // namespace qvcom
