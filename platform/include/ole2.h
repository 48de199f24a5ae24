// COM and OLE Automation as the converter and its hosts use them: the base interfaces,
// strings (BSTR), arrays (SAFEARRAY), VARIANTs, error information and class activation.
#pragma once

#include <windows.h>

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using VARIANT_BOOL = std::int16_t;
using VARTYPE = std::uint16_t;
using DISPID = LONG;
using MEMBERID = DISPID;
using DATE = double;

// All 16 bits are set, so a bitwise NOT turns one constant into the other: ~(-1) is 0. Storing
// TRUE (1) instead breaks this, since ~1 is -2, which still counts as true, and 1 does not compare
// equal to VARIANT_TRUE.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The parameter list and PURE follow the macro: STDMETHOD(GetSite)(REFIID riid, void** site) PURE
// becomes virtual HRESULT GetSite(REFIID riid, void** site) = 0, because STDMETHODCALLTYPE is
// empty here.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0

// Interface identifiers are attached to the interface types, so that __uuidof-style lookups
// (IID_PPV_ARGS, QueryInterface templates) work without compiler support.
template <class T> struct InterfaceId;
// Use it at global scope, after the interface is declared, since it specializes a global template.
// The identifier is just declared, so one linked source must define it. The primary template has
// no body: asking for the identifier of an interface without this line fails at compile time, not
// at run time.
#define QV_DECLARE_IID(Interface)                                                                  \
    extern "C" const IID IID_##Interface;                                                          \
    template <> struct InterfaceId<Interface> {                                                    \
        static const IID& Get() { return IID_##Interface; }                                        \
    }
// The same for interfaces whose identifier is defined inline in their own header.
#define QV_DEFINE_IID(Interface, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                        \
    inline constexpr IID IID_##Interface = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};          \
    template <> struct InterfaceId<Interface> {                                                    \
        static const IID& Get() { return IID_##Interface; }                                        \
    }
// Takes a type name, not an expression. Inside a template the lookup waits for instantiation,
// which lets IUnknown use it below before any identifier has been attached.
#define __uuidof(Interface) InterfaceId<Interface>::Get()

// Virtual methods take vtable slots in the order declared, and callers built separately rely on
// those slots: QueryInterface 0, AddRef 1, Release 2. Reordering or inserting a virtual method,
// here or in a derived interface, breaks binary compatibility.
struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** object) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;

    // Not virtual, so it takes no slot. The identifier comes from the pointer's own type, so the
    // two cannot disagree. As with the plain form, a pointer obtained this way carries a reference
    // that the caller must release.
    template <class Q> HRESULT QueryInterface(Q** object) {
        return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(object));
    }

protected:
    // Protected, so deleting through an interface pointer does not compile and lifetime stays with
    // Release. Non-virtual, because a virtual destructor would add vtable entries that COM callers
    // do not expect. The derived interfaces repeat the pattern.
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
QV_DECLARE_IID(IUnknown);

// ---------------------------------------------------------------------------------------------
// Strings: a 32-bit byte count in front of the characters, which end in a 16-bit NUL.

extern "C" {
BSTR SysAllocString(const OLECHAR* text);
// The length is explicit, in 16-bit units, so the text may contain NULs; SysAllocString stops at
// the first one.
BSTR SysAllocStringLen(const OLECHAR* text, UINT chars);
// Copies raw bytes without converting them to UTF-16. The count may be odd, so SysStringByteLen is
// the way to get the exact size back.
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT byteCount);
INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
void SysFreeString(BSTR bstr);
// Reads the count stored in front of the characters, so the argument must be a real BSTR; a plain
// literal has no such prefix. For "ab" this gives 2 and SysStringByteLen gives 4, neither counting
// the terminator.
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);
HRESULT VarBstrCat(BSTR left, BSTR right, BSTR* result);
// VARCMP_LT, VARCMP_EQ or VARCMP_GT, comparing code units (flags and locale are accepted and
// ignored: the converter compares its own texts only).
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags);
}
// These are success codes, not errors: VARCMP_LT equals S_OK and VARCMP_EQ equals S_FALSE.
// SUCCEEDED therefore says nothing about equality; compare with the named constant. Subtracting
// VARCMP_EQ from the first three gives the usual -1, 0 or 1.
constexpr HRESULT VARCMP_LT = 0;
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
constexpr HRESULT VARCMP_NULL = 3;

