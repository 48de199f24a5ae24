// The platform's one UTF-16/UTF-8 conversion: against glibc's iconv for well-formed text, the
// replacement of malformed pieces, and the code-page calls over it.
#include <windows.h>
#include <gtest/gtest.h>
#include <qvtext.h>

#include <iconv.h>

#include <functional>
#include <random>
#include <string>

namespace {

// UTF-16 (host order) to UTF-8 by iconv, the C library's own converter.
std::string IconvToUtf8(const std::u16string& text) {
    // Naming the byte order keeps iconv from treating a leading U+FEFF as a byte order mark.
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Four bytes per unit is always enough: a single unit needs at most three, and a surrogate
    // pair needs four for its two units.
    std::string out(text.size() * 4, '\0');
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
    size_t inLeft = text.size() * 2, outLeft = out.size();
    char* at = out.data();
    EXPECT_NE(iconv(cd, &in, &inLeft, &at, &outLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    // iconv counts outLeft down as it writes, so the difference is the number of bytes produced.
    out.resize(out.size() - outLeft);
    return out;
}

TEST(PlatformText, WellFormedTextMatchesIconvBothWays) {
    std::mt19937 rng(11);
    // Code points from every encoded length, surrogate pairs included; no surrogate itself.
    std::uniform_int_distribution<int> range(0, 3);
    std::u16string wide;
    for (int i = 0; i < 20000; ++i) {
        // The largest code point for each UTF-8 length from one to four bytes. Choosing the length
        // first gives all four equal weight; r = 2, for example, draws from 0x800 to 0xFFFF. The
        // lowest range starts at 1, which leaves out NUL.
        static constexpr char32_t kTop[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
        const int r = range(rng);
        char32_t c = std::uniform_int_distribution<char32_t>(r ? kTop[r - 1] + 1 : 1, kTop[r])(rng);
        // Moves the surrogate range down onto 0xD000 to 0xD7FF, which are ordinary code points.
        if (c >= 0xD800 && c < 0xE000) c -= 0x800;
        if (c >= 0x10000) {
            // Splits the 20 bits above 0x10000 into two halves of ten: U+10FFFF leaves 0xFFFFF and
            // becomes DBFF DFFF.
            wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(c);
        }
    }
    const std::string narrow = qvtext::ToUtf8(wide);
    EXPECT_EQ(narrow, IconvToUtf8(wide));
    std::u16string back;
    EXPECT_TRUE(qvtext::DecodeUtf8(narrow, back));
    EXPECT_TRUE(back == wide);
}

TEST(PlatformText, MalformedPiecesBecomeReplacementCharacters) {
    // A sequence that is valid so far but cut short becomes one U+FFFD, as with E2 82. Bytes that
    // cannot form a valid start are replaced one by one: 80 may not follow E0, so E0 80 AF gives
    // three.
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string want;
    } cases[] = {
        {"overlong slash",
         "a\xC0\xAF"
         "b",
         u"a\uFFFD\uFFFDb"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated at the end", "x\xE2\x82", u"x\uFFFD"},
        {"truncated before ASCII", "\xF0\x9F\x98y", u"\uFFFDy"},
        {"lone continuation", "\x80\xBF", u"\uFFFD\uFFFD"},
        {"invalid lead", "\xFF\xFE", u"\uFFFD\uFFFD"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string got;
        // The decoder returns true only if nothing was replaced, so the expected result follows
        // from whether the wanted text contains U+FFFD.
        EXPECT_EQ(qvtext::DecodeUtf8(c.utf8, got), c.want.find(u'\uFFFD') == std::u16string::npos);
        EXPECT_TRUE(got == c.want);
    }
}

TEST(PlatformText, LoneSurrogatesBecomeReplacementCharacters) {
    // D800 is followed by a letter, DC00 has no high half before it, and the last DBFF ends the
    // text, so these three are replaced. DBFF DFFF in between is a proper pair and encodes as F4
    // 8F BF BF.
    const std::u16string wide = {u'a', 0xD800, u'b', 0xDC00, 0xDBFF, 0xDFFF, 0xDBFF};
    std::string narrow;
    EXPECT_FALSE(qvtext::EncodeUtf8(wide, narrow));
    // The literal is split before the b because a hex escape would otherwise take it as another
    // digit.
    EXPECT_EQ(narrow, "a\xEF\xBF\xBD"
                      "b\xEF\xBF\xBD\xF4\x8F\xBF\xBF\xEF\xBF\xBD");
    std::u16string back;
    EXPECT_TRUE(qvtext::DecodeUtf8(narrow, back)); // the output is well-formed UTF-8
}

TEST(PlatformText, BstrsKeepEmbeddedZerosAndNullIsEmpty) {
    // The explicit length of 4 carries the zero byte along; without it the string would end after
    // the first character. The two bytes C3 A9 become one unit, hence a length of 3.
    BSTR s = qvtext::Utf8ToBstr(std::string("\xC3\xA9\0z", 4));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(qvtext::BstrToUtf8(s), std::string("\xC3\xA9\0z", 4));
    SysFreeString(s);
    EXPECT_EQ(qvtext::BstrToUtf8(nullptr), "");
}

TEST(PlatformText, CodePageCallsConvertUtf8) {
    EXPECT_EQ(GetACP(), CP_UTF8);
    const char* text = "\xC3\xA9\xF0\x9D\x84\x9E"; // U+00E9 U+1D11E
    // All three page identifiers have to act as UTF-8. The text is 6 bytes and becomes 3 units, E9
    // and a surrogate pair, or 4 with the terminator.
    for (UINT page : {CP_ACP, CP_THREAD_ACP, CP_UTF8}) {
        SCOPED_TRACE(page);
        // With the terminator (-1) and without; the size query first.
        EXPECT_EQ(MultiByteToWideChar(page, 0, text, -1, nullptr, 0), 4);
        WCHAR wide[8] = {};
        ASSERT_EQ(MultiByteToWideChar(page, 0, text, 6, wide, 8), 3);
        EXPECT_EQ(wide[0], 0xE9);
        EXPECT_EQ(wide[1], 0xD834);
        EXPECT_EQ(wide[2], 0xDD1E);
        EXPECT_EQ(WideCharToMultiByte(page, 0, wide, 3, nullptr, 0, nullptr, nullptr), 6);
        char back[8] = {};
        // Starts as TRUE so that the final check shows the call really stored FALSE.
        BOOL usedDefault = TRUE;
        // The length of -1 relies on the zeros that remain in wide after its three units; the 7
        // bytes returned include the terminator.
        ASSERT_EQ(WideCharToMultiByte(page, 0, wide, -1, back, 8, nullptr, &usedDefault), 7);
        EXPECT_STREQ(back, text);
        EXPECT_FALSE(usedDefault);
    }
}

TEST(PlatformText, CodePageCallsReportTheirFailures) {
    WCHAR wide[2];
    char narrow[2];
    // The lambdas share the two small output buffers by reference. Each call has to return 0 and
    // set the error listed beside it.
    struct Case {
        const char* name;
        std::function<int()> call;
        DWORD error;
    } cases[] = {
        {"other code page", [&] { return MultiByteToWideChar(1252, 0, "a", 1, wide, 2); },
         ERROR_INVALID_PARAMETER},
        {"zero length", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 2); },
         ERROR_INVALID_PARAMETER},
        {"short output", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2); },
         ERROR_INSUFFICIENT_BUFFER},
        {"strict decode",
         [&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", 2, wide, 2); },
         ERROR_NO_UNICODE_TRANSLATION},
        {"strict encode",
         [&] {
             return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, narrow, 2,
                                        nullptr, nullptr);
         },
         ERROR_NO_UNICODE_TRANSLATION},
        {"short narrow output",
         [&] { return WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", 1, narrow, 1, nullptr, nullptr); },
         ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each call so that an error left by the previous row cannot satisfy the
        // check.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Without the strict flag the same bytes convert, to replacement characters.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC0\xAF", 2, wide, 2), 2);
    // C0 and AF are replaced separately, which exactly fills the two units of wide.
    EXPECT_EQ(wide[0], 0xFFFD);
}

} // namespace
