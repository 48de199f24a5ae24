// OLE Automation strings, arrays and VARIANTs.
#include <ole2.h>
#include <qvguard.h>
#include <qvtext.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

// Allocates BSTRs, builds SAFEARRAYs, and copies, clears and converts VARIANTs, after defining
// some COM interface IDs. Strings get their byte count in front of the text and arrays get their
// element type in front of the descriptor, so the functions that step back from the pointer need
// one that was made here. VariantCopy and VariantClear hand arrays to the SafeArray functions,
// which call them back for VARIANT elements, so nested values are followed down. VariantChangeType
// looks through a reference, reads the value into a Scalar, writes that as the target type and
// replaces the destination last.
extern "C" const IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
extern "C" const IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
extern "C" const IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
extern "C" const IID IID_IObjectWithSite = {
    0xFC4801A3, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};

// ---------------------------------------------------------------------------------------------
// BSTR: [u32 byte count][characters][u16 NUL]; the BSTR points at the characters.

namespace {

// The one place where string blocks are made. A null source gives zeroed text of the asked length,
// which VarBstrCat then fills in.
BSTR AllocBytes(const void* source, UINT bytes) {
    // Keeps the total within a UINT: 4 bytes of count and 3 trailing zeros come on top of the
    // text, so a 5-byte text takes a block of 12.
    if (bytes > std::numeric_limits<UINT>::max() - 8) return nullptr;
    // Two NUL bytes after the text, plus one more so an odd byte length still ends in a
    // whole NUL character.
    auto* block = static_cast<BYTE*>(std::malloc(sizeof(UINT) + bytes + 3));
    if (!block) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    BYTE* text = block + sizeof(UINT);
    if (source)
        std::memcpy(text, source, bytes);
    else
        std::memset(text, 0, bytes);
    text[bytes] = text[bytes + 1] = text[bytes + 2] = 0;
    return reinterpret_cast<BSTR>(text);
}

// Reads the count stored just before the characters. The pointer must be non-null and come from
// AllocBytes; the public length functions test for null first.
UINT ByteLength(BSTR bstr) {
    UINT bytes;
    std::memcpy(&bytes, reinterpret_cast<BYTE*>(bstr) - sizeof(UINT), sizeof bytes);
    return bytes;
}

UINT CharLength(const OLECHAR* text) {
    UINT n = 0;
    while (text[n])
        ++n;
    return n;
}

} // namespace

extern "C" {

// Stops at the first NUL, so text with embedded NULs has to go through SysAllocStringLen or
// SysAllocStringByteLen.
BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    return SysAllocStringLen(text, CharLength(text));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT chars) {
    // Checked before doubling, because chars * 2 is computed in a UINT: 2^31 + 1 characters would
    // wrap round to 2 bytes.
    if (chars > std::numeric_limits<UINT>::max() / 2 - 8) return nullptr;
    return AllocBytes(text, chars * 2);
}

// Takes the bytes as they are, without converting them to wide characters. The copy functions
// below use it because it keeps odd byte lengths and embedded NULs.
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT byteCount) {
    return AllocBytes(bytes, byteCount);
}

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
    if (!bstr) return FALSE;
    // The new string is made before the old one is freed, so text may point into *bstr, and a
    // failed allocation leaves *bstr as it was. A null text is no failure: it frees the old string
    // and stores null.
    BSTR fresh = SysAllocString(text);
    if (text && !fresh) return FALSE;
    SysFreeString(*bstr);
    *bstr = fresh;
    return TRUE;
}

void SysFreeString(BSTR bstr) {
    // The block handed out by malloc begins at the count, not at the characters, so the pointer
    // has to step back before free.
    if (bstr) std::free(reinterpret_cast<BYTE*>(bstr) - sizeof(UINT));
}

// Counts whole characters: a string of 5 bytes has length 2, and its odd byte shows only in
// SysStringByteLen.
UINT SysStringLen(BSTR bstr) {
    return bstr ? ByteLength(bstr) / 2 : 0;
}

