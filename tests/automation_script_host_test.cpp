// The converter driven as a script host drives it: created by ProgID from a registry that the
// module's own registration wrote, every member reached by name through IDispatch.
#include <gtest/gtest.h>
#include <qvtext.h>

#include <registry.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "QvTavlek3.h"
#include "module/type_info.h"
#include "support/registry_sandbox.h"

namespace {

using qvtest::Bytes;

// Uses the converter the way a script engine does, with nothing but names and VARIANTs. Long and
// Text build arguments, IdOf turns a name into a dispatch identifier, and the free function Invoke
// makes the call and leaves result, exception and argument index in a Call. The fixture registers
// the module, creates the object by ProgID and, when the test is over, checks that nothing keeps
// the module loaded. The last test leaves the object aside and checks the type description tables
// directly.
VARIANT Long(LONG v) {
    VARIANT x{};
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}
// The VARIANT owns the new BSTR; Invoke releases it after the call.
VARIANT Text(const char16_t* s) {
    VARIANT x{};
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(s);
    return x;
}

// Late binding: names to dispatch identifiers, then Invoke with the arguments in reverse.
struct Call {
    HRESULT hr = S_OK;
    VARIANT result{};
    EXCEPINFO exception{};
    // A value that no real argument index here reaches, so a written index can be recognised.
    UINT argError = 0xFFFF;
    // The caller of IDispatch::Invoke owns the result and the exception's strings. SysFreeString
    // accepts null, so this also serves calls that succeeded. A copied Call would free them twice,
    // which is why Invoke fills one by reference.
    ~Call() {
        VariantClear(&result);
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
    }
};

// GetIDsOfNames wants non-const strings, hence the cast. An unknown name is recorded as a failure
// and the test goes on.
DISPID IdOf(IDispatch* d, const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK)
        << qvtext::ToUtf8(name);
    return id;
}

// Takes the arguments in the order a script writes them and owns them from then on. The entries of
// named belong to the last arguments in args.
void Invoke(Call& c, IDispatch* d, const char16_t* name, WORD flags, std::vector<VARIANT> args,
            std::vector<DISPID> named = {}) {
    DISPID id = IdOf(d, name);
    // rgvarg holds the arguments last first; named ones pair with rgdispidNamedArgs by index.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // Reversed along with the arguments to keep the pairs together: values {24, 2} with names {2,
    // 1} become {2, 24} with {1, 2}, so parameter 1 is still 2 and parameter 2 is still 24.
    std::reverse(named.begin(), named.end());
    DISPPARAMS p{reversed.data(), named.empty() ? nullptr : named.data(),
                 static_cast<UINT>(reversed.size()), static_cast<UINT>(named.size())};
    c.hr = d->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &p, &c.result, &c.exception,
                     &c.argError);
    // The reversed vector holds the same strings and arrays, so they are freed once, through args.
    // By-reference arguments are skipped because their target belongs to the caller, who still has
    // to read it.
    for (VARIANT& v : args)
        if (!(v.vt & VT_BYREF)) VariantClear(&v);
}

// Copies the text, since the Call frees its BSTR on return. A result that is no string gives an
// empty text.
std::u16string GetText(IDispatch* d, const char16_t* name) {
    Call c;
    Invoke(c, d, name, DISPATCH_PROPERTYGET, {});
    EXPECT_EQ(c.hr, S_OK);
    return c.result.vt == VT_BSTR && c.result.bstrVal ? std::u16string(c.result.bstrVal) : u"";
}

// The type must be exactly VT_I4, so 64-bit properties such as Samples need a Call of their own.
LONG GetLong(IDispatch* d, const char16_t* name) {
    Call c;
    Invoke(c, d, name, DISPATCH_PROPERTYGET, {});
    EXPECT_EQ(c.hr, S_OK);
    EXPECT_EQ(c.result.vt, VT_I4);
    return c.result.lVal;
}

class ScriptHostTest : public ::testing::Test {
protected:
    qvtest::RegistrySandbox sandbox;
    qvtest::ModuleEntries module = qvtest::LoadModule(qvtest::kConverterModule);
    // Starts as null because GoogleTest runs TearDown even when SetUp stopped before the object
    // was created.
    IDispatch* converter = nullptr;

