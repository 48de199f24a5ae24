// tavlek3: an example host. It drives the converter only through its host-facing interface:
// it loads the module, creates a converter, sets the output format, and pushes a file through
// ConvertArray piece by piece.
//
//   tavlek3 convert IN OUT --to FORMAT[,ARG...] [--type N] [--piece N] [--set KEY=VALUE]...
//                          [--mp3 PROP=VALUE,...] [--aac PROP=VALUE,...]
//                          [--hq] [--dither TYPE] [--noise-shaping TYPE]
//                          [--module PATH] [--verbose]
//   tavlek3 info IN [--piece N] [--module PATH]
//   tavlek3 register|unregister [--module PATH]
//
// --set values: true/false give a VT_BOOL, an integer a VT_I4, HIGH:LOW a VT_I8 pair, anything
// else a string. --mp3 and --aac fill a format object of the format component by property
// name and hand it to SetFormatMP3Ex or SetFormatAAC. --hq, --dither and --noise-shaping are
// short for the option keys HighQualityResampling, DitheringEnabled with DitheringType
// (1 triangular, 2 Gaussian, 3 uniform, 4 coloured) and DitheringNoiseShapingEnabled with
// DitheringNoiseShapingType (1 or 2).
#include <windows.h>
#include <ole2.h>
#include <qvtext.h>