UINT SysStringByteLen(BSTR bstr) {
    return bstr ? ByteLength(bstr) : 0;
}

HRESULT VarBstrCat(BSTR left, BSTR right, BSTR* result) {
    if (!result) return E_INVALIDARG;
    UINT a = SysStringByteLen(left), b = SysStringByteLen(right);
    // Written as a subtraction so that the test itself cannot wrap: AllocBytes never makes a
    // string longer than the maximum less 8, so b always fits.
    if (a > std::numeric_limits<UINT>::max() - 8 - b) return E_OUTOFMEMORY;
    // Two null strings still give a real, empty BSTR. The previous content of *result is not
    // freed, so the caller keeps charge of it, and it may even be one of the inputs.
    BSTR joined = AllocBytes(nullptr, a + b);
    if (!joined) return E_OUTOFMEMORY;
    // A null input has length 0, and the test keeps its null pointer away from memcpy.
    if (a) std::memcpy(joined, left, a);
    if (b) std::memcpy(reinterpret_cast<BYTE*>(joined) + a, right, b);
    *result = joined;
    return S_OK;
}

// Compares 16-bit units by their value; the locale and the flags play no part. When one string is
// the beginning of the other, the shorter comes first: "ab" is less than "abc".
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID, ULONG) {
    // A null string equals an empty one.
    UINT a = SysStringLen(left), b = SysStringLen(right);
    UINT n = a < b ? a : b;
    for (UINT i = 0; i < n; ++i)
        if (left[i] != right[i]) return left[i] < right[i] ? VARCMP_LT : VARCMP_GT;
    if (a == b) return VARCMP_EQ;
    return a < b ? VARCMP_LT : VARCMP_GT;
}

// ---------------------------------------------------------------------------------------------
// SAFEARRAY: the descriptor (with its bounds) and the data in separate heap blocks. The
// element type is kept in fFeatures flags and in a hidden word in front of the descriptor.

} // extern "C"

namespace {

// The real allocation behind each array. Callers get the address of the array member, and BlockOf
// goes back from there to reach vt and the pointer that must be freed.
struct ArrayBlock {
    VARTYPE vt;
    SAFEARRAY array; // followed by cDims - 1 more bounds
};

// Returns the bytes per element, with 0 meaning a type that arrays cannot hold; SafeArrayCreate
// refuses those, so cbElements is nonzero and can be divided by.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
        return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

// Valid only for descriptors made by SafeArrayCreate, since others have no type word in front of
// them.
ArrayBlock* BlockOf(SAFEARRAY* array) {
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<BYTE*>(array) -
                                         offsetof(ArrayBlock, array));
}

// Multiplies the bounds of all dimensions and returns false if the product does not fit. A single
// dimension of 0 elements makes the count 0.
bool ElementCount(const SAFEARRAY* array, SIZE_T& count) {
    count = 1;
    for (USHORT d = 0; d < array->cDims; ++d) {
        SIZE_T n = array->rgsabound[d].cElements;
        // Dividing the maximum by n finds the overflow before it happens; n of 0 is left out to
        // avoid a division by zero.
        if (n != 0 && count > std::numeric_limits<SIZE_T>::max() / n) return false;
        count *= n;
    }
    return true;
}

// Releases what elements from..to-1 own (strings, variants, interfaces).
void ClearElements(SAFEARRAY* array, SIZE_T from, SIZE_T to) {
    // Elements released here keep their old bit patterns for strings and interfaces, so the caller
    // must free the data, or shrink the bounds, before anyone reads them again.
    if (!array->pvData) return;
    VARTYPE vt = BlockOf(array)->vt;
    if (vt != VT_BSTR && vt != VT_VARIANT && vt != VT_UNKNOWN && vt != VT_DISPATCH)
        return; // plain values own nothing
    for (SIZE_T i = from; i < to; ++i) {
        if (vt == VT_BSTR) {
            SysFreeString(static_cast<BSTR*>(array->pvData)[i]);
        } else if (vt == VT_VARIANT) {
            VariantClear(static_cast<VARIANT*>(array->pvData) + i);
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            IUnknown* p = static_cast<IUnknown**>(array->pvData)[i];
            if (p) p->Release();
        }
    }
}

