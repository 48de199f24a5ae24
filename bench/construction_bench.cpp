// The cost of a converter before any audio: create it, choose an output format, InitConverter,
// optionally hand it one header-only array (which sets up the decoder and the PCM chain), and
// release it. Hosts that make a converter per file, and the fuzz targets that make one per
// input, pay this every time. BM_FirstArray adds the first array of a stream: set-up and
// 0.1 s of input, for every pair of an output format and an input format (the inputs coded
// by the converter itself), each library already loaded by an earlier pass.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <ole2.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "QvTavlek3.h"
#include "bench_support.h"

namespace {

enum Output { kPcm, kPcmOtherRate, kMp3 };

void SetUp(ITavlek3* c, Output output, LONG& type) {
    switch (output) {
    case kPcm:
        c->SetFormatPCM(44100, 2, 16, 0);
        type = TAVLEK3_PCM;
        return;
    case kPcmOtherRate:
        c->SetFormatPCM(48000, 2, 16, 0);
        type = TAVLEK3_PCM;
        return;
    case kMp3:
        c->SetFormatMP3(44100, 128, 2);
        type = TAVLEK3_MP3;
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

struct Format {
    const char* name;
    LONG type;
    bool telephone; // fed 8 kHz mono when it is an input
    std::function<void(ITavlek3*)> set;
};

const std::vector<Format>& Formats() {
    static const std::vector<Format> formats = {
        {"pcm", TAVLEK3_PCM, false, [](ITavlek3* c) { c->SetFormatPCM(44100, 2, 16, 0); }},
        {"pcm48k", TAVLEK3_PCM, false, [](ITavlek3* c) { c->SetFormatPCM(48000, 2, 16, 0); }},
        {"pcm8k", TAVLEK3_PCM, true, [](ITavlek3* c) { c->SetFormatPCM(8000, 1, 16, 0); }},
        {"alaw", TAVLEK3_ALAW, true, [](ITavlek3* c) { c->SetFormatALAW(8000, 1); }},
        {"ulaw", TAVLEK3_ULAW, true, [](ITavlek3* c) { c->SetFormatULAW(8000, 1); }},
        {"imaadpcm", TAVLEK3_IMAADPCM, false,
         [](ITavlek3* c) { c->SetFormatIMAADPCM(44100, 2, 0); }},
        {"msadpcm", TAVLEK3_MSADPCM, false, [](ITavlek3* c) { c->SetFormatMSADPCM(44100, 2); }},
        {"gsm", TAVLEK3_GSM, true, [](ITavlek3* c) { c->SetFormatGSM(8000); }},
        {"vox", TAVLEK3_VOX, true, [](ITavlek3* c) { c->SetFormatVOX(8000); }},
        {"g721", TAVLEK3_G721, true, [](ITavlek3* c) { c->SetFormatG721(8000); }},
        {"g726", TAVLEK3_G726, true, [](ITavlek3* c) { c->SetFormatG726(8000, 4); }},
        {"g729", TAVLEK3_G729, true, [](ITavlek3* c) { c->SetFormatG729(8000); }},
        {"amr", TAVLEK3_AMR, true, [](ITavlek3* c) { c->SetFormatAMR(8000, 7); }},
        {"mp2", TAVLEK3_MPEG, false, [](ITavlek3* c) { c->SetFormatMP2(44100, 192, 2); }},
        {"mp3", TAVLEK3_MP3, false, [](ITavlek3* c) { c->SetFormatMP3(44100, 128, 2); }},
        {"vorbis", TAVLEK3_OGG_VORBIS, false,
         [](ITavlek3* c) { c->SetFormatOggVorbis(44100, 2, 128, 0, 0, 0); }},
        {"mpc", TAVLEK3_MUSEPACK, false, [](ITavlek3* c) { c->SetFormatMPC(44100, 2, 5); }},
        {"ac3", TAVLEK3_AC3, false, [](ITavlek3* c) { c->SetFormatAC3(44100, 192, 2, 3); }},
        {"aac", TAVLEK3_AAC, false, [](ITavlek3* c) { c->SetFormatAAC(nullptr); }},
    };
    return formats;
}

ITavlek3* Create(IClassFactory* factory) {
    ITavlek3* converter = nullptr;
    factory->CreateInstance(nullptr, IID_ITavlek3, reinterpret_cast<void**>(&converter));
    return converter;
}

std::vector<BYTE> Bytes(SAFEARRAY* a) {
    const auto* data = static_cast<const BYTE*>(a->pvData);
    return std::vector<BYTE>(data, data + a->rgsabound[0].cElements);
}

// 0.1 s of a format as one stream array: its header and the whole coded stream.
std::vector<BYTE> CodedInput(IClassFactory* factory, const Format& f) {
    const LONG rate = f.telephone ? 8000 : 44100;
    const WORD channels = f.telephone ? 1 : 2;
    const std::vector<short> tones = benchsupport::TwoTones(rate, 1); // stereo
    std::vector<short> pcm(static_cast<size_t>(rate) / 10 * channels);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = tones[f.telephone ? 2 * i : i]; // mono: the left channel
    const WAVEFORMATEX header = {WAVE_FORMAT_PCM,
                                 channels,
                                 static_cast<DWORD>(rate),
                                 static_cast<DWORD>(rate) * channels * 2,
                                 static_cast<WORD>(channels * 2),
                                 16,
                                 0};
    SAFEARRAY* in = benchsupport::StreamArray(header, pcm.data(), pcm.size() * 2);
    ITavlek3* c = Create(factory);
    f.set(c);
    c->InitConverter(f.type);
    std::vector<BYTE> stream;
    SAFEARRAY* end = SafeArrayCreateVector(VT_UI1, 0, 0);
    for (SAFEARRAY** a : {&in, &end}) {
        SAFEARRAY* out = nullptr;
        c->ConvertArray(a, &out);
        std::vector<BYTE> bytes = out ? Bytes(out) : std::vector<BYTE>();
        SafeArrayDestroy(out);
        if (bytes.size() < 18) continue;
        const size_t headerBytes =
            std::min<size_t>(18 + (bytes[16] | bytes[17] << 8), bytes.size());
        if (stream.empty())
            stream.assign(bytes.begin(), bytes.begin() + static_cast<long>(headerBytes));
        stream.insert(stream.end(), bytes.begin() + static_cast<long>(headerBytes), bytes.end());
    }
    SafeArrayDestroy(in);
    SafeArrayDestroy(end);
    c->Release();
    return stream;
}

// range(0): the output format, range(1): the input format (both indices of Formats()).
void BM_FirstArray(benchmark::State& state) {
    const Format& output = Formats()[static_cast<size_t>(state.range(0))];
    const Format& input = Formats()[static_cast<size_t>(state.range(1))];
    state.SetLabel(std::string(input.name) + " to " + output.name);
    IClassFactory* factory = nullptr;
    DllGetClassObject(CLSID_Tavlek3, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    const std::vector<BYTE> stream = CodedInput(factory, input);
    auto run = [&] {
        ITavlek3* converter = Create(factory);
        output.set(converter);
        converter->InitConverter(output.type);
        SAFEARRAY* in = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(stream.size()));
        std::memcpy(in->pvData, stream.data(), stream.size());
        SAFEARRAY* out = nullptr;
        const HRESULT hr = converter->ConvertArray(&in, &out);
        SafeArrayDestroy(in);
        SafeArrayDestroy(out);
        converter->Release();
        return hr;
    };
    if (stream.size() <= 18 || FAILED(run())) { // the first pass also loads the libraries
        state.SkipWithError("no stream of the input format");
    } else {
        for (auto _ : state)
            benchmark::DoNotOptimize(run());
    }
    factory->Release();
}

} // namespace

BENCHMARK(BM_FirstArray)
    ->ArgNames({"output", "input"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(Formats().size()) - 1, 1),
                   benchmark::CreateDenseRange(0, static_cast<int>(Formats().size()) - 1, 1)})
    ->MinTime(0.02)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ConverterConstruction)
    ->ArgNames({"output", "input"})
    ->ArgsProduct({{kPcm, kPcmOtherRate, kMp3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
