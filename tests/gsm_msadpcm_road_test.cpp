// Microsoft ADPCM and GSM 06.10 through the converter object: PCM -> coded stream arrays ->
// PCM, with ffmpeg decoding the converter's coded output as the peer, headers refused at the
// input, and a block size change that re-initialises the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "codecs/adpcm/ms_adpcm.h"
#include "codecs/gsm/gsm.h"
#include "support/converter_fixture.h"
#include "support/riff_gsm.h"

using qvtest::Bytes;
using qvtest::Converter;

namespace {

using Pushed = qvtest::Stream;

// Pushes `payload` behind `header` in pieces of `piece` bytes, then ends the stream.
Pushed Push(Converter& c, const Bytes& header, const Bytes& payload, size_t piece) {
    return qvtest::PushStream(c, header, payload, piece);
}

// The decoded stream as ffmpeg reads it from a WAV file made of a header and payload.
riff_gsm::Samples FfmpegDecode(const riff_gsm::TempDir& dir, const Bytes& header,
                               const Bytes& payload) {
    WAVEFORMATEX wf;
    std::memcpy(&wf, header.data(), sizeof wf);
    const Bytes extra(header.begin() + 18, header.end());
    const std::string wav = dir.Path("road.wav");
    const std::string raw = dir.Path("road.raw");
    riff_gsm::WriteFile(wav, riff_gsm::BuildWav(wf, extra, payload));
    if (riff_gsm::Run("ffmpeg -nostdin -y -i '" + wav + "' -f s16le -acodec pcm_s16le '" + raw +
                      "'") != 0)
        return {};
    return riff_gsm::ToSamples(riff_gsm::ReadFile(raw));
}

WORD Word(const Bytes& b, size_t at) {
    return static_cast<WORD>(b[at] | b[at + 1] << 8);
}

DWORD Dword(const Bytes& b, size_t at) {
    return Word(b, at) | static_cast<DWORD>(Word(b, at + 2)) << 16;
}

std::string OutputDescription(Converter& c) {
    IAudioInfo* info = nullptr;
    c->get_AudioInfo(&info);
    BSTR text = nullptr;
    info->get_FormatString(&text);
    std::string narrow = qvtest::Narrow(text);
    SysFreeString(text);
    info->Release();
    return narrow;
}

std::string InputDescription(Converter& c) {
    IAudioInfo* info = nullptr;
    c->get_AudioInfoInput(&info);
    BSTR text = nullptr;
    info->get_FormatString(&text);
    std::string narrow = qvtest::Narrow(text);
    SysFreeString(text);
    info->Release();
    return narrow;
}

// A coded header as an input array's front: the 18 bytes and `extra`.
Bytes CodedHeader(WORD tag, WORD channels, DWORD rate, WORD blockAlign, WORD bits,
                  const Bytes& extra) {
    WAVEFORMATEX wf{};
    wf.wFormatTag = tag;
    wf.nChannels = channels;
    wf.nSamplesPerSec = rate;
    wf.nBlockAlign = blockAlign;
    wf.wBitsPerSample = bits;
    wf.cbSize = static_cast<WORD>(extra.size());
    Bytes h(sizeof wf + extra.size());
    std::memcpy(h.data(), &wf, sizeof wf);
    std::copy(extra.begin(), extra.end(), h.begin() + sizeof wf);
    return h;
}

Bytes StandardTable(WORD samplesPerBlock) {
    Bytes extra;
    auto put = [&extra](int v) {
        extra.push_back(static_cast<BYTE>(v & 0xFF));
        extra.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
    };
    put(samplesPerBlock);
    put(7);
    for (int j = 0; j < 7; ++j) {
        put(MSADPCM_CODEC::CMsAdpcm::kStandardCoef1[j]);
        put(MSADPCM_CODEC::CMsAdpcm::kStandardCoef2[j]);
    }
    return extra;
}

} // namespace