void ClearElements(SAFEARRAY* array) {
    SIZE_T count;
    if (ElementCount(array, count)) ClearElements(array, 0, count);
}

} // namespace

extern "C" {

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
    ULONG size = ElementSize(vt);
    // The limit of 64 dimensions matches the fixed bounds array in SafeArrayCopy; raising one
    // means raising the other.
    if (size == 0 || dims == 0 || dims > 64 || !bounds) return nullptr;
    // SAFEARRAY already contains one bound, so only dims - 1 more are added: a 3-dimensional array
    // needs room for 2 extra.
    SIZE_T blockBytes = sizeof(ArrayBlock) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<ArrayBlock*>(std::calloc(1, blockBytes));
    if (!block) return nullptr;
    block->vt = vt;
    SAFEARRAY* array = &block->array;
    array->cDims = static_cast<USHORT>(dims);
    array->cbElements = size;
    array->fFeatures = FADF_HAVEVARTYPE;
    if (vt == VT_BSTR)
        array->fFeatures |= FADF_BSTR;
    else if (vt == VT_VARIANT)
        array->fFeatures |= FADF_VARIANT;
    else if (vt == VT_UNKNOWN)
        array->fFeatures |= FADF_UNKNOWN;
    else if (vt == VT_DISPATCH)
        array->fFeatures |= FADF_DISPATCH;
    // The bounds are stored in reverse order, as Automation does: the last dimension first.
    for (UINT d = 0; d < dims; ++d)
        array->rgsabound[d] = bounds[dims - 1 - d];
    SIZE_T count;
    if (!ElementCount(array, count) || count > std::numeric_limits<SIZE_T>::max() / size) {
        std::free(block);
        return nullptr;
    }
    // Zeroed memory is a valid start for the element types: null strings and interfaces, and
    // VARIANTs that are VT_EMPTY. At least one element is allocated, so pvData is non-null even
    // for an empty array and a null here always means failure.
    array->pvData = std::calloc(count ? count : 1, size);
    if (!array->pvData) {
        std::free(block);
        return nullptr;
    }
    return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    SAFEARRAYBOUND bound = {elements, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (!array) return S_OK;
    // A lock means that someone may still hold the data pointer, so nothing is released until the
    // count is back at 0.
    if (array->cLocks) return DISP_E_ARRAYISLOCKED;
    // The elements go first, because releasing them needs both the data and the type word in the
    // block freed last.
    ClearElements(array);
    std::free(array->pvData);
    std::free(BlockOf(array));
    return S_OK;
}

// The last dimension (the one whose elements lie furthest apart) takes the new bound: the
// elements beyond a smaller count are released, those of a larger count start zeroed.
HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound) {
    if (!array || !bound || array->cDims == 0) return E_INVALIDARG;
    if (array->cLocks) return DISP_E_ARRAYISLOCKED;
    // count is the present number of elements and others the product of all dimensions but the
    // resizable one. For a 2 by 3 array, count is 6 and others is 2; a new bound of 4 gives fresh
    // = 8, so elements 0 to 5 stay in place and 6 and 7 are new.
    SIZE_T count, others = 1;
    if (!ElementCount(array, count)) return E_INVALIDARG;
    for (USHORT d = 1; d < array->cDims; ++d) {
        const SIZE_T n = array->rgsabound[d].cElements;
        // Needs its own check although ElementCount succeeded: if the resizable dimension is 0,
        // the count stays 0 and says nothing about the product of the rest.
        if (n != 0 && others > std::numeric_limits<SIZE_T>::max() / n) return E_INVALIDARG;
        others *= n;
    }
    const SIZE_T size = array->cbElements;
    if (bound->cElements != 0 &&
        others > std::numeric_limits<SIZE_T>::max() / size / bound->cElements)
        return E_OUTOFMEMORY;
    const SIZE_T fresh = others * bound->cElements;
    if (fresh > count) {
        // Nothing in the array has changed yet, so a failed realloc leaves the old data and bounds
        // intact.
        void* data = std::realloc(array->pvData, fresh * size);
        if (!data) return E_OUTOFMEMORY;
        // Zeroing starts at the old count, not at the old block size. An earlier shrink may have
        // left released pointers in the spare room, and they must not come back as live elements.
        std::memset(static_cast<BYTE*>(data) + count * size, 0, (fresh - count) * size);
        array->pvData = data;
    } else if (fresh < count) {
        // Must run before the memory is given back, while the dropped elements can still be read.
        // From 100 elements, a cut to 75 keeps the block and a cut to 74 reallocates it.
        ClearElements(array, fresh, count);
        // The block gives memory back when it loses a quarter or more; a block that cannot
        // shrink stays as it is, larger than needed.
        if (fresh < count - count / 4)
            if (void* data = std::realloc(array->pvData, (fresh ? fresh : 1) * size))
                array->pvData = data;
    }
    // Stored only after the data matches it, since the bounds are what ElementCount relies on. The
    // lower bound is replaced too, even when the count stays the same.
    array->rgsabound[0] = *bound;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) {
    return array ? array->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* array) {
    return array ? array->cbElements : 0;
}