#include "QvTavlek3.h"
#include "formats.h"
#include "riff.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string command, in, out, to, module, mp3, aac;
    std::vector<std::string> sets;
    LONG type = -1;
    size_t piece = 64 * 1024;
    bool verbose = false;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: tavlek3 convert IN OUT --to FORMAT[,ARG...] [--type N] [--piece N]\n"
                 "                       [--set KEY=VALUE]... [--module PATH] [--verbose]\n"
                 "                       [--mp3 PROP=VALUE,...] [--aac PROP=VALUE,...]\n"
                 "                       [--hq] [--dither TYPE] [--noise-shaping TYPE]\n"
                 "       tavlek3 info IN [--piece N] [--module PATH]\n"
                 "       tavlek3 register|unregister [--module PATH]\n"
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
        } else if (a == "--mp3") {
            if (!value(o.mp3)) return false;
        } else if (a == "--aac") {
            if (!value(o.aac)) return false;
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
            o.sets.push_back("HighQualityResampling=true");
        } else if (a == "--dither") {
            if (!value(v)) return false;
            o.sets.push_back("DitheringEnabled=true");
            o.sets.push_back("DitheringType=" + v);
        } else if (a == "--noise-shaping") {
            if (!value(v)) return false;
            o.sets.push_back("DitheringNoiseShapingEnabled=true");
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
    if ((o.command == "register" || o.command == "unregister") && positional.size() == 1)
        return true;
    bool formatGiven = !o.to.empty() || !o.mp3.empty() || !o.aac.empty();
    if (o.command == "convert" && positional.size() == 3 && formatGiven) {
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

// Prints the converter's message text for a failed call and returns the exit status.
int Fail(const char* what, HRESULT hr) {
    IErrorInfo* info = nullptr;
    std::string text;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        BSTR description = nullptr;
        if (SUCCEEDED(info->GetDescription(&description))) text = qvtext::BstrToUtf8(description);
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

bool ParseInteger(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && end && *end == 0;
}

// The converter reads option values from the VARIANT's data bytes, so each value travels in
// the type its key expects.
VARIANT OptionValue(const std::string& text) {
    VARIANT v;
    VariantInit(&v);
    long long number = 0, high = 0, low = 0;
    size_t colon = text.find(':');
    if (text == "true" || text == "false") {
        v.vt = VT_BOOL;
        v.boolVal = text == "true" ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (ParseInteger(text, number)) {
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(number);
    } else if (colon != std::string::npos && ParseInteger(text.substr(0, colon), high) &&
               ParseInteger(text.substr(colon + 1), low)) {
        v.vt = VT_I8;
        v.ullVal = static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32 | static_cast<DWORD>(low);
    } else {
        v.vt = VT_BSTR;
        v.bstrVal = qvtext::Utf8ToBstr(text);
    }
    return v;
}

// Sets one property of a dispatch object by name; the object converts the value itself.
HRESULT PutProperty(IDispatch* object, const std::string& name, const std::string& text) {
    BSTR wide = qvtext::Utf8ToBstr(name);
    DISPID id = 0;
    HRESULT hr = object->GetIDsOfNames(GUID_NULL, &wide, 1, LOCALE_USER_DEFAULT, &id);
    SysFreeString(wide);
    if (FAILED(hr)) return hr;
    VARIANT value = OptionValue(text);
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &put, 1, 1};
    hr = object->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                        nullptr, nullptr);
    VariantClear(&value);
    return hr;
}

// A format object of the format component filled from "PROP=VALUE,PROP=VALUE".
IDispatch* MakeFormatObject(REFCLSID clsid, const std::string& spec) {
    IDispatch* object = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                  reinterpret_cast<void**>(&object));
    if (FAILED(hr)) {
        std::fprintf(stderr,
                     "tavlek3: the format component is not registered (tavlek3 register)\n");
        return nullptr;
    }
    for (size_t start = 0; start < spec.size();) {
        size_t comma = spec.find(',', start);
        std::string item = spec.substr(start, comma - start);
        start = comma == std::string::npos ? spec.size() : comma + 1;
        size_t eq = item.find('=');
        if (item.empty()) continue;
        if (eq == std::string::npos ||
            FAILED(PutProperty(object, item.substr(0, eq), item.substr(eq + 1)))) {
            std::fprintf(stderr, "tavlek3: cannot set %s on the format object\n", item.c_str());
            object->Release();
            return nullptr;
        }
    }
    return object;
}

HRESULT ApplyFormatObjects(ITavlek3* converter, const Options& o, LONG& type) {
    if (!o.mp3.empty()) {
        IDispatch* object = MakeFormatObject(CLSID_AudioFormatMP3, o.mp3);
        if (!object) return E_FAIL;
        IAudioFormatMP3* mp3 = nullptr;
        HRESULT hr = object->QueryInterface(IID_IAudioFormatMP3, reinterpret_cast<void**>(&mp3));
        object->Release();
        if (SUCCEEDED(hr)) hr = converter->SetFormatMP3Ex(mp3);
        if (mp3) mp3->Release();
        if (FAILED(hr)) return hr;
        if (o.type < 0) type = TAVLEK3_MP3;
    }
    if (!o.aac.empty()) {
        IDispatch* object = MakeFormatObject(CLSID_AudioFormatAAC, o.aac);
        if (!object) return E_FAIL;
        IAudioFormatAAC* aac = nullptr;
        HRESULT hr = object->QueryInterface(IID_IAudioFormatAAC, reinterpret_cast<void**>(&aac));
        object->Release();
        if (SUCCEEDED(hr)) hr = converter->SetFormatAAC(aac);
        if (aac) aac->Release();
        if (FAILED(hr)) return hr;
        if (o.type < 0) type = TAVLEK3_AAC;
    }
    return S_OK;
}

HRESULT ApplySettings(ITavlek3* converter, const Options& o) {
    for (const std::string& set : o.sets) {
        size_t eq = set.find('=');
        if (eq == std::string::npos) return E_INVALIDARG;
        BSTR name = qvtext::Utf8ToBstr(set.substr(0, eq));
        VARIANT value = OptionValue(set.substr(eq + 1));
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
                 qvtext::BstrToUtf8(text).c_str(), tag, rate, channels, static_cast<unsigned>(mask),
                 bits, bitrate, align, counter(duration), counter(samples));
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
    LONG type = o.type;
    HRESULT hr = o.to.empty() ? S_OK : SetOutputFormat(converter, o, type);
    if (hr == E_INVALIDARG) {
        std::fprintf(stderr, "tavlek3: unknown format or too many arguments: %s\n", o.to.c_str());
        return Usage();
    }
    if (FAILED(hr)) return Fail("setting the output format", hr);
    if (FAILED(hr = ApplyFormatObjects(converter, o, type)))
        return hr == E_FAIL ? 1 : Fail("setting the format object", hr);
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
    if (!wav && type == TAVLEK3_MP3) {
        // A raw MP3 file gets its VBR (or Info) header and LAME tag once it is complete; the
        // converter leaves a file without its placeholder frame untouched.
        BSTR name = qvtext::Utf8ToBstr("WriteMpeg3VbrHeader");
        VARIANT path;
        VariantInit(&path);
        path.vt = VT_BSTR;
        path.bstrVal = qvtext::Utf8ToBstr(o.out);
        converter->SetAddParam(name, path);
        SysFreeString(name);
        VariantClear(&path);
    }
    if (o.verbose) {
        BSTR text = nullptr;
        converter->get_FormatString(&text);
        std::fprintf(stdout, "output format: %s\n", qvtext::BstrToUtf8(text).c_str());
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

// Registers (or unregisters) the converter and the format component beside it in the
// registry that QVTAVLEK3_REGISTRY names (by default the user's own).
int Register(const Options& o, bool registering) {
    std::string converter = o.module.empty() ? ModuleBesideExecutable() : o.module;
    std::string formats =
        converter.substr(0, converter.find_last_of('/') + 1) + "libQvTavlek3Formats.so";
    for (const std::string& path : {converter, formats}) {
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            std::fprintf(stderr, "tavlek3: cannot load %s: %s\n", path.c_str(), dlerror());
            return 1;
        }
        auto entry = reinterpret_cast<HRESULT (*)()>(
            dlsym(module, registering ? "DllRegisterServer" : "DllUnregisterServer"));
        HRESULT hr = entry ? entry() : E_FAIL;
        if (FAILED(hr)) {
            std::fprintf(stderr, "tavlek3: %s %s: error 0x%08X\n",
                         registering ? "registering" : "unregistering", path.c_str(),
                         static_cast<unsigned>(hr));
            return 1;
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) return Usage();
    if (o.command == "register" || o.command == "unregister")
        return Register(o, o.command == "register");
    ITavlek3* converter = CreateConverter(o.module);
    if (!converter) return 1;
    int status = o.command == "convert" ? Convert(converter, o) : Info(converter, o);
    converter->Release();
    return status;
}
