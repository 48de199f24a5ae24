// The one conversion between the UTF-16 of BSTRs and registry texts and the UTF-8 of file
// paths, command lines and the ANSI code page. Surrogate pairs become one four-byte
// character; a lone surrogate and each malformed piece of UTF-8 (overlong forms, encoded
// surrogates, values above U+10FFFF, truncated sequences) become U+FFFD.
#pragma once

#include <ole2.h>

#include <string>
#include <string_view>

namespace qvtext {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// Like ToUtf16, and false when `text` was not well-formed UTF-8.
bool DecodeUtf8(std::string_view text, std::u16string& out);
// Like ToUtf8, and false when `text` held a lone surrogate.
bool EncodeUtf8(std::u16string_view text, std::string& out);

// A BSTR's characters (all SysStringLen of them; none for a null BSTR) as UTF-8, and a new
// BSTR from UTF-8 (null only when memory is short).
std::string BstrToUtf8(BSTR text);
BSTR Utf8ToBstr(std::string_view text);

} // namespace qvtext
