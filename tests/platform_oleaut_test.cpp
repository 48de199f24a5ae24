// Strings, arrays, VARIANTs and error information of the platform layer.
#include <ole2.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <thread>

namespace {

// A BSTR points at its first character: a four-byte length sits just before that address, and a
// terminator that the length does not count follows the text.
TEST(Bstr, LengthsPrefixAndTerminator) {
    BSTR s = SysAllocString(u"abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    UINT prefix;
    std::memcpy(&prefix, reinterpret_cast<BYTE*>(s) - 4, 4);
    EXPECT_EQ(prefix, 6u); // the prefix counts bytes, not characters
    EXPECT_EQ(s[3], 0);
    SysFreeString(s);

    // An odd byte length: the character count rounds down, the text still ends in a NUL.
    BSTR odd = SysAllocStringByteLen("hello", 5);
    EXPECT_EQ(SysStringByteLen(odd), 5u);
    EXPECT_EQ(SysStringLen(odd), 2u);
    EXPECT_EQ(reinterpret_cast<char*>(odd)[5], 0);
    // Five bytes fill characters 0 and 1 and the low half of character 2, which holds the 'o'.
    // Index 3 covers bytes 6 and 7, so this checks for a whole zero character after the partial
    // one, beyond the single zero byte at offset 5.
    EXPECT_EQ(odd[3], 0);
    SysFreeString(odd);

    // The length is passed explicitly because SysAllocString would stop at the inner NUL and give
    // 1 character instead of 3.
    BSTR embedded = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(embedded), 3u);
    SysFreeString(embedded);

    // A null BSTR counts as an empty string: its length is 0 and freeing it does nothing.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR blank = SysAllocStringLen(nullptr, 4); // uninitialised text of 4 characters
    EXPECT_EQ(SysStringLen(blank), 4u);
    SysFreeString(blank);
}

TEST(Bstr, ConcatenateAndCompare) {
    BSTR a = SysAllocString(u"PCM: ");
    BSTR b = SysAllocString(u"8000 Hz");
    BSTR joined = nullptr;
    // The result is a new string and both inputs stay with the caller, which is why the loop at
    // the end frees all five.
    ASSERT_EQ(VarBstrCat(a, b, &joined), S_OK);
    EXPECT_EQ(std::u16string(joined, SysStringLen(joined)), u"PCM: 8000 Hz");
    BSTR withNull = nullptr;
    ASSERT_EQ(VarBstrCat(nullptr, b, &withNull), S_OK);
    EXPECT_EQ(VarBstrCmp(withNull, b, 0, 0), VARCMP_EQ);
    // The first characters decide: 'P' (0x50) sorts after '8' (0x38). The joined text also starts
    // with 'P', so the next comparison gives the opposite sign.
    EXPECT_EQ(VarBstrCmp(a, b, 0, 0), VARCMP_GT);
    EXPECT_EQ(VarBstrCmp(b, joined, 0, 0), VARCMP_LT);
    BSTR empty = SysAllocString(u"");
    EXPECT_EQ(VarBstrCmp(nullptr, empty, 0, 0), VARCMP_EQ);
    for (BSTR s : {a, b, joined, withNull, empty})
        SysFreeString(s);
}

TEST(SafeArray, BoundsAccessAndEmptyArrays) {
    SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
    ASSERT_NE(empty, nullptr);
    // Both start at 7, a value neither call should return, so a bound that was never written shows
    // up below.
    LONG lower = 7, upper = 7;
    EXPECT_EQ(SafeArrayGetLBound(empty, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    // The upper bound is lower + count - 1, here 0 + 0 - 1 = -1. Dimensions count from 1, so
    // asking a vector for dimension 2 is a bad index.
    EXPECT_EQ(upper, -1);
    EXPECT_EQ(SafeArrayGetUBound(empty, 2, &upper), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayDestroy(empty), S_OK);

    // Each bound is (element count, lower bound): 3 elements numbered 1 to 3, then 4 numbered -2
    // to 1, which makes 12 elements in all.
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {4, -2}};
    SAFEARRAY* grid = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(SafeArrayGetDim(grid), 2u);
    EXPECT_EQ(SafeArrayGetElemsize(grid), 4u);
    SafeArrayGetLBound(grid, 2, &lower);
    SafeArrayGetUBound(grid, 2, &upper);
    EXPECT_EQ(lower, -2);
    EXPECT_EQ(upper, 1);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(grid, &data), S_OK);
    // SafeArrayAccessData holds a lock until SafeArrayUnaccessData. The refused destroy must leave
    // the array whole, since the next line writes its last element, index 11 of 12, through the
    // same pointer.
    EXPECT_EQ(SafeArrayDestroy(grid), DISP_E_ARRAYISLOCKED);
    static_cast<LONG*>(data)[11] = 5;
    SafeArrayUnaccessData(grid);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(grid, &copy), S_OK);
    EXPECT_EQ(static_cast<LONG*>(copy->pvData)[11], 5);
    VARTYPE vt = 0;
    SafeArrayGetVartype(copy, &vt);
    EXPECT_EQ(vt, VT_I4);
    SafeArrayDestroy(copy);
    SafeArrayDestroy(grid);

    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, bounds), nullptr); // no element size
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, StringElementsAreOwned) {
    SAFEARRAY* names = SafeArrayCreateVector(VT_BSTR, 0, 2);
    // Element 1 is left null, so copying and destroying must also cope with a string slot that
    // holds nothing.
    static_cast<BSTR*>(names->pvData)[0] = SysAllocString(u"one");
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(names, &copy), S_OK);
    BSTR original = static_cast<BSTR*>(names->pvData)[0];
    BSTR copied = static_cast<BSTR*>(copy->pvData)[0];
    EXPECT_NE(original, copied);
    EXPECT_EQ(std::u16string(copied, SysStringLen(copied)), u"one");
    SafeArrayDestroy(names); // frees its strings; the copy keeps its own
    // If the copy shared its strings with the source, this would read memory that the line above
    // has freed.
    EXPECT_EQ(SysStringLen(copied), 3u);
    SafeArrayDestroy(copy);
}

