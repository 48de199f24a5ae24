#include "formats.h"

#include <algorithm>
#include <cctype>

namespace {

LONG L(const std::vector<double>& a, size_t i) {
    return static_cast<LONG>(a[i]);
}

const OutputFormat kFormats[] = {
    {"pcm",
     TAVLEK3_PCM,
     {8000, 1, 16, 0},
     [](ITavlek3* c, const std::vector<double>& a) {
         return c->SetFormatPCM(L(a, 0), L(a, 1), L(a, 2), L(a, 3));
     }},
    {"gsm",
     TAVLEK3_GSM,
     {8000},
     [](ITavlek3* c, const std::vector<double>& a) { return c->SetFormatGSM(L(a, 0)); }},
    {"msadpcm",
     TAVLEK3_MSADPCM,
     {44100, 2},
     [](ITavlek3* c, const std::vector<double>& a) {
         return c->SetFormatMSADPCM(L(a, 0), L(a, 1));
     }},
    {"imaadpcm",
     TAVLEK3_IMAADPCM,
     {44100, 2, 1},
     [](ITavlek3* c, const std::vector<double>& a) {
         return c->SetFormatIMAADPCM(L(a, 0), L(a, 1), L(a, 2));
     }},
    {"alaw",
     TAVLEK3_ALAW,
     {8000, 1},
     [](ITavlek3* c, const std::vector<double>& a) { return c->SetFormatALAW(L(a, 0), L(a, 1)); }},
    {"ulaw",
     TAVLEK3_ULAW,
     {8000, 1},
     [](ITavlek3* c, const std::vector<double>& a) { return c->SetFormatULAW(L(a, 0), L(a, 1)); }},
    {"oggvorbis",
     TAVLEK3_OGG_VORBIS,
     {44100, 2, 128, 0, 0, -1},
     [](ITavlek3* c, const std::vector<double>& a) {
         return c->SetFormatOggVorbis(L(a, 0), L(a, 1), L(a, 2), L(a, 3), L(a, 4), L(a, 5));
     }},
    {"g721",
     TAVLEK3_G721,
     {8000},
     [](ITavlek3* c, const std::vector<double>& a) { return c->SetFormatG721(L(a, 0)); }},
    {"g723",
     TAVLEK3_G723,
     {8000, 3},
     [](ITavlek3* c, const std::vector<double>& a) { return c->SetFormatG723(L(a, 0), L(a, 1)); }},
    {"g726",
     TAVLEK3_G726,
     {8000, 4},
     [](ITavlek3* c, const std::vector<double>& a) { return c->SetFormatG726(L(a, 0), L(a, 1)); }},
    {"g729",
     TAVLEK3_G729,
     {8000},
     [](ITavlek3* c, const std::vector<double>& a) { return c->SetFormatG729(L(a, 0)); }},
    {"vox",
     TAVLEK3_VOX,
     {8000},
     [](ITavlek3* c, const std::vector<double>& a) { return c->SetFormatVOX(L(a, 0)); }},
    {"mp2",
     TAVLEK3_MPEG,
     {44100, 128, 2},
     [](ITavlek3* c, const std::vector<double>& a) {
         return c->SetFormatMP2(L(a, 0), L(a, 1), L(a, 2));
     }},
    {"mp3",
     TAVLEK3_MP3,
     {44100, 128, 2},
     [](ITavlek3* c, const std::vector<double>& a) {
         return c->SetFormatMP3(L(a, 0), L(a, 1), L(a, 2));
     }},
    {"mpc",
     TAVLEK3_MUSEPACK,
     {44100, 2, 5.0},
     [](ITavlek3* c, const std::vector<double>& a) {
         return c->SetFormatMPC(L(a, 0), L(a, 1), static_cast<FLOAT>(a[2]));
     }},
    {"ac3",
     TAVLEK3_AC3,
     {44100, 192, 2, 3},
     [](ITavlek3* c, const std::vector<double>& a) {
         return c->SetFormatAC3(L(a, 0), L(a, 1), L(a, 2), L(a, 3));
     }},
    {"amr",
     TAVLEK3_AMR,
     {8000, 8},
     [](ITavlek3* c, const std::vector<double>& a) { return c->SetFormatAMR(L(a, 0), L(a, 1)); }},
};

// An 18-byte header of the tag with rate and channels left 0: the MPEG decoder finds the
// first frame behind any ID3v2 tag or junk and takes the format from the frames.
template <WORD Tag> bool MpegHeader(const std::vector<BYTE>& bytes, std::vector<BYTE>& header) {
    if (bytes.empty()) return false;
    header.assign(18, 0);
    header[0] = static_cast<BYTE>(Tag & 0xFF);
    header[1] = static_cast<BYTE>(Tag >> 8);
    header[12] = 1; // block align
    return true;
}

// Raw streams are added here by the codecs whose decoders find their own sync.
const RawInput kRawInputs[] = {
    {".mp3", MpegHeader<0x55>}, {".mp2", MpegHeader<0x50>}, {".mp1", MpegHeader<0x50>},
    {".mpa", MpegHeader<0x50>}, {nullptr, nullptr},
};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

const OutputFormat* FindOutputFormat(const std::string& name) {
    std::string wanted = Lower(name);
    for (const OutputFormat& f : kFormats)
        if (wanted == f.name) return &f;
    return nullptr;
}

std::string OutputFormatNames() {
    std::string names;
    for (const OutputFormat& f : kFormats)
        names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

const RawInput* FindRawInput(const std::string& path) {
    std::string lower = Lower(path);
    for (const RawInput& r : kRawInputs) {
        if (!r.extension) continue;
        std::string ext = r.extension;
        if (lower.size() >= ext.size() &&
            lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0)
            return &r;
    }
    return nullptr;
}
