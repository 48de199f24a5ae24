// The type library as a type browser and a late-binding host read it: loaded from the
// registry (LoadRegTypeLib, LoadTypeLib on the registered path) and reached from an object
// (IDispatch::GetTypeInfo): every class with its default interface, every interface with its
// members, dispatch identifiers, parameter names, types, defaults and help strings, and calls
// through the type information (GetIDsOfNames, Invoke).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "QvTavlek3.h"
#include "support/converter_fixture.h"
#include "support/registry_sandbox.h"

using namespace qvtest;

namespace {

// Takes ownership of the BSTR: copies it by its stored length and frees it, so the caller must not
// use it again. Null gives an empty string.
std::u16string Text(BSTR b) {
    std::u16string s = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
    SysFreeString(b);
    return s;
}

struct Doc {
    std::u16string name, help;
};

// MEMBERID_NIL asks for the documentation of the type itself, other identifiers for that of a
// member. If the call fails, the test records it and the names come back empty.
Doc TypeDoc(ITypeInfo* info, MEMBERID id) {
    BSTR name = nullptr, help = nullptr;
    EXPECT_EQ(info->GetDocumentation(id, &name, &help, nullptr, nullptr), S_OK);
    return {Text(name), Text(help)};
}

// The help text every member carries, with its two exceptions.
std::u16string ExpectedHelp(const std::u16string& name, INVOKEKIND kind) {
    if (name == u"WritingVBRHeader") return u"property WritingVbrHeader";
    if (name == u"type") return u"property Type";
    // Getters and setters share the word "property"; only plain methods differ.
    return (kind == INVOKE_FUNC ? u"method " : u"property ") + name;
}

// What Walk collects, for the test to compare as a whole. Members are keyed by name, so a getter
// and setter of the same name fill one entry.
struct Walked {
    std::map<std::u16string, std::u16string> classes;    // class -> default interface
    std::map<std::u16string, std::u16string> interfaces; // interface -> help
    std::map<std::u16string, std::map<std::u16string, MEMBERID>> members;
};

// Walks the library as a type browser does, checking each member's description as it goes.
Walked Walk(ITypeLib* lib) {
    Walked w;
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        ITypeInfo* info = nullptr;
        EXPECT_EQ(lib->GetTypeInfo(i, &info), S_OK);
        if (!info) continue;
        TYPEATTR* attr = nullptr;
        EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
        const Doc doc = TypeDoc(info, MEMBERID_NIL);
        TYPEKIND kind = TKIND_MAX;
        EXPECT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
        EXPECT_EQ(kind, attr->typekind);
        ITypeLib* container = nullptr;
        // The test expects seven types, so 99 cannot pass for a valid index if the call leaves it
        // untouched.
        UINT index = 99;
        EXPECT_EQ(info->GetContainingTypeLib(&container, &index), S_OK);
        EXPECT_EQ(index, i);
        // GetContainingTypeLib hands out a reference of its own, which has to be given back.
        container->Release();
        if (attr->typekind == TKIND_COCLASS) {
            EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCANCREATE);
            HREFTYPE ref = 0;
            // A class refers to its interface by a handle, which GetRefTypeInfo turns into type
            // information below. Index 0 is the first interface listed for the class.
            EXPECT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
            INT flags = 0;
            EXPECT_EQ(info->GetImplTypeFlags(0, &flags), S_OK);
            // The comparison is for equality, so a source or restricted interface would fail even
            // if it were also the default.
            EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
            ITypeInfo* itf = nullptr;
            EXPECT_EQ(info->GetRefTypeInfo(ref, &itf), S_OK);
            if (itf) w.classes[doc.name] = TypeDoc(itf, MEMBERID_NIL).name;
            if (itf) itf->Release();
            EXPECT_EQ(doc.help, doc.name + u" Class");
        } else {
            // A dual interface presents itself as a dispatch interface with the dual flag set.
            EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
            EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
            w.interfaces[doc.name] = doc.help;
            for (UINT f = 0; f < attr->cFuncs; ++f) {
                FUNCDESC* fd = nullptr;
                EXPECT_EQ(info->GetFuncDesc(f, &fd), S_OK);
                if (!fd) continue;
                // Room for the member's own name and seven parameter names. Each returned name is
                // a BSTR that the caller frees.
                BSTR names[8] = {};
                UINT count = 0;
                EXPECT_EQ(info->GetNames(fd->memid, names, 8, &count), S_OK);
                const std::u16string name = count ? Text(names[0]) : u"";
                // Text has already freed the first name, so freeing starts at the second.
                for (UINT k = 1; k < count; ++k)
                    SysFreeString(names[k]);
                const Doc member = TypeDoc(info, fd->memid);
                EXPECT_EQ(member.name, name);
                EXPECT_EQ(member.help, ExpectedHelp(name, fd->invkind)) << "member " << f;
                // The count includes the member's own name: a method with four parameters reports
                // five names.
                if (fd->invkind == INVOKE_FUNC) {
                    // A method names every parameter.
                    EXPECT_EQ(count, UINT(1 + fd->cParams)) << "names of member " << f;
                } else if (fd->invkind == INVOKE_PROPERTYGET) {
                    // A getter's value is described as its return type rather than as an out
                    // parameter, hence no parameters and a type other than void.
                    EXPECT_EQ(fd->cParams, 0);
                    EXPECT_NE(fd->elemdescFunc.tdesc.vt, VT_VOID);
                }
                w.members[doc.name][name] = fd->memid;
                // Descriptions go back to the type information that issued them, so this and the
                // ReleaseTypeAttr below must come before the final Release.
                info->ReleaseFuncDesc(fd);
            }
        }
        info->ReleaseTypeAttr(attr);
        info->Release();
    }
    return w;
}