// ---------------------------------------------------------------------------------------------
// VARIANT types.

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    // Holds an SCODE. By Automation convention, an omitted optional argument is passed as this
    // type with DISP_E_PARAMNOTFOUND.
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_USERDEFINED = 29,
    // A flag combined with an element type: an array of bytes is VT_ARRAY | VT_UI1 = 0x2011, and
    // masking with VT_TYPEMASK gives back 0x11, which is 17. VT_BYREF combines the same way.
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// ---------------------------------------------------------------------------------------------
// Arrays.

struct SAFEARRAYBOUND {
    // The upper bound is lLbound + cElements - 1: five elements from 1 end at 5. With no elements
    // it falls one below the lower bound, so a loop from lower to upper runs zero times.
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    // Counts nested locks. While it is above zero, pointers into pvData are in use, so the data
    // must not be moved or freed; DISP_E_ARRAYISLOCKED is the error for that case.
    ULONG cLocks;
    PVOID pvData;
    // Declared with one entry but used with cDims of them. sizeof(SAFEARRAY) is 32 and covers one
    // dimension; two need 40 bytes, so a descriptor must not be copied by plain assignment.
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

// Bits that combine in fFeatures. The BSTR, UNKNOWN, DISPATCH and VARIANT bits mark elements that
// own something, which has to be released with the array.
constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

extern "C" {
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
// Dimensions are numbered from 1, not 0.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upper);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lower);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
// Locks the array as well as returning its data, so each successful call needs a matching
// SafeArrayUnaccessData; the pointer must not be used after that.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);
}

// ---------------------------------------------------------------------------------------------
// VARIANT.

struct IDispatch;
// The value is the 96-bit integer Hi32:Lo64 divided by 10 to the power of scale, with the sign
// kept apart: 1.25 is Lo64 = 125 with scale = 2.
struct DECIMAL {
    USHORT wReserved;
    BYTE scale;
    BYTE sign;
    ULONG Hi32;
    ULONGLONG Lo64;
};
// A fixed-point amount scaled by 10,000: 1.25 is stored as 12500.
union CY {
    LONGLONG int64;
};

// The vt field decides which union member is meaningful, so both must be set together. With
// VT_BYREF the pointer members apply, and they refer to storage that the VARIANT does not own.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
        // Two pointers make this the widest member: 8 header bytes plus 16 give the 24 asserted
        // below. Callers step through VARIANT arrays by that size.
        struct {
            PVOID pvRecord;
            PVOID pRecInfo;
        } record;
    };
};
static_assert(sizeof(VARIANT) == 24);
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// These take a pointer and reach straight into the union without checking vt. Assigning through
// V_BSTR leaves vt unchanged, so set V_VT too.
#define V_VT(v) ((v)->vt)
#define V_I4(v) ((v)->lVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_R8(v) ((v)->dblVal)
#define V_ARRAY(v) ((v)->parray)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)

constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;

extern "C" {
// Marks the variant empty without releasing anything, so it suits fresh memory; on a variant that
// holds a string it would leak it. VariantClear and VariantCopy release the old content first and
// so need an initialized destination.
void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
// Converts to VT_EMPTY, the integer and real types, VT_BOOL and VT_BSTR (and back); a BYREF
// source is read through. Numbers format and parse independently of the process locale.
HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags, VARTYPE vt);
}

// ---------------------------------------------------------------------------------------------
// IDispatch and the pieces of the type system it names.

struct ITypeInfo;
// Arguments are stored last to first: for f(a, b, c), rgvarg[0] is c and rgvarg[2] is a. Named
// arguments come first, rgdispidNamedArgs[i] naming rgvarg[i]. A property put passes the new value
// as one named argument, DISPID_PROPERTYPUT.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};
// Meaningful when Invoke returns DISP_E_EXCEPTION. The caller then owns the three strings and
// frees them. If pfnDeferredFillIn is set, it must be called before they are read.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// Bits, not alternatives: a caller that cannot tell a method from a property may pass 0x3, so test
// with & rather than ==. INVOKEKIND uses the same values.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// Late binding takes two steps: GetIDsOfNames turns names into ids, then Invoke uses them. The
// four methods fill slots 3 to 6, so a dual interface's own methods start at slot 7.
struct IDispatch : IUnknown {
    STDMETHOD(GetTypeInfoCount)(UINT* count) PURE;
    STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) PURE;
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) PURE;
    STDMETHOD(Invoke)
    (DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
     EXCEPINFO* excepInfo, UINT* argError) PURE;

protected:
    ~IDispatch() = default;
};
QV_DECLARE_IID(IDispatch);

// ---------------------------------------------------------------------------------------------
// Type information: a type library and the descriptions of its types.

struct ITypeLib;
struct ITypeComp;
struct VARDESC;
struct ARRAYDESC;
using MEMBERID = DISPID;
using HREFTYPE = DWORD;
constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

