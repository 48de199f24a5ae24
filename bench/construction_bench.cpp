// The cost of a converter before any audio: create it, choose an output format, InitConverter,
// optionally hand it one header-only array (which sets up the decoder and the PCM chain), and
// release it. Hosts that make a converter per file, and the fuzz targets that make one per
// input, pay this every time.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <ole2.h>
#include <mmreg.h>

#include <cstring>

#include "QvTavlek3.h"

namespace {

enum Output { kPcm, kPcmOtherRate, kMp3 };

void SetUp(ITavlek3* c, Output output, LONG& type) {
    switch (output) {
    case kPcm:
        c->SetFormatPCM(44100, 2, 16, 0);
        type = 20;
        return;
    case kPcmOtherRate:
        c->SetFormatPCM(48000, 2, 16, 0);
        type = 20;
        return;
    case kMp3:
        c->SetFormatMP3(44100, 128, 2);
        type = 2;
        return;
    }
}

// range(0): the output (see Output); range(1): 1 to push a header-only array of 44.1 kHz
// 16-bit stereo PCM after InitConverter.
void BM_ConverterConstruction(benchmark::State& state) {
    const auto output = static_cast<Output>(state.range(0));
    const bool withInput = state.range(1) != 0;
    IClassFactory* factory = nullptr;
    DllGetClassObject(CLSID_Tavlek3, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    const WAVEFORMATEX header = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    SAFEARRAY* in = SafeArrayCreateVector(VT_UI1, 0, sizeof header);
    std::memcpy(in->pvData, &header, sizeof header);
    for (auto _ : state) {
        ITavlek3* converter = nullptr;
        factory->CreateInstance(nullptr, IID_ITavlek3, reinterpret_cast<void**>(&converter));
        LONG type = 0;
        SetUp(converter, output, type);
        converter->InitConverter(type);
        if (withInput) {
            SAFEARRAY* out = nullptr;
            converter->ConvertArray(&in, &out);
            benchmark::DoNotOptimize(out);
            SafeArrayDestroy(out);
        }
        converter->Release();
    }
    SafeArrayDestroy(in);
    factory->Release();
}

} // namespace

BENCHMARK(BM_ConverterConstruction)
    ->ArgNames({"output", "input"})
    ->ArgsProduct({{kPcm, kPcmOtherRate, kMp3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
