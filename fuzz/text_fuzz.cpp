// The platform's text conversion on any bytes, read once as UTF-8 and once as UTF-16 units:
// the output is always well-formed, well-formed input comes back unchanged, and the code-page
// calls' size query agrees with their conversion.
#include <windows.h>
#include <qvtext.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void AsUtf8(std::string_view bytes) {
    std::u16string wide;
    const bool clean = qvtext::DecodeUtf8(bytes, wide);
    std::string back;
    Check(qvtext::EncodeUtf8(wide, back)); // decoding never leaves a lone surrogate
    if (clean) Check(back == bytes);
    if (bytes.empty() || bytes.size() > 1 << 20) return;
    const int size = static_cast<int>(bytes.size());
    const int need = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
    Check(need == static_cast<int>(wide.size()));
    std::vector<WCHAR> out(static_cast<size_t>(need));
    Check(MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, out.data(), need) == need);
    Check(std::memcmp(out.data(), wide.data(), wide.size() * sizeof(WCHAR)) == 0);
}

void AsUtf16(const std::uint8_t* data, size_t size) {
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    std::string narrow;
    const bool clean = qvtext::EncodeUtf8(units, narrow);
    std::u16string back;
    Check(qvtext::DecodeUtf8(narrow, back)); // encoding always gives well-formed UTF-8
    if (clean) Check(back == units);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    AsUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    AsUtf16(data, size);
    return 0;
}
