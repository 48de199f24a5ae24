// Drives a converter with an output format, option keys, an input header and a payload taken
// from the data, and checks what must hold for any input:
//   - the stream cut into arrays at two different sets of points gives the same output;
//   - after every call the input carried over is less than one block of the decoder's input
//     (the largest frame for MPEG), unless the call stopped at the bound of a call's PCM, and
//     the PCM carried over less than one block of the encoder's input;
//   - the empty array that ends the stream, sent again as long as it brings something, comes
//     to an end;
// and then pushes the same payload again with re-initialisations, output format changes and
// other headers between the arrays, where only the sanitizers judge.
//
// Input layout:
//   byte 0      output format (SetFormat... call and InitConverter type), bytes 1-4 its values
//   byte 5      input header kind, bytes 6-9 its values
//   byte 10     number of option keys (0-3; bit 7: also the run with changes), then 6 bytes
//               per key: key, value type, value
//   2 bytes     seeds of the two sets of cut points
//   the rest    payload (for a raw header kind its first 18 + extra bytes are the header)
//
// QV_FUZZ_INPUT=<kind> in the environment pins the input header kind (pcm, alaw, ulaw, ima,
// msadpcm, gsm, vox, mp3, mpeg, raw, flac, vorbis, ac3, dts, lpcm, acm, qcelp, mpc, aac, amr,
// g729, g723_1, g72x), so that one decoder can be fuzzed on its own.
#include <windows.h>
#include <ole2.h>
#include <mmreg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QvTavlek3.h"
#include "front/option_keys.h"
#include "front/tavlek3.h"