    void SetUp() override {
        ASSERT_NE(module.registerServer, nullptr);
        // Has to come first: the ProgID lookup and the activation below both depend on the keys it
        // writes.
        ASSERT_EQ(module.registerServer(), S_OK);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(u"QvTavlek3.Tavlek3", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                   reinterpret_cast<void**>(&converter)),
                  S_OK);
    }
    // S_OK here means that the test left no object behind. Views held in a Call are gone by now,
    // because locals of the test body are destroyed before TearDown runs.
    void TearDown() override {
        if (converter) converter->Release();
        EXPECT_EQ(module.canUnloadNow(), S_OK);
    }

    // ConvertArray(ArrayInp, ArrayOut) with the output through a VARIANT by reference.
    Bytes Convert(const Bytes& input, HRESULT expected = S_OK) {
        VARIANT in{};
        in.vt = VT_ARRAY | VT_UI1;
        // Released by Invoke together with the other by-value arguments.
        in.parray = qvtest::MakeArray(input);
        VARIANT out{};
        VARIANT ref{};
        ref.vt = VT_BYREF | VT_VARIANT;
        ref.pvarVal = &out;
        Call c;
        Invoke(c, converter, u"ConvertArray", DISPATCH_METHOD, {in, ref});
        EXPECT_EQ(c.hr, expected);
        Bytes bytes;
        // Without an array in the output, as after a failed call, the result is simply empty. The
        // bytes are copied before VariantClear destroys the array.
        if (out.vt == (VT_ARRAY | VT_UI1)) bytes = qvtest::ArrayBytes(out.parray);
        VariantClear(&out);
        return bytes;
    }
};

TEST_F(ScriptHostTest, WholePcmConversionByName) {
    {
        Call c; // every argument omitted: 8000 Hz, mono, 16 bits
        Invoke(c, converter, u"SetFormatPCM", DISPATCH_METHOD, {});
        ASSERT_EQ(c.hr, S_OK);
    }
    EXPECT_EQ(GetText(converter, u"FormatString"), u"PCM: 8000 Hz,  Mono, 16 bits, ");
    {
        Call c; // names are matched without regard to case
        Invoke(c, converter, u"initconverter", DISPATCH_METHOD, {Long(TAVLEK3_PCM)});
        ASSERT_EQ(c.hr, S_OK);
    }
    Bytes signal = qvtest::TestSignal16(8000, 1, 7);
    Bytes header = qvtest::PcmHeader(8000, 1, 16);
    Bytes collected;
    const size_t piece = 3001; // not a whole number of samples: the converter carries the rest
    // The 16000 bytes make five pieces of 3001 and a last one of 995. The odd size splits a 16-bit
    // sample at the end of the first piece.
    for (size_t at = 0; at < signal.size(); at += piece) {
        Bytes part(signal.begin() + at, signal.begin() + std::min(signal.size(), at + piece));
        // Each piece carries the format header again, as every non-empty input array here begins
        // with one.
        Bytes out = Convert(qvtest::Join(header, part));
        Bytes payload = qvtest::Converter::Payload(out);
        collected.insert(collected.end(), payload.begin(), payload.end());
    }
    // An empty input asks for what the converter still holds back; without it the end of the
    // signal could be missing.
    Bytes tail = qvtest::Converter::Payload(Convert({}));
    collected.insert(collected.end(), tail.begin(), tail.end());
    EXPECT_EQ(collected, signal); // PCM to the same PCM is exact

    // The output view, reached as a dispatch property, and its members by name.
    Call view;
    Invoke(view, converter, u"AudioInfo", DISPATCH_PROPERTYGET, {});
    ASSERT_EQ(view.hr, S_OK);
    ASSERT_EQ(view.result.vt, VT_DISPATCH);
    // Borrowed, not counted: the pointer is valid as long as view, whose destructor releases the
    // object.
    IDispatch* info = view.result.pdispVal;
    EXPECT_EQ(GetLong(info, u"SampleRate"), 8000);
    EXPECT_EQ(GetLong(info, u"Channels"), 1);
    EXPECT_EQ(GetLong(info, u"SampleSize"), 16);
    Call samples;
    Invoke(samples, info, u"Samples", DISPATCH_PROPERTYGET, {});
    // Samples is a 64-bit property, so it arrives as VT_I8, unlike the three read above.
    ASSERT_EQ(samples.result.vt, VT_I8);
    EXPECT_EQ(samples.result.llVal, 8000);
    EXPECT_EQ(GetLong(converter, u"Status"), 0);
}

