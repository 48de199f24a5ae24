#include "formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// The mask that DefaultChannelMask gives for 3 to 8 channels; other counts take their lowest
// speakers in order.
constexpr DWORD kDefaultMasks[] = {0, 0x1, 0x3, 0x0B, 0x33, 0x37, 0x3F, 0x637, 0x63F};

// A channel count with no mask would be read by SetFormatPCM as a preset code (3 is 2.1, 6 is
// four channels): the count gets its default mask unless pN asked for the preset.
HRESULT ApplyPcm(ITavlek3* c, const FormatArgs& a) {
    LONG channels = a.I(1);
    DWORD mask = static_cast<DWORD>(a.values[3]);
    if (a.Preset(1))
        mask = 0;
    else if (mask == 0)
        mask = DefaultChannelMask(channels);
    return c->SetFormatPCM(a.I(0), channels, a.I(2), static_cast<LONG>(mask));
}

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

// Streams that begin with a magic text behind any ID3v2 tag (which is skipped): "fLaC" for
// FLAC, "MP+" for Musepack, whose decoder reads rate and length from its stream header. A tag
// that fills all of the bytes looked at leaves the question open.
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

// AMR files begin with their magic line, which is not part of the storage frames.
template <char... Magic>
bool SkipMagic(const BYTE* head, size_t bytes, std::vector<BYTE>&, size_t& skip) {
    static constexpr char kMagic[] = {Magic...};
    if (bytes < sizeof kMagic || std::memcmp(head, kMagic, sizeof kMagic) != 0) return false;
    skip = sizeof kMagic;
    return true;
}

bool IsOgg(const BYTE* head, size_t bytes, std::vector<BYTE>&, size_t&) {
    return bytes >= 4 && std::memcmp(head, "OggS", 4) == 0;
}

// Any format of the codec manager: a format object with the tag, rate, channels, sample size
// and bitrate (0: the codec's default); the codec completes block align and its extra bytes.
HRESULT ApplyWave(ITavlek3* c, const FormatArgs& a) {
    IAudioFormat* format = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_AudioFormat, nullptr, CLSCTX_ALL, IID_IAudioFormat,
                                  reinterpret_cast<void**>(&format));
    if (FAILED(hr)) return hr;
    format->put_FormatTag(a.I(0));
    format->put_SampleRate(a.I(1));
    format->put_Channels(a.I(2));
    format->put_SampleSize(a.I(3));
    format->put_AvgBytesPerSec(a.I(4) * 125); // 0: the codec's own bitrate
    format->put_BlockAlign(0);
    hr = c->SetFormatAudio(format);
    format->Release();
    return hr;
}