namespace {

using Bytes = std::vector<BYTE>;

// Reads the data front to back; past its end every value is 0.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    BYTE Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    DWORD Dword() {
        DWORD v = 0;
        for (int i = 0; i < 4; ++i)
            v |= DWORD(Byte()) << (8 * i);
        return v;
    }
    Bytes Rest() { return Bytes(m_data + std::min(m_at, m_size), m_data + m_size); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

constexpr size_t kMaxPayload = 8192;

const LONG kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

LONG Rate(BYTE b) {
    return kRates[b % (sizeof kRates / sizeof kRates[0])];
}

// ---- output ---------------------------------------------------------------------------------

// `rate`: the output rate, or 0 to take it from the values.
void SetOutput(ITavlek3* c, BYTE kind, const BYTE* v, LONG& type, LONG rate = 0) {
    const LONG channels = 1 + v[1] % 2;
    auto Rate = [rate](BYTE b) { return rate ? rate : ::Rate(b); };
    switch (kind % 10) {
    case 0: {
        static const LONG kBits[] = {8, 16, 24, 32};
        c->SetFormatPCM(Rate(v[0]), 1 + v[1] % 8, kBits[v[2] % 4], 0);
        type = 20;
        return;
    }
    case 1:
        c->SetFormatALAW(Rate(v[0]), channels);
        type = 17;
        return;
    case 2:
        c->SetFormatULAW(Rate(v[0]), channels);
        type = 18;
        return;
    case 3:
        c->SetFormatVOX(Rate(v[0]));
        type = 5;
        return;
    case 4:
        c->SetFormatIMAADPCM(Rate(v[0]), channels, v[2] % 2);
        type = 16;
        return;
    case 5:
        c->SetFormatMSADPCM(Rate(v[0]), channels);
        type = 15;
        return;
    case 6:
        c->SetFormatGSM(Rate(v[0]));
        type = 19;
        return;
    case 7:
        c->SetFormatMP3(Rate(v[0]), 32 + 32 * (v[2] % 8), channels);
        type = 2;
        return;
    case 8:
        c->SetFormatMP2(Rate(v[0]), 32 + 32 * (v[2] % 8), channels);
        type = 3;
        return;
    default: {
        static const LONG kTypes[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 14, 15,
                                      16, 17, 18, 19, 20, 21, 22, 23, 25, 30, 36, 43};
        c->SetFormatPCM(44100, 2, 16, 0);
        type = kTypes[v[3] % (sizeof kTypes / sizeof kTypes[0])];
        if (type == 12) {
            // Musepack at one of the four rates its stream header can name and a quality
            // of 0 to 11 in tenths (above 10 it is clamped).
            static const LONG kMpcRates[] = {44100, 48000, 37800, 32000};
            bool named = false;
            for (LONG r : kMpcRates)
                named |= r == rate;
            c->SetFormatMPC(named ? rate : kMpcRates[v[0] % 4], 2,
                            static_cast<float>(v[2] % 111) / 10.0f);
        }
    }
    }
}

// ---- option keys ----------------------------------------------------------------------------

// Every key but the one that rewrites a file.
std::vector<const char16_t*> Keys() {
    std::vector<const char16_t*> keys(std::begin(kChainKeys), std::end(kChainKeys));
    keys.insert(keys.end(), std::begin(kEncoderKeys), std::end(kEncoderKeys) - 1);
    for (const char16_t* key :
         {u"AACChannelsMask", u"LFERedirectEnabled", u"ChannelsConfigLFEEnabled"})
        keys.push_back(key);
    return keys;
}

void SetKey(ITavlek3* c, BYTE key, BYTE type, DWORD value) {
    VARIANT v;
    VariantInit(&v);
    switch (type % 3) {
    case 0:
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(value);
        break;
    case 1:
        v.vt = VT_BOOL;
        v.boolVal = (value & 1) ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    default:
        // HIGH:LOW pairs: a speaker mask or a position above, a value below.
        v.vt = VT_I8;
        v.llVal = static_cast<LONGLONG>(value & 0x3FFFF) << 32 | (value >> 18);
    }
    static const std::vector<const char16_t*> keys = Keys();
    BSTR name = SysAllocString(keys[key % keys.size()]);
    c->SetAddParam(name, v);
    SysFreeString(name);
}

// ---- input headers --------------------------------------------------------------------------

enum InputKind {
    kPcm,
    kAlaw,
    kUlaw,
    kIma,
    kMsAdpcm,
    kGsm,
    kVox,
    kMp3,
    kMpeg,
    kRaw,
    kFlac,
    kVorbis,
    kAc3,
    kDts,
    kLpcm,
    kAcm,
    kQcelp,
    kMpc,
    kAac,
    kAmr,
    kG729,
    kG7231,
    kG72x,
    kKinds
};
const char* const kKindNames[kKinds] = {"pcm", "alaw", "ulaw", "ima",    "msadpcm", "gsm",
                                        "vox", "mp3",  "mpeg", "raw",    "flac",    "vorbis",
                                        "ac3", "dts",  "lpcm", "acm",    "qcelp",   "mpc",
                                        "aac", "amr",  "g729", "g723_1", "g72x"};

int PinnedKind() {
    static const int pinned = [] {
        const char* name = std::getenv("QV_FUZZ_INPUT");
        for (int k = 0; name && k < kKinds; ++k)
            if (std::strcmp(name, kKindNames[k]) == 0) return k;
        return -1;
    }();
    return pinned;
}

void Put(Bytes& out, DWORD value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

Bytes Header(WORD tag, WORD channels, DWORD rate, WORD blockAlign, WORD bits, const Bytes& extra) {
    Bytes h;
    Put(h, tag, 2);
    Put(h, channels, 2);
    Put(h, rate, 4);
    Put(h, rate * blockAlign, 4);
    Put(h, blockAlign, 2);
    Put(h, bits, 2);
    Put(h, static_cast<WORD>(extra.size()), 2);
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
}

struct Input {
    Bytes header;
    ULONG carryBound = 0; // the most input bytes a call may leave unconsumed; 0: not checked
};

Input PcmInput(const BYTE* v) {
    static const WORD kBits[] = {8, 16, 24, 32};
    const WORD channels = 1 + v[1] % 8;
    const bool isFloat = v[2] & 4;
    const WORD bits = isFloat ? 32 : kBits[v[2] % 4];
    const WORD align = channels * bits / 8;
    Input in;
    in.carryBound = align > 1 ? align - 1u : 1u;
    if (channels <= 2) {
        in.header = Header(isFloat ? 3 : 1, channels, Rate(v[0]), align, bits, {});
        return in;
    }
    Bytes extra;
    Put(extra, bits, 2);
    Put(extra, (1u << channels) - 1, 4);
    Put(extra, isFloat ? 3 : 1, 4); // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT
    const BYTE guidRest[] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                             0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    extra.insert(extra.end(), guidRest, guidRest + sizeof guidRest);
    in.header = Header(0xFFFE, channels, Rate(v[0]), align, bits, extra);
    return in;
}

Input AdpcmInput(bool ms, const BYTE* v) {
    const WORD channels = 1 + v[1] % 2;
    const WORD align = static_cast<WORD>((1 + v[2] % 8) * 256 * channels);
    Bytes extra;
    if (ms) {
        Put(extra, (align - 7 * channels) * 2 / channels + 2, 2);
        static const short kCoef[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                          {240, 0}, {460, -208}, {392, -232}};
        Put(extra, 7, 2);
        for (const auto& pair : kCoef) {
            Put(extra, static_cast<WORD>(pair[0]), 2);
            Put(extra, static_cast<WORD>(pair[1]), 2);
        }
    } else {
        Put(extra, (align - 4 * channels) * 2 / channels + 1, 2);
    }
    return {Header(ms ? 2 : 0x11, channels, Rate(v[0]), align, 4, extra), align - 1u};
}

Input MpegInput(bool layer3, const BYTE* v) {
    const bool known = v[3] & 1; // rate and channels from the container, or none
    const WORD channels = known ? 1 + v[1] % 2 : 0;
    const DWORD rate = known ? static_cast<DWORD>(Rate(v[0])) : 0;
    Bytes extra;
    if (layer3) {
        Put(extra, 1, 2);   // wID
        Put(extra, 2, 4);   // fdwFlags
        Put(extra, 417, 2); // nBlockSize
        Put(extra, 1, 2);   // nFramesPerBlock
        Put(extra, 1393, 2);
    } else {
        Put(extra, 1u << (v[2] % 3), 2); // fwHeadLayer
        Put(extra, 128000, 4);
        Put(extra, 1, 2);
        Put(extra, 0, 2);
        Put(extra, 0, 2);
        Put(extra, 0, 2);
        Put(extra, 0, 4);
        Put(extra, 0, 4);
    }
    // The largest frame (2880 bytes) and the three bytes after it that cannot yet tell whether
    // a header follows.
    return {Header(layer3 ? 0x55 : 0x50, channels, rate, 1, 0, extra), 2884};
}

// Formats of the codec manager: WMA v2 as ffmpeg writes it at 22050 Hz mono 32 kbit/s, Yamaha
// ADPCM at any rate, WMA v1 at any rate and TrueSpeech headers.
Input AcmInput(const BYTE* v) {
    switch (v[0] % 4) {
    case 0: {
        Input in{Header(0x161, 1, 22050, 185, 16, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}), 184};
        in.header[8] = 0xA0; // 4000 bytes a second
        in.header[9] = 0x0F;
        in.header[10] = in.header[11] = 0;
        return in;
    }
    case 1: {
        const WORD channels = 1 + v[1] % 2;
        const WORD align = static_cast<WORD>((1 + v[2] % 4) * 256 * channels);
        return {Header(0x20, channels, Rate(v[3]), align, 4, {}), align - 1u};
    }
    case 2: {
        // WMA v1 packets of at least 64 bytes: each packet decodes to a whole frame (512 to
        // 2048 samples) whatever its size, so one-byte packets would make a few kilobytes
        // minutes of audio, which only costs time.
        const WORD align = static_cast<WORD>(64 + v[3]);
        return {Header(0x160, 1 + v[1] % 2, Rate(v[2]), align, 16, {0, 0, 1, 0}), align - 1u};
    }
    default:
        return {Header(0x22, 1, 8000, 32, 1, {1, 0, 240, 0}), 31};
    }
}

// AAC: our own header (tag 0xA106) that says nothing of the stream (ADTS or ADIF follows), the
// same with a two-byte AudioSpecificConfig of an LC stream for raw access units, or the other
// producer's header (tag 0x6172) with the configuration at its extra byte 12. A frame may be
// as long as the whole payload here, so the carry-over is not checked.
Input AacInput(const BYTE* v) {
    const BYTE rateIndex = 3 + v[1] % 9; // 48000 down to 8000 Hz
    static const DWORD kIndexRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                        24000, 22050, 16000, 12000, 11025, 8000};
    const WORD channels = 1 + v[2] % 6;
    const Bytes config = {static_cast<BYTE>(2 << 3 | rateIndex >> 1),
                          static_cast<BYTE>((rateIndex & 1) << 7 | channels << 3)};
    Bytes extra;
    switch (v[0] % 3) {
    case 0:
        Put(extra, 0, 2); // MPEG version, object type and mask unknown
        Put(extra, 0, 2);
        Put(extra, 0, 4);
        return {Header(0xA106, 0, 0, 1, 16, extra), 0};
    case 1:
        Put(extra, 4, 2);
        Put(extra, 2, 2);
        Put(extra, 0, 4);
        extra.insert(extra.end(), config.begin(), config.end());
        return {Header(0xA106, channels, kIndexRates[rateIndex], 1, 16, extra), 0};
    default:
        extra.assign(11, 0);
        extra.push_back(static_cast<BYTE>(config.size()));
        extra.insert(extra.end(), config.begin(), config.end());
        return {Header(0x6172, channels, kIndexRates[rateIndex], 1, 16, extra), 0};
    }
}

