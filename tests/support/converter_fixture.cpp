/*
 * Plays the host for converter tests. PcmHeader or StreamHeader and a sample payload are joined
 * into one byte vector, Converter::Convert carries it through ConvertArray as a SAFEARRAY, and
 * PushStream repeats that piece by piece and then flushes, splitting each output array into header
 * and payload. The remaining helpers take the thread's COM error, make temporary directories, run
 * shell commands and parse their text.
 */
#include "support/converter_fixture.h"

#include <gtest/gtest.h>
#include <qvtext.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <random>

namespace qvtest {

// A nonzero tag overrides the choice between plain and extensible, but the length still follows
// the mask alone. For 44100 Hz, 2 channels and 16 bits the block align is 4 and the byte rate
// 176400.
Bytes PcmHeader(DWORD rate, WORD channels, WORD bits, DWORD mask, WORD tag) {
    WAVEFORMATEXTENSIBLE x{};
    WAVEFORMATEX& w = x.Format;
    w.wFormatTag = tag ? tag : (mask ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM);
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.nAvgBytesPerSec = w.nBlockAlign * rate;
    w.wBitsPerSample = bits;
    w.cbSize = mask ? 22 : 0;
    x.Samples.wValidBitsPerSample = bits;
    x.dwChannelMask = mask;
    x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    // The whole extensible struct is filled in, then cut to 18 bytes without a mask or 40 with
    // one.
    const BYTE* p = reinterpret_cast<const BYTE*>(&x);
    return Bytes(p, p + 18 + w.cbSize);
}

Bytes Join(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// An empty vector still yields an array, of zero elements; that is how PushStream signals the end
// of a stream.
SAFEARRAY* MakeArray(const Bytes& bytes) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (a && !bytes.empty()) std::memcpy(a->pvData, bytes.data(), bytes.size());
    return a;
}

Bytes StreamHeader(WORD tag, WORD bits) {
    Bytes h(18, 0);
    h[0] = static_cast<BYTE>(tag);
    h[1] = static_cast<BYTE>(tag >> 8);
    h[12] = 1; // block align
    h[14] = static_cast<BYTE>(bits);
    h[15] = static_cast<BYTE>(bits >> 8);
    return h;
}

LONGLONG CounterValue(const VARIANT& v) {
    return v.vt == VT_I8 ? v.llVal : v.lVal;
}

Bytes ArrayBytes(SAFEARRAY* array) {
    if (!array) return {};
    const BYTE* p = static_cast<const BYTE*>(array->pvData);
    return Bytes(p, p + array->rgsabound[0].cElements);
}

std::u16string ToU16(const char* text) {
    return qvtext::ToUtf16(text);
}

std::string Narrow(BSTR text) {
    return qvtext::BstrToUtf8(text);
}

// GetErrorInfo hands over the thread's error object and clears it, so a second call in a row
// reports nothing present.
ErrorInfo TakeError() {
    ErrorInfo e;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return e;
    e.present = true;
    BSTR d = nullptr, s = nullptr;
    info->GetDescription(&d);
    info->GetSource(&s);
    info->GetGUID(&e.guid);
    if (d) e.description.assign(d, SysStringLen(d));
    if (s) e.source.assign(s, SysStringLen(s));
    SysFreeString(d);
    SysFreeString(s);
    info->Release();
    return e;
}

// The class object comes straight from the module's entry point, so the class need not be
// registered. If a step fails, the test records it and get() stays null.
Converter::Converter() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(
        DllGetClassObject(CLSID_Tavlek3, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    if (factory) {
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITavlek3, reinterpret_cast<void**>(&m_p)),
                  S_OK);
        factory->Release();
    }
}

Converter::~Converter() {
    if (m_p) m_p->Release();
}

