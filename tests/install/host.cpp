// A host built against an installed QvTavlek3 alone: it loads the module named on its command
// line, converts one second of 16-bit 8 kHz mono PCM to A-law and prints what came back.
#include <QvTavlek3.h>
#include <mmreg.h>
#include <qvtext.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// main obtains a converter through the module's class factory and hands it to Convert, which sets
// the output format, feeds it the array from PcmArray and prints the result. The exit status tells
// the stage that failed: 2 for arguments, loading or creation, 3 for setup, 4 for the conversion.
constexpr LONG kRate = 8000;

SAFEARRAY* PcmArray() {
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = 1;
    wf.nSamplesPerSec = kRate;
    wf.nAvgBytesPerSec = 2 * kRate;
    wf.nBlockAlign = 2;
    wf.wBitsPerSample = 16;
    // The format header comes first and the samples follow it directly: 8000 frames of 2 bytes, so
    // 16000 bytes after the header.
    std::vector<BYTE> bytes(sizeof wf + 2 * kRate);
    std::memcpy(bytes.data(), &wf, sizeof wf);
    for (LONG i = 0; i < kRate; ++i) {
        const auto s = static_cast<short>(8000 * std::sin(2 * 3.14159265 * 440 * i / kRate));
        std::memcpy(bytes.data() + sizeof wf + 2 * i, &s, 2);
    }
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (a) std::memcpy(a->pvData, bytes.data(), bytes.size());
    return a;
}

int Convert(ITavlek3* converter) {
    if (FAILED(converter->SetFormatALAW(kRate, 1)) ||
        FAILED(converter->InitConverter(TAVLEK3_ALAW)))
        return 3;
    SAFEARRAY* in = PcmArray();
    SAFEARRAY* out = nullptr;
    const HRESULT hr = converter->ConvertArray(&in, &out);
    // Freed before the result is checked, so the failure return below does not leak it.
    SafeArrayDestroy(in);
    if (FAILED(hr) || !out) return 4;
    std::printf("output bytes: %u\n", static_cast<unsigned>(out->rgsabound[0].cElements));
    SafeArrayDestroy(out);
    BSTR text = nullptr;
    if (SUCCEEDED(converter->get_FormatString(&text)))
        std::printf("format: %s\n", qvtext::BstrToUtf8(text).c_str());
    SysFreeString(text);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // RTLD_NOW resolves the module's undefined symbols here, so a missing one is reported through
    // dlerror instead of failing at a later call.
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(module, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    ITavlek3* converter = nullptr;
    if (!getClassObject || FAILED(getClassObject(CLSID_Tavlek3, IID_IClassFactory,
                                                 reinterpret_cast<void**>(&factory))))
        return 2;
    const HRESULT hr =
        factory->CreateInstance(nullptr, IID_ITavlek3, reinterpret_cast<void**>(&converter));
    // Released before the check, so both outcomes drop the factory.
    factory->Release();
    if (FAILED(hr)) return 2;
    const int status = Convert(converter);
    converter->Release();
    return status;
}