// G.721 (4 bits), G.723 (3 or 5) or G.726 (2 to 5): whole groups of 16 x bits bytes are
// decoded, the rest waits.
Input G72xInput(const BYTE* v) {
    WORD tag = 64, bits = 4;
    if (v[0] % 3 == 1) {
        tag = 20;
        bits = v[1] & 1 ? 5 : 3;
    } else if (v[0] % 3 == 2) {
        tag = 100;
        bits = 2 + v[1] % 4;
    }
    return {Header(tag, 1, v[2] & 1 ? 8000 : static_cast<DWORD>(Rate(v[2])), 1, bits, {}),
            16u * bits - 1};
}

// The header kind, its values and (for the raw kind) the payload's front as the header.
Input MakeInput(int kind, const BYTE* v, Bytes& payload) {
    const WORD channels = 1 + v[1] % 2;
    switch (kind) {
    case kPcm:
        return PcmInput(v);
    case kAlaw:
    case kUlaw:
        return {Header(kind == kAlaw ? 6 : 7, channels, Rate(v[0]), channels, 8, {}),
                channels > 1 ? channels - 1u : 1u};
    case kIma:
        return AdpcmInput(false, v);
    case kMsAdpcm:
        return AdpcmInput(true, v);
    case kGsm: {
        Bytes extra;
        Put(extra, 320, 2);
        return {Header(49, 1, v[0] & 1 ? 8000 : static_cast<DWORD>(Rate(v[0])), 65, 0, extra), 64};
    }
    case kVox:
        return {Header(23, 1, Rate(v[0]), 1, 4, {}), 1};
    case kMp3:
    case kMpeg:
        return MpegInput(kind == kMp3, v);
    case kAcm:
        return AcmInput(v);
    case kQcelp:
        // Packets run up to 35 bytes; a partial one waits for more.
        return {Header(0x150, 1, 8000, 1, 16, {}), 34};
    case kMpc: {
        // The stream header tells the rate; the container's byte rate is the nominal bitrate.
        // The decoder waits for two chunks at the start of a stream and one later.
        static const DWORD kKbps[] = {0, 128, 160, 320};
        Input in{Header(0x888, 2, static_cast<DWORD>(Rate(v[0])), 4, 16, {}), 4095};
        const DWORD bytesPerSecond = kKbps[v[2] % 4] * 125;
        for (int i = 0; i < 4; ++i)
            in.header[8 + i] = static_cast<BYTE>(bytesPerSecond >> (8 * i));
        return in;
    }
    case kAac:
        return AacInput(v);
    case kAmr: {
        // Storage frames at 8000 Hz (the largest 32 bytes) or 16000 Hz (61 bytes), the mode
        // in the extra bytes.
        const bool wide = v[0] & 1;
        Bytes extra;
        Put(extra, v[1] % (wide ? 9 : 8), 2);
        return {Header(0x136, 1, wide ? 16000 : 8000, 1, 16, extra), wide ? 60u : 31u};
    }
    case kG729:
        // Frames of 10 bytes.
        return {Header(0x777, 1, 8000, 10, 0, {}), 9};
    case kG7231:
        // Frames of 24, 20, 4 or 1 bytes, told by their first byte.
        return {Header(0x42, 1, 8000, 24, 0, {}), 23};
    case kG72x:
        return G72xInput(v);
    case kFlac:
    case kVorbis:
        // The stream tells its format; both decoders keep all they are given.
        return {Header(kind == kFlac ? 0x5555 : 0x674F, 0, 0, 1, 0, {}), 1};
    case kAc3:
    case kDts:
        // The decoders find the frames and wait for a whole one: less than the largest frame
        // (3840 bytes; a 16384-byte DTS frame in 14-bit words) stays.
        return {Header(kind == kAc3 ? 0x2000 : 0x0008, 0, 0, 1, 0, {}),
                kind == kAc3 ? 3839u : 18724u};
    case kLpcm: {
        // A 16-bit sample frame or a 24-bit group of two frames, less one byte, may wait.
        const WORD lpcmChannels = 1 + v[1] % 8, bits = v[2] & 1 ? 24 : 16;
        return {Header(0x674D, lpcmChannels, Rate(v[0]), lpcmChannels * bits / 8, bits, {}),
                (bits == 24 ? 6u : 2u) * lpcmChannels - 1};
    }
    default: {
        // 18 bytes and up to 64 extra bytes straight from the data.
        Input in;
        if (payload.size() < 18) return in;
        const size_t extra = std::min<size_t>(payload[16] | payload[17] << 8, 64);
        const size_t length = std::min(payload.size(), 18 + extra);
        in.header.assign(payload.begin(), payload.begin() + length);
        in.header[16] = static_cast<BYTE>(length - 18);
        in.header[17] = 0;
        payload.erase(payload.begin(), payload.begin() + length);
        return in;
    }
    }
}

