#include "riff.h"

#include <cstring>

namespace {

constexpr size_t kWaveHeaderBytes = 18;
constexpr size_t kMaxFormatBytes = 18 + 162; // the most a converter's header record holds
constexpr DWORD kOpenSize = 0xFFFFFFFF;
constexpr uint64_t kFormatBody = 20; // RIFF size WAVE, then the fmt chunk's header
constexpr WORD kTagPcm = 1, kTagFloat = 3, kTagMpeg = 0x50, kTagMp3 = 0x55, kTagExtensible = 0xFFFE;

void Put32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

void Append32(std::vector<BYTE>& out, DWORD v) {
    BYTE b[4];
    Put32(b, v);
    out.insert(out.end(), b, b + 4);
}

void AppendTag(std::vector<BYTE>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

bool ReadExactly(InputFile& in, BYTE* to, size_t n, std::string& error) {
    size_t got = 0;
    if (!in.Read(to, n, got, error)) return false;
    if (got == n) return true;
    error = in.Name() + ": damaged RIFF WAVE file (ends inside a chunk header)";
    return false;
}

struct DataChunk {
    bool found = false;
    uint64_t offset = 0; // of the payload
    DWORD size = 0;
};

// The data chunk's payload length: a size of 0xFFFFFFFF (a writer that could not seek back)
// or one larger than the file (a stream cut short) means "to the end of the file".
uint64_t DataLength(const InputFile& in, const DataChunk& data) {
    if (data.size == kOpenSize) return kToTheEnd;
    if (in.Size() != kToTheEnd && data.offset + data.size > in.Size()) return kToTheEnd;
    return data.size;
}

bool ReadFormatChunk(InputFile& in, DWORD size, WaveHeader& wave, std::string& error) {
    if (size > kMaxFormatBytes) {
        error = in.Name() + ": the fmt chunk holds " + std::to_string(size) +
                " bytes, more than a wave-format header can (" + std::to_string(kMaxFormatBytes) +
                ")";
        return false;
    }
    BYTE body[kMaxFormatBytes];
    if (!ReadExactly(in, body, size, error)) return false;
    if (!FormatFromChunk(body, size, wave.format, error)) {
        error = in.Name() + ": " + error;
        return false;
    }
    return true;
}

} // namespace

bool LooksLikeWave(const BYTE* head, size_t bytes) {
    return bytes >= 12 && std::memcmp(head, "RIFF", 4) == 0 &&
           std::memcmp(head + 8, "WAVE", 4) == 0;
}

bool FormatFromChunk(const BYTE* body, size_t bytes, std::vector<BYTE>& format,
                     std::string& error) {
    if (bytes < 16) {
        error = "the fmt chunk is too short (" + std::to_string(bytes) + " bytes)";
        return false;
    }
    // A plain PCM chunk of 16 bytes has no extra-byte count; in a longer one the count must
    // agree with the chunk, which is what other readers go by.
    format.assign(body, body + bytes);
    if (format.size() < kWaveHeaderBytes) format.resize(kWaveHeaderBytes, 0);
    const size_t extra = format.size() - kWaveHeaderBytes;
    format[16] = static_cast<BYTE>(extra & 0xFF);
    format[17] = static_cast<BYTE>(extra >> 8);
    return true;
}

namespace {

// The format's tag, an extensible format's sub-format for it; 0 for no header.
WORD SampleTag(const std::vector<BYTE>& format) {
    if (format.size() < kWaveHeaderBytes) return 0;
    WORD tag = Read16(format.data());
    if (tag == kTagExtensible && format.size() >= kWaveHeaderBytes + 22)
        tag = Read16(format.data() + 24); // the sub-format GUID starts with the tag
    return tag;
}

} // namespace

bool IsPcmFormat(const std::vector<BYTE>& format) {
    const WORD tag = SampleTag(format);
    return tag == kTagPcm || tag == kTagFloat;
}

bool IsFloatFormat(const std::vector<BYTE>& format) {
    return SampleTag(format) == kTagFloat;
}

bool ReadWaveHeader(InputFile& in, WaveHeader& wave, std::string& error) {
    BYTE riff[12];
    size_t got = 0;
    if (!in.Read(riff, sizeof riff, got, error)) return false;
    if (!LooksLikeWave(riff, got)) {
        error = in.Name() + ": not a RIFF WAVE file";
        return false;
    }
    DataChunk data;
    bool haveFormat = false;
    for (;;) {
        BYTE chunk[8];
        if (!in.Read(chunk, sizeof chunk, got, error)) return false;
        if (got < sizeof chunk) {
            error = in.Name() + (haveFormat ? ": no data chunk" : ": no fmt chunk");
            return false;
        }
        const DWORD size = Read32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (!ReadFormatChunk(in, size, wave, error)) return false;
            haveFormat = true;
            if (size & 1 && !in.Skip(1, error)) return false;
            if (data.found) break; // the data chunk came first, in a file that can seek
            continue;
        }
        if (std::memcmp(chunk, "data", 4) == 0 && !data.found) {
            data = {true, in.Offset(), size};
            if (haveFormat) break;
            // A data chunk before the fmt chunk: look further on, then come back.
            if (!in.Seekable() || size == kOpenSize) {
                error = in.Name() + ": the data chunk comes before the fmt chunk, and the "
                                    "input cannot seek";
                return false;
            }
        } else if (std::memcmp(chunk, "fact", 4) == 0 && size >= 4 && !wave.hasFact) {
            BYTE count[4];
            if (!ReadExactly(in, count, 4, error)) return false;
            wave.hasFact = true;
            wave.factSamples = Read32(count);
            if (!in.Skip(size - 4 + (size & 1), error)) return false;
            continue;
        }
        if (!in.Skip(static_cast<uint64_t>(size) + (size & 1), error)) return false;
    }
    wave.dataBytes = DataLength(in, data);
    return in.Offset() == data.offset || in.SeekTo(data.offset, error);
}

