// Our description of dispatch interfaces: for every member its dispatch identifier, name,
// kind, help string and parameters (type, direction, optional default), and an invoker that
// calls the member through the interface's virtual table with arguments already converted
// to the member's types. The parameter types come from the member's C++ signature, so the
// description cannot drift from the interface it describes.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace qvcom {

enum class MemberKind : BYTE { Method, PropertyGet, PropertyPut };

enum ParamFlag : BYTE {
    kParamIn = 1,
    kParamOut = 2,
    kParamRetval = 4,
    kParamOptional = 8,
};

struct ParamDesc {
    const char16_t* name = nullptr;
    VARTYPE vt = VT_EMPTY;    // VT_ARRAY | VT_UI1 for byte arrays
    const IID* iid = nullptr; // interface parameters: the interface asked for
    BYTE flags = kParamIn;
    double defaultValue = 0; // optional parameters
};

// One argument on its way to a member: the converted input value, or the storage an out
// parameter writes to, and the pointer handed to the member for by-reference parameters.
struct ArgSlot {
    VARIANT value{}; // converted input (owned; cleared after the call)
    VARIANT out{};   // out and retval storage
    SAFEARRAY* array = nullptr;
    void* ref = nullptr;
};

using MemberInvoker = HRESULT (*)(void* object, ArgSlot* slots);

struct MemberDesc {
    DISPID id;
    std::u16string name;
    MemberKind kind;
    std::u16string help;
    std::vector<ParamDesc> params;
    MemberInvoker invoke;
};

struct InterfaceDesc {
    const IID* iid;
    std::u16string name;
    std::u16string help;
    std::vector<MemberDesc> members;

    const MemberDesc* Find(DISPID id, WORD flags) const;
    const MemberDesc* FindByName(const OLECHAR* name) const;
};

struct CoClassDesc {
    const CLSID* clsid;
    std::u16string name;
    std::u16string help;
    const IID* defaultInterface;
};

struct TypeLibDesc {
    const GUID* libid;
    std::u16string name;
    std::u16string help;
    WORD major;
    WORD minor;
    LCID lcid;
    std::vector<const InterfaceDesc*> interfaces;
    std::vector<CoClassDesc> coclasses;
};

// The converter's type library: the five dual interfaces and the two classes.
const TypeLibDesc& QvTavlek3TypeLib();
// The description of one of the type library's interfaces; null for any other.
const InterfaceDesc* FindInterfaceDesc(REFIID iid);

// ---------------------------------------------------------------------------------------------
// From C++ parameter types to argument slots.

template <class T, class = void> struct ParamType;

template <class T> struct ScalarParam {
    static T Get(ArgSlot& s) {
        T value;
        static_assert(sizeof(T) <= sizeof(s.value.llVal));
        __builtin_memcpy(&value, &s.value.llVal, sizeof(T));
        return value;
    }
};
template <> struct ParamType<LONG> : ScalarParam<LONG> { static constexpr VARTYPE vt = VT_I4; };
template <> struct ParamType<FLOAT> : ScalarParam<FLOAT> { static constexpr VARTYPE vt = VT_R4; };
template <> struct ParamType<DOUBLE> : ScalarParam<DOUBLE> { static constexpr VARTYPE vt = VT_R8; };
template <> struct ParamType<VARIANT_BOOL> : ScalarParam<VARIANT_BOOL> {
    static constexpr VARTYPE vt = VT_BOOL;
};
template <> struct ParamType<BSTR> : ScalarParam<BSTR> { static constexpr VARTYPE vt = VT_BSTR; };
template <> struct ParamType<SAFEARRAY*> : ScalarParam<SAFEARRAY*> {
    static constexpr VARTYPE vt = VT_ARRAY | VT_UI1;
};
template <> struct ParamType<VARIANT> {
    static constexpr VARTYPE vt = VT_VARIANT;
    static VARIANT Get(ArgSlot& s) { return s.value; } // the member borrows the value
};
// An interface handed in: the slot holds a counted reference of the interface asked for.
template <class I> struct ParamType<I*, std::enable_if_t<std::is_base_of_v<IUnknown, I>>> {
    static constexpr VARTYPE vt = std::is_base_of_v<IDispatch, I> ? VT_DISPATCH : VT_UNKNOWN;
    static const IID* Iid() {
        if constexpr (std::is_same_v<I, IUnknown> || std::is_same_v<I, IDispatch>)
            return nullptr;
        else
            return &__uuidof(I);
    }
    static I* Get(ArgSlot& s) { return reinterpret_cast<I*>(s.value.punkVal); }
};
// A pointer the member writes through (out and retval parameters, and the by-reference
// byte array of ConvertArray).
template <class T> struct RefParam {
    static T* Get(ArgSlot& s) { return static_cast<T*>(s.ref); }
};
template <> struct ParamType<LONG*> : RefParam<LONG> { static constexpr VARTYPE vt = VT_I4; };
template <> struct ParamType<DOUBLE*> : RefParam<DOUBLE> { static constexpr VARTYPE vt = VT_R8; };
template <> struct ParamType<VARIANT_BOOL*> : RefParam<VARIANT_BOOL> {
    static constexpr VARTYPE vt = VT_BOOL;
};
template <> struct ParamType<BSTR*> : RefParam<BSTR> { static constexpr VARTYPE vt = VT_BSTR; };
template <> struct ParamType<VARIANT*> : RefParam<VARIANT> {
    static constexpr VARTYPE vt = VT_VARIANT;
};
template <> struct ParamType<SAFEARRAY**> : RefParam<SAFEARRAY*> {
    static constexpr VARTYPE vt = VT_ARRAY | VT_UI1;
};
template <class I>
struct ParamType<I**, std::enable_if_t<std::is_base_of_v<IUnknown, I>>> : RefParam<I*> {
    static constexpr VARTYPE vt = std::is_base_of_v<IDispatch, I> ? VT_DISPATCH : VT_UNKNOWN;
};