// ---- the converter --------------------------------------------------------------------------

ITavlek3* NewConverter() {
    IClassFactory* factory = nullptr;
    if (FAILED(DllGetClassObject(CLSID_Tavlek3, IID_IClassFactory,
                                 reinterpret_cast<void**>(&factory))))
        __builtin_trap();
    ITavlek3* converter = nullptr;
    factory->CreateInstance(nullptr, IID_ITavlek3, reinterpret_cast<void**>(&converter));
    factory->Release();
    if (!converter) __builtin_trap();
    return converter;
}

void Fail(const char* what, size_t a, size_t b) {
    std::fprintf(stderr, "convert_fuzz: %s (%zu, %zu)\n", what, a, b);
    __builtin_trap();
}

// A stream's output: its first bytes as they came (for a look at a difference), and the
// length and a hash of all of it, so that hours of audio a few bytes decode to cost no memory.
struct Output {
    static constexpr size_t kKept = 1 << 20;
    Bytes kept;
    size_t size = 0;
    uint64_t hash = 14695981039346656037ull;

    void Add(const BYTE* bytes, size_t n) {
        kept.insert(kept.end(), bytes, bytes + std::min(n, kKept - std::min(kKept, kept.size())));
        for (size_t i = 0; i < n; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
        size += n;
    }
    void Clear() { *this = Output{}; }
    bool operator==(const Output& o) const { return size == o.size && hash == o.hash; }
};

// Pushes one array; adds the output payload. False when the call failed.
bool Push(ITavlek3* c, const Bytes& header, const BYTE* payload, size_t count, Output& output,
          WaveFormatRecord* outHeader = nullptr) {
    SAFEARRAY* in = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(header.size() + count));
    if (!in) return false;
    auto* bytes = static_cast<BYTE*>(in->pvData);
    if (!header.empty()) std::memcpy(bytes, header.data(), header.size());
    if (count) std::memcpy(bytes + header.size(), payload, count);
    SAFEARRAY* out = nullptr;
    const HRESULT hr = c->ConvertArray(&in, &out);
    SafeArrayDestroy(in);
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK) info->Release();
    if (out && out->rgsabound[0].cElements >= 18) {
        const auto* o = static_cast<const BYTE*>(out->pvData);
        const size_t total = out->rgsabound[0].cElements;
        const size_t head = 18 + std::min<size_t>(o[16] | o[17] << 8, total - 18);
        output.Add(o + head, total - head);
        if (outHeader) {
            std::memcpy(&outHeader->wfx, o, sizeof(WAVEFORMATEX));
            outHeader->wfx.cbSize = 1; // marks it as read
        }
    }
    SafeArrayDestroy(out);
    return SUCCEEDED(hr);
}