// The parameters of ITavlek3's member `name` as the type information gives them.
std::vector<ELEMDESC> Params(ITypeInfo* info, const char16_t* name, FUNCDESC** keep) {
    // The name is first resolved to an identifier, and the functions are then searched for it. If
    // no method matches, the result is empty and *keep is not written.
    MEMBERID id = MEMBERID_NIL;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
    TYPEATTR* attr = nullptr;
    info->GetTypeAttr(&attr);
    std::vector<ELEMDESC> params;
    for (UINT f = 0; f < attr->cFuncs; ++f) {
        FUNCDESC* fd = nullptr;
        info->GetFuncDesc(f, &fd);
        if (fd->memid == id && fd->invkind == INVOKE_FUNC) {
            // The copied descriptions still point into the FUNCDESC for nested types and defaults.
            // It is therefore handed to the caller through `keep`, and the caller releases it
            // after the last use of the vector.
            params.assign(fd->lprgelemdescParam, fd->lprgelemdescParam + fd->cParams);
            *keep = fd;
            break;
        }
        info->ReleaseFuncDesc(fd);
    }
    info->ReleaseTypeAttr(attr);
    return params;
}

} // namespace

// Registers the module, reads the library back through the registry, loads it again by path, and
// finally unregisters it to see the registry lookup fail.
TEST(TypeLibrary, BrowserWalksTheRegisteredLibrary) {
    RegistrySandbox sandbox;
    ModuleEntries converter = LoadModule(kConverterModule);
    ASSERT_NE(converter.registerServer, nullptr);
    ASSERT_EQ(converter.registerServer(), S_OK);

    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadRegTypeLib(LIBID_QvTavlek3Lib, 1, 0, 0, &lib), S_OK);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_TRUE(IsEqualGUID(la->guid, LIBID_QvTavlek3Lib));
    EXPECT_EQ(la->wMajorVerNum, 1);
    EXPECT_EQ(la->wMinorVerNum, 0);
    // The lookup asked for locale 0, the neutral one; the library still reports its own, US
    // English.
    EXPECT_EQ(la->lcid, 0x409u);
    lib->ReleaseTLibAttr(la);
    BSTR name = nullptr, help = nullptr;
    // Index -1 means the library itself rather than one of its types.
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), u"QvTavlek3Lib");
    EXPECT_EQ(Text(help), u"QvTavlek 3.0 Type Library");

    const Walked w = Walk(lib);
    // Whole maps are compared, so an added or missing class fails as well as a changed default
    // interface. Three of the interfaces below are not the default of a class.
    EXPECT_EQ(w.classes, (std::map<std::u16string, std::u16string>{{u"Tavlek3", u"ITavlek3"},
                                                                   {u"AudioInfo", u"IAudioInfo"}}));
    EXPECT_EQ(w.interfaces, (std::map<std::u16string, std::u16string>{
                                {u"ITavlek3", u"ITavlek3 Interface"},
                                {u"IAudioInfo", u"IAudioInfo Interface"},
                                {u"IAudioFormatMP3", u"IAudioFormatMP3 Interface"},
                                {u"IAudioFormat", u"IAudioFormat Interface"},
                                {u"IAudioFormatAAC", u"IAudioFormatAAC Interface"}}));
    const auto& t = w.members.at(u"ITavlek3");
    // Clients may store these numbers instead of looking names up, so an existing member has to
    // keep its identifier.
    EXPECT_EQ(t.at(u"InitConverter"), 2);
    EXPECT_EQ(t.at(u"ConvertArray"), 3);
    EXPECT_EQ(t.at(u"SetFormatPCM"), 11);
    EXPECT_EQ(t.at(u"AudioInfo"), 50);
    EXPECT_EQ(t.at(u"GetAddParam"), 71);
    EXPECT_EQ(w.members.at(u"IAudioInfo").at(u"Position"), 13);

    // The path registered for the library loads it too.
    ITypeLib* again = nullptr;
    ASSERT_EQ(LoadTypeLib(qvtest::ToU16(ModuleFile(kConverterModule).c_str()).c_str(), &again),
              S_OK);
    EXPECT_EQ(again->GetTypeInfoCount(), lib->GetTypeInfoCount());
    again->Release();
    lib->Release();
    ASSERT_EQ(converter.unregisterServer(), S_OK);
    ITypeLib* gone = nullptr;
    // The lookup has to fail with this exact code, which shows that unregistering removed the
    // entry and not merely that loading went wrong.
    EXPECT_EQ(LoadRegTypeLib(LIBID_QvTavlek3Lib, 1, 0, 0, &gone), TYPE_E_LIBNOTREGISTERED);
}

