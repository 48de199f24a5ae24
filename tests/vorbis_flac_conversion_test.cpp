// FLAC and Ogg Vorbis end to end through the converter object: FLAC files made by `flac` and
// Ogg Vorbis files made by `oggenc` in, PCM out (FLAC compared sample by sample with `flac -d`,
// Vorbis within 1 LSB of `oggdec`); PCM in, Ogg Vorbis out (checked by ogginfo, oggdec and
// ffmpeg). The header each array carries leaves rate and channels 0, as a host that reads the
// raw stream files does: the decoders take the format from the stream.
#include <gtest/gtest.h>

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstring>

#include "support/converter_fixture.h"
#include "support/mpeg_peer.h"
#include "support/vorbis_peer.h"

using qvtest::Bytes;
using qvtest::Converter;
using qvtest::StreamHeader;
using namespace mpegpeer;

namespace {

struct Pushed {
    Bytes payload;
    std::vector<HRESULT> results;
};

// Arrays of `header` + piece, then the empty array that ends the stream.
Pushed Push(Converter& c, const Bytes& header, const Bytes& payload, size_t piece) {
    Pushed r;
    auto convert = [&](const Bytes& in) {
        Bytes out;
        r.results.push_back(c.Convert(in, out));
        const Bytes p = Converter::Payload(out);
        r.payload.insert(r.payload.end(), p.begin(), p.end());
    };
    for (size_t pos = 0; pos < payload.size(); pos += piece) {
        Bytes in = header;
        in.insert(in.end(), payload.begin() + long(pos),
                  payload.begin() + long(std::min(payload.size(), pos + piece)));
        convert(in);
    }
    convert({});
    return r;
}

LONGLONG InputSamples(Converter& c) {
    IAudioInfo* info = nullptr;
    c->get_AudioInfoInput(&info);
    VARIANT v;
    info->get_Samples(&v);
    info->Release();
    return v.vt == VT_I8 ? v.llVal : v.lVal;
}

struct FlacCase {
    const char* name;
    int rate, channels, bits;
};

class FlacConversion : public ::testing::TestWithParam<FlacCase> {};

TEST_P(FlacConversion, DecodesLikeFlacCliInAnyPieces) {
    const FlacCase& k = GetParam();
    TempDir dir;
    const std::string wav = dir.Path("in.wav"), flac = dir.Path("x.flac");
    ASSERT_EQ(RunShell("sox -R -n -r " + std::to_string(k.rate) + " -c " +
                       std::to_string(k.channels) + " -b " + std::to_string(k.bits) + " " +
                       Quote(wav) + " synth 1.5 sine 300-2000 pinknoise gain -4 && flac -s -f -o " +
                       Quote(flac) + " " + Quote(wav) +
                       " && flac -s -d -f --force-raw-format --endian=little --sign=signed -o " +
                       Quote(dir.Path("ref.raw")) + " " + Quote(flac)),
              0);
    const Bytes stream = ReadFile(flac), reference = ReadFile(dir.Path("ref.raw"));
    const size_t frames = reference.size() / (k.channels * k.bits / 8);
    for (size_t piece : {size_t(7), size_t(1000), size_t(65536)}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        Converter c;
        ASSERT_EQ(c->SetFormatPCM(k.rate, k.channels, k.bits, 0), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
        const Pushed r = Push(c, StreamHeader(0x5555), stream, piece);
        EXPECT_TRUE(
            std::all_of(r.results.begin(), r.results.end(), [](HRESULT hr) { return hr == S_OK; }));
        ASSERT_EQ(r.payload.size(), reference.size());
        EXPECT_TRUE(r.payload == reference);
        EXPECT_EQ(InputSamples(c), LONGLONG(frames));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FlacConversion,
                         ::testing::Values(FlacCase{"Stereo16", 44100, 2, 16},
                                           FlacCase{"Stereo24", 48000, 2, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlacConversion, ConvertsThroughTheChainToAnotherFormat) {
    // 24-bit 48 kHz in, 16-bit 44.1 kHz out: the sample count follows the rate ratio.
    TempDir dir;
    ASSERT_EQ(RunShell("sox -R -n -r 48000 -c 2 -b 24 " + Quote(dir.Path("in.wav")) +
                       " synth 1 sine 440 gain -6 && flac -s -f -o " + Quote(dir.Path("x.flac")) +
                       " " + Quote(dir.Path("in.wav"))),
              0);
    Converter c;
    ASSERT_EQ(c->SetFormatPCM(44100, 2, 16, 0), S_OK);
    ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    const Pushed r = Push(c, StreamHeader(0x5555), ReadFile(dir.Path("x.flac")), 4096);
    EXPECT_EQ(r.payload.size(), size_t(44100) * 4);
}

class VorbisConversion : public ::testing::Test {
protected:
    TempDir m_dir;
};

TEST_F(VorbisConversion, DecodesOggencFilesLikeOggdec) {
    for (int channels : {2, 6}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::string wav = m_dir.Path("in.wav"), ogg = m_dir.Path("x.ogg");
        WriteWav(wav, MusicLike(44100 + 321, 44100, channels, 9, 0.25), 44100, channels);
        ASSERT_EQ(RunShell("oggenc -Q -o " + Quote(ogg) + " " + Quote(wav)), 0);
        const std::vector<std::int16_t> reference = qvtest::OggdecWaveOrder(ogg, channels);
        ASSERT_FALSE(reference.empty());
        for (size_t piece : {size_t(4096), size_t(1001)}) {
            Converter c;
            ASSERT_EQ(c->SetFormatPCM(44100, channels, 16, channels == 6 ? 0x3F : 0), S_OK);
            ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
            const Pushed r = Push(c, StreamHeader(0x674F), ReadFile(ogg), piece);
            ASSERT_EQ(r.payload.size(), reference.size() * 2);
            int worst = 0;
            for (size_t i = 0; i < reference.size(); ++i) {
                const int v = std::int16_t(r.payload[2 * i] | r.payload[2 * i + 1] << 8);
                worst = std::max(worst, std::abs(v - reference[i]));
            }
            EXPECT_LE(worst, 1);
            EXPECT_EQ(InputSamples(c), 44100 + 321);
        }
    }
}

TEST_F(VorbisConversion, OggWithoutVorbisIsRefused) {
    WriteWav(m_dir.Path("f.wav"), MusicLike(44100, 44100, 2, 3), 44100, 2);
    ASSERT_EQ(RunShell("flac -s -f --ogg -o " + Quote(m_dir.Path("f.oga")) + " " +
                       Quote(m_dir.Path("f.wav"))),
              0);
    Converter c;
    ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    const Pushed r = Push(c, StreamHeader(0x674F), ReadFile(m_dir.Path("f.oga")), 4096);
    // The group of first pages ends without a Vorbis stream: refused from then on, and the
    // input is dropped rather than carried.
    EXPECT_EQ(r.results[1], TAVLEK3_E_UNSUPPORTED);
    EXPECT_EQ(r.results[r.results.size() - 2], TAVLEK3_E_UNSUPPORTED);
    EXPECT_TRUE(r.payload.empty());
    EXPECT_EQ(qvtest::TakeError().description, qvtest::ToU16("Audio format unsupported."));
}

// PCM arrays of `piece` bytes through a Vorbis encoder, ended.
Bytes EncodeVorbis(const Bytes& pcm, size_t piece, LONG channels, LONG kbps, LONG quality) {
    Converter c;
    EXPECT_EQ(c->SetFormatOggVorbis(44100, channels, kbps, 0, 0, quality), S_OK);
    EXPECT_EQ(c->InitConverter(TAVLEK3_OGG_VORBIS), S_OK);
    const Pushed r = Push(c, qvtest::PcmHeader(44100, 2, 16), pcm, piece);
    for (HRESULT hr : r.results)
        EXPECT_EQ(hr, S_OK);
    return r.payload;
}

TEST_F(VorbisConversion, EncodesStreamsThePeersAccept) {
    const int frames = 2 * 44100 + 999;
    const std::vector<std::int16_t> pcm = MusicLike(frames, 44100, 2, 12);
    Bytes bytes(pcm.size() * 2);
    std::memcpy(bytes.data(), pcm.data(), bytes.size());
    const Bytes stream = EncodeVorbis(bytes, 10000, 2, 128, -1);
    // The output does not depend on how the stream is cut.
    EXPECT_TRUE(EncodeVorbis(bytes, 4096, 2, 128, -1) == stream);
    EXPECT_TRUE(EncodeVorbis(bytes, 176400, 2, 128, -1) == stream);

    const std::string path = m_dir.Path("x.ogg");
    WriteFile(path, stream);
    EXPECT_EQ(RunShell("ogginfo -q " + Quote(path) + " >/dev/null 2>&1"), 0)
        << Capture("ogginfo " + Quote(path) + " 2>&1");
    EXPECT_EQ(Capture("vorbiscomment -l " + Quote(path)), "ENCODER=Qv\n");
    ASSERT_EQ(RunShell("oggdec -Q -R -o " + Quote(m_dir.Path("d.raw")) + " " + Quote(path)), 0);
    EXPECT_EQ(ReadS16(m_dir.Path("d.raw")).size(), pcm.size());
    int offset = -1;
    EXPECT_GT(BestSnr(pcm, FfmpegDecode(path), 2, 64, &offset), 20.0);
    EXPECT_EQ(offset, 0);
}

TEST_F(VorbisConversion, EmptyStreamGivesAValidFile) {
    const std::string path = m_dir.Path("e.ogg");
    WriteFile(path, EncodeVorbis({}, 4096, 2, 0, 400));
    EXPECT_EQ(RunShell("ogginfo -q " + Quote(path) + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(Capture("vorbiscomment -l " + Quote(path)), "ENCODER=Qv\n");
}

TEST_F(VorbisConversion, OurVorbisDecodesBackThroughTheConverter) {
    // Mono at quality 0.3 from a 22050 Hz mono source: the chain doubles the rate and the
    // coder codes the one channel; decoded again, the count is exact.
    const std::vector<std::int16_t> mono = MusicLike(22050, 22050, 1, 2);
    Bytes bytes(mono.size() * 2);
    std::memcpy(bytes.data(), mono.data(), bytes.size());
    Converter e;
    ASSERT_EQ(e->SetFormatOggVorbis(44100, 1, 0, 0, 0, 300), S_OK);
    ASSERT_EQ(e->InitConverter(TAVLEK3_OGG_VORBIS), S_OK);
    const Bytes stream = Push(e, qvtest::PcmHeader(22050, 1, 16), bytes, 5000).payload;
    Converter d;
    ASSERT_EQ(d->SetFormatPCM(44100, 1, 16, 0), S_OK);
    ASSERT_EQ(d->InitConverter(TAVLEK3_PCM), S_OK);
    EXPECT_EQ(Push(d, StreamHeader(0x674F), stream, 3000).payload.size(), size_t(44100) * 2);
}

// In quality mode the header, the output view and the stream's identification header all
// state the nominal bitrate libvorbis settles on for the quality (asked of libvorbis itself).
TEST_F(VorbisConversion, QualityModeStatesTheLibrarysNominalRate) {
    struct Case {
        LONG rate, channels, quality;
    } cases[] = {{44100, 2, 400}, {22050, 1, 300}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.quality);
        vorbis_info vi;
        vorbis_info_init(&vi);
        ASSERT_EQ(vorbis_encode_init_vbr(&vi, k.channels, k.rate, float(k.quality) / 1000), 0);
        const long nominal = vi.bitrate_nominal;
        vorbis_info_clear(&vi);
        ASSERT_GT(nominal, 0);

        Converter e;
        ASSERT_EQ(e->SetFormatOggVorbis(k.rate, k.channels, 0, 0, 0, k.quality), S_OK);
        ASSERT_EQ(e->InitConverter(TAVLEK3_OGG_VORBIS), S_OK);
        IAudioInfo* info = nullptr;
        ASSERT_EQ(e->get_AudioInfo(&info), S_OK);
        LONG kbps = 0;
        info->get_Bitrate(&kbps);
        info->Release();
        EXPECT_EQ(kbps, LONG(nominal / 1000));
        const std::vector<std::int16_t> pcm = MusicLike(k.rate, k.rate, k.channels, 3);
        Bytes bytes(pcm.size() * 2);
        std::memcpy(bytes.data(), pcm.data(), bytes.size());
        const qvtest::Stream coded = qvtest::PushStream(
            e, qvtest::PcmHeader(DWORD(k.rate), WORD(k.channels), 16), bytes, 8192);
        ASSERT_TRUE(coded.ok);
        DWORD avg = 0;
        std::memcpy(&avg, coded.header.data() + 8, 4);
        EXPECT_EQ(avg, DWORD(nominal / 8));
        const std::string path = m_dir.Path("q.ogg");
        WriteFile(path, coded.payload);
        EXPECT_EQ(ProbeStream(path, "bit_rate"), std::to_string(nominal));
    }
}

} // namespace
