// The two tables that connect wave-format headers with codec types: the header that heads the
// encoded stream of every output type, and the decoder type and re-initialisation rule of
// every input tag. Headers are also handed to ffprobe, which must read the same format and a
// duration that matches the payload.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "support/slot_access.h"
#include "engine/decompress.h"
#include "engine/tag_map.h"
#include "support/converter_fixture.h"

using namespace qvtest;

namespace {

// Callers must have stored the encoder's settings in `c` first, because the values passed to Init
// here are all zero. Init's result is dropped on purpose: the header has to come out of the stored
// settings even for a type whose Init refuses, so a refusal shows up only as a wrong field in the
// caller's checks.
WaveFormatRecord OutputHeader(CCompress& c, LONG type) {
    LONG rate = 0, channels = 0, bits = 0;
    DWORD mask = 0;
    c.Init(type, rate, channels, bits, mask); // refused by types whose encoder is elsewhere
    WaveFormatRecord h;
    c.GetOutputFormat(h);
    return h;
}

// Yields exactly cbSize bytes, so comparing the result with an expected vector checks the length
// and the content at once, and a format without extension gives an empty vector.
Bytes Extra(const WaveFormatRecord& h) {
    return Bytes(h.extra, h.extra + h.wfx.cbSize);
}

// Writes each word low byte first, whatever the machine's byte order. Negative words come out in
// two's complement: -256 becomes 0x00 0xFF. A 32-bit field is given as two words, the low one
// first: 0xEE00, 2 in the layer II stereo row makes 0x2EE00 = 192000, its bit rate.
Bytes Le16(std::initializer_list<int> words) {
    Bytes out;
    for (int w : words) {
        out.push_back(static_cast<BYTE>(w & 0xFF));
        out.push_back(static_cast<BYTE>((w >> 8) & 0xFF));
    }
    return out;
}

// One expected header. `set` stores the settings and `type` picks the encoder whose header is
// read, so the two must name the same codec; otherwise the row tests the defaults of another one.
struct HeaderCase {
    const char* name;
    std::function<void(CCompress&)> set;
    LONG type;
    WORD tag, channels;
    DWORD rate, bytesPerSecond;
    WORD blockAlign, bits;
    Bytes extra;
};

// Seven coefficient pairs, first and second value in turn. Their order is part of the format,
// since each MS ADPCM block names its pair by index.
const Bytes kMsAdpcmPairs = Le16({256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232});

// The 7 counts the pairs that follow, so the extension is 2 + 2 + 28 = 32 bytes. Samples per block
// follow from the block size: a mono block of 256 bytes has a 7-byte head that holds 2 samples,
// and the other 249 bytes hold 2 each, 249 * 2 + 2 = 500.
Bytes MsAdpcmExtra(int samplesPerBlock) {
    return Join(Le16({samplesPerBlock, 7}), kMsAdpcmPairs);
}

// Sets just the three values the header depends on in these rows. The fourth word of the MP3
// extension is the frame size in bytes, cut to a whole number: 144 * 128000 / 44100 = 417.96 gives
// 417, and at 22050 Hz 72 * 64000 / 22050 = 208.98 gives 208. With a rate of 0 the division has to
// be skipped and the field is 0.
Mp3Settings Mp3(LONG rate, LONG kbps, LONG channels) {
    Mp3Settings s;
    s.SampleRate = rate;
    s.Bitrate = kbps;
    s.Channels = channels;
    return s;
}

// The byte rates are not all rounded alike. GSM cuts the fraction: 44100 * 65 / 320 = 8957.8 is
// expected as 8957. MS ADPCM rounds to the nearest: 44100 * 2048 / 2036 = 44359.9 is expected as
// 44360. QuickTime IMA reckons with 64 samples a block, 44100 * 34 / 64 = 23428, although its
// extension says 65. Rows with no channels or no rate pin zeros where a division would otherwise
// fail.
const HeaderCase kHeaders[] = {
    {"GSM 8000", [](CCompress& c) { SetFormat<CGsmEncoderSlot>(c, 8000); }, 19, 0x31, 1, 8000, 1625, 65, 0,
     Le16({320})},
    {"GSM 11025", [](CCompress& c) { SetFormat<CGsmEncoderSlot>(c, 11025); }, 19, 0x31, 1, 11025, 2239, 65, 0,
     Le16({320})},
    {"GSM 44100", [](CCompress& c) { SetFormat<CGsmEncoderSlot>(c, 44100); }, 19, 0x31, 1, 44100, 8957, 65, 0,
     Le16({320})},
    {"MS ADPCM 8000 mono", [](CCompress& c) { SetFormat<CMsAdpcmEncoderSlot>(c, 8000, 1); }, 15, 0x02, 1, 8000,
     4096, 256, 4, MsAdpcmExtra(500)},
    {"MS ADPCM 22050 stereo", [](CCompress& c) { SetFormat<CMsAdpcmEncoderSlot>(c, 22050, 2); }, 15, 0x02, 2,
     22050, 22311, 1024, 4, MsAdpcmExtra(1012)},
    {"MS ADPCM 44100 stereo", [](CCompress& c) { SetFormat<CMsAdpcmEncoderSlot>(c, 44100, 2); }, 15, 0x02, 2,
     44100, 44360, 2048, 4, MsAdpcmExtra(2036)},
    {"MS ADPCM no channels", [](CCompress& c) { SetFormat<CMsAdpcmEncoderSlot>(c, 44100, 0); }, 15, 0x02, 0,
     44100, 0, 0, 4, MsAdpcmExtra(0)},
    {"IMA QuickTime mono 44100", [](CCompress& c) { SetFormat<CImaAdpcmEncoderSlot>(c, 44100, 1, 4, 1); }, 16,
     3017, 1, 44100, 23428, 34, 4, Le16({65})},
    {"IMA QuickTime stereo 22050", [](CCompress& c) { SetFormat<CImaAdpcmEncoderSlot>(c, 22050, 2, 4, 1); }, 16,
     3017, 2, 22050, 23428, 68, 4, Le16({65})},
    {"IMA Microsoft stereo 44100", [](CCompress& c) { SetFormat<CImaAdpcmEncoderSlot>(c, 44100, 2, 4, 2); }, 16,
     0x11, 2, 44100, 44251, 2048, 4, Le16({2041})},
    {"IMA Microsoft mono 8000", [](CCompress& c) { SetFormat<CImaAdpcmEncoderSlot>(c, 8000, 1, 4, 2); }, 16, 0x11,
     1, 8000, 4055, 256, 4, Le16({505})},
    // A fresh converter holds the Microsoft layout with a geometry of 0: it is derived.
    {"IMA defaults", [](CCompress&) {}, 16, 0x11, 2, 44100, 44251, 2048, 4, Le16({2041})},
    {"IMA no channels", [](CCompress& c) { SetFormat<CImaAdpcmEncoderSlot>(c, 44100, 0, 4, 2); }, 16, 0x11, 0,
     44100, 0, 0, 4, Le16({0})},
    {"IMA QuickTime no channels", [](CCompress& c) { SetFormat<CImaAdpcmEncoderSlot>(c, 44100, 0, 4, 1); }, 16,
     3017, 0, 44100, 0, 0, 4, Le16({65})},
    {"MP3 44100 128", [](CCompress& c) { SetMp3Settings(c, Mp3(44100, 128, 2)); }, 2, 0x55, 2,
     44100, 16000, 1, 0, Le16({1, 0x22, 0, 417, 1, 0})},
    {"MP3 22050 64", [](CCompress& c) { SetMp3Settings(c, Mp3(22050, 64, 2)); }, 2, 0x55, 2, 22050,
     8000, 1, 0, Le16({1, 0x22, 0, 208, 1, 0})},
    {"MP3 three channels, no rate", [](CCompress& c) { SetMp3Settings(c, Mp3(0, 128, 3)); }, 2,
     0x55, 2, 0, 16000, 1, 0, Le16({1, 0x22, 0, 0, 1, 0})},
    {"layer II stereo", [](CCompress& c) { SetFormat<CMp2EncoderSlot>(c, Mp2Settings{192, 2, 44100}); }, 3, 0x50, 2,
     44100, 24000, 1, 0, Le16({2, 0xEE00, 2, 1, 1, 1, 0, 0, 0, 0, 0})},
    {"layer II mono", [](CCompress& c) { SetFormat<CMp2EncoderSlot>(c, Mp2Settings{64, 1, 22050}); }, 3, 0x50, 1, 22050,
     8000, 1, 0, Le16({2, 0xFA00, 0, 8, 1, 1, 0, 0, 0, 0, 0})},
    {"layer II joint stereo", [](CCompress& c) { SetFormat<CMp2EncoderSlot>(c, Mp2Settings{128, 3, 48000}); }, 3, 0x50,
     2, 48000, 16000, 1, 0, Le16({2, 0xF400, 1, 2, 1, 1, 0, 0, 0, 0, 0})},
    {"Ogg Vorbis", [](CCompress& c) { SetFormat<COggVorbisEncoderSlot>(c, 44100, 2, 128, 0, 0, -1); }, 4, 0x674F,
     2, 44100, 16000, 4, 16, Le16({0x0201, 0x2002, 0x0717, 0x2002})},
    {"VOX", [](CCompress& c) { SetFormat<CVoxEncoderSlot>(c, 8000); }, 5, 0x17, 1, 8000, 4000, 4, 4, {}},
    {"G.721", [](CCompress& c) { SetFormat<CG721EncoderSlot>(c, 8000); }, 6, 0x40, 1, 8000, 4000, 4, 4,
     Le16({4})},
    {"G.723 3 bits", [](CCompress& c) { SetFormat<CG723EncoderSlot>(c, 8000, 3); }, 7, 0x14, 1, 8000, 3000, 12,
     3, Le16({0, 3})},
    {"G.726 2 bits", [](CCompress& c) { SetFormat<CG726EncoderSlot>(c, 8000, 2); }, 8, 0x64, 1, 8000, 2000, 8, 2,
     Le16({0, 2})},
    {"G.729", [](CCompress& c) { SetFormat<CG729EncoderSlot>(c, 8000); }, 10, 0x777, 1, 8000, 16000, 2, 16, {}},
    {"Musepack", [](CCompress& c) { SetFormat<CMpcEncoderSlot>(c, 44100, 2, 5.0f); }, 12, 0x888, 2, 44100, 20000,
     4, 16, {}},
    {"AC-3", [](CCompress& c) { SetFormat<CAc3EncoderSlot>(c, 48000, 6, 384, 0x3F); }, 14, 0x92, 6, 48000, 48000,
     1, 16, {}},
    {"A-law", [](CCompress& c) { SetFormat<CAlawEncoderSlot>(c, 8000, 1); }, 17, 0x06, 1, 8000, 8000, 1, 8, {}},
    {"u-law", [](CCompress& c) { SetFormat<CUlawEncoderSlot>(c, 22050, 2); }, 18, 0x07, 2, 22050, 44100, 2, 8,
     {}},
    {"AAC",
     [](CCompress& c) {
         AacEncoderSettings a;
         a.MpegVersion = 0;
         a.ObjectType = 2;
         a.ChannelMask = 0x3F;
         a.Channels = 6;
         a.SampleRate = 48000;
         a.Bitrate = 256;
         // These two bytes differ from the configuration expected below, so the row fails if the
         // header merely copies the settings. The expected extension is 8 bytes of fields (version
         // 0, object type 2, mask 0x3F) followed by the 5 bytes of the encoder's configuration.
         a.AudioSpecificConfig[0] = 0x11;
         a.AudioSpecificConfig[1] = 0x90;
         a.AudioSpecificConfigLength = 2;
         SetFormat<CAacEncoderSlot>(c, a);
     },
     // The encoder writes its own AudioSpecificConfig: LC, 48 kHz, 6 channels, SBR marked
     // absent.
     22, 0xA106, 6, 48000, 32000, 1, 16,
     Bytes{0, 0, 2, 0, 0x3F, 0, 0, 0, 0x11, 0xB0, 0x56, 0xE5, 0x00}},
    {"AMR narrow-band 12.2", [](CCompress& c) { SetFormat<CAmrEncoderSlot>(c, 8000, 7, 0); }, 23, 0x136, 1, 8000,
     1525, 1, 16, Le16({7})},
    {"AMR wide-band 23.85", [](CCompress& c) { SetFormat<CAmrEncoderSlot>(c, 16000, 8, 0); }, 23, 0x136, 1,
     16000, 2981, 1, 16, Le16({8})},
    {"QuickTime placeholder", [](CCompress&) {}, 30, 4001, 2, 44100, 176400, 4, 16, Bytes(24, 0)},
    {"PCM", [](CCompress&) {}, 20, 1, 2, 44100, 176400, 4, 16, {}},
    {"LPCM heads with the PCM record under its own tag",
     [](CCompress& c) {
         // The same record goes to the LPCM encoder and to the PCM format, so the two agree on
         // rate and sample size. 24 bits in stereo make a block of 6 bytes and 48000 * 6 = 288000
         // bytes per second.
         WaveFormatRecord r = WaveFormatRecord::Pcm(48000, 2, 24);
         SetFormat<CLpcmEncoderSlot>(c, r);
         c.SetFormatPCM(r);
     },
     43, 0x674D, 2, 48000, 288000, 6, 24, {}},
};

TEST(OutputHeaders, EveryCodecTypeHeadsItsStream) {
    for (const HeaderCase& t : kHeaders) {
        SCOPED_TRACE(t.name);
        // A new object for each row: the rows with an empty `set` check the defaults, and settings
        // left by an earlier row would falsify them.
        CCompress c;
        t.set(c);
        WaveFormatRecord h = OutputHeader(c, t.type);
        EXPECT_EQ(h.wfx.wFormatTag, t.tag);
        EXPECT_EQ(h.wfx.nChannels, t.channels);
        EXPECT_EQ(h.wfx.nSamplesPerSec, t.rate);
        EXPECT_EQ(h.wfx.nAvgBytesPerSec, t.bytesPerSecond);
        EXPECT_EQ(h.wfx.nBlockAlign, t.blockAlign);
        EXPECT_EQ(h.wfx.wBitsPerSample, t.bits);
        // Compared as whole vectors, so an extension that is too long fails as well as one with a
        // wrong byte.
        EXPECT_EQ(Extra(h), t.extra);
    }
}

// Host-given values that would divide by zero or wrap into huge header fields.
TEST(OutputHeaders, HostileSettingsGiveZeroFieldsNotGarbage) {
    CCompress c;
    // Converted without a check, a rate of -8000 would read 4294959296 in the DWORD field and -1
    // channels 65535 in the WORD field. Both must become 0, and with them the block size and byte
    // rate derived from them.
    SetFormat<CMsAdpcmEncoderSlot>(c, -8000, -1);
    WaveFormatRecord h = OutputHeader(c, 15);
    EXPECT_EQ(h.wfx.nSamplesPerSec, 0u);
    EXPECT_EQ(h.wfx.nChannels, 0);
    EXPECT_EQ(h.wfx.nAvgBytesPerSec, 0u);
    EXPECT_EQ(h.wfx.nBlockAlign, 0);

    // A negative sample size must not reach the arithmetic: block size and byte rate stay 0, and
    // so does the output size for 1600 bytes, which a caller could otherwise take for a huge
    // buffer length.
    SetFormat<CG726EncoderSlot>(c, 8000, -3);
    h = OutputHeader(c, 8);
    EXPECT_EQ(h.wfx.nAvgBytesPerSec, 0u);
    EXPECT_EQ(h.wfx.nBlockAlign, 0);
    EXPECT_EQ(c.GetOutputSize(1600), 0u);

    // In the QuickTime layout the block size depends on the channels alone, 2 * 34 = 68, so it
    // survives a rate of 0 while the byte rate does not.
    SetFormat<CImaAdpcmEncoderSlot>(c, 0, 2, 4, 1);
    h = OutputHeader(c, 16);
    EXPECT_EQ(h.wfx.nAvgBytesPerSec, 0u);
    EXPECT_EQ(h.wfx.nBlockAlign, 68);

    SetFormat<CImaAdpcmEncoderSlot>(c, -8000, 2, 4, 2);
    h = OutputHeader(c, 16);
    EXPECT_EQ(h.wfx.nSamplesPerSec, 0u);
    EXPECT_EQ(h.wfx.nAvgBytesPerSec, 0u);

    SetFormat<CVoxEncoderSlot>(c, -8000);
    h = OutputHeader(c, 5);
    EXPECT_EQ(h.wfx.nSamplesPerSec, 0u);
    EXPECT_EQ(h.wfx.nAvgBytesPerSec, 0u);

    SetFormat<CAlawEncoderSlot>(c, -8000, 2);
    h = OutputHeader(c, 17);
    EXPECT_EQ(h.wfx.nSamplesPerSec, 0u);
}

TEST(OutputHeaders, TypesWithoutEncoderRefuseButStillDescribeAndHead) {
    // The setter accepts 7 bits and the refusal comes only with InitConverter. In between, the
    // format can be described from the stored settings: 8000 * 7 = 56000 bit/s is the "56.00 kbps"
    // below.
    Converter conv;
    // G.726 has no coder of 7 bits.
    ASSERT_EQ(conv->SetFormatG726(8000, 7), S_OK);
    BSTR text = nullptr;
    conv->get_FormatString(&text);
    EXPECT_EQ(Narrow(text), "CCITT G.726 ADPCM: 8000 Hz,  Mono, 56.00 kbps; ");
    // The string belongs to the caller and is freed before `text` is used again further down.
    SysFreeString(text);
    EXPECT_EQ(conv->InitConverter(TAVLEK3_G726), TAVLEK3_E_FILEFORMAT);
    EXPECT_EQ(TakeError().description, ToU16("File format error."));
    // The getter hands out a reference, which the Release below gives back. The header fields
    // still follow the refused settings: the block size is 4 bytes per bit of sample size, 4 * 7 =
    // 28, just as 3 bits give 12 in the table above.
    IAudioInfo* out = nullptr;
    conv->get_AudioInfo(&out);
    LONG tag = 0, align = 0;
    out->get_FormatTag(&tag);
    out->get_BlockAlign(&align);
    out->Release();
    EXPECT_EQ(tag, 0x64);
    EXPECT_EQ(align, 28);
    // A refused initialisation leaves the output stream undescribed.
    conv->get_FormatString(&text);
    // Null, not an empty string, so there is nothing to free here.
    EXPECT_EQ(text, nullptr);
    Bytes array;
    // Converting after the refusal must report the same error again rather than run with a
    // half-prepared output.
    EXPECT_EQ(conv.Convert(Join(PcmHeader(8000, 1, 16), Bytes(640, 0)), array),
              TAVLEK3_E_FILEFORMAT);
}

TEST(OutputHeaders, QuickTimePlaceholderHeadsAStreamWithoutPayload) {
    Converter conv;
    // Unlike the 7-bit G.726 above, this type initialises successfully although it encodes
    // nothing.
    ASSERT_EQ(conv->InitConverter(TAVLEK3_QUICKTIME), S_OK);
    Bytes out;
    ASSERT_EQ(conv.Convert(Join(PcmHeader(44100, 2, 16), TestSignal16(1000, 2)), out), S_OK);
    // 18 bytes of header and its 24-byte extension are all that comes out; the 1000 frames of
    // input add nothing. Bytes 0 and 1 hold the tag, low byte first, and byte 16 the low byte of
    // the extension's length.
    ASSERT_EQ(out.size(), 18u + 24u);
    EXPECT_EQ(out[0] | out[1] << 8, 4001);
    EXPECT_EQ(out[16], 24);
}

// ---------------------------------------------------------------------------------------------
// The same headers read by a peer: ffprobe must see the codec, rate and channels, and take a
// duration from the byte rate that matches the payload's true duration.

void WriteWave(const std::string& path, const WaveFormatRecord& h, size_t payloadBytes) {
    // The record is copied as it lies in memory, which works because its fields stand in the order
    // and packing of the file format, with the extension directly behind the 18 bytes.
    Bytes fmt(reinterpret_cast<const BYTE*>(&h),
              reinterpret_cast<const BYTE*>(&h) + h.TotalBytes());
    // RIFF chunks start at even offsets, so an odd header gets a pad byte: with a 13-byte
    // extension, 31 bytes become 32. The pad counts in the RIFF size, which uses fmt.size(), but
    // not in the chunk's own length, which uses TotalBytes().
    if (fmt.size() % 2) fmt.push_back(0);
    auto le32 = [](Bytes& b, size_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    Bytes file = {'R', 'I', 'F', 'F'};
    le32(file, 4 + 8 + fmt.size() + 8 + payloadBytes);
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le32(file, h.TotalBytes());
    file.insert(file.end(), fmt.begin(), fmt.end());
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    le32(file, payloadBytes);
    // Zeros will do as payload, because the peer is asked only for what it reads from the header
    // and the data length.
    file.resize(file.size() + payloadBytes, 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    // A failed assertion leaves only this helper, not the test that called it. The test then stops
    // at its codec check, as ffprobe reports nothing for a missing file.
    ASSERT_TRUE(f);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
}

// Returns ffprobe's key=value text for the callers to search, or an empty string if the process
// cannot be started. The path stands in single quotes in the shell command, so it must not contain
// one itself.
std::string Probe(const std::string& path) {
    std::string command =
        "ffprobe -v error -show_entries "
        "stream=codec_name,sample_rate,channels:format=duration -of compact=p=0 '" +
        path + "'";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

// 9 is the length of "duration=". A missing field gives -1 and one that is not a number gives 0,
// so either fails the comparison with a positive duration instead of passing unnoticed.
double Duration(const std::string& probe) {
    size_t at = probe.find("duration=");
    return at == std::string::npos ? -1 : std::atof(probe.c_str() + at + 9);
}

struct PeerCase {
    const char* name;
    std::function<void(CCompress&)> set;
    LONG type;
    const char* codec;
    size_t payloadBytes;
    double seconds; // what the payload holds; 0: the peer derives a duration of its own
};

// Payload sizes are chosen so that the length can be reckoned by hand: 50 GSM blocks of 65 bytes
// hold 50 * 320 = 16000 samples, 2 s at 8000 Hz, and 20 IMA blocks hold 20 * 2041 samples, 0.926 s
// at 44100 Hz. A wrong byte rate or block size in the header would move the peer's result away
// from these.
const PeerCase kPeerCases[] = {
    // 4 bits per sample: 8000 bytes are 16000 samples.
    {"VOX", [](CCompress& c) { SetFormat<CVoxEncoderSlot>(c, 8000); }, 5, "adpcm_ima_oki", 8000,
     2.0},
    {"G.721", [](CCompress& c) { SetFormat<CG721EncoderSlot>(c, 8000); }, 6, "adpcm_g726", 8000,
     2.0},
    {"G.726 2 bits", [](CCompress& c) { SetFormat<CG726EncoderSlot>(c, 8000, 2); }, 8, "adpcm_g726",
     4000, 2.0},
    {"GSM", [](CCompress& c) { SetFormat<CGsmEncoderSlot>(c, 8000); }, 19, "gsm_ms", 65 * 50,
     50 * 320 / 8000.0},
    {"A-law", [](CCompress& c) { SetFormat<CAlawEncoderSlot>(c, 8000, 2); }, 17, "pcm_alaw", 16000,
     1.0},
    {"u-law", [](CCompress& c) { SetFormat<CUlawEncoderSlot>(c, 8000, 1); }, 18, "pcm_mulaw", 8000,
     1.0},
    {"MS ADPCM", [](CCompress& c) { SetFormat<CMsAdpcmEncoderSlot>(c, 22050, 2); }, 15, "adpcm_ms",
     1024 * 20, 0},
    {"IMA Microsoft", [](CCompress& c) { SetFormat<CImaAdpcmEncoderSlot>(c, 44100, 2, 4, 2); }, 16,
     "adpcm_ima_wav", 2048 * 20, 20 * 2041 / 44100.0},
};

TEST(OutputHeaders, PeerReadsTheHeadersAsTheirFormat) {
    TempDir dir;
    for (const PeerCase& t : kPeerCases) {
        SCOPED_TRACE(t.name);
        CCompress c;
        t.set(c);
        WaveFormatRecord h = OutputHeader(c, t.type);
        // Named after the type number, which is different in each row of the table, so no row
        // overwrites another's file.
        std::string name = "h";
        name += std::to_string(t.type);
        std::string path = dir.Path(name + ".wav");
        WriteWave(path, h, t.payloadBytes);
        std::string probe = Probe(path);
        // An assertion rather than an expectation: if the peer sees another codec, the rate,
        // channels and duration say nothing about this header.
        ASSERT_NE(probe.find(std::string("codec_name=") + t.codec), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=" + std::to_string(h.wfx.nSamplesPerSec)),
                  std::string::npos);
        EXPECT_NE(probe.find("channels=" + std::to_string(h.wfx.nChannels)), std::string::npos);
        if (t.seconds > 0) {
            EXPECT_NEAR(Duration(probe), t.seconds, 0.01) << probe;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Input tags

TEST(InputTags, EveryTagSelectsItsDecoderType) {
    // The types are the same numbers the output headers are asked for: tag 49 is 0x31, GSM, type
    // 19 in both tables. Several tags may share one type, as 17 and 3017 do with 16, so the type
    // alone does not tell the layout. The rows 0x1234, 0 and 0xFFFF pin the fallback: a tag
    // without an entry gives type 1.
    const struct {
        WORD tag;
        LONG type;
    } kTags[] = {
        {1, 20},    {3, 20},     {0xFFFE, 20}, {2, 15},     {6, 17},     {7, 18},     {8, 21},
        {17, 16},   {3017, 16},  {20, 7},      {23, 5},     {49, 19},    {64, 6},     {66, 9},
        {80, 3},    {85, 2},     {100, 8},     {146, 14},   {8192, 14},  {310, 23},   {336, 25},
        {1911, 10}, {2184, 12},  {4001, 30},   {21845, 36}, {24946, 22}, {41222, 22}, {26445, 43},
        {26447, 4}, {39321, 40}, {0x674D, 43}, {0x1234, 1}, {0, 1},      {0xFFFF, 1},
    };
    for (const auto& t : kTags)
        EXPECT_EQ(DecoderTypeForTag(t.tag), t.type) << "tag " << t.tag;
}

// Builds an input header in which everything not given is 0. cbSize follows the size of `extra`,
// which must fit the record's extension array since no length is checked here. The copy is skipped
// for an empty vector, whose data pointer may be null.
WaveFormatRecord Header(WORD tag, DWORD rate, WORD channels, WORD bits = 16, DWORD bytes = 0,
                        WORD align = 0, Bytes extra = {}) {
    WaveFormatRecord h{};
    h.wfx.wFormatTag = tag;
    h.wfx.nSamplesPerSec = rate;
    h.wfx.nChannels = channels;
    h.wfx.wBitsPerSample = bits;
    h.wfx.nAvgBytesPerSec = bytes;
    h.wfx.nBlockAlign = align;
    h.wfx.cbSize = static_cast<WORD>(extra.size());
    if (!extra.empty()) std::memcpy(h.extra, extra.data(), extra.size());
    return h;
}

// `first` is what the decoder was set up with and `next` a header arriving later. `matches` true
// means that the decoder may carry on; false means that it has to be initialised again.
struct MatchCase {
    const char* name;
    WaveFormatRecord first, next;
    bool matches;
};

// 8 bytes of fields, then the codec configuration. The two vectors differ only in the last
// configuration byte, so a rule that compared just the fields or the lengths would wrongly accept
// the second.
const Bytes kAacConfig = {0, 0, 2, 0, 3, 0, 0, 0, 0x12, 0x10};
const Bytes kAacOtherConfig = {0, 0, 2, 0, 3, 0, 0, 0, 0x12, 0x08};

// Each decoder compares only what matters to it. MPEG accepts a header with rate and channels 0,
// AC-3 matches even across its two tags, and AAC goes by the configuration, so 44100 and 48000 Hz
// match when it is equal. The IMA layout row keeps all numbers the same and changes only the tag,
// which must be enough to force a new start.
const MatchCase kMatches[] = {
    {"PCM same", Header(1, 44100, 2), Header(1, 44100, 2), true},
    {"PCM other rate", Header(1, 44100, 2), Header(1, 48000, 2), false},
    {"PCM float after integer", Header(1, 44100, 2, 32), Header(3, 44100, 2, 32), false},
    {"MPEG header without rate", Header(85, 44100, 2), Header(85, 0, 0), true},
    {"MPEG other channels", Header(85, 44100, 2), Header(85, 44100, 1), false},
    {"Vorbis same", Header(26447, 44100, 2), Header(26447, 44100, 2), true},
    {"Vorbis other rate", Header(26447, 44100, 2), Header(26447, 22050, 2), false},
    {"VOX rate", Header(23, 8000, 1), Header(23, 6000, 1), false},
    {"VOX channels ignored", Header(23, 8000, 1), Header(23, 8000, 2), true},
    {"G.726 bits", Header(100, 8000, 1, 4), Header(100, 8000, 1, 3), false},
    {"G.723.1 always", Header(66, 8000, 1), Header(66, 16000, 2), true},
    {"Musepack byte rate", Header(2184, 44100, 2, 16, 20000), Header(2184, 44100, 2, 16, 20000),
     true},
    {"Musepack other byte rate", Header(2184, 44100, 2, 16, 20000),
     Header(2184, 44100, 2, 16, 24000), false},
    {"AC-3 always", Header(8192, 48000, 6), Header(146, 44100, 2), true},
    {"MS ADPCM same", Header(2, 22050, 2, 4, 0, 1024), Header(2, 22050, 2, 4, 0, 1024), true},
    {"MS ADPCM other block", Header(2, 22050, 2, 4, 0, 1024), Header(2, 22050, 2, 4, 0, 512),
     false},
    {"IMA layout change", Header(3017, 44100, 2, 4, 0, 68, Le16({65})),
     Header(17, 44100, 2, 4, 0, 68, Le16({65})), false},
    {"IMA same", Header(17, 44100, 2, 4, 0, 2048, Le16({2041})),
     Header(17, 44100, 2, 4, 0, 2048, Le16({2041})), true},
    {"IMA other block", Header(17, 44100, 2, 4, 0, 2048, Le16({2041})),
     Header(17, 44100, 2, 4, 0, 1024, Le16({1017})), false},
    {"A-law channels", Header(6, 8000, 1), Header(6, 8000, 2), false},
    {"GSM rate", Header(49, 8000, 1), Header(49, 8000, 1), true},
    {"AAC same configuration", Header(41222, 44100, 2, 16, 0, 1, kAacConfig),
     Header(41222, 48000, 2, 16, 0, 1, kAacConfig), true},
    {"AAC other configuration", Header(41222, 44100, 2, 16, 0, 1, kAacConfig),
     Header(41222, 44100, 2, 16, 0, 1, kAacOtherConfig), false},
    {"AAC longer configuration", Header(41222, 44100, 2, 16, 0, 1, kAacConfig),
     Header(41222, 44100, 2, 16, 0, 1, Join(kAacConfig, {0x56})), false},
    {"AAC other producer", Header(24946, 44100, 2), Header(24946, 44100, 1), false},
    {"AMR rate", Header(310, 8000, 1), Header(310, 16000, 1), false},
    {"QCELP always", Header(336, 8000, 1), Header(336, 8000, 1), true},
    {"QuickTime never", Header(4001, 44100, 2), Header(4001, 44100, 2), false},
    {"FLAC bits", Header(21845, 44100, 2, 16), Header(21845, 44100, 2, 24), false},
    {"LPCM same", Header(26445, 48000, 2, 24), Header(26445, 48000, 2, 24), true},
};

TEST(InputTags, ReinitialisationRules) {
    for (const MatchCase& t : kMatches) {
        SCOPED_TRACE(t.name);
        CDecompress d;
        LONG type = DecoderTypeForTag(t.first.wfx.wFormatTag);
        // Matches is asked for one type, so both headers must lead to the same one; a row that
        // mixed types would test nothing.
        ASSERT_EQ(DecoderTypeForTag(t.next.wfx.wFormatTag), type);
        // Init is not called: the comparison works on the header stored by SetInput alone.
        d.SetInput(type, t.first);
        EXPECT_EQ(d.Matches(type, t.next), t.matches);
    }
}

TEST(InputTags, InputSettersKeepTheFieldsTheirDecoderNeeds) {
    CDecompress d;
    d.SetInput(16, Header(17, 22050, 1, 4, 0, 512, Le16({1017})));
    // The layout comes from the tag: 17 gives 2, the Microsoft blocks, and 3017 gives 1, the
    // QuickTime blocks.
    EXPECT_EQ(d.Decoder<CImaAdpcmDecoderSlot>().Input().layout, 2);
    EXPECT_EQ(d.Decoder<CImaAdpcmDecoderSlot>().Input().blockAlign, 512);
    EXPECT_EQ(d.Decoder<CImaAdpcmDecoderSlot>().Input().samplesPerBlock, 1017);
    d.SetInput(16, Header(3017, 22050, 1, 4, 0, 34, Le16({65})));
    EXPECT_EQ(d.Decoder<CImaAdpcmDecoderSlot>().Input().layout, 1);

    // The bit rate is looked up by sample rate and mode: mode 8 at 16000 Hz is 23.85 kbit/s. The
    // next step at 11025 Hz depends on this one, as it expects the value found here to remain.
    d.SetInput(23, Header(310, 16000, 1, 16, 0, 1, Le16({8})));
    EXPECT_EQ(d.Decoder<CAmrDecoderSlot>().Input().mode, 8);
    EXPECT_FLOAT_EQ(d.Decoder<CAmrDecoderSlot>().Input().bitrate, 23.85f);
    d.SetInput(23, Header(310, 11025, 1, 16, 0, 1, Le16({2})));
    EXPECT_FLOAT_EQ(d.Decoder<CAmrDecoderSlot>().Input().bitrate,
                    23.85f); // no table at this rate: kept
    // A rate beyond a LONG is read clamped, as the other decoders read it.
    const WaveFormatRecord huge = Header(310, 0xFFFFE0C0u, 1, 16, 0, 1, Le16({2}));
    // 0xFFFFE0C0 would be -8000 as a LONG; it is stored as 0x7FFFFFFF instead. Matches has to
    // clamp the new header in the same way, or the same header would never match itself and the
    // decoder would be started again each time.
    d.SetInput(23, huge);
    EXPECT_EQ(d.Decoder<CAmrDecoderSlot>().Input().rate, 0x7FFFFFFF);
    EXPECT_TRUE(d.Matches(23, huge));

    // The channel mask is put together from two places in the extension: 0x03 from one and 0x30
    // from the other give 0x33. The offsets in the header are 18 more than those in the extension.
    Bytes lpcmExtra(22, 0);
    lpcmExtra[2] = 0x03;  // header byte 20
    lpcmExtra[14] = 0x30; // header byte 32
    d.SetInput(43, Header(26445, 48000, 4, 16, 0, 8, lpcmExtra));
    EXPECT_EQ(d.Decoder<CLpcmDecoderSlot>().Input().mask, 0x33u);
    // Without an extension the mask must go back to 0; the one from the previous header may not
    // linger.
    d.SetInput(43, Header(26445, 48000, 2, 16));
    EXPECT_EQ(d.Decoder<CLpcmDecoderSlot>().Input().mask, 0u);

    // Musepack input is taken as stereo even if the header says mono, and its byte rate is turned
    // into kbit/s: 20000 * 8 / 1000 = 160.
    d.SetInput(12, Header(2184, 44100, 1, 16, 20000));
    EXPECT_EQ(d.Decoder<CMpcDecoderSlot>().Input().channels, 2);
    EXPECT_EQ(d.Decoder<CMpcDecoderSlot>().Input().kbps, 160);

    // 132 bytes is the shortest extension accepted as a QCELP configuration; one byte less counts
    // as none.
    d.SetInput(25, Header(336, 8000, 1, 16, 0, 1, Bytes(131, 7)));
    EXPECT_FALSE(d.Decoder<CQcelpDecoderSlot>().Input().present);
    d.SetInput(25, Header(336, 8000, 1, 16, 0, 1, Bytes(132, 7)));
    EXPECT_TRUE(d.Decoder<CQcelpDecoderSlot>().Input().present);
}

// Our own AAC output fed back in: the input side reads the fields where the output wrote them.
TEST(AacDecoderFormat, ReadsOurOwnOutputHeaderBack) {
    CCompress c;
    AacEncoderSettings a;
    a.Channels = 6;
    a.SampleRate = 48000;
    a.ChannelMask = 0x3F;
    a.MpegVersion = 1;
    a.ObjectType = 2;
    a.AudioSpecificConfigLength = 5;
    std::memcpy(a.AudioSpecificConfig, "\x11\x90\x56\xE5\x00", 5);
    SetFormat<CAacEncoderSlot>(c, a);
    WaveFormatRecord h = OutputHeader(c, 22);
    // The encoder's own configuration (6 channels) replaces the one given.
    std::memcpy(a.AudioSpecificConfig, "\x11\xB0\x56\xE5\x00", 5);

    AacDecoderFormat f = AacDecoderFormatFromHeader(h);
    EXPECT_EQ(f.channels, 6u);
    EXPECT_EQ(f.rate, 48000u);
    EXPECT_EQ(f.mask, 0x3Fu);
    EXPECT_EQ(f.mpegVersion, 1);
    EXPECT_EQ(f.objectType, 2u);
    ASSERT_EQ(f.configBytes, 5u);
    EXPECT_EQ(std::memcmp(f.config, a.AudioSpecificConfig, 5), 0);
    // Bit rate, quality and the fields below were never set on `a`, so these lines pin default
    // values. Quality is 100 here but 150 in the encoder settings read from the same header
    // further down: the two readers have defaults of their own.
    EXPECT_EQ(f.bitrate, 128u);
    EXPECT_EQ(f.quality, 100u);
    EXPECT_EQ(f.tns, 1);
    EXPECT_EQ(f.lfe, 1);
    EXPECT_EQ(f.bandwidth, -1);

    // The system codec path reads the same layout into the encoder settings.
    c.SetWaveFormat(h);
    EXPECT_EQ(c.FormatTagToType(), 22);
    EXPECT_EQ(c.Encoder<CAacEncoderSlot>().Settings().ChannelMask, 0x3Fu);
    EXPECT_EQ(c.Encoder<CAacEncoderSlot>().Settings().ObjectType, 2);
    EXPECT_EQ(c.Encoder<CAacEncoderSlot>().Settings().AudioSpecificConfigLength, 5);
    EXPECT_EQ(c.Encoder<CAacEncoderSlot>().Settings().Quality, 150);
}

TEST(AacDecoderFormat, OtherProducersHeaderAndHostileCounts) {
    // With this tag the configuration's length is the byte at offset 11 and the configuration
    // starts at 12, so 14 bytes leave room for 2.
    Bytes extra(14, 0);
    extra[11] = 2;
    extra[12] = 0x12;
    extra[13] = 0x10;
    AacDecoderFormat f = AacDecoderFormatFromHeader(Header(24946, 44100, 2, 16, 0, 1, extra));
    ASSERT_EQ(f.configBytes, 2u);
    EXPECT_EQ(f.config[0], 0x12);
    EXPECT_EQ(f.mask, 0u);

    // The claimed 127 is cut to the 14 - 12 = 2 bytes present. The length is read as a signed
    // byte, so 0x80 below is -128 and gives an empty configuration, not 128 bytes.
    extra[11] = 127; // claims more bytes than the header holds
    f = AacDecoderFormatFromHeader(Header(24946, 44100, 2, 16, 0, 1, extra));
    EXPECT_EQ(f.configBytes, 2u);
    extra[11] = 0x80; // negative
    f = AacDecoderFormatFromHeader(Header(24946, 44100, 2, 16, 0, 1, extra));
    EXPECT_EQ(f.configBytes, 0u);

    // With this tag there is no length byte: the configuration is whatever follows the 8 bytes of
    // fields. 8 bytes leave none and 162 leave 154.
    f = AacDecoderFormatFromHeader(Header(41222, 44100, 2, 16, 0, 1, Bytes(8, 0)));
    EXPECT_EQ(f.configBytes, 0u);
    f = AacDecoderFormatFromHeader(Header(41222, 44100, 2, 16, 0, 1, Bytes(162, 0xAB)));
    EXPECT_EQ(f.configBytes, 154u);
}

// A tag whose decoder type has no decoder is refused, not left to pile up in the carry-over.
TEST(InputTags, TypesWithoutDecoderAreRefused) {
    // The three tags lead to types 40, 30 and the fallback 1. The output side is set up as plain
    // PCM and accepted, so the error can come only from the input.
    for (WORD tag : {WORD{39321}, WORD{4001}, WORD{0x1234}}) {
        SCOPED_TRACE(tag);
        Converter conv;
        ASSERT_EQ(conv->SetFormatPCM(44100, 2, 16, 0), S_OK);
        ASSERT_EQ(conv->InitConverter(TAVLEK3_PCM), S_OK);
        Bytes out;
        EXPECT_EQ(conv.Convert(Join(PcmHeader(44100, 2, 16, 0, tag), Bytes(4000, 0)), out),
                  TAVLEK3_E_FILEFORMAT);
        // Not even the output header may have been written when the input is refused.
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(TakeError().description, ToU16("File format error."));
    }
}

TEST(InputTags, QuickTimeInputIsNamedAndRefused) {
    CDecompress d;
    d.SetInput(30, Header(4001, 44100, 2));
    // Init fails, yet the input's name is set, so a caller can still say what was refused. The
    // same object then takes type 25, which shows that a refusal does not block a later Init.
    EXPECT_FALSE(d.Init(30, 44100, 2, 16, 3));
    EXPECT_EQ(Narrow(d.InputName()), "Quick Time Codec");
    // QCELP, which also comes in QuickTime files, has a decoder of its own.
    EXPECT_TRUE(d.Init(25, 8000, 1, 16, 0));
    EXPECT_EQ(Narrow(d.InputName()), "QCELP 13K PureVoice");
}

} // namespace
