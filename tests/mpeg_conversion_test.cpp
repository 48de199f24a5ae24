// MPEG audio end to end: through the converter object (stream arrays of tags 0x55 and 0x50 in,
// PCM out; PCM in, layer III and layer II streams out), checked against ffmpeg and ffprobe, and
// the dispatchers' MPEG rows (settings, stream headers, descriptions, format pick-up, the VBR
// header rewrite the option key calls).
#include <gtest/gtest.h>
#include <qvtext.h>

#include <algorithm>
#include <cstring>

#include "codecs/mpeg/frame_sync.h"
#include "codecs/mpeg/mp3_encoder.h"
#include "support/slot_access.h"
#include "engine/decompress.h"
#include "support/converter_fixture.h"
#include "support/mpeg_peer.h"
#include "support/registry_sandbox.h"

using qvtest::Bytes;
using qvtest::Converter;
using Header = MPEG_DECODER::CMpegAnalyzing::CFrameHeader;
using namespace mpegpeer;

namespace {

void PutLe(Bytes& out, DWORD value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// The wave-format header a WAV file gives its MPEG stream: MPEGLAYER3WAVEFORMAT for tag 0x55,
// MPEG1WAVEFORMAT for tag 0x50.
Bytes MpegHeader(WORD tag, DWORD rate, WORD channels, DWORD kbps) {
    Bytes h;
    PutLe(h, tag, 2);
    PutLe(h, channels, 2);
    PutLe(h, rate, 4);
    PutLe(h, kbps * 125, 4);
    PutLe(h, 1, 2);
    PutLe(h, 0, 2);
    if (tag == WAVE_FORMAT_MPEGLAYER3) {
        PutLe(h, 12, 2);
        for (DWORD v : {1u, 0x2u, 0u, 0u, 1u, 0u}) // wID, fdwFlags (2 words), size, frames, delay
            PutLe(h, v, 2);
    } else {
        PutLe(h, 22, 2);
        PutLe(h, 2, 2);
        PutLe(h, kbps * 1000, 4);
        for (int i = 0; i < 4; ++i)
            PutLe(h, 1, 2);
        PutLe(h, 0, 4);
        PutLe(h, 0, 4);
    }
    return h;
}

Bytes ToBytes(const std::vector<std::int16_t>& pcm) {
    Bytes out(pcm.size() * 2);
    std::memcpy(out.data(), pcm.data(), out.size());
    return out;
}

std::vector<std::int16_t> ToSamples(const Bytes& bytes) {
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

struct Pushed {
    Bytes payload;
    Bytes lastHeader; // the output header of the last array
};

// Pushes a payload through the converter in arrays of `header` + piece, then ends the stream.
Pushed Push(Converter& c, const Bytes& header, const Bytes& payload,
            const std::vector<size_t>& pieces) {
    Pushed result;
    size_t pos = 0;
    for (size_t k = 0; pos < payload.size(); ++k) {
        const size_t n = std::min(pieces[k % pieces.size()], payload.size() - pos);
        Bytes in = header, out;
        in.insert(in.end(), payload.begin() + long(pos), payload.begin() + long(pos + n));
        pos += n;
        EXPECT_EQ(c.Convert(in, out), S_OK);
        const Bytes p = Converter::Payload(out);
        result.payload.insert(result.payload.end(), p.begin(), p.end());
        if (out.size() >= 18) result.lastHeader.assign(out.begin(), out.end() - long(p.size()));
    }
    Bytes out;
    EXPECT_EQ(c.Convert({}, out), S_OK);
    const Bytes p = Converter::Payload(out);
    result.payload.insert(result.payload.end(), p.begin(), p.end());
    return result;
}

WORD Word(const Bytes& b, size_t at) {
    return WORD(b[at] | b[at + 1] << 8);
}

DWORD Dword(const Bytes& b, size_t at) {
    return DWORD(Word(b, at)) | DWORD(Word(b, at + 2)) << 16;
}

LONG InfoLong(IAudioInfo* info, HRESULT (STDMETHODCALLTYPE IAudioInfo::*get)(LONG*)) {
    LONG value = -1;
    (info->*get)(&value);
    return value;
}

struct StreamCase {
    const char* name;
    const char* command; // %s input WAV, %o output
    WORD tag;
};

} // namespace

class MpegConversionDecode : public testing::TestWithParam<StreamCase> {};

// Stream arrays of an MPEG tag decode to what ffmpeg decodes from the same stream (behind
// junk, in odd pieces): the same sample count and 60 dB or more; with the WAV header's rate
// and channels the input view reports what ffprobe reports; without them (a raw stream) the
// format comes from the frames.
TEST_P(MpegConversionDecode, ArraysDecodeToFfmpegsPcm) {
    const StreamCase& sc = GetParam();
    TempDir dir;
    const std::string wav = dir.Path("in.wav"), coded = dir.Path("coded");
    WriteWav(wav, MusicLike(44100 * 2, 44100, 2, 31), 44100, 2);
    std::string command = sc.command;
    command.replace(command.find("%s"), 2, Quote(wav));
    command.replace(command.find("%o"), 2, Quote(coded));
    ASSERT_EQ(RunShell(command), 0) << command;
    const std::vector<std::int16_t> reference = FfmpegDecode(coded, "mp3");
    const int rate = std::stoi(ProbeStream(coded, "sample_rate", "mp3"));
    const int channels = std::stoi(ProbeStream(coded, "channels", "mp3"));
    const int kbps = std::stoi(ProbeStream(coded, "bit_rate", "mp3")) / 1000;
    Bytes stream = Junk(1000, 77);
    const std::vector<BYTE> file = ReadFile(coded);
    stream.insert(stream.end(), file.begin(), file.end());
    for (bool known : {true, false}) {
        SCOPED_TRACE(known ? "header with rate and channels" : "header without them");
        Converter c;
        ASSERT_EQ(c->SetFormatPCM(rate, channels, 16, 0), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
        const Bytes header =
            MpegHeader(sc.tag, known ? rate : 0, WORD(known ? channels : 0), known ? kbps : 0);
        const Pushed got = Push(c, header, stream, {1111, 333, 2047});
        const std::vector<std::int16_t> pcm = ToSamples(got.payload);
        EXPECT_EQ(pcm.size(), reference.size());
        EXPECT_GE(Snr(reference, pcm, channels), 60.0);
        IAudioInfo* in = nullptr;
        ASSERT_EQ(c->get_AudioInfoInput(&in), S_OK);
        EXPECT_EQ(InfoLong(in, &IAudioInfo::get_FormatTag), sc.tag);
        if (known) {
            EXPECT_EQ(InfoLong(in, &IAudioInfo::get_SampleRate), rate);
            EXPECT_EQ(InfoLong(in, &IAudioInfo::get_Channels), channels);
        }
        in->Release();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MpegConversionDecode,
    testing::Values(StreamCase{"LameCbr128", "lame --quiet -b 128 %s %o", WAVE_FORMAT_MPEGLAYER3},
                    StreamCase{"LameVbr", "lame --quiet -V4 %s %o", WAVE_FORMAT_MPEGLAYER3},
                    StreamCase{"Mpeg2Mono", "lame --quiet -m m -b 64 --resample 22.05 %s %o",
                               WAVE_FORMAT_MPEGLAYER3},
                    StreamCase{
                        "FfmpegMp2",
                        "ffmpeg -nostdin -v error -y -i %s -ar 48000 -c:a mp2 -b:a 192k -f mp2 %o",
                        WAVE_FORMAT_MPEG}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// PCM to MP3 with the converter's default MP3 settings (44100 Hz, stereo, 128 kbit/s CBR):
// the arrays carry the MPEG layer III header, the stream is what ffprobe expects, and every
// input sample is in it (ffmpeg's decode matches the input's last second too).
TEST(MpegConversion, PcmToMp3AtTheDefaults) {
    TempDir dir;
    Converter c;
    ASSERT_EQ(c->InitConverter(TAVLEK3_MP3), S_OK);
    const int frames = 44100 * 3 + 555;
    const std::vector<std::int16_t> pcm = MusicLike(frames, 44100, 2, 41);
    const Pushed got = Push(c, qvtest::PcmHeader(44100, 2, 16), ToBytes(pcm), {4001, 999, 12345});
    const Bytes& h = got.lastHeader;
    ASSERT_EQ(h.size(), 30u);
    EXPECT_EQ(Word(h, 0), WAVE_FORMAT_MPEGLAYER3);
    EXPECT_EQ(Word(h, 2), 2);
    EXPECT_EQ(Dword(h, 4), 44100u);
    EXPECT_EQ(Dword(h, 8), 16000u);
    EXPECT_EQ(Word(h, 12), 1);
    EXPECT_EQ(Word(h, 14), 0);
    EXPECT_EQ(Word(h, 16), 12);
    EXPECT_EQ(Word(h, 18), 1);
    EXPECT_EQ(Dword(h, 20), 0x22u);
    EXPECT_EQ(Word(h, 24), 417);
    EXPECT_EQ(Word(h, 26), 1);
    const std::string path = dir.Path("out.mp3");
    WriteFile(path, got.payload);
    EXPECT_EQ(ProbeStream(path, "codec_name"), "mp3");
    EXPECT_EQ(ProbeStream(path, "sample_rate"), "44100");
    EXPECT_EQ(ProbeStream(path, "channels"), "2");
    EXPECT_EQ(ProbeStream(path, "bit_rate"), "128000");
    const std::vector<std::int16_t> decoded = FfmpegDecode(path);
    int offset = 0;
    EXPECT_GT(BestSnr(pcm, decoded, 2, 3000, &offset), 20.0);
    EXPECT_GE(decoded.size(), size_t(frames + offset) * 2);
    const std::vector<std::int16_t> lastSecond(pcm.end() - 44100 * 2, pcm.end());
    EXPECT_GT(Snr(lastSecond, decoded, 2, offset + frames - 44100), 20.0);
    BSTR text = nullptr;
    ASSERT_EQ(c->get_FormatString(&text), S_OK);
    EXPECT_EQ(qvtest::Narrow(text), "MPEG 2.5 layer-3: 44100 Hz,  Stereo, 128.00 kbps; ");
    SysFreeString(text);
}

// PCM to layer II with the default settings (44100 Hz, stereo, 128 kbit/s): 417-byte frames
// with CRC that ffmpeg decodes without a CRC error.
TEST(MpegConversion, PcmToMp2AtTheDefaults) {
    TempDir dir;
    Converter c;
    ASSERT_EQ(c->InitConverter(TAVLEK3_MPEG), S_OK);
    const std::vector<std::int16_t> pcm = MusicLike(44100 * 2, 44100, 2, 42);
    const Pushed got = Push(c, qvtest::PcmHeader(44100, 2, 16), ToBytes(pcm), {7777, 1234});
    const Bytes& h = got.lastHeader;
    ASSERT_EQ(h.size(), 40u);
    EXPECT_EQ(Word(h, 0), WAVE_FORMAT_MPEG);
    EXPECT_EQ(Word(h, 2), 2);
    EXPECT_EQ(Dword(h, 4), 44100u);
    EXPECT_EQ(Dword(h, 8), 16000u);
    EXPECT_EQ(Word(h, 16), 22);
    EXPECT_EQ(Word(h, 18), 2);                        // layer II
    EXPECT_EQ(Dword(h, 20), 128000u);                 // bit/s
    EXPECT_EQ(Word(h, 24), 1);                        // stereo
    const size_t frames = (pcm.size() + 2303) / 2304; // the last one padded with silence
    EXPECT_EQ(got.payload.size(), frames * 417);
    const std::string path = dir.Path("out.mp2");
    WriteFile(path, got.payload);
    EXPECT_EQ(Capture("ffmpeg -nostdin -v error -err_detect crccheck -i " + Quote(path) +
                      " -f null - 2>&1"),
              "");
    EXPECT_EQ(ProbeStream(path, "codec_name"), "mp2");
    EXPECT_GT(BestSnr(pcm, FfmpegDecode(path), 2, 1200), 15.0);
    BSTR text = nullptr;
    ASSERT_EQ(c->get_FormatString(&text), S_OK);
    EXPECT_EQ(qvtest::Narrow(text), "MPEG layer-2: 44100 Hz,  Stereo, 128.00 kbps; ");
    SysFreeString(text);
}

// MP3 in, layer II out: the whole road, decoder and encoder both MPEG.
TEST(MpegConversion, Mp3ToMp2) {
    TempDir dir;
    const std::vector<std::int16_t> pcm = MusicLike(44100 * 2, 44100, 2, 43);
    const std::string wav = dir.Path("in.wav"), mp3 = dir.Path("in.mp3");
    WriteWav(wav, pcm, 44100, 2);
    ASSERT_EQ(RunShell("lame --quiet -b 192 " + Quote(wav) + " " + Quote(mp3)), 0);
    Converter c;
    ASSERT_EQ(c->InitConverter(TAVLEK3_MPEG), S_OK);
    const std::vector<BYTE> file = ReadFile(mp3);
    const Pushed got = Push(c, MpegHeader(WAVE_FORMAT_MPEGLAYER3, 44100, 2, 192),
                            Bytes(file.begin(), file.end()), {3000});
    const std::string out = dir.Path("out.mp2");
    WriteFile(out, got.payload);
    EXPECT_EQ(ProbeStream(out, "codec_name"), "mp2");
    EXPECT_GT(BestSnr(pcm, FfmpegDecode(out), 2, 3000), 12.0);
}

// A VBR stream set up with an MP3 format object: after the host stores it (behind an ID3v2
// tag), the option key "WriteMpeg3VbrHeader" with the file's path fills in the Xing header and
// LAME tag. A value that is no string, and a file that is not the stream, change nothing.
TEST(MpegConversion, VbrHeaderThroughTheOptionKey) {
    qvtest::RegistrySandbox sandbox;
    qvtest::ModuleEntries formats = qvtest::LoadModule(qvtest::kFormatsModule);
    ASSERT_NE(formats.registerServer, nullptr);
    ASSERT_EQ(formats.registerServer(), S_OK);
    IAudioFormatMP3* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_AudioFormatMP3, nullptr, CLSCTX_ALL, IID_IAudioFormatMP3,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    object->put_VbrCodingMethod(2);
    object->put_VbrQuality(4);
    object->put_VbrBitrate(320);
    object->put_Bitrate(32);
    object->put_WritingVBRHeader(VARIANT_TRUE);
    Converter c;
    ASSERT_EQ(c->SetFormatMP3Ex(object), S_OK);
    object->Release();
    ASSERT_EQ(c->InitConverter(TAVLEK3_MP3), S_OK);
    const std::vector<std::int16_t> pcm = MusicLike(44100 * 2 + 321, 44100, 2, 46);
    const Pushed got = Push(c, qvtest::PcmHeader(44100, 2, 16), ToBytes(pcm), {8192});
    TempDir dir;
    const std::string path = dir.Path("vbr.mp3"), other = dir.Path("other.bin");
    // A 10-byte ID3v2 header and 20 bytes of tag body ahead of the stream.
    std::vector<BYTE> file(30 + got.payload.size(), 0);
    const BYTE id3[] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    std::copy(std::begin(id3), std::end(id3), file.begin());
    std::copy(got.payload.begin(), got.payload.end(), file.begin() + 30);
    WriteFile(path, file);
    const std::vector<BYTE> junk = Junk(3000, 9);
    WriteFile(other, junk);
    BSTR key = SysAllocString(u"WriteMpeg3VbrHeader");
    auto setPath = [&c, key](const std::string& text) {
        VARIANT v{};
        v.vt = VT_BSTR;
        v.bstrVal = qvtext::Utf8ToBstr(text);
        EXPECT_EQ(c->SetAddParam(key, v), S_OK);
        VariantClear(&v);
    };
    VARIANT number{};
    number.vt = VT_I4;
    number.lVal = 1234;
    EXPECT_EQ(c->SetAddParam(key, number), S_OK);
    setPath(other);
    EXPECT_EQ(ReadFile(other), junk);
    EXPECT_EQ(ReadFile(path), file);
    setPath(path);
    SysFreeString(key);
    const std::vector<BYTE> rewritten = ReadFile(path);
    ASSERT_EQ(rewritten.size(), file.size());
    const std::string first(rewritten.begin() + 30,
                            rewritten.begin() + 30 + Header(file.data() + 30).GetFrameLength());
    EXPECT_NE(first.find("LAME"), std::string::npos);
    const std::string raw = dir.Path("trimmed.raw");
    ASSERT_EQ(RunShell("ffmpeg -nostdin -v error -y -i " + Quote(path) + " -f s16le " + Quote(raw)),
              0);
    EXPECT_EQ(ReadS16(raw).size(), pcm.size());
}

// The example host: a WAV file to MP3 by --to, and a raw MP3 file behind an ID3v2 tag back to
// WAV.
TEST(MpegConversion, ExampleHostWritesAndReadsMpegFiles) {
    qvtest::RegistrySandbox sandbox;
    const std::string tool = std::string(QV_BIN_DIR) + "/tavlek3";
    ASSERT_EQ(qvtest::Shell(tool + " register"), 0);
    TempDir dir;
    const std::string wav = dir.Path("in.wav"), mp3 = dir.Path("out.mp3");
    const std::vector<std::int16_t> pcm = MusicLike(44100 * 2, 44100, 2, 47);
    WriteWav(wav, pcm, 44100, 2);
    ASSERT_EQ(
        RunShell(tool + " convert " + Quote(wav) + " " + Quote(mp3) + " --to mp3,44100,128,2"), 0);
    EXPECT_EQ(ProbeStream(mp3, "codec_name"), "mp3");
    EXPECT_EQ(ProbeStream(mp3, "bit_rate"), "128000");
    EXPECT_GT(BestSnr(pcm, FfmpegDecode(mp3), 2, 3000), 20.0);

    const std::string tagged = dir.Path("tagged.mp3"), back = dir.Path("back.wav");
    ASSERT_EQ(
        RunShell("lame --quiet -b 160 --add-id3v2 --tt Title " + Quote(wav) + " " + Quote(tagged)),
        0);
    const std::vector<std::int16_t> reference = FfmpegDecode(tagged);
    ASSERT_EQ(RunShell(tool + " convert " + Quote(tagged) + " " + Quote(back) +
                       " --to pcm,44100,2,16 --piece 1000"),
              0);
    const std::string samples = dir.Path("back.raw");
    ASSERT_EQ(RunShell("sox " + Quote(back) + " -t raw " + Quote(samples)), 0);
    const std::vector<std::int16_t> decoded = ReadS16(samples);
    EXPECT_EQ(decoded.size(), reference.size());
    EXPECT_GE(Snr(reference, decoded, 2), 60.0);
}

// ---------------------------------------------------------------------------------------------
// The dispatchers' rows.

TEST(MpegDispatch, Mp3RowReportsThePcmItTakes) {
    struct Case {
        LONG channels, rate;
        bool ok;
        LONG reported;
    } cases[] = {
        {2, 44100, true, 2}, {1, 22050, true, 1}, {3, 44100, true, 2}, {2, 4000, false, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.channels << " ch " << k.rate);
        CCompress compress;
        Mp3Settings s;
        s.Channels = k.channels;
        s.SampleRate = k.rate;
        SetMp3Settings(compress, s);
        LONG rate = 0, channels = 0, bits = 0;
        DWORD mask = 0;
        EXPECT_EQ(compress.Init(CodecType::Mp3, rate, channels, bits, mask), k.ok);
        if (!k.ok) continue;
        EXPECT_EQ(rate, k.rate);
        EXPECT_EQ(channels, k.reported);
        EXPECT_EQ(bits, 16);
    }
}

TEST(MpegDispatch, Mp2RowMapsTheChannelMode) {
    struct Case {
        LONG mode, rate;
        bool ok;
        LONG channels;
        std::vector<int> frameModes; // joint stereo frames fall back to stereo when they fit
    } cases[] = {{1, 48000, true, 1, {3}}, {2, 48000, true, 2, {0}}, {3, 48000, true, 2, {0, 1}},
                 {4, 48000, true, 2, {2}}, {5, 48000, false, 0, {}}, {2, 11025, false, 0, {}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " " << k.rate);
        CCompress compress;
        Mp2Settings s;
        s.channelMode = k.mode;
        s.rate = k.rate;
        s.bitrate = 192;
        SetFormat<CMp2EncoderSlot>(compress, s);
        LONG rate = 0, channels = 0, bits = 0;
        DWORD mask = 0;
        ASSERT_EQ(compress.Init(CodecType::Mpeg, rate, channels, bits, mask), k.ok);
        if (!k.ok) continue;
        EXPECT_EQ(channels, k.channels);
        std::vector<std::int16_t> pcm = MusicLike(1152 * 3, 48000, channels, 2);
        std::vector<BYTE> out(compress.GetOutputSize(ULONG(pcm.size() * 2)));
        ULONG written = 0;
        EXPECT_EQ(compress.Compress(reinterpret_cast<BYTE*>(pcm.data()), ULONG(pcm.size() * 2),
                                    out.data(), &written),
                  pcm.size() * 2);
        ASSERT_GT(written, 4u);
        const int mode = Header(out.data()).GetMode();
        EXPECT_NE(std::find(k.frameModes.begin(), k.frameModes.end(), mode), k.frameModes.end());
    }
}

TEST(MpegDispatch, StreamHeadersAndDescriptions) {
    struct Case {
        LONG rate, bitrate, channels;
        WORD blockSize;
        const char* text;
    } mp3[] = {{44100, 128, 2, 417, "MPEG 2.5 layer-3: 44100 Hz,  Stereo, 128.00 kbps; "},
               {22050, 64, 1, 208, "MPEG 2.0 layer-3: 22050 Hz,  Mono, 64.00 kbps; "}};
    for (const auto& k : mp3) {
        CCompress compress;
        Mp3Settings s;
        s.SampleRate = k.rate;
        s.Bitrate = k.bitrate;
        s.Channels = k.channels;
        SetMp3Settings(compress, s);
        EXPECT_EQ(qvtest::Narrow(compress.Description()), k.text);
        LONG rate = 0, channels = 0, bits = 0;
        DWORD mask = 0;
        ASSERT_TRUE(compress.Init(CodecType::Mp3, rate, channels, bits, mask));
        WaveFormatRecord header{};
        compress.GetOutputFormat(header);
        EXPECT_EQ(header.wfx.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
        EXPECT_EQ(header.wfx.nChannels, k.channels);
        EXPECT_EQ(header.wfx.nSamplesPerSec, DWORD(k.rate));
        EXPECT_EQ(header.wfx.nAvgBytesPerSec, DWORD(k.bitrate * 125));
        EXPECT_EQ(header.ExtraWord(6), k.blockSize);
    }
    CCompress compress;
    Mp3Settings vbr;
    vbr.VbrCodingMethod = 2;
    SetMp3Settings(compress, vbr);
    EXPECT_EQ(qvtest::Narrow(compress.Description()),
              "MPEG 2.5 layer-3: 44100 Hz,  Stereo, 128.00-192.00 kbps; ");
    Mp2Settings joint;
    joint.channelMode = 3;
    joint.bitrate = 192;
    SetFormat<CMp2EncoderSlot>(compress, joint);
    EXPECT_EQ(qvtest::Narrow(compress.Description()),
              "MPEG layer-2: 44100 Hz,  Channels 3 ( ), 192.00 kbps; ");
}

// A wave format of tag 0x55 handed to the system-codec path is served by the MP3 encoder:
// constant bitrate at an MPEG bitrate, average bitrate (and the MPEG-2 bitrate below as the
// bitrate) otherwise.
TEST(MpegDispatch, Mp3WaveFormatSelectsTheMp3Encoder) {
    struct Case {
        DWORD bytesPerSecond;
        LONG method, bitrate, abr;
    } cases[] = {{16000, -1, 128, 128}, {12500, 4, 96, 100}};
    for (const auto& k : cases) {
        CCompress compress;
        WaveFormatRecord record{};
        record.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
        record.wfx.nChannels = 2;
        record.wfx.nSamplesPerSec = 44100;
        record.wfx.nAvgBytesPerSec = k.bytesPerSecond;
        compress.SetWaveFormat(record);
        LONG rate = 0, channels = 0, bits = 0;
        DWORD mask = 0;
        ASSERT_TRUE(compress.Init(CodecType::Acm, rate, channels, bits, mask));
        EXPECT_EQ(compress.Type(), CodecType::Mp3);
        const Mp3Settings& s = compress.Encoder<CMp3EncoderSlot>().Settings();
        EXPECT_EQ(s.VbrCodingMethod, k.method);
        EXPECT_EQ(s.Bitrate, k.bitrate);
        EXPECT_EQ(s.AbrBitrate, k.method == 4 ? k.abr : 128);
        EXPECT_EQ(s.WritingVBRHeader, 0);
    }
}

// The function the "WriteMpeg3VbrHeader" key calls: after the end of a VBR stream the file
// the host stored it in gets its Xing header; before any MP3 encoder exists nothing happens.
TEST(MpegDispatch, VbrHeaderRewriteThroughTheDispatcher) {
    TempDir dir;
    CCompress compress;
    const std::string path = dir.Path("vbr.mp3");
    EXPECT_FALSE(compress.Encoder<CMp3EncoderSlot>().WriteVbrHeader(path.c_str()));
    Mp3Settings s;
    s.VbrCodingMethod = 2;
    s.VbrQuality = 4;
    SetMp3Settings(compress, s);
    LONG rate = 0, channels = 0, bits = 0;
    DWORD mask = 0;
    ASSERT_TRUE(compress.Init(CodecType::Mp3, rate, channels, bits, mask));
    std::vector<std::int16_t> pcm = MusicLike(44100 * 2 + 100, 44100, 2, 44);
    const ULONG bytes = ULONG(pcm.size() * 2);
    std::vector<BYTE> out(2 * compress.GetOutputSize(bytes) + 1024);
    ULONG written = 0;
    const ULONG used =
        compress.Compress(reinterpret_cast<BYTE*>(pcm.data()), bytes, out.data(), &written);
    std::vector<BYTE> stream(out.begin(), out.begin() + written);
    std::vector<BYTE> area(1000000);
    ULONG tail = ULONG(area.size());
    compress.Flush(reinterpret_cast<BYTE*>(pcm.data()) + used, bytes - used, area.data(), &tail);
    stream.insert(stream.end(), area.begin(), area.begin() + tail);
    WriteFile(path, stream);
    EXPECT_TRUE(compress.Encoder<CMp3EncoderSlot>().WriteVbrHeader(path.c_str()));
    const std::vector<BYTE> rewritten = ReadFile(path);
    const std::string first(rewritten.begin(),
                            rewritten.begin() + Header(stream.data()).GetFrameLength());
    EXPECT_NE(first.find("LAME"), std::string::npos);
    const std::string raw = dir.Path("trimmed.raw");
    ASSERT_EQ(RunShell("ffmpeg -nostdin -v error -y -i " + Quote(path) + " -f s16le " + Quote(raw)),
              0);
    EXPECT_EQ(ReadS16(raw).size(), pcm.size());
}

// The decoder row: nothing under 10 bytes; a header without rate and channels is completed
// from the stream (rate, channels, bitrate, the name by version and layer).
TEST(MpegDispatch, DecoderRowPicksUpTheStreamFormat) {
    TempDir dir;
    const std::string wav = dir.Path("in.wav"), mp3 = dir.Path("in.mp3");
    WriteWav(wav, MusicLike(44100, 44100, 2, 45), 44100, 2);
    ASSERT_EQ(RunShell("lame --quiet -b 128 " + Quote(wav) + " " + Quote(mp3)), 0);
    std::vector<BYTE> file = ReadFile(mp3);
    WaveFormatRecord header{};
    header.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    CDecompress decompress;
    decompress.SetInput(CodecType::Mp3, header);
    ASSERT_TRUE(decompress.Init(CodecType::Mp3, 44100, 2, 16, 0));
    EXPECT_EQ(qvtest::Narrow(decompress.InputName()), "MPEG Layer 3");
    CPcmBlock pcm;
    EXPECT_EQ(decompress.Decode(file.data(), 9, pcm), 0u);
    EXPECT_EQ(pcm.Bytes(), 0u);
    const ULONG used = decompress.Decode(file.data(), ULONG(file.size()), pcm);
    EXPECT_EQ(used, file.size());
    EXPECT_GT(pcm.Bytes(), 0u);
    EXPECT_EQ(decompress.Output().rate, 44100);
    EXPECT_EQ(decompress.Output().channels, 2);
    EXPECT_EQ(decompress.Output().bitrate, 128);
    EXPECT_EQ(qvtest::Narrow(decompress.InputName()), "MPEG 1 Layer 3");
    // The header now matches: a header of 0 or the stream's values goes on without a new set-up.
    EXPECT_TRUE(decompress.Matches(CodecType::Mp3, header));
    header.wfx.nSamplesPerSec = 44100;
    header.wfx.nChannels = 2;
    EXPECT_TRUE(decompress.Matches(CodecType::Mp3, header));
    header.wfx.nSamplesPerSec = 48000;
    EXPECT_FALSE(decompress.Matches(CodecType::Mp3, header));
}
