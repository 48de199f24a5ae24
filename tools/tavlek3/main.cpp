// tavlek3: an example host. It drives the converter only through its host-facing interface:
// it loads the module, creates a converter, sets the output format, and pushes a file through
// ConvertArray piece by piece.
//
//   tavlek3 convert IN OUT --to FORMAT[,ARG...] [--type N] [--piece N] [--set KEY=VALUE]...
//                          [--hq] [--dither TYPE] [--noise-shaping TYPE]
//                          [--module PATH] [--verbose]
//
// --hq, --dither and --noise-shaping are short for the option keys HighQualityResampling,
// DitheringEnabled with DitheringType (1 triangular, 2 Gaussian, 3 uniform, 4 coloured) and
// DitheringNoiseShapingEnabled with DitheringNoiseShapingType (1 or 2).
//   tavlek3 info IN [--piece N] [--module PATH]
#include <windows.h>
#include <ole2.h>

#include "QvTavlek3.h"
#include "formats.h"
#include "riff.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string command, in, out, to, module;
    std::vector<std::string> sets;
    LONG type = -1;
    size_t piece = 64 * 1024;
    bool verbose = false;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: tavlek3 convert IN OUT --to FORMAT[,ARG...] [--type N] [--piece N]\n"
                 "                       [--set KEY=VALUE]... [--hq] [--dither TYPE]\n"
                 "                       [--noise-shaping TYPE] [--module PATH] [--verbose]\n"
                 "       tavlek3 info IN [--piece N] [--module PATH]\n"
                 "formats: %s\n",
                 OutputFormatNames().c_str());
    return 2;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--to") {
            if (!value(o.to)) return false;
        } else if (a == "--module") {
            if (!value(o.module)) return false;
        } else if (a == "--set") {
            if (!value(v)) return false;
            o.sets.push_back(v);
        } else if (a == "--type") {
            if (!value(v)) return false;
            o.type = std::atoi(v.c_str());
        } else if (a == "--piece") {
            if (!value(v) || std::atol(v.c_str()) <= 0) return false;
            o.piece = static_cast<size_t>(std::atol(v.c_str()));
        } else if (a == "--hq") {
            o.sets.push_back("HighQualityResampling=1");
        } else if (a == "--dither") {
            if (!value(v)) return false;
            o.sets.push_back("DitheringEnabled=1");
            o.sets.push_back("DitheringType=" + v);
        } else if (a == "--noise-shaping") {
            if (!value(v)) return false;
            o.sets.push_back("DitheringNoiseShapingEnabled=1");
            o.sets.push_back("DitheringNoiseShapingType=" + v);
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a.rfind("--", 0) == 0) {
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) return false;
    o.command = positional[0];
    if (o.command == "convert" && positional.size() == 3 && !o.to.empty()) {
        o.in = positional[1];
        o.out = positional[2];
        return true;
    }
    if (o.command == "info" && positional.size() == 2) {
        o.in = positional[1];
        return true;
    }
    return false;
}

std::string Narrow(BSTR s) {
    std::string out;
    for (UINT i = 0, n = SysStringLen(s); i < n; ++i)
        out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return out;
}

BSTR Widen(const std::string& s) {
    std::u16string w(s.begin(), s.end());
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// Prints the converter's message text for a failed call and returns the exit status.
int Fail(const char* what, HRESULT hr) {
    IErrorInfo* info = nullptr;
    std::string text;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        BSTR description = nullptr;
        if (SUCCEEDED(info->GetDescription(&description))) text = Narrow(description);
        SysFreeString(description);
        info->Release();
    }
    if (text.empty()) {
        char code[32];
        std::snprintf(code, sizeof code, "error 0x%08X", static_cast<unsigned>(hr));
        text = code;
    }
    std::fprintf(stderr, "tavlek3: %s: %s\n", what, text.c_str());
    return 1;
}

std::string ModuleBesideExecutable() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "libQvTavlek3.so";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/') + 1) + "libQvTavlek3.so";
}

// Loads the module and creates a converter without any registration.
ITavlek3* CreateConverter(const std::string& modulePath) {
    std::string path = modulePath.empty() ? ModuleBesideExecutable() : modulePath;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "tavlek3: cannot load %s: %s\n", path.c_str(), dlerror());
        return nullptr;
    }
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(module, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    if (!getClassObject || FAILED(getClassObject(CLSID_Tavlek3, IID_IClassFactory,
                                                 reinterpret_cast<void**>(&factory)))) {
        std::fprintf(stderr, "tavlek3: %s has no converter class\n", path.c_str());
        return nullptr;
    }
    ITavlek3* converter = nullptr;
    HRESULT hr =
        factory->CreateInstance(nullptr, IID_ITavlek3, reinterpret_cast<void**>(&converter));
    factory->Release();
    if (FAILED(hr)) {
        Fail("creating the converter", hr);
        return nullptr;
    }
    return converter;
}