// Exact: the converter's GSM arrays are the coder's own blocks for the whole stream, and
// decoding them through a second converter gives ffmpeg's decoding of the same blocks.
TEST(GsmRoad, PcmToGsmToPcm) {
    riff_gsm::TempDir dir("gsm-road");
    const riff_gsm::Samples speech =
        riff_gsm::Speech(dir, "Two frames of speech in every block.", 8000);
    ASSERT_GE(speech.size(), 3200u);
    const Bytes pcm = riff_gsm::ToBytes(speech);

    Converter enc;
    ASSERT_EQ(enc->InitConverter(TAVLEK3_GSM), S_OK);
    EXPECT_EQ(OutputDescription(enc), "MS GSM 6.10 8000 Hz,  Mono, ");
    const Pushed coded = Push(enc, qvtest::PcmHeader(8000, 1, 16), pcm, 1001);
    ASSERT_TRUE(coded.ok);
    ASSERT_EQ(coded.header.size(), 20u);
    EXPECT_EQ(Word(coded.header, 0), WAVE_FORMAT_GSM610);
    EXPECT_EQ(Word(coded.header, 2), 1);
    EXPECT_EQ(Dword(coded.header, 4), 8000u);
    EXPECT_EQ(Dword(coded.header, 8), 1625u);
    EXPECT_EQ(Word(coded.header, 12), 65);
    EXPECT_EQ(Word(coded.header, 14), 0);
    EXPECT_EQ(Word(coded.header, 16), 2);
    EXPECT_EQ(Word(coded.header, 18), 320);

    CGsm direct;
    direct.Reset();
    Bytes padded = pcm;
    padded.resize((pcm.size() + 639) / 640 * 640, 0);
    Bytes expected(padded.size() / 4 + 1024);
    LONG written = 0;
    direct.Encode(padded.data(), expected.data(), static_cast<LONG>(padded.size()), &written);
    expected.resize(static_cast<size_t>(written));
    EXPECT_EQ(coded.payload, expected) << "the incomplete last block is padded with silence";

    Converter dec;
    ASSERT_EQ(dec->SetFormatPCM(8000, 1, 16, 0), S_OK);
    ASSERT_EQ(dec->InitConverter(TAVLEK3_PCM), S_OK);
    const Pushed decoded = Push(dec, coded.header, coded.payload, 100);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(InputDescription(dec), "MS GSM 6.10");
    const riff_gsm::Samples theirs = FfmpegDecode(dir, coded.header, coded.payload);
    ASSERT_EQ(theirs.size(), coded.payload.size() / 65 * 320);
    EXPECT_EQ(riff_gsm::ToSamples(decoded.payload), theirs);
}

// Exact: the converter's MS ADPCM arrays (default 44100 Hz stereo) are the coder's blocks, and
// a second converter decodes them to ffmpeg's samples.
TEST(MsAdpcmRoad, PcmToMsAdpcmToPcm) {
    riff_gsm::TempDir dir("msadpcm-road");
    const Bytes pcm = qvtest::TestSignal16(3 * 2036 + 700, 2, 3);

    Converter enc;
    ASSERT_EQ(enc->InitConverter(TAVLEK3_MSADPCM), S_OK);
    EXPECT_EQ(OutputDescription(enc), "Microsoft ADPCM 4:1 44100 Hz,  Stereo, ");
    const Pushed coded = Push(enc, qvtest::PcmHeader(44100, 2, 16), pcm, 3000);
    ASSERT_TRUE(coded.ok);
    Bytes expectedHeader = CodedHeader(WAVE_FORMAT_ADPCM, 2, 44100, 2048, 4, StandardTable(2036));
    const DWORD avg = 44360; // 44100 x 2 x 2 x 2048 / 8144, rounded
    std::memcpy(expectedHeader.data() + 8, &avg, 4);
    EXPECT_EQ(coded.header, expectedHeader);

    MSADPCM_CODEC::CMsAdpcm direct;
    ASSERT_TRUE(direct.SetFormat(44100, 2, 0));
    Bytes padded = pcm; // the last 700 frames fill a fourth block with silence
    padded.resize(4 * 2036 * 4, 0);
    Bytes expected(padded.size() / 3 + 1024);
    LONG written = 0;
    direct.Encode(padded.data(), expected.data(), static_cast<LONG>(padded.size()), &written);
    expected.resize(static_cast<size_t>(written));
    ASSERT_EQ(expected.size(), 4u * 2048);
    EXPECT_EQ(coded.payload, expected);

    Converter dec;
    ASSERT_EQ(dec->SetFormatPCM(44100, 2, 16, 0), S_OK);
    ASSERT_EQ(dec->InitConverter(TAVLEK3_PCM), S_OK);
    const Pushed decoded = Push(dec, coded.header, coded.payload, 777);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(InputDescription(dec), "MS ADPCM");
    const riff_gsm::Samples theirs = FfmpegDecode(dir, coded.header, coded.payload);
    ASSERT_EQ(theirs.size(), 4u * 2036 * 2);
    EXPECT_EQ(riff_gsm::ToSamples(decoded.payload), theirs);
}