// The output is replaced on failure too, and is empty when no array came back. Both arrays are
// destroyed here, whatever the result.
HRESULT Converter::Convert(const Bytes& input, Bytes& output) {
    SAFEARRAY* in = MakeArray(input);
    SAFEARRAY* out = nullptr;
    HRESULT hr = m_p->ConvertArray(&in, &out);
    output = ArrayBytes(out);
    SafeArrayDestroy(in);
    SafeArrayDestroy(out);
    return hr;
}

Bytes Converter::Payload(const Bytes& output) {
    if (output.size() < 18) return {};
    // The extra size is little-endian at bytes 16 and 17: a value of 22 puts the payload at byte
    // 40.
    size_t header = 18 + (output[16] | output[17] << 8);
    return header <= output.size() ? Bytes(output.begin() + static_cast<long>(header), output.end())
                                   : Bytes{};
}

// The piece size must not be 0, or the loop would never advance. An empty payload goes straight to
// the flush.
Stream PushStream(Converter& c, const Bytes& header, const Bytes& payload, size_t piece) {
    Stream s;
    Bytes out;
    auto take = [&](const Bytes& array) {
        if (array.size() < 18) return;
        const size_t headerBytes = 18 + (array[16] | array[17] << 8);
        if (headerBytes > array.size()) return;
        s.header.assign(array.begin(), array.begin() + static_cast<long>(headerBytes));
        s.payload.insert(s.payload.end(), array.begin() + static_cast<long>(headerBytes),
                         array.end());
    };
    for (size_t at = 0; at < payload.size(); at += piece) {
        const size_t n = std::min(piece, payload.size() - at);
        // Every piece travels behind the full input header, since each array has to describe
        // itself.
        Bytes in = header;
        in.insert(in.end(), payload.begin() + static_cast<long>(at),
                  payload.begin() + static_cast<long>(at + n));
        if (c.Convert(in, out) != S_OK) s.ok = false;
        take(out);
    }
    // The end of the stream comes in bounded arrays: the empty array goes again until the
    // payload it brings is empty.
    for (size_t before = 0;;) {
        before = s.payload.size();
        if (c.Convert({}, out) != S_OK) s.ok = false;
        take(out);
        // A failure in any earlier call also ends the flush, after one round.
        if (!s.ok || s.payload.size() == before) break;
    }
    return s;
}

// Time is counted at 44100 Hz whatever rate the header states, so the 440 Hz tone plays at about
// 80 Hz in an 8000 Hz stream. The sum peaks near 12500, well inside 16 bits.
Bytes TestSignal16(size_t frames, int channels, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-500, 500);
    Bytes out(frames * static_cast<size_t>(channels) * 2);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            double t = static_cast<double>(i) / 44100.0;
            double v = 8000 * std::sin(2 * M_PI * (440.0 + 110 * c) * t) +
                       4000 * std::sin(2 * M_PI * 3000.0 * t) + noise(rng);
            auto s = static_cast<int16_t>(std::lround(v));
            size_t at = (i * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 2;
            out[at] = static_cast<BYTE>(s & 0xFF);
            out[at + 1] = static_cast<BYTE>((s >> 8) & 0xFF);
        }
    return out;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
    // mkdtemp writes the final name into its argument, so it needs a writable, zero-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    char* made = mkdtemp(buffer.data());
    m_dir = made ? made : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ec;
    // The fallback directory is shared and must survive. The error code overload reports a failed
    // removal without throwing from the destructor.
    if (m_dir != "/tmp") std::filesystem::remove_all(m_dir, ec);
}

int Run(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1) return -1;
    // system returns a wait status, not an exit code; a shell ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits at the first colon and space, so "a: b: c" gives key "a" and value "b: c". Lines without
// that pair are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> KeyValueLines(const std::string& text) {
    std::map<std::string, std::string> values;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        size_t colon = line.find(": ");
        if (colon != std::string::npos) values[line.substr(0, colon)] = line.substr(colon + 2);
        // The last line may lack a newline; jumping to the end then stops the loop.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return values;
}

} // namespace qvtest
