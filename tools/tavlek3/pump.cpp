/*
 * Recognises a RIFF WAVE file by its first bytes, falls back to a raw stream kind, and feeds the
 * payload to the converter. OpenInput comes first: it fills in the header and leaves the file
 * standing at the payload. Pump then sends arrays that each hold that header followed by a piece
 * of payload, and passes what comes out to the sink. An empty array closes the stream, and its
 * output goes to the sink too.
 */
#include "pump.h"

#include "host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kSniffBytes = 64 * 1024;
constexpr size_t kWaveHeaderBytes = 18;

// An unknown total stays unknown, and a position past the end gives 0 instead of wrapping: 100 and
// 120 give 0.
uint64_t Remaining(uint64_t total, uint64_t done) {
    return total == kToTheEnd ? kToTheEnd : total - std::min(total, done);
}

// A line on standard error, refreshed at most ten times a second: percent done, speed in
// times real time, and time left.
class Progress {
public:
    Progress(ITavlek3* converter, uint64_t total, bool on)
        : m_converter(converter), m_total(total), m_on(on), m_start(Clock::now()) {}

    void Update(uint64_t done) {
        if (!m_on) return;
        const auto now = Clock::now();
        if (now - m_last < std::chrono::milliseconds(100)) return;
        m_last = now;
        const double elapsed = std::chrono::duration<double>(now - m_start).count();
        char line[128];
        int n = 0;
        if (m_total != kToTheEnd && m_total > 0)
            n = std::snprintf(line, sizeof line, "\r%3d%%",
                              static_cast<int>(std::min<uint64_t>(done * 100 / m_total, 100)));
        else
            n = std::snprintf(line, sizeof line, "\r%llu KiB",
                              static_cast<unsigned long long>(done / 1024));
        const double audio = InputSeconds();
        if (elapsed > 0 && audio > 0)
            n += std::snprintf(line + n, sizeof line - n, "  %.1fx real time", audio / elapsed);
        // Assumes that the average speed so far holds: 25 of 100 bytes in 10 s leaves 30 s. The
        // trailing blanks cover the rest of a longer earlier line.
        if (m_total != kToTheEnd && done > 0 && done < m_total)
            n += std::snprintf(line + n, sizeof line - n, "  %.0f s left   ",
                               elapsed * static_cast<double>(m_total - done) /
                                   static_cast<double>(done));
        std::fputs(line, stderr);
        m_shown = true;
    }

    void Done() {
        if (m_shown) std::fputs("\r\033[K", stderr);
    }

private:
    using Clock = std::chrono::steady_clock;

    // Takes the duration in milliseconds, from the 64-bit or the 32-bit member as the variant's
    // type says. A result of 0 makes Update leave the speed out.
    double InputSeconds() const {
        IAudioInfo* info = nullptr;
        VARIANT duration;
        VariantInit(&duration);
        if (FAILED(m_converter->get_AudioInfoInput(&info)) || !info) return 0;
        info->get_Duration(&duration);
        info->Release();
        return (duration.vt == VT_I8 ? static_cast<double>(duration.llVal)
                                     : static_cast<double>(duration.lVal)) /
               1000;
    }

    ITavlek3* m_converter;
    uint64_t m_total;
    bool m_on;
    bool m_shown = false;
    Clock::time_point m_start, m_last{};
};

// Hands an output array's header and payload to the sink.
bool Deliver(SAFEARRAY* out, const OutputSink& sink) {
    const size_t n = out ? out->rgsabound[0].cElements : 0;
    if (n < kWaveHeaderBytes || !sink) return true;
    const auto* data = static_cast<const BYTE*>(out->pvData);
    const size_t header = kWaveHeaderBytes + (data[16] | data[17] << 8);
    if (header > n) return true;
    return sink(data, header, data + header, n - header);
}

// One ConvertArray call; returns 0 or the exit status after printing the error.
int Call(ITavlek3* converter, SAFEARRAY*& in, const OutputSink& sink, const std::string& what) {
    SAFEARRAY* out = nullptr;
    HRESULT hr = converter->ConvertArray(&in, &out);
    if (FAILED(hr)) {
        SafeArrayDestroy(out);
        return Fail(what, hr);
    }
    bool delivered = Deliver(out, sink);
    SafeArrayDestroy(out);
    return delivered ? 0 : 1;
}

bool OpenWave(Input& in) {
    std::string error;
    in.wave = true;
    if (!ReadWaveHeader(in.file, in.waveHeader, error)) return Complain(error), false;
    in.header = in.waveHeader.format;
    in.payload = in.waveHeader.dataBytes;
    return true;
}

// The bytes in head have already left the file. With 65536 of them and a skip of 100000, another
// 34464 are skipped in the file; with a smaller skip the rest of head goes back for Pump to read.
bool OpenRaw(Input& in, const RawInput& raw, std::vector<BYTE>& head) {
    in.raw = &raw;
    in.header = MakeRawHeader(raw.header);
    size_t skip = 0;
    if (raw.inspect && !raw.inspect(head.data(), head.size(), in.header, skip)) {
        Complain(in.file.Name() + ": not a " + raw.name + " stream");
        return false;
    }
    if (skip > head.size()) {
        std::string error;
        return in.file.Skip(skip - head.size(), error) || (Complain(error), false);
    }
    in.file.Unread(head.data() + skip, head.size() - skip);
    return true;
}

} // namespace

