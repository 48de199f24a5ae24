#include "formats.h"

#include "riff.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// The mask that DefaultChannelMask gives for 3 to 8 channels; other counts take their lowest
// speakers in order.
constexpr DWORD kDefaultMasks[] = {0, 0x1, 0x3, 0x0B, 0x33, 0x37, 0x3F, 0x637, 0x63F};

// An ID3v2 tag in front of the frames (a picture can make it large) is not handed to the
// converter, so that the byte counts and the average bitrate are the stream's own.
bool SkipId3v2(const BYTE* head, size_t bytes, std::vector<BYTE>&, size_t& skip) {
    if (bytes < 10 || head[0] != 'I' || head[1] != 'D' || head[2] != '3' || head[3] == 0xFF ||
        head[4] == 0xFF || ((head[6] | head[7] | head[8] | head[9]) & 0x80))
        return true;
    const size_t body = static_cast<size_t>(head[6]) << 21 | static_cast<size_t>(head[7]) << 14 |
                        static_cast<size_t>(head[8]) << 7 | head[9];
    skip = 10 + body + ((head[5] & 0x10) ? 10 : 0);
    return true;
}

// Streams that begin with a magic text behind any ID3v2 tag (which is skipped): "MP+" for
// Musepack, whose decoder reads rate and length from its stream header. A tag that fills all
// of the bytes looked at leaves the question open.
template <char... Magic>
bool MagicBehindId3(const BYTE* head, size_t bytes, std::vector<BYTE>& header, size_t& skip) {
    static constexpr char kMagic[] = {Magic...};
    SkipId3v2(head, bytes, header, skip);
    return skip + sizeof kMagic > bytes || std::memcmp(head + skip, kMagic, sizeof kMagic) == 0;
}

// FLAC: the decoder passes over junk in front of the stream marker, so the marker may lie
// anywhere in the bytes looked at (behind an ID3v2 tag, which is skipped).
bool HasFlacMarker(const BYTE* head, size_t bytes, std::vector<BYTE>& header, size_t& skip) {
    SkipId3v2(head, bytes, header, skip);
    if (skip + 4 > bytes) return true;
    static constexpr BYTE kMarker[] = {'f', 'L', 'a', 'C'};
    return std::search(head + skip, head + bytes, kMarker, kMarker + 4) != head + bytes;
}

bool IsOgg(const BYTE* head, size_t bytes, std::vector<BYTE>&, size_t&) {
    return bytes >= 4 && std::memcmp(head, "OggS", 4) == 0;
}