// SafeArrayRedim takes a new bound for the last dimension: a byte vector keeps its bytes and
// grows with zeros; a string vector that shrinks frees the strings it drops; a locked array
// is refused; a grid keeps the elements of the rows it keeps.
TEST(SafeArray, RedimChangesTheLastDimension) {
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 4);
    ASSERT_NE(bytes, nullptr);
    std::memcpy(bytes->pvData, "\x01\x02\x03\x04", 4);
    SAFEARRAYBOUND grown = {1 << 20, 0};
    ASSERT_EQ(SafeArrayRedim(bytes, &grown), S_OK);
    LONG upper = 0;
    SafeArrayGetUBound(bytes, 1, &upper);
    EXPECT_EQ(upper, (1 << 20) - 1);
    // The data pointer is fetched again after the resize, because growing from 4 bytes to
    // 1,048,576 may move the block.
    const auto* b = static_cast<const BYTE*>(bytes->pvData);
    EXPECT_EQ(std::memcmp(b, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(b[(1 << 20) - 1], 0);
    // Two elements starting at 5 give bounds 5 to 6. The new lower bound only renumbers the
    // elements: the bytes kept are the first two in memory.
    SAFEARRAYBOUND shrunk = {2, 5};
    ASSERT_EQ(SafeArrayRedim(bytes, &shrunk), S_OK);
    LONG lower = 0;
    SafeArrayGetLBound(bytes, 1, &lower);
    SafeArrayGetUBound(bytes, 1, &upper);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(upper, 6);
    EXPECT_EQ(std::memcmp(bytes->pvData, "\x01\x02", 2), 0);
    SafeArrayLock(bytes);
    EXPECT_EQ(SafeArrayRedim(bytes, &grown), DISP_E_ARRAYISLOCKED);
    // A refused resize must not touch the bounds: the upper one is still 6, not the 1,048,575 that
    // was asked for.
    SafeArrayGetUBound(bytes, 1, &upper);
    EXPECT_EQ(upper, 6);
    SafeArrayUnlock(bytes);
    EXPECT_EQ(SafeArrayRedim(bytes, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayRedim(nullptr, &grown), E_INVALIDARG);
    SafeArrayDestroy(bytes);

    SAFEARRAY* names = SafeArrayCreateVector(VT_BSTR, 0, 3);
    for (int i = 0; i < 3; ++i)
        static_cast<BSTR*>(names->pvData)[i] = SysAllocString(u"name");
    SAFEARRAYBOUND one = {1, 0};
    ASSERT_EQ(SafeArrayRedim(names, &one), S_OK); // the leak check sees the two dropped
    EXPECT_EQ(SysStringLen(static_cast<BSTR*>(names->pvData)[0]), 4u);
    SafeArrayDestroy(names);

    SAFEARRAYBOUND bounds[2] = {{3, 0}, {4, 0}};
    SAFEARRAY* grid = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(grid, nullptr);
    // This fills the grid in memory order, where the first dimension varies fastest. Cutting the
    // last dimension from 4 to 2 therefore keeps one contiguous run of 3 * 2 = 6 elements, the
    // values 0 to 5.
    for (LONG i = 0; i < 12; ++i)
        static_cast<LONG*>(grid->pvData)[i] = i;
    SAFEARRAYBOUND two = {2, 0};
    ASSERT_EQ(SafeArrayRedim(grid, &two), S_OK);
    SafeArrayGetUBound(grid, 1, &upper);
    EXPECT_EQ(upper, 2); // the first dimension stays
    SafeArrayGetUBound(grid, 2, &upper);
    EXPECT_EQ(upper, 1);
    for (LONG i = 0; i < 6; ++i)
        EXPECT_EQ(static_cast<LONG*>(grid->pvData)[i], i);
    SafeArrayDestroy(grid);
}

TEST(Variant, InitClearCopy) {
    VARIANT v;
    // Filling the variant with a nonzero pattern makes any byte that VariantInit leaves alone show
    // in the comparison with an all-zero variant.
    std::memset(&v, 0xAB, sizeof v);
    VariantInit(&v);
    const VARIANT zero{};
    EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"text");
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    EXPECT_NE(copy.bstrVal, v.bstrVal);
    // Clearing the source frees its string, so the text read from the copy afterwards proves that
    // the copy was deep.
    VariantClear(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(std::u16string(copy.bstrVal, SysStringLen(copy.bstrVal)), u"text");
    VariantClear(&copy);
}

TEST(Variant, ChangeTypeTable) {
    std::setlocale(LC_ALL, "C");
    auto i4 = [](LONG n) {
        VARIANT v{};
        v.vt = VT_I4;
        v.lVal = n;
        return v;
    };
    auto str = [](const char16_t* s) {
        VARIANT v{};
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(s);
        return v;
    };
    auto r8 = [](double d) {
        VARIANT v{};
        v.vt = VT_R8;
        v.dblVal = d;
        return v;
    };
    // A row succeeds with either a text or a number: a non-null text selects the string
    // comparison, otherwise value is compared. On an error row only hr counts. A true VT_BOOL is
    // -1, hence that value for the inputs 1 and "True". The rows own their input strings until the
    // loop clears them.
    struct Row {
        VARIANT in;
        VARTYPE to;
        HRESULT hr;
        double value;
        const char16_t* text;
    } rows[] = {
        {i4(70000), VT_I2, DISP_E_OVERFLOW, 0, nullptr},
        {i4(-5), VT_UI1, DISP_E_OVERFLOW, 0, nullptr},
        {i4(200), VT_UI1, S_OK, 200, nullptr},
        {i4(1), VT_BOOL, S_OK, -1, nullptr},
        {i4(-42), VT_BSTR, S_OK, 0, u"-42"},
        {r8(2.5), VT_I4, S_OK, 2, nullptr}, // halves round to even
        {r8(3.5), VT_I4, S_OK, 4, nullptr},
        {r8(0.25), VT_BSTR, S_OK, 0, u"0.25"},
        {str(u" 128 "), VT_I4, S_OK, 128, nullptr},
        {str(u"1.5"), VT_R8, S_OK, 1.5, nullptr},
        {str(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {str(u"True"), VT_BOOL, S_OK, -1, nullptr},
        {str(u"99999999999"), VT_I4, DISP_E_OVERFLOW, 0, nullptr},
        {str(u"99999999999"), VT_I8, S_OK, 99999999999.0, nullptr},
    };
    for (Row& r : rows) {
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(VariantChangeType(&out, &r.in, 0, r.to), r.hr);
        if (r.hr == S_OK) {
            EXPECT_EQ(out.vt, r.to);
            if (r.text) {
                EXPECT_EQ(std::u16string(out.bstrVal, SysStringLen(out.bstrVal)), r.text);
            } else {
                // Widening each numeric result to a double lets one expected column serve VT_UI1,
                // VT_BOOL, VT_I4, VT_I8 and VT_R8 alike.
                VARIANT asDouble;
                VariantInit(&asDouble);
                ASSERT_EQ(VariantChangeType(&asDouble, &out, 0, VT_R8), S_OK);
                EXPECT_EQ(asDouble.dblVal, r.value);
            }
        }
        VariantClear(&out);
        VariantClear(&r.in);
    }

    // In place, and through a reference.
    VARIANT v = str(u"12");
    // With source and destination the same, the string must be parsed before the number replaces
    // it, and the conversion has to free it, as v no longer refers to it afterwards.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 12);
    LONG target = 77;
    VARIANT ref{};
    // The variant holds only the address of target, so the conversion must follow the pointer to
    // reach 77.
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &target;
    VARIANT out{};
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_R8), S_OK);
    EXPECT_EQ(out.dblVal, 77.0);
}

TEST(Variant, NumbersIgnoreTheProcessLocale) {
    // setlocale returns null for a locale that is not installed, so the second name is tried only
    // when the first fails. Under either one, plain C formatting would write 24,5.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        FAIL() << "no decimal-comma locale installed (scripts/install-deps makes de_DE.UTF-8)";
    VARIANT v{};
    v.vt = VT_R8;
    v.dblVal = 24.5;
    VARIANT s{};
    ASSERT_EQ(VariantChangeType(&s, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(s.bstrVal, SysStringLen(s.bstrVal)), u"24.5");
    VariantClear(&s);
    std::setlocale(LC_NUMERIC, "C");
}

TEST(ErrorInfo, OneSlotPerThreadTakenOnRead) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(u"Invalid argument."));
    create->SetSource(const_cast<LPOLESTR>(u"Some.Source"));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    // The thread's slot takes its own reference, so both local ones can be released at once and
    // the object lives on until it is read.
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    info->Release();
    create->Release();

    bool otherThreadSawNone = false;
    // The slot is filled on the main thread, so a new thread must find its own empty. Joining
    // before the flag is read makes the capture by reference valid and orders the write before the
    // check.
    std::thread([&] {
        IErrorInfo* none = nullptr;
        otherThreadSawNone = GetErrorInfo(0, &none) == S_FALSE && none == nullptr;
    }).join();
    EXPECT_TRUE(otherThreadSawNone);

    IErrorInfo* got = nullptr;
    // Reading hands the slot's reference to the caller, which releases it below. The description
    // is likewise a fresh string for the caller to free.
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    BSTR d = nullptr;
    got->GetDescription(&d);
    EXPECT_EQ(std::u16string(d, SysStringLen(d)), u"Invalid argument.");
    SysFreeString(d);
    got->Release();
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE); // reading cleared the slot
}

TEST(Guid, TextRoundTrip) {
    const GUID g = {0xdc9778aa, 0x3ee8, 0x42ed, {0x9b, 0xd8, 0x1f, 0x7d, 0x1b, 0xca, 0x9c, 0xee}};
    // The text form has 38 characters, braces and hyphens included, plus the NUL. The returned
    // count includes the NUL, so 39 is the smallest buffer that works and 38 gives 0.
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{DC9778AA-3EE8-42ED-9BD8-1F7D1BCA9CEE}");
    GUID back{};
    ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(g, back));
    EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
    // The last group is one digit short here and has an extra character before the brace in the
    // next line: the parser must reject both lengths.
    EXPECT_EQ(CLSIDFromString(u"{DC9778AA-3EE8-42ED-9BD8-1F7D1BCA9CE}", &back), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"{DC9778AA-3EE8-42ED-9BD8-1F7D1BCA9CEEX}", &back), CO_E_CLASSSTRING);
}

} // namespace
