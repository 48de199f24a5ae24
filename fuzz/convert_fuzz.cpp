// Drives a converter with arbitrary stream arrays after each InitConverter type.
//
// Input layout: byte 0 picks the output codec type; the rest is a sequence of arrays, each a
// 16-bit little-endian length followed by that many bytes (cut short at the end of the data).
// The stream is ended with an empty array.
#include <windows.h>
#include <ole2.h>

#include "QvTavlek3.h"

#include <cstring>

namespace {

constexpr LONG kTypes[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 14, 15,
                           16, 17, 18, 19, 20, 21, 22, 23, 25, 30, 36, 43};

void Push(ITavlek3* converter, const uint8_t* bytes, size_t count) {
    SAFEARRAY* in = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
    if (!in) return;
    if (count) std::memcpy(in->pvData, bytes, count);
    SAFEARRAY* out = nullptr;
    converter->ConvertArray(&in, &out);
    SafeArrayDestroy(in);
    SafeArrayDestroy(out);
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK) info->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    IClassFactory* factory = nullptr;
    if (FAILED(DllGetClassObject(CLSID_Tavlek3, IID_IClassFactory,
                                 reinterpret_cast<void**>(&factory))))
        __builtin_trap();
    ITavlek3* converter = nullptr;
    factory->CreateInstance(nullptr, IID_ITavlek3, reinterpret_cast<void**>(&converter));
    factory->Release();
    if (!converter) __builtin_trap();

    converter->SetFormatPCM(44100, 2, 16, 0);
    converter->InitConverter(kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])]);
    size_t at = 1;
    int arrays = 0;
    while (at + 2 <= size && arrays < 64) {
        size_t length = data[at] | data[at + 1] << 8;
        at += 2;
        if (length > size - at) length = size - at;
        Push(converter, data + at, length);
        at += length;
        ++arrays;
    }
    Push(converter, nullptr, 0);
    converter->Release();
    return 0;
}
