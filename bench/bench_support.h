// What the codec benchmarks share: a two-tone stereo test signal, stream arrays of a header
// and a payload, and a run of the converter object over such arrays as a host pushes a file.
#pragma once

#include <benchmark/benchmark.h>
#include <windows.h>
#include <ole2.h>
#include <mmreg.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "QvTavlek3.h"

namespace benchsupport {

// Two tones, the right channel at 0.8 of the left: interleaved 16-bit stereo.
inline std::vector<short> TwoTones(int rate, int seconds) {
    std::vector<short> v(size_t(rate) * seconds * 2);
    for (size_t i = 0; i < v.size() / 2; ++i) {
        const double t = double(i) / rate;
        const double a = 0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                         0.2 * std::sin(2 * std::numbers::pi * 1234 * t + std::sin(t));
        v[2 * i] = short(a * 32767);
        v[2 * i + 1] = short(0.8 * a * 32767);
    }
    return v;
}

// One array: the 18-byte header, then `bytes` of payload.
inline SAFEARRAY* StreamArray(const WAVEFORMATEX& header, const void* payload, size_t bytes) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, ULONG(sizeof header + bytes));
    std::memcpy(a->pvData, &header, sizeof header);
    std::memcpy(static_cast<BYTE*>(a->pvData) + sizeof header, payload, bytes);
    return a;
}

// The payload in arrays of `piece` bytes, and the empty array that ends the stream.
inline std::vector<SAFEARRAY*> StreamArrays(const WAVEFORMATEX& header, const BYTE* payload,
                                            size_t bytes, size_t piece) {
    std::vector<SAFEARRAY*> arrays;
    for (size_t at = 0; at < bytes; at += piece)
        arrays.push_back(StreamArray(header, payload + at, std::min(piece, bytes - at)));
    arrays.push_back(SafeArrayCreateVector(VT_UI1, 0, 0));
    return arrays;
}

// A fresh converter per iteration, set up by `setup`, fed every array; the arrays are freed.
template <class Setup>
void RunConverter(benchmark::State& state, std::vector<SAFEARRAY*> arrays, Setup setup) {
    IClassFactory* factory = nullptr;
    DllGetClassObject(CLSID_Tavlek3, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    for (auto _ : state) {
        ITavlek3* converter = nullptr;
        factory->CreateInstance(nullptr, IID_ITavlek3, reinterpret_cast<void**>(&converter));
        setup(converter);
        for (SAFEARRAY*& in : arrays) {
            SAFEARRAY* out = nullptr;
            converter->ConvertArray(&in, &out);
            SafeArrayDestroy(out);
        }
        converter->Release();
    }
    factory->Release();
    for (SAFEARRAY* a : arrays)
        SafeArrayDestroy(a);
}

} // namespace benchsupport
