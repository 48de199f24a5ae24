#include "pump.h"

#include "framing.h"
#include "host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kSniffBytes = 64 * 1024;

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

// Hands an output array's header and payload to the sink; `payload` receives its size.
bool Deliver(SAFEARRAY* out, const OutputSink& sink, size_t& payload) {
    payload = 0;
    const size_t n = out ? out->rgsabound[0].cElements : 0;
    const auto* data = out ? static_cast<const BYTE*>(out->pvData) : nullptr;
    const size_t header = data ? HeaderBytesOf(data, n) : 0;
    if (header == 0) return true;
    payload = n - header;
    return !sink || sink(data, header, data + header, n - header);
}

// One ConvertArray call; returns 0 or the exit status after printing the error. `payload`
// receives the size of the output's payload.
int Call(ITavlek3* converter, SAFEARRAY*& in, const OutputSink& sink, const std::string& what,
         size_t& payload) {
    SAFEARRAY* out = nullptr;
    payload = 0;
    HRESULT hr = converter->ConvertArray(&in, &out);
    if (FAILED(hr)) {
        SafeArrayDestroy(out);
        return Fail(what, hr);
    }
    bool delivered = Deliver(out, sink, payload);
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

// A raw AMR file begins with its magic line, which is not part of the storage frames; a raw
// stream named by --in-format may come without it.
bool SkipAmrMagic(const Input& in, const std::vector<BYTE>& head, size_t& skip) {
    const std::string magic = AmrMagic(Read32(in.header.data() + 4));
    if (head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0)
        skip = magic.size();
    return skip > 0 || in.raw == &in.given;
}

bool OpenRaw(Input& in, const RawInput& raw, std::vector<BYTE>& head) {
    in.raw = &raw;
    in.header = raw.madeHeader.empty() ? MakeRawHeader(raw.header) : raw.madeHeader;
    size_t skip = 0;
    if ((raw.inspect && !raw.inspect(head.data(), head.size(), in.header, skip)) ||
        (FramingOf(in.header) == RawFraming::AmrMagic && !SkipAmrMagic(in, head, skip))) {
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

// Reads the next piece of payload into `to` (room for `want` bytes): the file's bytes, or for
// a reframed raw stream what they become. False after printing the error.
class PayloadReader {
public:
    PayloadReader(Input& in, std::vector<BYTE>* keep)
        : m_in(in), m_frames(FramingOf(in.raw ? in.header : std::vector<BYTE>{})), m_keep(keep) {}

    // The room a piece of `piece` bytes needs: a reframed stream hands on whole blocks, as
    // many as fit in the piece (one at least), so that a full piece fills the array.
    size_t Room(size_t piece) const {
        return m_frames.Reframes() ? std::max<size_t>(piece / kGsmBlockBytes, 1) * kGsmBlockBytes
                                   : piece;
    }

    // Reads about `want` bytes of the file (`left` of them still to read) into `to`, which has
    // Room(want) bytes. `got`: payload bytes delivered; `read`: file bytes; `end`: the
    // stream ended.
    bool Next(BYTE* to, size_t want, uint64_t left, size_t& got, size_t& read, bool& end) {
        std::string error;
        got = read = 0;
        if (!m_frames.Reframes()) {
            if (!m_in.file.Read(to, want, got, error)) return Complain(error), false;
            read = got;
            end = got < want;
            Keep(to, got);
            return true;
        }
        const size_t fileWant =
            static_cast<size_t>(std::min<uint64_t>(m_frames.FileBytesFor(want), left));
        m_file.resize(fileWant);
        if (!m_in.file.Read(m_file.data(), fileWant, read, error)) return Complain(error), false;
        Keep(m_file.data(), read);
        end = read < fileWant || read == left;
        m_frames.Unframe(m_file.data(), read, end, m_payload);
        got = m_payload.size();
        std::memcpy(to, m_payload.data(), got);
        return true;
    }

private:
    void Keep(const BYTE* bytes, size_t n) {
        if (m_keep) m_keep->insert(m_keep->end(), bytes, bytes + n);
    }

    Input& m_in;
    RawFrameReader m_frames;
    std::vector<BYTE>* m_keep;
    std::vector<BYTE> m_file, m_payload;
};

} // namespace

// PCM at the input's own rate and channels where the header tells them, so that the decoder's
// count is not disturbed by a rate stage.
HRESULT PrepareDecoding(ITavlek3* converter, const Input& in) {
    LONG rate = 44100, channels = 2;
    if (in.header.size() >= 18) {
        const DWORD r = Read32(in.header.data() + 4);
        const WORD c = Read16(in.header.data() + 2);
        if (r >= 1000 && r <= 768000 && c >= 1 && c <= 18) {
            rate = static_cast<LONG>(r);
            channels = c;
        }
    }
    HRESULT hr = converter->SetFormatPCM(rate, channels, 16,
                                         static_cast<LONG>(DefaultChannelMask(channels)));
    return SUCCEEDED(hr) ? converter->InitConverter(TAVLEK3_PCM) : hr;
}

// Needs the header that OpenInput fills in.
size_t DefaultPiece(const Input& in) {
    return in.wave && IsPcmFormat(in.header) ? 1024 * 1024 : 64 * 1024;
}

uint64_t Input::PayloadLength() const {
    if (payload != kToTheEnd) return payload;
    if (file.Size() == kToTheEnd) return kToTheEnd;
    return Remaining(file.Size(), file.Offset());
}

bool OpenInput(const std::string& path, const std::string& type, Input& in,
               const std::vector<BYTE>& given) {
    std::string error;
    if (!in.file.Open(path, error)) return Complain(error), false;
    std::vector<BYTE> head(kSniffBytes);
    size_t got = 0;
    if (!in.file.Read(head.data(), head.size(), got, error)) return Complain(error), false;
    head.resize(got);
    if (got == 0) return Complain(in.file.Name() + ": is empty"), false;
    if (LooksLikeWave(head.data(), got)) {
        in.file.Unread(head.data(), got);
        return OpenWave(in);
    }
    if (!given.empty()) {
        in.given.madeHeader = given;
        in.given.name = "--in-format";
        return OpenRaw(in, in.given, head);
    }
    const std::string name = in.file.IsStandardInput() && type.empty() ? "" : path;
    if (const RawInput* raw = FindRawInput(name, type)) return OpenRaw(in, *raw, head);
    std::string kind = type;
    if (kind.empty() && !name.empty()) {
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
    if (options.stopAfter) left = std::min(left, options.stopAfter);
    Progress progress(converter, in.PayloadLength(), options.progress);
    PayloadReader reader(in, options.keep);
    const size_t room = reader.Room(piece);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(header.size() + room));
    if (!array) return Complain("out of memory for a piece of " + std::to_string(piece) + " bytes");
    const std::string what = "converting " + in.file.Name();
    uint64_t done = 0;
    int status = 0;
    while (status == 0 && left > 0) {
        auto* data = static_cast<BYTE*>(array->pvData);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece, left));
        size_t got = 0, read = 0;
        bool end = false;
        if (!reader.Next(data + header.size(), want, left, got, read, end)) {
            status = 1;
            break;
        }
        if (got == 0) break;
        // The converter rewrites the header of the array it is given.
        std::memcpy(data, header.data(), header.size());
        SAFEARRAY* call = array;
        if (got < room) {
            call = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(header.size() + got));
            if (!call) {
                status = Complain("out of memory");
                break;
            }
            std::memcpy(call->pvData, data, header.size() + got);
        }
        size_t payload = 0;
        status = Call(converter, call, sink, what, payload);
        if (status == 0 && call) {
            const auto* seen = static_cast<const BYTE*>(call->pvData);
            in.decodedChannels = Read16(seen + 2);
            in.decodedRate = Read32(seen + 4);
        }
        if (call != array) SafeArrayDestroy(call);
        done += read;
        if (left != kToTheEnd) left -= read;
        progress.Update(done);
        if (end) break;
    }
    SafeArrayDestroy(array);
    progress.Done();
    if (status) return status;
    // One call hands out a bounded amount: the empty array that ends the stream is sent again
    // until it brings nothing more.
    SAFEARRAY* end = SafeArrayCreateVector(VT_UI1, 0, 0);
    size_t payload = 0;
    do
        status = Call(converter, end, sink, "ending the stream of " + in.file.Name(), payload);
    while (status == 0 && payload > 0);
    SafeArrayDestroy(end);
    return status;
}