// The input file as a header and a payload: a RIFF WAVE file, or a raw stream known by its
// extension.
bool LoadInput(const std::string& path, WaveFile& wave) {
    std::string error;
    std::vector<BYTE> bytes;
    if (!ReadWholeFile(path, bytes, error)) {
        std::fprintf(stderr, "tavlek3: %s\n", error.c_str());
        return false;
    }
    if (ParseWave(bytes, wave, error)) return true;
    if (const RawInput* raw = FindRawInput(path)) {
        if (raw->makeHeader(bytes, wave.header)) {
            wave.payload = std::move(bytes);
            return true;
        }
        error = "unrecognised stream";
    }
    // Not a file the host understands: hand the converter the bytes as they are, so that
    // it judges them (a file shorter than a header is an invalid argument, for instance).
    wave.header.clear();
    wave.payload = std::move(bytes);
    return true;
}

SAFEARRAY* MakeArray(const std::vector<BYTE>& header, const BYTE* payload, size_t bytes) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(header.size() + bytes));
    if (!array) return nullptr;
    auto* data = static_cast<BYTE*>(array->pvData);
    if (!header.empty()) std::memcpy(data, header.data(), header.size());
    if (bytes) std::memcpy(data + header.size(), payload, bytes);
    return array;
}

// Appends what an output array holds after its header; remembers the first header seen.
void Collect(SAFEARRAY* out, WaveFile& result) {
    ULONG n = out ? out->rgsabound[0].cElements : 0;
    if (n < 18) return;
    auto* data = static_cast<const BYTE*>(out->pvData);
    ULONG headerBytes = 18 + (data[16] | data[17] << 8);
    if (headerBytes > n) return;
    result.header.assign(data, data + headerBytes);
    result.payload.insert(result.payload.end(), data + headerBytes, data + n);
}

// An option value as the converter reads it: a whole number as VT_I4, HIGH:LOW as the two
// halves of a VT_I8 (speaker mask and value, for instance), true or false as VT_BOOL, and any
// other text (a file path) as VT_BSTR.
void ParseValue(const std::string& text, VARIANT& value) {
    VariantInit(&value);
    char* end = nullptr;
    long long n = std::strtoll(text.c_str(), &end, 0);
    if (!text.empty() && *end == '\0' && n >= INT32_MIN && n <= UINT32_MAX) {
        value.vt = VT_I4;
        value.lVal = static_cast<LONG>(n);
        return;
    }
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        char* e1 = nullptr;
        char* e2 = nullptr;
        std::string hi = text.substr(0, colon), lo = text.substr(colon + 1);
        unsigned long long h = std::strtoull(hi.c_str(), &e1, 0);
        unsigned long long l = std::strtoull(lo.c_str(), &e2, 0);
        if (!hi.empty() && !lo.empty() && *e1 == '\0' && *e2 == '\0') {
            value.vt = VT_I8;
            value.llVal = static_cast<LONGLONG>((h & 0xFFFFFFFFull) << 32 | (l & 0xFFFFFFFFull));
            return;
        }
    }
    if (text == "true" || text == "false") {
        value.vt = VT_BOOL;
        value.boolVal = text == "true" ? VARIANT_TRUE : VARIANT_FALSE;
        return;
    }
    value.vt = VT_BSTR;
    value.bstrVal = Widen(text);
}