// An object's type information: its parameters' types and defaults, and calls through it.
TEST(TypeLibrary, ObjectTypeInfoDescribesAndCalls) {
    Converter c;
    UINT count = 0;
    ASSERT_EQ(c->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // The pointer starts as a non-null dummy so that the check below can tell whether the failing
    // call cleared it.
    ITypeInfo* bad = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(c->GetTypeInfo(1, 0, &bad), DISP_E_BADINDEX);
    EXPECT_EQ(bad, nullptr);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(c->GetTypeInfo(0, 0, &info), S_OK);
    EXPECT_EQ(TypeDoc(info, MEMBERID_NIL).name, u"ITavlek3");

    FUNCDESC* fd = nullptr;
    std::vector<ELEMDESC> pcm = Params(info, u"setformatpcm", &fd); // names match in any case
    ASSERT_EQ(pcm.size(), 4u);
    EXPECT_EQ(pcm[0].tdesc.vt, VT_I4);
    EXPECT_EQ(pcm[0].paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
    // The default value is reached through this pointer, so the test stops here if it is null.
    ASSERT_NE(pcm[0].paramdesc.pparamdescex, nullptr);
    EXPECT_EQ(pcm[0].paramdesc.pparamdescex->varDefaultValue.lVal, 8000);
    // Only now may the description go, since the default read above lies in memory that belongs to
    // it.
    info->ReleaseFuncDesc(fd);
    std::vector<ELEMDESC> convert = Params(info, u"ConvertArray", &fd);
    ASSERT_EQ(convert.size(), 2u);
    // For an array, lptdesc describes the element type, here bytes; for the pointer in the second
    // parameter it describes what is pointed to, again an array.
    EXPECT_EQ(convert[0].tdesc.vt, VT_SAFEARRAY);
    EXPECT_EQ(convert[0].tdesc.lptdesc->vt, VT_UI1);
    EXPECT_EQ(convert[1].tdesc.vt, VT_PTR);
    EXPECT_EQ(convert[1].tdesc.lptdesc->vt, VT_SAFEARRAY);
    EXPECT_EQ(convert[1].paramdesc.wParamFlags, PARAMFLAG_FOUT);
    info->ReleaseFuncDesc(fd);

    // Invoke through the type information: SetFormatGSM(11025), then the FormatString.
    MEMBERID id = MEMBERID_NIL;
    LPOLESTR setGsm[] = {const_cast<LPOLESTR>(u"SetFormatGSM")};
    ASSERT_EQ(info->GetIDsOfNames(setGsm, 1, &id), S_OK);
    VARIANT arg{};
    arg.vt = VT_I4;
    arg.lVal = 11025;
    // One positional argument and no named ones. With several, the array would have to hold them
    // in reverse order.
    DISPPARAMS params{&arg, nullptr, 1, 0};
    VARIANT result{};
    // Invoke calls through the interface that the type information describes, so the object must
    // be passed as exactly an ITavlek3 pointer.
    ASSERT_EQ(info->Invoke(static_cast<ITavlek3*>(c.get()), id, DISPATCH_METHOD, &params, &result,
                           nullptr, nullptr),
              S_OK);
    LPOLESTR formatString[] = {const_cast<LPOLESTR>(u"FormatString")};
    ASSERT_EQ(info->GetIDsOfNames(formatString, 1, &id), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(info->Invoke(static_cast<ITavlek3*>(c.get()), id, DISPATCH_PROPERTYGET, &none,
                           &result, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    // The text is compared exactly, with two spaces before Mono and a comma and space at the end.
    // The 11025 in it shows that the argument arrived through the late-bound call.
    EXPECT_EQ(Narrow(result.bstrVal), "MS GSM 6.10 11025 Hz,  Mono, ");
    // Frees the string that the getter returned in the variant.
    VariantClear(&result);
    info->Release();
}