// PCM bytes of one block of the encoder's input, from its output header; 0 when unknown.
ULONG EncoderBlockBytes(const WAVEFORMATEX& w) {
    const ULONG channels = w.nChannels ? w.nChannels : 1;
    switch (w.wFormatTag) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_IEEE_FLOAT:
    case WAVE_FORMAT_EXTENSIBLE:
        return w.nBlockAlign;
    case 6:
    case 7:
        return 2 * channels;
    case 23:
        return 4;
    case 49:
        return 640;
    case 0x50:
    case 0x55:
        return 1152 * 2 * channels;
    case 0x888: // frames of 1152 stereo 16-bit samples
        return 1152 * 4;
    default:
        return 0; // ADPCM blocks: checked against the largest block below
    }
}

// Most streams keep their rate: a rate change designs the chain's filter, which costs a
// converter far more than the rest of a short stream. One in sixteen changes it.
LONG OutputRate(const BYTE* outSel, const Input& in) {
    if (outSel[4] % 16 == 0 || in.header.size() < 8) return 0;
    const DWORD rate =
        in.header[4] | in.header[5] << 8 | in.header[6] << 16 | DWORD(in.header[7]) << 24;
    return rate >= 8000 && rate <= 192000 ? static_cast<LONG>(rate) : 0;
}