// Translates the 1-based dimension of the public calls into the reversed storage: with 3
// dimensions, dim 1 is at index 2 and dim 3 at index 0.
static HRESULT BoundOf(SAFEARRAY* array, UINT dim, SAFEARRAYBOUND& bound) {
    if (!array) return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
    bound = array->rgsabound[array->cDims - dim];
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upper) {
    SAFEARRAYBOUND bound;
    if (!upper) return E_INVALIDARG;
    // The upper bound is inclusive: lower bound 1 with 3 elements gives 3, and lower bound 0 with
    // none gives -1. The sum is made in 64 bits because it mixes a signed bound with an unsigned
    // count.
    HRESULT hr = BoundOf(array, dim, bound);
    if (SUCCEEDED(hr))
        *upper = static_cast<LONG>(static_cast<LONGLONG>(bound.lLbound) + bound.cElements - 1);
    return hr;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lower) {
    SAFEARRAYBOUND bound;
    if (!lower) return E_INVALIDARG;
    HRESULT hr = BoundOf(array, dim, bound);
    if (SUCCEEDED(hr)) *lower = bound.lLbound;
    return hr;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (!array || !vt) return E_INVALIDARG;
    *vt = BlockOf(array)->vt;
    return S_OK;
}

// Locks are counted, so each needs its own unlock. While the count is above 0, SafeArrayDestroy
// and SafeArrayRedim refuse to work, which keeps pvData where it is.
HRESULT SafeArrayLock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    // Refusing a surplus unlock keeps the unsigned count from wrapping to a huge value that would
    // leave the array locked.
    if (array->cLocks == 0) return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

// Takes a lock together with handing out the pointer, so the pointer holds until the matching
// SafeArrayUnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data) return E_INVALIDARG;
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    return SafeArrayUnlock(array);
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
    if (!copy) return E_INVALIDARG;
    *copy = nullptr;
    // A null array copies to a null array and counts as success.
    if (!source) return S_OK;
    // The stored bounds are turned back into the caller's order here, because SafeArrayCreate
    // reverses them again; copied straight over, the dimensions would end up swapped.
    SAFEARRAYBOUND bounds[64];
    for (USHORT d = 0; d < source->cDims; ++d)
        bounds[d] = source->rgsabound[source->cDims - 1 - d];
    VARTYPE vt = BlockOf(source)->vt;
    SAFEARRAY* fresh = SafeArrayCreate(vt, source->cDims, bounds);
    if (!fresh) return E_OUTOFMEMORY;
    SIZE_T count;
    // The result needs no test: SafeArrayCreate has just accepted the same bounds.
    ElementCount(source, count);
    for (SIZE_T i = 0; i < count; ++i) {
        if (vt == VT_BSTR) {
            BSTR s = static_cast<BSTR*>(source->pvData)[i];
            static_cast<BSTR*>(fresh->pvData)[i] =
                s ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s))
                  : nullptr;
        } else if (vt == VT_VARIANT) {
            VariantCopy(static_cast<VARIANT*>(fresh->pvData) + i,
                        static_cast<VARIANT*>(source->pvData) + i);
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            IUnknown* p = static_cast<IUnknown**>(source->pvData)[i];
            // Both arrays now hold the interface, and each will release it once when its elements
            // are cleared.
            if (p) p->AddRef();
            static_cast<IUnknown**>(fresh->pvData)[i] = p;
        }
    }
    if (vt != VT_BSTR && vt != VT_VARIANT && vt != VT_UNKNOWN && vt != VT_DISPATCH && count)
        std::memcpy(fresh->pvData, source->pvData, count * source->cbElements);
    *copy = fresh;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// VARIANT.