// Headers the decoders cannot read are refused with "File format error." before any payload
// reaches a coder; the converter then takes a good stream again.
TEST(BlockCoderRoad, RefusesUnreadableHeaders) {
    Bytes badTable = StandardTable(500);
    badTable[4] = 0x01; // first pair (257, 0)
    struct Case {
        const char* what;
        Bytes header;
    } cases[] = {
        {"MS ADPCM, 3 channels", CodedHeader(WAVE_FORMAT_ADPCM, 3, 8000, 768, 4, {})},
        {"MS ADPCM, 0 channels", CodedHeader(WAVE_FORMAT_ADPCM, 0, 8000, 256, 4, {})},
        {"MS ADPCM, block below the headers",
         CodedHeader(WAVE_FORMAT_ADPCM, 2, 8000, 13, 4, StandardTable(2))},
        {"MS ADPCM, foreign pairs", CodedHeader(WAVE_FORMAT_ADPCM, 1, 8000, 256, 4, badTable)},
        {"MS ADPCM, table cut short", CodedHeader(WAVE_FORMAT_ADPCM, 1, 8000, 256, 4,
                                                  Bytes(badTable.begin(), badTable.end() - 4))},
        {"MS ADPCM, rate 0", CodedHeader(WAVE_FORMAT_ADPCM, 1, 0, 256, 4, StandardTable(500))},
        {"GSM, 33-byte frames", CodedHeader(WAVE_FORMAT_GSM610, 1, 8000, 33, 0, {0x40, 0x01})},
        {"GSM, 2 channels", CodedHeader(WAVE_FORMAT_GSM610, 2, 8000, 65, 0, {0x40, 0x01})},
    };
    Converter c;
    ASSERT_EQ(c->SetFormatPCM(8000, 1, 16, 0), S_OK);
    ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    for (const auto& k : cases) {
        Bytes in = k.header;
        in.resize(in.size() + 1024, 0x5A);
        Bytes out{1};
        EXPECT_EQ(c.Convert(in, out), TAVLEK3_E_FILEFORMAT) << k.what;
        EXPECT_TRUE(out.empty()) << k.what;
        qvtest::TakeError();
    }
    Bytes good = CodedHeader(WAVE_FORMAT_GSM610, 1, 8000, 65, 0, {0x40, 0x01});
    good.resize(good.size() + 130, 0);
    Bytes out;
    ASSERT_EQ(c.Convert(good, out), S_OK);
    EXPECT_EQ(Converter::Payload(out).size(), 1280u);
}

// A second stream with the same rate and channels but another block size re-initialises the
// decoder, so its blocks are read with their own geometry.
TEST(MsAdpcmRoad, BlockSizeChangeReinitialisesTheDecoder) {
    const Bytes pcm = qvtest::TestSignal16(4000, 1, 8);
    auto encode = [&pcm](LONG blockAlign, MSADPCM_CODEC::CMsAdpcm& coder) {
        EXPECT_TRUE(coder.SetFormat(22050, 1, blockAlign));
        Bytes blocks(pcm.size());
        LONG written = 0;
        coder.Encode(pcm.data(), blocks.data(), static_cast<LONG>(pcm.size()), &written);
        blocks.resize(static_cast<size_t>(written));
        return blocks;
    };
    auto decode = [](MSADPCM_CODEC::CMsAdpcm& coder, const Bytes& blocks) {
        BYTE* out = nullptr;
        LONG bytes = 0;
        coder.Decode(blocks.data(), &out, static_cast<LONG>(blocks.size()), &bytes);
        Bytes pcm(out, out + bytes);
        HeapFree(GetProcessHeap(), 0, out);
        return pcm;
    };
    MSADPCM_CODEC::CMsAdpcm coder;
    const Bytes large = encode(1024, coder);
    const Bytes expectedLarge = decode(coder, large);
    const Bytes small = encode(256, coder);
    const Bytes expectedSmall = decode(coder, small);

    Converter c;
    ASSERT_EQ(c->SetFormatPCM(22050, 1, 16, 0), S_OK);
    ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    Bytes out;
    Bytes in = CodedHeader(WAVE_FORMAT_ADPCM, 1, 22050, 1024, 4, StandardTable(2036));
    in.insert(in.end(), large.begin(), large.end());
    ASSERT_EQ(c.Convert(in, out), S_OK);
    EXPECT_EQ(Converter::Payload(out), expectedLarge);

    in = CodedHeader(WAVE_FORMAT_ADPCM, 1, 22050, 256, 4, StandardTable(500));
    in.insert(in.end(), small.begin(), small.end());
    ASSERT_EQ(c.Convert(in, out), S_OK);
    EXPECT_EQ(Converter::Payload(out), expectedSmall);
}
