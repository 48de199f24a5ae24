// UTF-16 <-> UTF-8, and the code-page conversion calls over it.
#include <qvtext.h>
#include <windows.h>

#include <cstring>
#include <limits>
#include <new>

namespace qvtext {

namespace {

// Stands in the output for each lone surrogate or malformed UTF-8 piece. The conversions carry on
// past such input and report it only through their return value.
constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(char32_t c) {
    return c >= 0xD800 && c < 0xDC00;
}
bool IsLow(char32_t c) {
    return c >= 0xDC00 && c < 0xE000;
}

// Expects a code point up to U+10FFFF that is no surrogate; EncodeUtf8 replaces lone halves before
// calling. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, giving E2 82
// AC.
void PutUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void PutUtf16(char32_t c, std::u16string& out) {
    if (c >= 0x10000) {
        // The offset leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, whose upper bits
        // 0x3D give D83D and lower bits 0x200 give DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

// The range the second byte of a sequence led by `lead` must lie in (which rules out
// overlong forms, encoded surrogates and values above U+10FFFF), and the sequence length;
// 0 for a byte that cannot lead.
int SequenceLength(unsigned char lead, unsigned char& low, unsigned char& high) {
    low = 0x80, high = 0xBF;
    // C0 and C1 fall through to 0, since they could only lead overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 80..9F would encode values below U+0800, and ED A0..BF the surrogates from U+D800 on.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 80..8F would stay below U+10000, and F4 90 would already be U+110000.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        return 4;
    }
    return 0;
}

// One character from text[i]; advances i past it, or past the longest malformed start
// (one U+FFFD each). False for a malformed piece.
bool NextUtf8(std::string_view text, size_t& i, char32_t& c) {
    // The caller must ensure i < text.size(). The lead is consumed even when it is invalid, so
    // each call makes progress and the loop in DecodeUtf8 ends.
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
        c = lead;
        return true;
    }
    unsigned char low, high;
    const int length = SequenceLength(lead, low, high);
    // Set before the failure returns, so the caller can write c out whatever the result.
    c = kReplacement;
    if (length == 0) return false;
    // Keeps the payload bits of the lead: the mask is 0x1F for length 2, 0x0F for 3 and 0x07 for
    // 4.
    char32_t value = lead & (0x7F >> length);
    // Only the second byte has a narrowed range, so the step resets it to 80..BF for those that
    // follow.
    for (int k = 1; k < length; ++k, low = 0x80, high = 0xBF) {
        if (i >= text.size()) return false;
        const auto b = static_cast<unsigned char>(text[i]);
        // The offending byte is not consumed, as it may start a character itself: E2 82 41 gives
        // one U+FFFD and then 'A'.
        if (b < low || b > high) return false;
        value = value << 6 | (b & 0x3F);
        ++i;
    }
    c = value;
    return true;
}

} // namespace

bool EncodeUtf8(std::u16string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    bool clean = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            // Joins a pair and steps over its low half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (IsHigh(c) || IsLow(c)) {
            c = kReplacement;
            clean = false;
        }
        PutUtf8(c, out);
    }
    return clean;
}

bool DecodeUtf8(std::string_view text, std::u16string& out) {
    out.clear();
    // Enough for the whole result: a UTF-16 unit takes at least one input byte, and the two units
    // of a pair take four.
    out.reserve(text.size());
    bool clean = true;
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        // NextUtf8 must stay the left operand. Behind a false `clean` it would be skipped, leaving
        // i where it is and c unset.
        clean = NextUtf8(text, i, c) && clean;
        PutUtf16(c, out);
    }
    return clean;
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    EncodeUtf8(text, out);
    return out;
}

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    DecodeUtf8(text, out);
    return out;
}

std::string BstrToUtf8(BSTR text) {
    // A null BSTR counts as the empty string. The stored length is used, so embedded nulls
    // survive.
    return text ? ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

// The caller owns the returned BSTR and frees it with SysFreeString.
BSTR Utf8ToBstr(std::string_view text) {
    const std::u16string wide = ToUtf16(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

} // namespace qvtext

namespace {

// One value per thread. The conversion calls write it only on failure, so a success leaves an
// older code in place.
thread_local DWORD t_lastError = ERROR_SUCCESS;

bool IsUtf8Page(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP ||
           codePage == CP_UTF8;
}

int Fail(DWORD code) {
    t_lastError = code;
    return 0;
}

// Copies a converted text out, or reports the size it needs.
template <class S, class C> int Deliver(const S& text, C* out, int capacity) {
    // The size is returned as an int, so a longer text could not be reported.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return Fail(ERROR_INVALID_PARAMETER);
    const int size = static_cast<int>(text.size());
    // Sizes count units of C, not bytes. Capacity 0 is a size query and never touches `out`, which
    // may then be null.
    if (capacity == 0) return size;
    if (size > capacity) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // No terminator is added; there is one only if the converted input included it.
    std::memcpy(out, text.data(), text.size() * sizeof(C));
    return size;
}

} // namespace

extern "C" {

DWORD WINAPI GetLastError() {
    return t_lastError;
}

void WINAPI SetLastError(DWORD code) {
    t_lastError = code;
}

UINT WINAPI GetACP() {
    return CP_UTF8;
}

UINT WINAPI GetOEMCP() {
    return CP_UTF8;
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int bytes, LPWSTR wide,
                               int wideChars) {
    if (!IsUtf8Page(codePage) || (flags & ~MB_ERR_INVALID_CHARS) || !multiByte || bytes == 0 ||
        bytes < -1 || wideChars < 0 || (wideChars > 0 && !wide))
        return Fail(ERROR_INVALID_PARAMETER);
    const size_t length = bytes == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(bytes);
    try {
        std::u16string out;
        if (!qvtext::DecodeUtf8(std::string_view(multiByte, length), out) &&
            (flags & MB_ERR_INVALID_CHARS))
            return Fail(ERROR_NO_UNICODE_TRANSLATION);
        return Deliver(out, wide, wideChars);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideChars,
                               LPSTR multiByte, int bytes, LPCSTR defaultChar,
                               BOOL* usedDefaultChar) {
    if (!IsUtf8Page(codePage) || (flags & ~WC_ERR_INVALID_CHARS) || !wide || wideChars == 0 ||
        wideChars < -1 || bytes < 0 || (bytes > 0 && !multiByte))
        return Fail(ERROR_INVALID_PARAMETER);
    size_t length = static_cast<size_t>(wideChars);
    if (wideChars == -1) {
        length = 0;
        while (wide[length])
            ++length;
        ++length;
    }
    static_cast<void>(defaultChar);
    try {
        std::string out;
        if (!qvtext::EncodeUtf8(std::u16string_view(wide, length), out) &&
            (flags & WC_ERR_INVALID_CHARS))
            return Fail(ERROR_NO_UNICODE_TRANSLATION);
        if (usedDefaultChar) *usedDefaultChar = FALSE;
        return Deliver(out, multiByte, bytes);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

} // extern "C"