TEST_F(ScriptHostTest, FailingMemberBecomesAnExceptionWithTheConvertersText) {
    Call c;
    // A failing member makes Invoke return DISP_E_EXCEPTION; the member's own HRESULT travels in
    // scode.
    Invoke(c, converter, u"InitConverter", DISPATCH_METHOD, {Long(0)});
    EXPECT_EQ(c.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(c.exception.scode, TAVLEK3_E_FILEFORMAT);
    ASSERT_NE(c.exception.bstrDescription, nullptr);
    EXPECT_EQ(std::u16string(c.exception.bstrDescription), u"File format error.");
    ASSERT_NE(c.exception.bstrSource, nullptr);
    EXPECT_EQ(std::u16string(c.exception.bstrSource), u"QvTavlek3.Tavlek3.1");

    // A short array: "Invalid argument.", and the error of the earlier call is not reused.
    Call bad;
    VARIANT in{};
    in.vt = VT_ARRAY | VT_UI1;
    in.parray = qvtest::MakeArray(Bytes(5, 0));
    VARIANT out{};
    VARIANT ref{};
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &out;
    // The format and InitConverter have to succeed first. Otherwise ConvertArray might fail
    // because of the converter's state and not because of the five-byte array.
    Invoke(c, converter, u"SetFormatPCM", DISPATCH_METHOD, {});
    Call init;
    Invoke(init, converter, u"InitConverter", DISPATCH_METHOD, {Long(TAVLEK3_PCM)});
    ASSERT_EQ(init.hr, S_OK);
    Invoke(bad, converter, u"ConvertArray", DISPATCH_METHOD, {in, ref});
    EXPECT_EQ(bad.hr, DISP_E_EXCEPTION);
    ASSERT_NE(bad.exception.bstrDescription, nullptr);
    EXPECT_EQ(std::u16string(bad.exception.bstrDescription), u"Invalid argument.");
    // Invoke leaves the target of a by-reference argument alone, so it is cleared here.
    VariantClear(&out);
}

TEST_F(ScriptHostTest, ArgumentsAreCoercedNamedOrRefused) {
    struct Case {
        const char* what;
        std::vector<VARIANT> args;
        std::vector<DISPID> named;
        HRESULT hr;
        const char16_t* format; // FormatString after the call, when it succeeded
    };
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how Automation passes an optional argument that was
    // left out.
    VARIANT omitted{};
    omitted.vt = VT_ERROR;
    omitted.scode = DISP_E_PARAMNOTFOUND;
    VARIANT real{};
    real.vt = VT_R8;
    real.dblVal = 22050.4;
    // Missing values fall back to 8000 Hz, mono and 16 bits. In the named case 24 goes to
    // parameter 2 and 2 to parameter 1, while parameter 0, the rate, keeps its default. The last
    // case passes one argument more than the method takes.
    std::vector<Case> cases = {
        {"texts become numbers",
         {Text(u"11025"), Text(u"2")},
         {},
         S_OK,
         u"PCM: 11025 Hz,  Stereo, 16 bits, "},
        {"reals are rounded", {real}, {}, S_OK, u"PCM: 22050 Hz,  Mono, 16 bits, "},
        {"a skipped middle argument takes its default",
         {Long(16000), omitted, Long(8)},
         {},
         S_OK,
         u"PCM: 16000 Hz,  Mono, 8 bits, "},
        {"named arguments by position number",
         {Long(24), Long(2)},
         {2, 1},
         S_OK,
         u"PCM: 8000 Hz,  Stereo, 24 bits, "},
        {"a text that is no number", {Text(u"fast")}, {}, DISP_E_TYPEMISMATCH, nullptr},
        {"too many arguments",
         {Long(1), Long(1), Long(16), Long(0), Long(0)},
         {},
         DISP_E_BADPARAMCOUNT,
         nullptr},
    };
    for (Case& k : cases) {
        Call c;
        // Passing k.args copies the VARIANTs but not their strings, which Invoke frees, so a case
        // can be run just once.
        Invoke(c, converter, u"SetFormatPCM", DISPATCH_METHOD, k.args, k.named);
        EXPECT_EQ(c.hr, k.hr) << k.what;
        if (k.format) {
            EXPECT_EQ(GetText(converter, u"FormatString"), k.format) << k.what;
        }
        // The index counts in the reversed argument array; with a single argument it is 0 in
        // either direction.
        if (k.hr == DISP_E_TYPEMISMATCH) {
            EXPECT_EQ(c.argError, 0u) << k.what;
        }
    }

    LPOLESTR names[] = {const_cast<LPOLESTR>(u"SETFORMATPCM"), const_cast<LPOLESTR>(u"samplesize"),
                        const_cast<LPOLESTR>(u"NoSuchArgument")};
    DISPID ids[3];
    EXPECT_EQ(converter->GetIDsOfNames(GUID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
    // The first name is the member, the others are its parameters, numbered from 0. One unknown
    // name fails the whole call, yet the names that were found still get their identifiers.
    EXPECT_EQ(ids[0], 11);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Explode")};
    EXPECT_EQ(converter->GetIDsOfNames(GUID_NULL, unknown, 1, 0, ids), DISP_E_UNKNOWNNAME);
    Call none;
    DISPPARAMS empty{};
    // An identifier that belongs to no member, passed directly since there is no name to look up.
    none.hr = converter->Invoke(4242, GUID_NULL, 0, DISPATCH_METHOD, &empty, &none.result,
                                &none.exception, &none.argError);
    EXPECT_EQ(none.hr, DISP_E_MEMBERNOTFOUND);
}

TEST_F(ScriptHostTest, PropertiesAndOptionKeysByName) {
    Call put;
    VARIANT one = Long(1);
    // A property put passes its value as an argument named DISPID_PROPERTYPUT, so the parameters
    // are built by hand here.
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS p{&one, &putId, 1, 1};
    put.hr = converter->Invoke(IdOf(converter, u"VariantTypeRangeMode"), GUID_NULL, 0,
                               DISPATCH_PROPERTYPUT, &p, nullptr, &put.exception, &put.argError);
    EXPECT_EQ(put.hr, S_OK);
    EXPECT_EQ(GetLong(converter, u"VariantTypeRangeMode"), 1);
    // A put without the named DISPID_PROPERTYPUT argument is refused.
    DISPPARAMS plain{&one, nullptr, 1, 0};
    EXPECT_EQ(converter->Invoke(IdOf(converter, u"VariantTypeRangeMode"), GUID_NULL, 0,
                                DISPATCH_PROPERTYPUT, &plain, nullptr, nullptr, nullptr),
              DISP_E_PARAMNOTOPTIONAL);

    Call set;
    Invoke(set, converter, u"SetAddParam", DISPATCH_METHOD, {Text(u"AACChannelsMask"), Long(0x3F)});
    EXPECT_EQ(set.hr, S_OK);
    EXPECT_EQ(GetText(converter, u"FormatString"),
              u"MPEG2/4 Main: 44100 Hz,  Stereo, 128.00 kbps; ");
    Call get; // the method's retval is the call's result
    // The mask reads 3, front left and right, although this test has converted no input.
    Invoke(get, converter, u"GetAddParam", DISPATCH_METHOD, {Text(u"InputArrayChannelsMask")});
    EXPECT_EQ(get.hr, S_OK);
    EXPECT_EQ(get.result.vt, VT_I4);
    EXPECT_EQ(get.result.lVal, 3);
}

// The description of the five interfaces: complete, consistent and with the help texts the
// type library promises.
TEST(TypeLibrary, DescriptionIsCompleteAndConsistent) {
    const qvcom::TypeLibDesc& lib = qvcom::QvTavlek3TypeLib();
    EXPECT_EQ(lib.help, u"QvTavlek 3.0 Type Library");
    ASSERT_EQ(lib.interfaces.size(), 5u);
    ASSERT_EQ(lib.coclasses.size(), 2u);
    EXPECT_EQ(lib.coclasses[0].help, u"Tavlek3 Class");
    EXPECT_EQ(lib.coclasses[1].help, u"AudioInfo Class");
    size_t members = 0;
    for (const qvcom::InterfaceDesc* itf : lib.interfaces) {
        EXPECT_EQ(itf->help, itf->name + u" Interface");
        // The get and the put of a property share an identifier, so it has to be unique only
        // together with the kind.
        std::set<std::pair<DISPID, int>> seen;
        for (const qvcom::MemberDesc& m : itf->members) {
            // Accessors are counted, not names: 24 properties with get and put plus a method make
            // 24 * 2 + 1 = 49.
            ++members;
            EXPECT_TRUE(seen.insert({m.id, static_cast<int>(m.kind)}).second)
                << qvtext::ToUtf8(m.name);
            for (const qvcom::ParamDesc& p : m.params)
                EXPECT_NE(p.name, nullptr)
                    << qvtext::ToUtf8(m.name) << ": parameter without a name";
            std::u16string expected =
                (m.kind == qvcom::MemberKind::Method ? u"method " : u"property ") + m.name;
            // Two help texts spell the name differently from the member itself, so the rule above
            // is overridden for them.
            if (m.name == u"WritingVBRHeader") expected = u"property WritingVbrHeader";
            if (m.name == u"type") expected = u"property Type";
            EXPECT_EQ(m.help, expected);
        }
    }
    // 31 members of ITavlek3 (two of them with get and put), 13 of IAudioInfo, 24 properties
    // and a method of IAudioFormatMP3, 8 and 3 of IAudioFormat, 9 and 1 of IAudioFormatAAC.
    EXPECT_EQ(members, 33u + 13u + 49u + 19u + 19u);
    // Looked up by identifier and kind, as Invoke receives them. The third parameter is a VT_R4
    // that defaults to 5 when it is left out.
    const qvcom::MemberDesc* mpc =
        qvcom::FindInterfaceDesc(IID_ITavlek3)->Find(28, DISPATCH_METHOD);
    ASSERT_NE(mpc, nullptr);
    EXPECT_EQ(mpc->params[2].vt, VT_R4);
    EXPECT_DOUBLE_EQ(mpc->params[2].defaultValue, 5.0);
}

} // namespace