HRESULT ApplySettings(ITavlek3* converter, const Options& o) {
    for (const std::string& set : o.sets) {
        size_t eq = set.find('=');
        if (eq == std::string::npos) return E_INVALIDARG;
        BSTR name = Widen(set.substr(0, eq));
        VARIANT value;
        ParseValue(set.substr(eq + 1), value);
        HRESULT hr = converter->SetAddParam(name, value);
        SysFreeString(name);
        VariantClear(&value);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT SetOutputFormat(ITavlek3* converter, const Options& o, LONG& type) {
    std::string spec = o.to;
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t comma = spec.find(',', start);
        parts.push_back(spec.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const OutputFormat* format = FindOutputFormat(parts[0]);
    if (!format || parts.size() - 1 > format->defaults.size()) return E_INVALIDARG;
    std::vector<double> args = format->defaults;
    for (size_t i = 1; i < parts.size(); ++i)
        if (!parts[i].empty()) args[i - 1] = std::strtod(parts[i].c_str(), nullptr);
    type = o.type >= 0 ? o.type : format->codecType;
    return format->apply(converter, args);
}

void PrintInfo(IAudioInfo* info, FILE* to) {
    LONG rate = 0, channels = 0, bits = 0, tag = 0, mask = 0, bitrate = 0, align = 0;
    VARIANT duration, samples;
    BSTR text = nullptr;
    info->get_SampleRate(&rate);
    info->get_Channels(&channels);
    info->get_SampleSize(&bits);
    info->get_FormatTag(&tag);
    info->get_ChannelsMask(&mask);
    info->get_Bitrate(&bitrate);
    info->get_BlockAlign(&align);
    info->get_Duration(&duration);
    info->get_Samples(&samples);
    info->get_FormatString(&text);
    auto counter = [](const VARIANT& v) {
        return v.vt == VT_I8 ? static_cast<long long>(v.llVal) : static_cast<long long>(v.lVal);
    };
    std::fprintf(to,
                 "format: %s\ntag: %d\nsample rate: %d\nchannels: %d\nchannel mask: 0x%X\n"
                 "bits per sample: %d\nbitrate: %d kbit/s\nblock align: %d\n"
                 "duration: %lld ms\nsamples: %lld\n",
                 Narrow(text).c_str(), tag, rate, channels, static_cast<unsigned>(mask), bits,
                 bitrate, align, counter(duration), counter(samples));
    SysFreeString(text);
}

// Pushes the payload through the converter in pieces and ends the stream.
int Pump(ITavlek3* converter, const WaveFile& input, size_t piece, WaveFile* result,
         bool firstPieceOnly) {
    bool progress = isatty(2) && !firstPieceOnly;
    size_t total = input.payload.size();
    size_t offset = 0;
    bool headerOnly = input.header.empty();
    do {
        size_t bytes = headerOnly ? total : std::min(piece, total - offset);
        SAFEARRAY* in = MakeArray(input.header, input.payload.data() + offset, bytes);
        SAFEARRAY* out = nullptr;
        HRESULT hr = converter->ConvertArray(&in, &out);
        SafeArrayDestroy(in);
        if (FAILED(hr)) {
            SafeArrayDestroy(out);
            return Fail("converting", hr);
        }
        if (result) Collect(out, *result);
        SafeArrayDestroy(out);
        offset += bytes;
        if (progress)
            std::fprintf(stderr, "\r%3d%%", static_cast<int>(total ? offset * 100 / total : 100));
        if (firstPieceOnly) return 0;
    } while (offset < total && !headerOnly);
    if (progress) std::fputc('\n', stderr);

    SAFEARRAY* end = SafeArrayCreateVector(VT_UI1, 0, 0);
    SAFEARRAY* out = nullptr;
    HRESULT hr = converter->ConvertArray(&end, &out);
    SafeArrayDestroy(end);
    if (FAILED(hr)) {
        SafeArrayDestroy(out);
        return Fail("ending the stream", hr);
    }
    if (result) Collect(out, *result);
    SafeArrayDestroy(out);
    return 0;
}

int Convert(ITavlek3* converter, const Options& o) {
    LONG type = 0;
    HRESULT hr = SetOutputFormat(converter, o, type);
    if (hr == E_INVALIDARG) {
        std::fprintf(stderr, "tavlek3: unknown format or too many arguments: %s\n", o.to.c_str());
        return Usage();
    }
    if (FAILED(hr)) return Fail("setting the output format", hr);
    if (FAILED(hr = ApplySettings(converter, o))) return Fail("applying --set", hr);
    if (FAILED(hr = converter->InitConverter(type))) return Fail("initialising the converter", hr);
    WaveFile input;
    if (!LoadInput(o.in, input)) return 1;
    WaveFile output;
    if (int status = Pump(converter, input, o.piece, &output, false)) return status;
    std::string error;
    bool wav = o.out.size() >= 4 && o.out.compare(o.out.size() - 4, 4, ".wav") == 0;
    bool written =
        wav ? WriteWaveFile(o.out, output, error) : WriteWholeFile(o.out, output.payload, error);
    if (!written) {
        std::fprintf(stderr, "tavlek3: %s\n", error.c_str());
        return 1;
    }
    if (o.verbose) {
        BSTR text = nullptr;
        converter->get_FormatString(&text);
        std::fprintf(stdout, "output format: %s\n", Narrow(text).c_str());
        SysFreeString(text);
        IAudioInfo* info = nullptr;
        if (SUCCEEDED(converter->get_AudioInfo(&info))) {
            PrintInfo(info, stdout);
            info->Release();
        }
    }
    return 0;
}

int Info(ITavlek3* converter, const Options& o) {
    HRESULT hr = converter->SetFormatPCM(44100, 2, 16, 0);
    if (SUCCEEDED(hr)) hr = converter->InitConverter(TAVLEK3_PCM);
    if (FAILED(hr)) return Fail("initialising the converter", hr);
    WaveFile input;
    if (!LoadInput(o.in, input)) return 1;
    if (int status = Pump(converter, input, o.piece, nullptr, true)) return status;
    IAudioInfo* info = nullptr;
    if (FAILED(hr = converter->get_AudioInfoInput(&info)))
        return Fail("reading the input view", hr);
    PrintInfo(info, stdout);
    info->Release();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) return Usage();
    ITavlek3* converter = CreateConverter(o.module);
    if (!converter) return 1;
    int status = o.command == "convert" ? Convert(converter, o) : Info(converter, o);
    converter->Release();
    return status;
}