template <class T> const IID* IidOf() {
    if constexpr (requires { ParamType<T>::Iid(); })
        return ParamType<T>::Iid();
    else
        return nullptr;
}

template <class F> struct Signature;
template <class I, class... A> struct Signature<HRESULT (I::*)(A...)> {
    using Interface = I;
    static constexpr std::size_t arity = sizeof...(A);
    template <std::size_t N> using Arg = std::tuple_element_t<N, std::tuple<A...>>;
};

template <auto M, std::size_t... N>
HRESULT CallMember(void* object, ArgSlot* slots, std::index_sequence<N...>) {
    using S = Signature<decltype(M)>;
    auto* itf = static_cast<typename S::Interface*>(object);
    return (itf->*M)(ParamType<typename S::template Arg<N>>::Get(slots[N])...);
}

template <auto M> HRESULT Invoke(void* object, ArgSlot* slots) {
    return CallMember<M>(object, slots, std::make_index_sequence<Signature<decltype(M)>::arity>());
}

// What the description adds to a parameter's type: its name, direction and default.
struct ParamSpec {
    const char16_t* name;
    BYTE flags = kParamIn;
    double defaultValue = 0;
};
inline ParamSpec In(const char16_t* name) {
    return {name, kParamIn, 0};
}
inline ParamSpec Opt(const char16_t* name, double value) {
    return {name, kParamIn | kParamOptional, value};
}
inline ParamSpec Out(const char16_t* name) {
    return {name, kParamOut, 0};
}
inline ParamSpec Retval(const char16_t* name) {
    return {name, kParamOut | kParamRetval, 0};
}

template <auto M, std::size_t... N>
std::vector<ParamDesc> DescribeParams(const std::vector<ParamSpec>& specs,
                                      std::index_sequence<N...>) {
    using S = Signature<decltype(M)>;
    std::vector<ParamDesc> params = {ParamDesc{nullptr, ParamType<typename S::template Arg<N>>::vt,
                                               IidOf<typename S::template Arg<N>>(), kParamIn,
                                               0}...};
    for (std::size_t i = 0; i < params.size() && i < specs.size(); ++i) {
        params[i].name = specs[i].name;
        params[i].flags = specs[i].flags;
        params[i].defaultValue = specs[i].defaultValue;
    }
    return params;
}

// A member of kind `kind`; a property's value parameter needs no spec (get: the retval,
// put: the new value). `help` replaces the usual "method Name" / "property Name".
template <auto M>
MemberDesc Member(DISPID id, const char16_t* name, MemberKind kind,
                  std::vector<ParamSpec> specs = {}, const char16_t* help = nullptr) {
    constexpr std::size_t arity = Signature<decltype(M)>::arity;
    if (kind == MemberKind::PropertyGet && specs.size() < arity) specs.push_back(Retval(u"pVal"));
    if (kind == MemberKind::PropertyPut && specs.size() < arity) specs.push_back(In(u"newVal"));
    std::u16string text =
        help ? std::u16string(help)
             : (kind == MemberKind::Method ? u"method " : u"property ") + std::u16string(name);
    return MemberDesc{
        id,        name, kind, text, DescribeParams<M>(specs, std::make_index_sequence<arity>()),
        &Invoke<M>};
}

} // namespace qvcom
