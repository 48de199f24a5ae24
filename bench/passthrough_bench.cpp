// PCM pass-through through ConvertArray beside a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <ole2.h>
#include <mmreg.h>

#include "QvTavlek3.h"

#include <cstring>
#include <vector>

namespace {

// Measures what the converter adds to copying PCM when nothing has to change, against two
// baselines: a copy into a new array and a bare memcpy. MakeConverter asks DllGetClassObject for
// the class factory directly, so no COM registration is needed, and sets the format before
// InitConverter. The caller owns the returned reference and must release it. The three benchmarks
// take the payload size as their argument, so their rates compare size by size.
ITavlek3* MakeConverter() {
    IClassFactory* factory = nullptr;
    DllGetClassObject(CLSID_Tavlek3, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    ITavlek3* converter = nullptr;
    factory->CreateInstance(nullptr, IID_ITavlek3, reinterpret_cast<void**>(&converter));
    factory->Release();
    converter->SetFormatPCM(44100, 2, 16, 0);
    converter->InitConverter(20);
    return converter;
}

void BM_ConvertArrayPassThrough(benchmark::State& state) {
    const auto payload = static_cast<ULONG>(state.range(0));
    ITavlek3* converter = MakeConverter();
    WAVEFORMATEX header = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    // The array carries the 18-byte WAVEFORMATEX and then the samples, so a payload of 4096 makes
    // 4114 bytes. One input array serves all iterations.
    SAFEARRAY* in = SafeArrayCreateVector(VT_UI1, 0, sizeof header + payload);
    std::memcpy(in->pvData, &header, sizeof header);
    std::memset(static_cast<BYTE*>(in->pvData) + sizeof header, 0x55, payload);
    for (auto _ : state) {
        SAFEARRAY* out = nullptr;
        converter->ConvertArray(&in, &out);
        benchmark::DoNotOptimize(out->pvData);
        // Each call hands out a new array that belongs to the caller; without this, memory would
        // grow with the iteration count.
        SafeArrayDestroy(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * payload);
    SafeArrayDestroy(in);
    converter->Release();
}

// The floor: copying the payload once into a freshly allocated array of the same size, as
// the converter must do to hand out its own array.
void BM_MemcpyIntoNewArray(benchmark::State& state) {
    const auto payload = static_cast<size_t>(state.range(0));
    std::vector<BYTE> source(payload, 0x55);
    for (auto _ : state) {
        // 18 is the size of WAVEFORMATEX, so this array is as large as the converter's input; the
        // header space stays unwritten.
        SAFEARRAY* out = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(payload + 18));
        std::memcpy(static_cast<BYTE*>(out->pvData) + 18, source.data(), payload);
        benchmark::DoNotOptimize(out->pvData);
        SafeArrayDestroy(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(payload));
}

void BM_Memcpy(benchmark::State& state) {
    const auto payload = static_cast<size_t>(state.range(0));
    std::vector<BYTE> source(payload, 0x55), target(payload);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), payload);
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the written memory as observed, so it cannot drop the repeated
        // identical copy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(payload));
}

} // namespace

// Runs 4, 16, 64, 256 and 1024 KiB, each a whole number of 4-byte frames.
BENCHMARK(BM_ConvertArrayPassThrough)->RangeMultiplier(4)->Range(4 << 10, 1 << 20);
BENCHMARK(BM_MemcpyIntoNewArray)->RangeMultiplier(4)->Range(4 << 10, 1 << 20);
BENCHMARK(BM_Memcpy)->RangeMultiplier(4)->Range(4 << 10, 1 << 20);