// A QCP file ("RIFF", "QLCM"): its packets are the data chunk's bytes, behind the chunks
// before it, which must lie in the bytes looked at.
bool QcpData(const BYTE* head, size_t bytes, std::vector<BYTE>&, size_t& skip) {
    if (bytes < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "QLCM", 4) != 0)
        return false;
    for (size_t at = 12; at + 8 <= bytes;) {
        const size_t size = Read32(head + at + 4);
        if (std::memcmp(head + at, "data", 4) == 0) {
            skip = at + 8;
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

// One line per --to name. The arguments and their defaults are the setter's (or, for a format
// object, its properties'); `defaults` lists only where the host chooses otherwise.
const std::vector<OutputFormat> kOutputFormats = {
    {"pcm", "SetFormatPCM", TAVLEK3_PCM},
    {"gsm", "SetFormatGSM", TAVLEK3_GSM},
    {"msadpcm", "SetFormatMSADPCM", TAVLEK3_MSADPCM},
    // The Microsoft layout, which other programs read; 1 is QuickTime's.
    {"imaadpcm", "SetFormatIMAADPCM", TAVLEK3_IMAADPCM, nullptr, {}, {{"Platform", 2}}},
    {"alaw", "SetFormatALAW", TAVLEK3_ALAW},
    {"ulaw", "SetFormatULAW", TAVLEK3_ULAW},
    {"oggvorbis", "SetFormatOggVorbis", TAVLEK3_OGG_VORBIS},
    {"ogg", "SetFormatOggVorbis", TAVLEK3_OGG_VORBIS},
    {"g721", "SetFormatG721", TAVLEK3_G721},
    {"g723", "SetFormatG723", TAVLEK3_G723},
    {"g726", "SetFormatG726", TAVLEK3_G726},
    {"g729", "SetFormatG729", TAVLEK3_G729},
    {"vox", "SetFormatVOX", TAVLEK3_VOX},
    // Channels is the channel mode: 1 mono, 2 stereo, 3 joint stereo.
    {"mp2", "SetFormatMP2", TAVLEK3_MPEG, nullptr, {}, {}, {}, "Channels"},
    {"mp3", "SetFormatMP3", TAVLEK3_MP3, nullptr, {}, {}, {}, nullptr, true},
    {"mpc", "SetFormatMPC", TAVLEK3_MUSEPACK},
    {"ac3", "SetFormatAC3", TAVLEK3_AC3},
    // Any format of the codec manager: the codec completes block align and its extra bytes,
    // and a byte rate of 0 is its own.
    {"wave",
     "SetFormatAudio",
     TAVLEK3_ACM,
     &CLSID_AudioFormat,
     {"FormatTag", "SampleRate", "Channels", "SampleSize", "AvgBytesPerSec"},
     {{"AvgBytesPerSec", 0}},
     {{"BlockAlign", 0}},
     nullptr,
     true},
    // Big-endian DVD LPCM of 16 or 24 bits, headed by the LPCM tag; a DVD stream's rate and
    // channels by default.
    {"lpcm", "SetFormatPCM", TAVLEK3_LPCM, nullptr, {}, {{"SampleRate", 48000}, {"Channels", 2}}},
    // AAC behind ADTS headers (raw access units with --set WriteADTSHeaderAAC=0), LC by
    // default: the object type every AAC reader decodes.
    {"aac",
     "SetFormatAAC",
     TAVLEK3_AAC,
     &CLSID_AudioFormatAAC,
     {"SampleRate", "Bitrate", "Channels", "type"},
     {{"type", 2}},
     {},
     nullptr,
     true},
    {"amr", "SetFormatAMR", TAVLEK3_AMR},
};

// The raw streams whose file layout is not the converter's payload.
struct TagFraming {
    WORD tag;
    RawFraming framing;
};
const TagFraming kFramings[] = {{0x136, RawFraming::AmrMagic}, {0x31, RawFraming::GsmFrames}};

// The formats that output file names stand for without --to, as in other converters.
struct OutputExtension {
    const char* extension;
    const char* format;
};
const OutputExtension kOutputExtensions[] = {
    {".mp3", "mp3"},   {".mp2", "mp2"},         {".ogg", "ogg"},      {".aac", "aac"},
    {".ac3", "ac3"},   {".mpc", "mpc"},         {".amr", "amr,8000"}, {".awb", "amr,16000"},
    {".g729", "g729"}, {".wav", kKeepInputPcm},
};

// One line per raw (headerless) stream, known by its extension. The MPEG decoder finds the
// first frame behind any ID3v2 tag or junk and takes rate and channels from the frames.
const std::vector<RawInput> kRawInputs = {
    {".mp3", "MPEG layer III", {0x55}, Figures::ByDecoding, 0, SkipId3v2},
    {".mp2", "MPEG layer II", {0x50}, Figures::ByDecoding, 0, SkipId3v2},
    {".mp1", "MPEG layer I", {0x50}, Figures::ByDecoding, 0, SkipId3v2},
    {".mpa", "MPEG audio", {0x50}, Figures::ByDecoding, 0, SkipId3v2},
    // FLAC and Ogg Vorbis take rate, channels and sample size from the stream.
    {".flac", "FLAC", {0x5555}, Figures::ByDecoding, 0, HasFlacMarker},
    {".ogg", "Vorbis", {0x674F}, Figures::ByDecoding, 0, IsOgg},
    {".oga", "Vorbis", {0x674F}, Figures::ByDecoding, 0, IsOgg},
    // A Musepack stream of no frames is its 200-bit header in 7 words.
    {".mpc", "Musepack", {0x888}, Figures::ByDecoding, 0, MagicBehindId3<'M', 'P', '+'>, 28},
    // QCELP 13K packets, each with its rate byte, at 8000 Hz mono.
    {".qcp", "QCELP", {0x150, 1, 8000, 1, 16}, Figures::ByDecoding, 0, QcpData},
    // AC-3 and DTS: the decoders find the frames and read rate and layout from them.
    {".ac3", "AC-3", {0x2000}},
    {".dts", "DTS", {0x0008}},
    // G.729: 10-byte frames of 80 samples at 8000 Hz.
    {".g729", "G.729", {0x777, 1, 8000, 10, 16}, Figures::FromSize, 80},
    // G.723.1 frames, each sized by its first byte; 8000 Hz.
    {".tco", "G.723.1", {66, 1, 8000, 1, 16}},
    {".rco", "G.723.1", {66, 1, 8000, 1, 16}},
    // AMR storage frames behind the file's magic line: narrow band at 8000 Hz, wide band at
    // 16000 Hz.
    {".amr", "AMR", {0x136, 1, 8000, 1, 16}, Figures::ByDecoding, 0},
    {".awb", "AMR-WB", {0x136, 1, 16000, 1, 16}, Figures::ByDecoding, 0},
    // GSM 06.10 frames of 33 bytes (160 samples) at 8000 Hz, two to a block of the converter.
    {".gsm",
     "GSM 06.10",
     {0x31, 1, 8000, 65, 0, {0x40, 0x01}},
     Figures::FromSize,
     160,
     nullptr,
     0,
     33},
    // AAC in ADTS frames (or ADIF): the decoder syncs and sets itself up from the first frame.
    {".aac", "AAC (ADTS)", {0xA106}},
    {".adts", "AAC (ADTS)", {0xA106}},
};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The extensions of a table's rows, for messages: ".mp3 .mp2 ...".
template <class Rows> std::string ExtensionList(const Rows& rows) {
    std::string names;
    for (const auto& r : rows) {
        if (!names.empty()) names += ' ';
        names += r.extension;
    }
    return names;
}

} // namespace

bool HasExtension(const std::string& path, const std::string& extension) {
    const std::string lower = Lower(path);
    return lower.size() >= extension.size() &&
           lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0;
}

DWORD DefaultChannelMask(LONG channels) {
    if (channels <= 0) return 0;
    if (channels <= 8) return kDefaultMasks[channels];
    return channels >= 18 ? 0x3FFFF : (DWORD{1} << channels) - 1;
}

const std::vector<OutputFormat>& OutputFormats() {
    return kOutputFormats;
}

const OutputFormat* FindOutputFormat(const std::string& name) {
    std::string wanted = Lower(name);
    for (const OutputFormat& f : kOutputFormats)
        if (wanted == f.name) return &f;
    return nullptr;
}

const RawInput* FindRawInput(const std::string& path, const std::string& type) {
    const std::string named = type.empty() ? path : (type[0] == '.' ? type : "." + type);
    for (const RawInput& r : kRawInputs)
        if (HasExtension(named, r.extension)) return &r;
    return nullptr;
}

std::string RawInputNames() {
    return ExtensionList(kRawInputs);
}

std::string FormatForExtension(const std::string& path) {
    // A name that is the extension alone names no format.
    for (const OutputExtension& e : kOutputExtensions)
        if (path.size() > std::strlen(e.extension) && HasExtension(path, e.extension))
            return e.format;
    return "";
}

std::string OutputExtensionNames() {
    return ExtensionList(kOutputExtensions);
}

RawFraming FramingOf(const std::vector<BYTE>& header) {
    if (header.size() < 2) return RawFraming::AsIs;
    const auto tag = Read16(header.data());
    for (const TagFraming& f : kFramings)
        if (f.tag == tag) return f.framing;
    return RawFraming::AsIs;
}

std::string AmrMagic(DWORD rate) {
    return rate == 16000 ? "#!AMR-WB\n" : "#!AMR\n";
}

bool IsHeaderOnly(const std::vector<BYTE>& header, uint64_t payloadBytes) {
    if (header.size() < 2 || payloadBytes == 0) return false;
    const auto tag = Read16(header.data());
    for (const RawInput& r : kRawInputs)
        if (r.header.tag == tag && r.headerOnlyBytes == payloadBytes) return true;
    return false;
}

std::vector<BYTE> MakeRawHeader(const RawHeader& h) {
    std::vector<BYTE> header(18 + h.extra.size(), 0);
    auto put = [&](size_t at, DWORD v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header[at + i] = static_cast<BYTE>(v >> (8 * i));
    };
    put(0, h.tag, 2);
    put(2, h.channels, 2);
    put(4, h.rate, 4);
    put(12, h.blockAlign, 2);
    put(14, h.bits, 2);
    put(16, static_cast<DWORD>(h.extra.size()), 2);
    for (size_t i = 0; i < h.extra.size(); ++i)
        header[18 + i] = h.extra[i];
    return header;
}
