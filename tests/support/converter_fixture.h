// Helpers for driving a converter as a host does: stream arrays in and out, error texts.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <mmreg.h>

#include "QvTavlek3.h"

#include <map>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<BYTE>;

// An 18-byte PCM (tag 1) header, or a 40-byte extensible one when a mask is given.
Bytes PcmHeader(DWORD rate, WORD channels, WORD bits, DWORD mask = 0, WORD tag = 0);
// An 18-byte header of `tag` that leaves the format to the stream: no rate or channels, a block
// align of 1 and `bits` bits.
Bytes StreamHeader(WORD tag, WORD bits = 0);
Bytes Join(const Bytes& a, const Bytes& b);

SAFEARRAY* MakeArray(const Bytes& bytes);
Bytes ArrayBytes(SAFEARRAY* array);

// The calling thread's error information, taken (and cleared).
struct ErrorInfo {
    bool present = false;
    std::u16string description, source;
    GUID guid{};
};
ErrorInfo TakeError();
// The value of an AudioInfo counter, whichever integer type it comes in.
LONGLONG CounterValue(const VARIANT& v);
std::u16string ToU16(const char* text);
std::string Narrow(BSTR text);

// A converter created through the module's class factory, released at the end.
class Converter {
public:
    Converter();
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ITavlek3* operator->() const { return m_p; }
    ITavlek3* get() const { return m_p; }

    // ConvertArray on `input`; the output array's bytes go to `output`.
    HRESULT Convert(const Bytes& input, Bytes& output);
    // Header and payload after it of an output array.
    static Bytes Payload(const Bytes& output);

private:
    ITavlek3* m_p = nullptr;
};

// A whole stream through a converter: `payload` behind `header` in pieces of `piece` bytes,
// then the empty array that ends the stream, again until it brings nothing. The header is
// that of the last output array.
struct Stream {
    bool ok = true;
    Bytes header;
    Bytes payload;
};
Stream PushStream(Converter& c, const Bytes& header, const Bytes& payload, size_t piece);

// Deterministic test signal: interleaved 16-bit samples of a few sines and some noise.
Bytes TestSignal16(size_t frames, int channels, unsigned seed = 1);

// A temporary directory removed with its content at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

// Runs a shell command; returns its exit status (-1 when it could not run). Inside a TEST
// body, call it as Shell (gtest's own Run hides the other name).
int Run(const std::string& command);
inline int Shell(const std::string& command) {
    return Run(command);
}
std::string ReadFile(const std::string& path);
// The "key: value" lines of a text (what `tavlek3 info` prints), by key.
std::map<std::string, std::string> KeyValueLines(const std::string& text);

} // namespace qvtest