bool WaveWriter::Begin(const std::vector<BYTE>& format, std::string& error) {
    m_format = format;
    std::vector<BYTE> head;
    AppendTag(head, "RIFF");
    Append32(head, kOpenSize);
    AppendTag(head, "WAVE");
    AppendTag(head, "fmt ");
    Append32(head, static_cast<DWORD>(format.size()));
    head.insert(head.end(), format.begin(), format.end());
    if (format.size() & 1) head.push_back(0);
    if (!IsPcmFormat(format)) {
        // Readers take a compressed stream's length from here, not from the data size.
        AppendTag(head, "fact");
        Append32(head, 4);
        m_factAt = m_out.Offset() + head.size();
        Append32(head, 0);
    }
    AppendTag(head, "data");
    Append32(head, kOpenSize);
    m_dataStart = m_out.Offset() + head.size();
    return m_out.Write(head.data(), head.size(), error);
}

bool WaveWriter::Payload(const BYTE* bytes, size_t n, std::string& error) {
    m_payload += n;
    return m_out.Write(bytes, n, error);
}

bool WaveWriter::Finish(uint64_t samples, std::string& error) {
    if (m_payload & 1) {
        const BYTE pad = 0;
        if (!m_out.Write(&pad, 1, error)) return false;
    }
    if (!m_out.Seekable()) return true;
    const uint64_t riffBytes = m_out.Offset() - 8;
    m_tooLarge = riffBytes > kOpenSize - 1 || samples > kOpenSize;
    BYTE field[4];
    auto patch = [&](uint64_t at, uint64_t value) {
        Put32(field, value > kOpenSize - 1 ? kOpenSize : static_cast<DWORD>(value));
        return m_out.Patch(at, field, 4, error);
    };
    if (!patch(4, riffBytes) || !patch(m_dataStart - 4, m_payload)) return false;
    if (m_factAt && !patch(m_factAt, samples)) return false;
    // An MPEG stream's header claims its nominal bitrate (a VBR stream's is its first frame's);
    // readers that reckon the length from it get the true average.
    const DWORD rate = Read32(m_format.data() + 4);
    const WORD tag = Read16(m_format.data());
    if ((tag == kTagMp3 || tag == kTagMpeg) && samples > 0 && rate > 0)
        return patch(kFormatBody + 8, m_payload * rate / samples);
    return true;
}