enum TYPEKIND {
    TKIND_ENUM,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
    TKIND_MAX
};
enum SYSKIND { SYS_WIN16, SYS_WIN32, SYS_MAC, SYS_WIN64 };
enum FUNCKIND { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum INVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8
};
enum CALLCONV {
    CC_FASTCALL,
    CC_CDECL,
    CC_MSCPASCAL,
    // An alias sharing the value 2, so the count continues from there: CC_MACPASCAL is 3 and
    // CC_STDCALL is 4.
    CC_PASCAL = CC_MSCPASCAL,
    CC_MACPASCAL,
    CC_STDCALL,
    CC_FPFASTCALL,
    CC_SYSCALL,
    CC_MPWCDECL,
    CC_MPWPASCAL,
    CC_MAX
};

constexpr USHORT PARAMFLAG_NONE = 0x0;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FLCID = 0x4;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
constexpr USHORT PARAMFLAG_FOPT = 0x10;
constexpr USHORT PARAMFLAG_FHASDEFAULT = 0x20;
constexpr WORD TYPEFLAG_FAPPOBJECT = 0x1;
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr WORD LIBFLAG_FHASDISKIMAGE = 0x8;

// The vt field selects the union member: VT_PTR and VT_SAFEARRAY use lptdesc, VT_USERDEFINED uses
// hreftype. A BSTR* is VT_PTR whose lptdesc points to a VT_BSTR entry; simple types use none.
struct TYPEDESC {
    union {
        TYPEDESC* lptdesc;
        ARRAYDESC* lpadesc;
        HREFTYPE hreftype;
    };
    VARTYPE vt;
};
struct IDLDESC {
    ULONG_PTR dwReserved;
    USHORT wIDLFlags;
};
struct PARAMDESCEX {
    ULONG cBytes;
    VARIANTARG varDefaultValue;
};
struct PARAMDESC {
    // Valid when wParamFlags has PARAMFLAG_FHASDEFAULT; test the flag before following it.
    PARAMDESCEX* pparamdescex;
    USHORT wParamFlags;
};
struct ELEMDESC {
    TYPEDESC tdesc;
    union {
        IDLDESC idldesc;
        PARAMDESC paramdesc;
    };
};
struct TYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    // These three counts limit the indexes passed to GetFuncDesc, GetVarDesc and
    // GetRefTypeOfImplType.
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
};
struct FUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    // A byte offset into the vtable, not a slot number: with 8-byte pointers, 56 means slot 7.
    SHORT oVft;
    SHORT cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
};
struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

// Descriptions come from the Get methods and go back through the matching Release method of the
// same object. An HREFTYPE has meaning just for the type info that issued it, so pass it to that
// object's GetRefTypeInfo.
struct ITypeInfo : IUnknown {
    STDMETHOD(GetTypeAttr)(TYPEATTR** attr) PURE;
    STDMETHOD(GetTypeComp)(ITypeComp** comp) PURE;
    STDMETHOD(GetFuncDesc)(UINT index, FUNCDESC** desc) PURE;
    STDMETHOD(GetVarDesc)(UINT index, VARDESC** desc) PURE;
    STDMETHOD(GetNames)(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) PURE;
    STDMETHOD(GetRefTypeOfImplType)(UINT index, HREFTYPE* ref) PURE;
    STDMETHOD(GetImplTypeFlags)(UINT index, INT* flags) PURE;
    STDMETHOD(GetIDsOfNames)(LPOLESTR* names, UINT count, MEMBERID* ids) PURE;
    STDMETHOD(Invoke)
    (PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
     EXCEPINFO* excepInfo, UINT* argError) PURE;
    STDMETHOD(GetDocumentation)
    (MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) PURE;
    STDMETHOD(GetDllEntry)
    (MEMBERID id, INVOKEKIND kind, BSTR* dll, BSTR* name, WORD* ordinal) PURE;
    STDMETHOD(GetRefTypeInfo)(HREFTYPE ref, ITypeInfo** info) PURE;
    STDMETHOD(AddressOfMember)(MEMBERID id, INVOKEKIND kind, PVOID* address) PURE;
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, PVOID* object) PURE;
    STDMETHOD(GetMops)(MEMBERID id, BSTR* mops) PURE;
    STDMETHOD(GetContainingTypeLib)(ITypeLib** lib, UINT* index) PURE;
    STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* attr) PURE;
    STDMETHOD_(void, ReleaseFuncDesc)(FUNCDESC* desc) PURE;
    STDMETHOD_(void, ReleaseVarDesc)(VARDESC* desc) PURE;

protected:
    ~ITypeInfo() = default;
};
QV_DECLARE_IID(ITypeInfo);