// The end of the stream: the empty array again until it brings nothing (an end that never
// comes is a fault).
bool End(ITavlek3* c, const Bytes& header, Output& output) {
    bool ok = true;
    for (int round = 0;; ++round) {
        if (round == 100000) Fail("the end of the stream never ends", output.size, 0);
        const size_t before = output.size;
        ok = Push(c, header, nullptr, 0, output) && ok;
        if (output.size == before) return ok;
    }
}

struct Run {
    Output output;
    bool ok = true;
    // The decoded stream's rate and channels and the encoder's, as the two views report them.
    LONG inRate = 0, inChannels = 0, outRate = 0, outChannels = 0;
};

void ReadView(ITavlek3* c, bool input, LONG& rate, LONG& channels) {
    IAudioInfo* view = nullptr;
    if (FAILED(input ? c->get_AudioInfoInput(&view) : c->get_AudioInfo(&view)) || !view) return;
    view->get_SampleRate(&rate);
    view->get_Channels(&channels);
    view->Release();
}

// The payload through a fresh converter in pieces drawn from `seed`, the carry-over checked
// after every call.
Run Convert(const BYTE* outSel, const Bytes& keys, int keyCount, const Input& in,
            const Bytes& payload, BYTE seed) {
    Run run;
    ITavlek3* c = NewConverter();
    const CTavlek3* impl = static_cast<CTavlek3*>(c);
    LONG type = 0;
    SetOutput(c, outSel[0], outSel + 1, type, OutputRate(outSel, in));
    for (int k = 0; k < keyCount; ++k) {
        const BYTE* key = keys.data() + 6 * k;
        SetKey(c, key[0], key[1], key[2] | key[3] << 8 | key[4] << 16 | DWORD(key[5]) << 24);
    }
    if (FAILED(c->InitConverter(type))) {
        c->Release();
        run.ok = false;
        return run;
    }
    // Pieces of 1 up to 2^(seed % 13) bytes, from a generator of its own; a long stream gets
    // larger ones, some 64 calls at the least, since every call costs two arrays.
    const size_t largest = std::max(size_t(1) << (seed % 13), payload.size() / 32);
    DWORD state = 0x9E3779B9u ^ seed;
    WaveFormatRecord outHeader;
    outHeader.wfx.cbSize = 0;
    ULONG pcmBound = 0;
    for (size_t at = 0; at < payload.size();) {
        state = state * 1664525u + 1013904223u;
        const size_t piece = std::min(1 + (state >> 8) % largest, payload.size() - at);
        if (!Push(c, in.header, payload.data() + at, piece, run.output, &outHeader)) run.ok = false;
        at += piece;
        if (in.carryBound && impl->InputCarryBytes() > in.carryBound && !impl->CallBoundReached())
            Fail("input carried over beyond one block", impl->InputCarryBytes(), in.carryBound);
        if (!pcmBound && outHeader.wfx.cbSize) pcmBound = EncoderBlockBytes(outHeader.wfx);
        if (!outHeader.wfx.cbSize) continue;
        // ADPCM encoders take blocks of up to 2^16 bytes: 2^18 bytes of PCM.
        const ULONG bound = pcmBound ? pcmBound : 1u << 18;
        if (impl->PcmCarryBytes() >= bound)
            Fail("PCM carried over beyond one block", impl->PcmCarryBytes(), bound);
    }
    ReadView(c, true, run.inRate, run.inChannels);
    ReadView(c, false, run.outRate, run.outChannels);
    if (!End(c, in.header, run.output)) run.ok = false;
    c->Release();
    return run;
}