void VariantInit(VARIANT* v) {
    if (v) std::memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // A BYREF VARIANT only points at a value that belongs to someone else, so it is reset without
    // releasing anything.
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            HRESULT hr = SafeArrayDestroy(v->parray);
            // A locked array stops the clearing before the VARIANT is touched, so it still owns
            // the array and can be cleared later.
            if (FAILED(hr)) return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
            v->punkVal->Release();
        }
    }
    // All zero bytes make the VARIANT VT_EMPTY, so clearing it a second time does no harm.
    std::memset(v, 0, sizeof *v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
    if (!destination || !source) return E_INVALIDARG;
    if (destination == source) return S_OK;
    // Starts as a plain bitwise copy; the branches below then replace or add a reference to
    // whatever the source owns. A BYREF source stays a reference to the same place.
    VARIANT copy = *source;
    if (!(source->vt & VT_BYREF)) {
        if (source->vt & VT_ARRAY) {
            HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
            if (FAILED(hr)) return hr;
        } else if (source->vt == VT_BSTR && source->bstrVal) {
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal),
                                                 SysStringByteLen(source->bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
            source->punkVal->AddRef();
        }
    }
    // Comes after the copy is complete, so a failed allocation leaves the destination unchanged,
    // and releasing the old value cannot take away something the copy still needs.
    HRESULT hr = VariantClear(destination);
    if (FAILED(hr)) return hr;
    *destination = copy;
    return S_OK;
}

} // extern "C"