struct ITypeLib : IUnknown {
    STDMETHOD_(UINT, GetTypeInfoCount)() PURE;
    STDMETHOD(GetTypeInfo)(UINT index, ITypeInfo** info) PURE;
    STDMETHOD(GetTypeInfoType)(UINT index, TYPEKIND* kind) PURE;
    STDMETHOD(GetTypeInfoOfGuid)(REFGUID guid, ITypeInfo** info) PURE;
    STDMETHOD(GetLibAttr)(TLIBATTR** attr) PURE;
    STDMETHOD(GetTypeComp)(ITypeComp** comp) PURE;
    STDMETHOD(GetDocumentation)
    (INT index, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) PURE;
    STDMETHOD(IsName)(LPOLESTR name, ULONG hash, BOOL* found) PURE;
    // The last parameter works both ways: the capacity of the two arrays going in, the number of
    // matches coming out.
    STDMETHOD(FindName)
    (LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids, USHORT* found) PURE;
    STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* attr) PURE;

protected:
    ~ITypeLib() = default;
};
QV_DECLARE_IID(ITypeLib);

extern "C" {
// Loads the type library a module file carries (the module's exported QvTypeLibResource).
HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib);
// The registered type library of `libid` at the version and locale given (then locale 0):
// the file registered under TypeLib\{libid}\major.minor\lcid\linux64.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);
}

// ---------------------------------------------------------------------------------------------
// Class objects.

struct IClassFactory : IUnknown {
    // A non-null outer asks for aggregation, and COM then requires riid to be IID_IUnknown; a
    // class that cannot be aggregated answers CLASS_E_NOAGGREGATION.
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** object) PURE;
    STDMETHOD(LockServer)(BOOL lock) PURE;

protected:
    ~IClassFactory() = default;
};
QV_DECLARE_IID(IClassFactory);

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
// Covers the three bits above plus 0x10, so check a context with &, not ==.
constexpr DWORD CLSCTX_ALL = 0x17;

using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();

extern "C" {
// Each successful call, S_FALSE included, needs its own CoUninitialize on the same thread.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();
// Creates an object of a registered class: the registry's InprocServer32 entry names the
// module, whose DllGetClassObject hands out the class factory.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                         LPVOID* object);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID reserved, REFIID riid,
                         LPVOID* object);
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// The returned text is the caller's to release with CoTaskMemFree, not SysFreeString.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and a NUL; returns the characters written
// including the NUL, or 0 when `chars` is below 39.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int chars);
LPVOID CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(LPVOID mem);
}
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// ---------------------------------------------------------------------------------------------
// Error information: one slot per thread.

struct IErrorInfo : IUnknown {
    STDMETHOD(GetGUID)(GUID* guid) PURE;
    STDMETHOD(GetSource)(BSTR* source) PURE;
    STDMETHOD(GetDescription)(BSTR* description) PURE;
    STDMETHOD(GetHelpFile)(BSTR* helpFile) PURE;
    STDMETHOD(GetHelpContext)(DWORD* helpContext) PURE;

protected:
    ~IErrorInfo() = default;
};
QV_DECLARE_IID(IErrorInfo);

// The writing side of an error object. The usual order is CreateErrorInfo, the setters,
// QueryInterface for IErrorInfo, then SetErrorInfo.
struct ICreateErrorInfo : IUnknown {
    STDMETHOD(SetGUID)(REFGUID guid) PURE;
    STDMETHOD(SetSource)(LPOLESTR source) PURE;
    STDMETHOD(SetDescription)(LPOLESTR description) PURE;
    STDMETHOD(SetHelpFile)(LPOLESTR helpFile) PURE;
    STDMETHOD(SetHelpContext)(DWORD helpContext) PURE;

protected:
    ~ICreateErrorInfo() = default;
};
QV_DECLARE_IID(ICreateErrorInfo);

struct ISupportErrorInfo : IUnknown {
    // Answers S_OK for yes and S_FALSE for no. Both pass SUCCEEDED, so compare with S_OK.
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) PURE;

protected:
    ~ISupportErrorInfo() = default;
};
QV_DECLARE_IID(ISupportErrorInfo);

struct IObjectWithSite : IUnknown {
    STDMETHOD(SetSite)(IUnknown* site) PURE;
    STDMETHOD(GetSite)(REFIID riid, void** site) PURE;

protected:
    ~IObjectWithSite() = default;
};
QV_DECLARE_IID(IObjectWithSite);

extern "C" {
HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// Replaces the calling thread's error object (null clears it).
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands the calling thread's error object to the caller and clears the slot; S_FALSE when
// there is none.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
}