// The same payload with re-initialisations, other output formats and other headers between
// its arrays, chosen by the payload's own bytes.
void ConvertWithChanges(const BYTE* outSel, const Input& in, const Bytes& payload) {
    ITavlek3* c = NewConverter();
    LONG type = 0;
    SetOutput(c, outSel[0], outSel + 1, type, OutputRate(outSel, in));
    c->InitConverter(type);
    Bytes header = in.header;
    Output output;
    Bytes scratch;
    // A set-up costs far more than a short array (the chain fills its dither table): a few of
    // them per input.
    int changes = 0;
    for (size_t at = 0; at + 5 < payload.size();) {
        const BYTE* op = payload.data() + at;
        const size_t piece = std::min<size_t>(1 + (op[1] | op[2] << 8) % 4096, payload.size() - at);
        const int kind = op[0] % 8 < 4 && changes++ < 4 ? op[0] % 8 : 7;
        switch (kind) {
        case 0:
            SetOutput(c, op[3], op + 2, type, OutputRate(op, in));
            c->InitConverter(type);
            break;
        case 1:
            c->InitConverter(type);
            break;
        case 2: {
            const int kind = op[3] % kRaw;
            header = MakeInput(kind, op + 1, scratch).header;
            break;
        }
        case 3:
            SetKey(c, op[3], op[4], op[1] | op[2] << 8);
            break;
        default:
            break;
        }
        Push(c, header, payload.data() + at, piece, output);
        output.Clear();
        at += piece;
    }
    End(c, header, output);
    c->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r(data, size);
    BYTE outSel[5];
    for (BYTE& b : outSel)
        b = r.Byte();
    BYTE inSel[5];
    for (BYTE& b : inSel)
        b = r.Byte();
    const BYTE keyByte = r.Byte();
    const int keyCount = keyByte % 4;
    const bool withChanges = keyByte & 0x80;
    Bytes keys(6 * keyCount);
    for (BYTE& b : keys)
        b = r.Byte();
    const BYTE seedA = r.Byte(), seedB = r.Byte();
    // A short stream shows every block and carry rule; a long one only costs time.
    Bytes payload = r.Rest();
    if (payload.size() > kMaxPayload) payload.resize(kMaxPayload);
    const int kind = PinnedKind() >= 0 ? PinnedKind() : inSel[0] % kKinds;
    const Input in = MakeInput(kind, inSel + 1, payload);
    if (in.header.empty()) return 0;

    // Two sets of cut points, the second never the same as the first.
    const Run a = Convert(outSel, keys, keyCount, in, payload, seedA);
    const BYTE otherSeed = static_cast<BYTE>(seedB % 13 == seedA % 13 ? seedB + 1 : seedB);
    const Run b = Convert(outSel, keys, keyCount, in, payload, otherSeed);
    if (a.ok && b.ok && !(a.output == b.output)) {
        const Bytes& ka = a.output.kept;
        const Bytes& kb = b.output.kept;
        size_t first = 0;
        while (first < ka.size() && first < kb.size() && ka[first] == kb[first])
            ++first;
        std::fprintf(stderr,
                     "convert_fuzz: input kind %s, first difference at byte %zu (%zu and %zu "
                     "bytes kept)\n",
                     kKindNames[kind], first, ka.size(), kb.size());
        // QV_FUZZ_DUMP=<prefix> keeps both outputs for a closer look.
        if (const char* dump = std::getenv("QV_FUZZ_DUMP")) {
            for (const auto& [suffix, run] : {std::pair{".a", &a}, std::pair{".b", &b}}) {
                if (FILE* f = std::fopen((std::string(dump) + suffix).c_str(), "wb")) {
                    std::fwrite(run->output.kept.data(), 1, run->output.kept.size(), f);
                    std::fclose(f);
                }
            }
        }
        Fail("the output depends on the cut points", a.output.size, b.output.size);
    }
    if (withChanges) ConvertWithChanges(outSel, in, payload);
    return 0;
}