// Needs the header that OpenInput fills in.
size_t DefaultPiece(const Input& in) {
    return in.wave && IsPcmFormat(in.header) ? 1024 * 1024 : 64 * 1024;
}

uint64_t Input::PayloadLength() const {
    if (payload != kToTheEnd) return payload;
    if (file.Size() == kToTheEnd) return kToTheEnd;
    return Remaining(file.Size(), file.Offset());
}

bool OpenInput(const std::string& path, const std::string& type, Input& in) {
    std::string error;
    if (!in.file.Open(path, error)) return Complain(error), false;
    std::vector<BYTE> head(kSniffBytes);
    size_t got = 0;
    if (!in.file.Read(head.data(), head.size(), got, error)) return Complain(error), false;
    head.resize(got);
    if (got == 0) return Complain(in.file.Name() + ": is empty"), false;
    if (LooksLikeWave(head.data(), got)) {
        // ReadWaveHeader starts at the RIFF tag, so the sniffed bytes have to go back first.
        in.file.Unread(head.data(), got);
        return OpenWave(in);
    }
    const std::string name = in.file.IsStandardInput() && type.empty() ? "" : path;
    if (const RawInput* raw = FindRawInput(name, type)) return OpenRaw(in, *raw, head);
    std::string kind = type;
    if (kind.empty() && !name.empty()) {
        // A dot counts only after the last slash: a.b/song has no extension.
        size_t dot = name.find_last_of('.'), slash = name.find_last_of('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            kind = name.substr(dot + 1);
    }
    if (kind.empty())
        return Complain(in.file.Name() + ": not a RIFF WAVE file; a raw stream needs --in-type (" +
                        RawInputNames() + ")"),
               false;
    return Complain(in.file.Name() + ": not a RIFF WAVE file, and no reader for ." + kind +
                    " streams (raw streams read: " + RawInputNames() + ")"),
           false;
}

int Pump(ITavlek3* converter, Input& in, const PumpOptions& options, const OutputSink& sink) {
    const std::vector<BYTE>& header = in.header;
    const size_t piece = options.piece;
    uint64_t left = in.payload;
    // kToTheEnd is the largest uint64_t, so a limit wins over an unknown length without a special
    // case.
    if (options.stopAfter) left = std::min(left, options.stopAfter);
    Progress progress(converter, in.PayloadLength(), options.progress);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(header.size() + piece));
    if (!array) return Complain("out of memory for a piece of " + std::to_string(piece) + " bytes");
    const std::string what = "converting " + in.file.Name();
    uint64_t done = 0;
    int status = 0;
    while (status == 0 && left > 0) {
        auto* data = static_cast<BYTE*>(array->pvData);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece, left));
        size_t got = 0;
        std::string error;
        if (!in.file.Read(data + header.size(), want, got, error)) {
            status = Complain(error);
            break;
        }
        if (got == 0) break;
        // The converter rewrites the header of the array it is given.
        std::memcpy(data, header.data(), header.size());
        SAFEARRAY* call = array;
        // The array's size tells the converter how much it gets, so a short piece needs an array
        // of its own: an 18-byte header and 1000 bytes make 1018.
        if (got < piece) {
            call = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(header.size() + got));
            if (!call) {
                status = Complain("out of memory");
                break;
            }
            std::memcpy(call->pvData, data, header.size() + got);
        }
        status = Call(converter, call, sink, what);
        if (status == 0 && call) {
            const auto* seen = static_cast<const BYTE*>(call->pvData);
            // Channels are at offset 2 and the rate at offset 4, low byte first: 44 AC 00 00 is
            // 44100. The top byte is cast before its shift so that it cannot overflow a signed
            // int.
            in.decodedChannels = static_cast<WORD>(seen[2] | seen[3] << 8);
            in.decodedRate = static_cast<DWORD>(seen[4] | seen[5] << 8 | seen[6] << 16) |
                             static_cast<DWORD>(seen[7]) << 24;
        }
        if (call != array) SafeArrayDestroy(call);
        done += got;
        // An unknown length must stay kToTheEnd; the end of the input stops the loop then.
        if (left != kToTheEnd) left -= got;
        progress.Update(done);
        // Read fills the request unless the input ends, so a short count marks the last piece.
        if (got < want) break;
    }
    SafeArrayDestroy(array);
    progress.Done();
    if (status) return status;
    // Reached only when no piece failed, and also when there was no payload at all.
    SAFEARRAY* end = SafeArrayCreateVector(VT_UI1, 0, 0);
    status = Call(converter, end, sink, "ending the stream of " + in.file.Name());
    SafeArrayDestroy(end);
    return status;
}