namespace {

// The value of a scalar VARIANT as a double or as a 64-bit integer.
struct Scalar {
    // Tells which of the two fields counts. Integers are kept apart from reals because a double
    // cannot hold all 64-bit values: 9007199254740993 would become 9007199254740992.
    bool isInteger = true;
    LONGLONG i = 0;
    double d = 0;
};

HRESULT ParseNumber(BSTR text, Scalar& out) {
    std::string s = qvtext::BstrToUtf8(text);
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    // Text that is blank is not read as 0; it is a type mismatch. From here on s has at least one
    // character, so s[0] may be read.
    if (b == std::string::npos) return DISP_E_TYPEMISMATCH;
    s = s.substr(b, e - b + 1);
    if (s == "True" || s == "true" || s == "#TRUE#") {
        // True is -1, the same value that ReadScalar gives for a VT_BOOL.
        out.i = -1;
        return S_OK;
    }
    if (s == "False" || s == "false" || s == "#FALSE#") {
        out.i = 0;
        return S_OK;
    }
    // from_chars accepts a leading minus but not a plus, so the plus is skipped by hand.
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    const char* last = s.data() + s.size();
    // The whole text must be used up. "42" ends here as an integer; "12.5" stops at the point and
    // is read again below as a real; "12abc" fails both ways and is a type mismatch.
    auto r = std::from_chars(first, last, out.i);
    if (r.ec == std::errc() && r.ptr == last) return S_OK;
    if (r.ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
    auto rd = std::from_chars(first, last, out.d);
    if (rd.ec != std::errc() || rd.ptr != last) return DISP_E_TYPEMISMATCH;
    // The first attempt may have left a partial number in out.i, such as 12 for "12.5", so this
    // flag must be set for the real to be used.
    out.isInteger = false;
    return S_OK;
}

HRESULT ReadScalar(const VARIANT& v, Scalar& out) {
    switch (v.vt) {
    case VT_EMPTY:
        out.i = 0;
        return S_OK;
    case VT_I1:
        out.i = v.cVal;
        return S_OK;
    case VT_UI1:
        out.i = v.bVal;
        return S_OK;
    case VT_I2:
        out.i = v.iVal;
        return S_OK;
    case VT_UI2:
        out.i = v.uiVal;
        return S_OK;
    case VT_BOOL:
        // Any nonzero value becomes -1, so a boolVal of 1 is normalised as well.
        out.i = v.boolVal ? -1 : 0;
        return S_OK;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
        out.i = v.lVal;
        return S_OK;
    case VT_UI4:
    case VT_UINT:
        out.i = v.ulVal;
        return S_OK;
    case VT_I8:
        out.i = v.llVal;
        return S_OK;
    case VT_UI8:
        // Scalar holds a signed 64-bit integer, so the upper half of the unsigned range is
        // reported as overflow instead of turning negative.
        if (v.ullVal > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max()))
            return DISP_E_OVERFLOW;
        out.i = static_cast<LONGLONG>(v.ullVal);
        return S_OK;
    case VT_R4:
        out.isInteger = false;
        out.d = v.fltVal;
        return S_OK;
    case VT_R8:
    case VT_DATE:
        out.isInteger = false;
        out.d = v.dblVal;
        return S_OK;
    case VT_BSTR:
        return ParseNumber(v.bstrVal, out);
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Automation rounds reals to integers half to even.
HRESULT ToInteger(const Scalar& s, LONGLONG& out) {
    if (s.isInteger) {
        out = s.i;
        return S_OK;
    }
    // The limits are 2^63 and its negative. The upper one is excluded and the lower one allowed,
    // because a LONGLONG reaches only 2^63 - 1 but does hold -2^63. Infinities and NaN, which text
    // can also produce, are caught before the cast.
    if (!std::isfinite(s.d) || s.d >= 9.2233720368547758e18 || s.d < -9.2233720368547758e18)
        return DISP_E_OVERFLOW;
    // In the default rounding mode, 2.5 gives 2 and 3.5 gives 4.
    out = static_cast<LONGLONG>(std::nearbyint(s.d));
    return S_OK;
}

template <class T> HRESULT FitInteger(LONGLONG value, T& out) {
    // The upper limit is compared unsigned so that the same template serves ULONGLONG, whose
    // maximum does not fit a LONGLONG. For a byte, 255 passes, while 256 and -1 overflow.
    if (value < static_cast<LONGLONG>(std::numeric_limits<T>::min()) ||
        (value > 0 && static_cast<ULONGLONG>(value) > std::numeric_limits<T>::max()))
        return DISP_E_OVERFLOW;
    out = static_cast<T>(value);
    return S_OK;
}

std::string FormatScalar(const Scalar& s, VARTYPE sourceType, USHORT flags) {
    // Looks at the source type because a Scalar no longer shows that its -1 or 0 came from a
    // Boolean.
    if (sourceType == VT_BOOL)
        return (flags & VARIANT_ALPHABOOL) ? (s.i ? "True" : "False") : (s.i ? "-1" : "0");
    if (s.isInteger) return std::to_string(s.i);
    char buffer[64];
    // Shortest text that reads back to the same value; independent of the C locale.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, s.d);
    return std::string(buffer, r.ptr);
}

HRESULT Convert(VARIANT& out, const VARIANT& in, USHORT flags, VARTYPE vt) {
    Scalar s;
    HRESULT hr = ReadScalar(in, s);
    if (FAILED(hr)) return hr;
    // Set before the value is known to fit. VariantChangeType drops the result on failure, and no
    // failing path here leaves a string in it that would need freeing.
    out.vt = vt;
    LONGLONG i = 0;
    switch (vt) {
    case VT_R4:
        out.fltVal = static_cast<float>(s.isInteger ? static_cast<double>(s.i) : s.d);
        return S_OK;
    case VT_R8:
        out.dblVal = s.isInteger ? static_cast<double>(s.i) : s.d;
        return S_OK;
    case VT_BOOL:
        out.boolVal = (s.isInteger ? s.i != 0 : s.d != 0) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    case VT_BSTR:
        out.bstrVal = qvtext::Utf8ToBstr(FormatScalar(s, in.vt, flags));
        return out.bstrVal ? S_OK : E_OUTOFMEMORY;
    default:
        break;
    }
    // The targets left are integers, so a real is rounded once here and then checked against the
    // range of the target.
    if (FAILED(hr = ToInteger(s, i))) return hr;
    switch (vt) {
    case VT_I1:
        return FitInteger(i, out.cVal);
    case VT_UI1:
        return FitInteger(i, out.bVal);
    case VT_I2:
        return FitInteger(i, out.iVal);
    case VT_UI2:
        return FitInteger(i, out.uiVal);
    case VT_I4:
    case VT_INT:
        return FitInteger(i, out.lVal);
    case VT_UI4:
    case VT_UINT:
        return FitInteger(i, out.ulVal);
    case VT_I8:
        out.llVal = i;
        return S_OK;
    case VT_UI8:
        return FitInteger(i, out.ullVal);
    default:
        return DISP_E_BADVARTYPE;
    }
}

// A BYREF VARIANT read through to its value (without taking ownership).
bool Dereference(const VARIANT& in, VARIANT& out) {
    // The caller passes an uninitialised VARIANT, so all of it is set before the smaller fields
    // are filled in.
    out = {};
    out.vt = static_cast<VARTYPE>(in.vt & ~VT_BYREF);
    if (!in.byref) return false;
    switch (out.vt) {
    case VT_UI1:
    case VT_I1:
        out.bVal = *in.pbVal;
        return true;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        out.iVal = *in.piVal;
        return true;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        // Copies the four bytes unchanged, which serves VT_R4 as well as the integers, since these
        // members share storage.
        std::memcpy(&out.lVal, in.byref, 4);
        return true;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
        std::memcpy(&out.llVal, in.byref, 8);
        return true;
    case VT_BSTR:
        out.bstrVal = *in.pbstrVal;
        return true;
    case VT_VARIANT:
        out = *in.pvarVal;
        // Only one level is followed: a reference to a VARIANT that is itself a reference is
        // refused.
        return !(out.vt & VT_BYREF);
    default:
        return false;
    }
}

} // namespace

extern "C" HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags,
                                     VARTYPE vt) {
    if (!destination || !source) return E_INVALIDARG;
    // Borrows whatever the source owns, so it must never be cleared; VariantClear on it would free
    // the source's string or array.
    VARIANT value;
    if (source->vt & VT_BYREF) {
        if (!Dereference(*source, value)) return DISP_E_TYPEMISMATCH;
    } else {
        value = *source;
    }
    // VariantCopy gets the address of the local value, not of the source, so its test for equal
    // pointers does not trigger when converting in place, and the copy is made before the
    // destination is cleared.
    if (value.vt == vt || vt == VT_VARIANT) return VariantCopy(destination, &value);
    if (vt == VT_EMPTY) return VariantClear(destination);
    if (value.vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
    VARIANT result = {};
    // Reading a number from a text, or writing one, allocates.
    HRESULT hr = qvguard::Guarded([&] { return Convert(result, value, flags, vt); });
    // The destination has not been touched so far, so a failed conversion leaves its old value.
    if (FAILED(hr)) return hr;
    // The destination may be the source itself: clear it only once the result is made.
    if (FAILED(hr = VariantClear(destination))) {
        // Clearing the destination fails when it holds a locked array; the finished result then
        // has no owner and is released here.
        VariantClear(&result);
        return hr;
    }
    *destination = result;
    return S_OK;
}