// A QCP file ("RIFF", "QLCM"): its packets are the data chunk's bytes, behind the chunks
// before it, which must lie in the bytes looked at.
bool QcpData(const BYTE* head, size_t bytes, std::vector<BYTE>&, size_t& skip) {
    if (bytes < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "QLCM", 4) != 0)
        return false;
    for (size_t at = 12; at + 8 <= bytes;) {
        const size_t size = head[at + 4] | head[at + 5] << 8 | head[at + 6] << 16 |
                            static_cast<size_t>(head[at + 7]) << 24;
        if (std::memcmp(head + at, "data", 4) == 0) {
            skip = at + 8;
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

HRESULT ApplyOggVorbis(ITavlek3* c, const FormatArgs& a) {
    return c->SetFormatOggVorbis(a.I(0), a.I(1), a.I(2), a.I(3), a.I(4), a.I(5));
}

// AAC settings go through a format object of the format component: rate, bitrate, channels
// (with their default mask) and the object type (1 Main, 2 LC, 4 LTP).
HRESULT ApplyAac(ITavlek3* c, const FormatArgs& a) {
    IAudioFormatAAC* format = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_AudioFormatAAC, nullptr, CLSCTX_ALL, IID_IAudioFormatAAC,
                                  reinterpret_cast<void**>(&format));
    if (FAILED(hr)) return hr;
    const LONG channels = a.I(2);
    format->put_SampleRate(a.I(0));
    format->put_Bitrate(a.I(1));
    format->put_Channels(channels);
    format->put_ChannelsMask(static_cast<LONG>(DefaultChannelMask(channels)));
    format->put_type(a.I(3));
    format->put_Quality(100);
    format->put_BandWidth(-1);
    hr = c->SetFormatAAC(format);
    format->Release();
    return hr;
}

// One line per --to name; the defaults are the type library's, except where noted.
const std::vector<OutputFormat> kOutputFormats = {
    {"pcm", TAVLEK3_PCM, "RATE,CHANNELS,BITS,MASK", {8000, 1, 16, 0}, ApplyPcm},
    {"gsm",
     TAVLEK3_GSM,
     "RATE",
     {8000},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatGSM(a.I(0)); }},
    {"msadpcm",
     TAVLEK3_MSADPCM,
     "RATE,CHANNELS",
     {44100, 2},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatMSADPCM(a.I(0), a.I(1)); }},
    // Layout 2 (Microsoft) by default: the one other programs read; 1 is QuickTime's.
    {"imaadpcm",
     TAVLEK3_IMAADPCM,
     "RATE,CHANNELS,LAYOUT",
     {44100, 2, 2},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatIMAADPCM(a.I(0), a.I(1), a.I(2)); }},
    {"alaw",
     TAVLEK3_ALAW,
     "RATE,CHANNELS",
     {8000, 1},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatALAW(a.I(0), a.I(1)); }},
    {"ulaw",
     TAVLEK3_ULAW,
     "RATE,CHANNELS",
     {8000, 1},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatULAW(a.I(0), a.I(1)); }},
    {"oggvorbis",
     TAVLEK3_OGG_VORBIS,
     "RATE,CHANNELS,KBITS,MINKBITS,MAXKBITS,QUALITY",
     {44100, 2, 128, 0, 0, -1},
     ApplyOggVorbis},
    // QUALITY in thousandths; above 0 it rules over the bitrates.
    {"ogg",
     TAVLEK3_OGG_VORBIS,
     "RATE,CHANNELS,KBITS,MINKBITS,MAXKBITS,QUALITY",
     {44100, 2, 128, 0, 0, -1},
     ApplyOggVorbis},
    {"g721",
     TAVLEK3_G721,
     "RATE",
     {8000},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatG721(a.I(0)); }},
    {"g723",
     TAVLEK3_G723,
     "RATE,BITS",
     {8000, 3},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatG723(a.I(0), a.I(1)); }},
    {"g726",
     TAVLEK3_G726,
     "RATE,BITS",
     {8000, 4},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatG726(a.I(0), a.I(1)); }},
    {"g729",
     TAVLEK3_G729,
     "RATE",
     {8000},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatG729(a.I(0)); }},
    {"vox",
     TAVLEK3_VOX,
     "RATE",
     {8000},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatVOX(a.I(0)); }},
    {"mp2",
     TAVLEK3_MPEG,
     "RATE,KBITS,CHANNELMODE",
     {44100, 128, 2},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatMP2(a.I(0), a.I(1), a.I(2)); }},
    {"mp3",
     TAVLEK3_MP3,
     "RATE,KBITS,CHANNELS",
     {44100, 128, 2},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatMP3(a.I(0), a.I(1), a.I(2)); },
     true},
    {"mpc",
     TAVLEK3_MUSEPACK,
     "RATE,CHANNELS,QUALITY",
     {44100, 2, 5.0},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatMPC(a.I(0), a.I(1), a.F(2)); }},
    {"ac3",
     TAVLEK3_AC3,
     "RATE,KBITS,CHANNELS,MASK",
     {44100, 192, 2, 3},
     [](ITavlek3* c, const FormatArgs& a) {
         return c->SetFormatAC3(a.I(0), a.I(1), a.I(2), a.I(3));
     }},
    {"wave", TAVLEK3_ACM, "TAG,RATE,CHANNELS,BITS,KBITS", {1, 44100, 2, 16, 0}, ApplyWave, true},
    // Big-endian DVD LPCM of 16 or 24 bits, headed by the LPCM tag.
    {"lpcm",
     TAVLEK3_LPCM,
     "RATE,CHANNELS,BITS",
     {48000, 2, 16},
     [](ITavlek3* c, const FormatArgs& a) {
         return c->SetFormatPCM(a.I(0), a.I(1), a.I(2),
                                static_cast<LONG>(DefaultChannelMask(a.I(1))));
     }},
    // AAC behind ADTS headers (raw access units with --set WriteADTSHeaderAAC=0).
    {"aac", TAVLEK3_AAC, "RATE,KBITS,CHANNELS,OBJECT", {44100, 128, 2, 2}, ApplyAac, true},
    {"amr",
     TAVLEK3_AMR,
     "RATE,MODE",
     {8000, 8},
     [](ITavlek3* c, const FormatArgs& a) { return c->SetFormatAMR(a.I(0), a.I(1)); }},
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
    {".amr",
     "AMR",
     {0x136, 1, 8000, 1, 16},
     Figures::ByDecoding,
     0,
     SkipMagic<'#', '!', 'A', 'M', 'R', '\n'>},
    {".awb",
     "AMR-WB",
     {0x136, 1, 16000, 1, 16},
     Figures::ByDecoding,
     0,
     SkipMagic<'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'>},
    // AAC in ADTS frames (or ADIF): the decoder syncs and sets itself up from the first frame.
    {".aac", "AAC (ADTS)", {0xA106}},
    {".adts", "AAC (ADTS)", {0xA106}},
};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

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
    std::string lower = Lower(type.empty() ? path : (type[0] == '.' ? type : "." + type));
    for (const RawInput& r : kRawInputs) {
        std::string ext = r.extension;
        if (lower.size() >= ext.size() &&
            lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0)
            return &r;
    }
    return nullptr;
}

std::string RawInputNames() {
    std::string names;
    for (const RawInput& r : kRawInputs)
        names += (names.empty() ? "" : " ") + std::string(r.extension);
    return names;
}

bool IsHeaderOnly(const std::vector<BYTE>& header, uint64_t payloadBytes) {
    if (header.size() < 2 || payloadBytes == 0) return false;
    const auto tag = static_cast<WORD>(header[0] | header[1] << 8);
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
