// The built-in sample coders through the converter object: PCM to A-law, u-law, VOX and IMA
// ADPCM (both layouts) and back, in pieces of any size, with the output headers the peers
// read (sox for the Microsoft IMA layout, ffmpeg for the others) and hostile input headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codecs/adpcm/ima_adpcm.h"
#include "codecs/g711/g711.h"
#include "codecs/vox/vox.h"
#include "support/converter_fixture.h"
#include "support/riff_adpcm.h"

using qvtest::Bytes;
using qvtest::Converter;

namespace {

struct Format {
    const char* name;
    LONG type;
    LONG rate, channels, platform;
    WORD tag;
};

constexpr Format kFormats[] = {
    {"alaw", TAVLEK3_ALAW, 8000, 2, 0, WAVE_FORMAT_ALAW},
    {"ulaw", TAVLEK3_ULAW, 11025, 1, 0, WAVE_FORMAT_MULAW},
    {"vox", TAVLEK3_VOX, 8000, 1, 0, kWaveFormatDialogicVox},
    {"ima-ms", TAVLEK3_IMAADPCM, 44100, 2, kImaLayoutMicrosoft, WAVE_FORMAT_IMA_ADPCM},
    {"ima-ms-mono", TAVLEK3_IMAADPCM, 8000, 1, kImaLayoutMicrosoft, WAVE_FORMAT_IMA_ADPCM},
    {"ima-qt", TAVLEK3_IMAADPCM, 22050, 2, kImaLayoutQuickTime, kWaveFormatImaQuickTime},
};

HRESULT SetOutput(Converter& c, const Format& f) {
    switch (f.type) {
    case TAVLEK3_ALAW:
        return c->SetFormatALAW(f.rate, f.channels);
    case TAVLEK3_ULAW:
        return c->SetFormatULAW(f.rate, f.channels);
    case TAVLEK3_VOX:
        return c->SetFormatVOX(f.rate);
    default:
        return c->SetFormatIMAADPCM(f.rate, f.channels, f.platform);
    }
}

struct Stream {
    Bytes header; // the output header of the first array that carried one
    Bytes payload;
};

// Pushes `payload` behind `header` in pieces, then ends the stream with an empty array.
Stream Push(Converter& c, const Bytes& header, const Bytes& payload, size_t piece) {
    Stream s;
    Bytes out;
    auto take = [&](const Bytes& array) {
        if (array.size() < 18) return;
        const size_t head = array.size() - Converter::Payload(array).size();
        if (s.header.empty()) s.header.assign(array.begin(), array.begin() + long(head));
        s.payload.insert(s.payload.end(), array.begin() + long(head), array.end());
    };
    for (size_t at = 0; at < payload.size(); at += piece) {
        const size_t n = std::min(piece, payload.size() - at);
        Bytes in = header;
        in.insert(in.end(), payload.begin() + long(at), payload.begin() + long(at + n));
        EXPECT_EQ(c.Convert(in, out), S_OK) << "piece at " << at;
        take(out);
    }
    EXPECT_EQ(c.Convert({}, out), S_OK);
    take(out);
    return s;
}

// PCM bytes of one coded block: an IMA block, a VOX sample pair, a G.711 frame.
size_t BlockPcmBytes(const Format& f) {
    if (f.type == TAVLEK3_VOX) return 4;
    if (f.type != TAVLEK3_IMAADPCM) return size_t(2 * f.channels);
    const size_t block = f.platform == kImaLayoutQuickTime ? 64 : (f.rate >= 44100 ? 2041 : 505);
    return block * 2 * size_t(f.channels);
}

// What the coder itself makes of the whole signal, its last partial block padded with
// silence: the converter must give the same.
Bytes DirectEncode(const Format& f, Bytes pcm) {
    const size_t block = BlockPcmBytes(f);
    pcm.resize((pcm.size() + block - 1) / block * block, 0);
    Bytes out(pcm.size() + 1024);
    LONG written = 0;
    if (f.type == TAVLEK3_ALAW) {
        CAlaw().Encode(pcm.data(), out.data(), LONG(pcm.size()), &written);
    } else if (f.type == TAVLEK3_ULAW) {
        CUlaw().Encode(pcm.data(), out.data(), LONG(pcm.size()), &written);
    } else if (f.type == TAVLEK3_VOX) {
        CVox().Encode(pcm.data(), out.data(), LONG(pcm.size()), &written);
    } else {
        CImaAdpcm ima;
        EXPECT_TRUE(ima.SetFormat(f.platform, f.rate, f.channels, 4, 0, 0));
        ima.Encode(pcm.data(), out.data(), LONG(pcm.size()), &written);
    }
    out.resize(size_t(written));
    return out;
}

// Tones of about three and a half IMA blocks. (A leak-free VOX decoder integrates our leaky
// codes, so on noise its output drifts away from ours; tones keep the comparison meaningful.)
Bytes Signal(const Format& f) {
    const size_t frames = f.type == TAVLEK3_IMAADPCM ? (f.rate >= 44100 ? 7300 : 1800) : 5001;
    return riff_adpcm::ToBytes(
        riff_adpcm::MakeTones(frames, WORD(f.channels), DWORD(f.rate), 12000.0));
}

// Frames that come back from `frames` input frames: every frame, the last block filled up
// with silence (whole IMA blocks, VOX sample pairs).
size_t FramesCoded(const Format& f, size_t frames) {
    const size_t block = BlockPcmBytes(f) / 2 / size_t(f.channels);
    return (frames + block - 1) / block * block;
}

WORD Word(const Bytes& b, size_t at) {
    return WORD(b[at] | b[at + 1] << 8);
}

DWORD Dword(const Bytes& b, size_t at) {
    return DWORD(Word(b, at)) | DWORD(Word(b, at + 2)) << 16;
}

} // namespace

// Every piece size gives the coder's own output, in both directions.
TEST(AdpcmConvert, EachFormatBothWaysInAnyPieces) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const Bytes pcm = Signal(f);
        const Bytes pcmHeader = qvtest::PcmHeader(DWORD(f.rate), WORD(f.channels), 16);
        const Bytes expected = DirectEncode(f, pcm);
        Bytes firstDecoded;
        for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}}) {
            SCOPED_TRACE(piece);
            Converter enc;
            ASSERT_EQ(SetOutput(enc, f), S_OK);
            ASSERT_EQ(enc->InitConverter(f.type), S_OK);
            const Stream coded = Push(enc, pcmHeader, pcm, piece);
            ASSERT_GE(coded.header.size(), 18u);
            EXPECT_EQ(Word(coded.header, 0), f.tag);
            EXPECT_EQ(coded.payload, expected);

            Converter dec;
            ASSERT_EQ(dec->SetFormatPCM(f.rate, f.channels, 16, 0), S_OK);
            ASSERT_EQ(dec->InitConverter(TAVLEK3_PCM), S_OK);
            const Stream back = Push(dec, coded.header, coded.payload, piece);
            EXPECT_EQ(Bytes(back.header.begin(), back.header.begin() + 18), pcmHeader);
            if (piece == 1) {
                firstDecoded = back.payload;
            }
            EXPECT_EQ(back.payload, firstDecoded);
        }
        // The decoded stream covers what was coded.
        const size_t frames = firstDecoded.size() / size_t(2 * f.channels);
        EXPECT_EQ(frames, FramesCoded(f, pcm.size() / 2 / size_t(f.channels)));
        const double snr =
            riff_adpcm::SnrDb(riff_adpcm::ToSamples(pcm),
                              riff_adpcm::ToSamples(Bytes(
                                  firstDecoded.begin(), firstDecoded.begin() + long(pcm.size()))));
        std::printf("%s: %zu frames back, %.1f dB\n", f.name, frames, snr);
        EXPECT_GT(snr, 15.0);
    }
}

TEST(AdpcmConvert, OutputHeadersAndDescriptions) {
    struct Case {
        Format f;
        DWORD bytesPerSec;
        WORD align, bits, cbSize, spb;
        const char* text;
    } cases[] = {
        {kFormats[0], 16000, 2, 8, 0, 0, "CCITT A-law 2:1 8000 Hz,  Stereo, "},
        {kFormats[1], 11025, 1, 8, 0, 0, "CCITT u-law 2:1 11025 Hz,  Mono, "},
        {kFormats[2], 4000, 4, 4, 0, 0, "Dialogic ADPCM: 8000 Hz,  Mono, 32.00 kbps; "},
        {kFormats[3], 44251, 2048, 4, 2, 2041, "IMA ADPCM 4:1 (MS): 44100 Hz,  Stereo, "},
        {kFormats[4], 4055, 256, 4, 2, 505, "IMA ADPCM 4:1 (MS): 8000 Hz,  Mono, "},
        {{"qt-mono", TAVLEK3_IMAADPCM, 44100, 1, kImaLayoutQuickTime, kWaveFormatImaQuickTime},
         23428,
         34,
         4,
         2,
         65,
         "IMA ADPCM 4:1 (QT): 44100 Hz,  Mono, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f.name);
        Converter conv;
        ASSERT_EQ(SetOutput(conv, c.f), S_OK);
        BSTR text = nullptr;
        conv->get_FormatString(&text);
        EXPECT_EQ(qvtest::Narrow(text), c.text);
        SysFreeString(text);
        ASSERT_EQ(conv->InitConverter(c.f.type), S_OK);
        const Bytes pcm = Signal(c.f);
        const Stream s =
            Push(conv, qvtest::PcmHeader(DWORD(c.f.rate), WORD(c.f.channels), 16), pcm, 65536);
        ASSERT_EQ(s.header.size(), size_t(18 + c.cbSize));
        EXPECT_EQ(Word(s.header, 0), c.f.tag);
        EXPECT_EQ(Word(s.header, 2), WORD(c.f.channels));
        EXPECT_EQ(Dword(s.header, 4), DWORD(c.f.rate));
        EXPECT_EQ(Dword(s.header, 8), c.bytesPerSec);
        EXPECT_EQ(Word(s.header, 12), c.align);
        EXPECT_EQ(Word(s.header, 14), c.bits);
        if (c.cbSize) {
            EXPECT_EQ(Word(s.header, 18), c.spb);
        }
    }
}

// The converter's own headers in front of its payloads make files the peers read: sox decodes
// the Microsoft IMA layout exactly as we do, ffmpeg the G.711 ones; ffmpeg's leak-free VOX
// decoder comes within 15 dB of ours.
TEST(AdpcmConvert, PeersReadTheConvertersStreams) {
    riff_adpcm::TempDir dir;
    for (const Format& f : kFormats) {
        if (f.platform == kImaLayoutQuickTime) continue; // no WAV mapping for this layout
        SCOPED_TRACE(f.name);
        Converter enc;
        ASSERT_EQ(SetOutput(enc, f), S_OK);
        ASSERT_EQ(enc->InitConverter(f.type), S_OK);
        const Stream coded =
            Push(enc, qvtest::PcmHeader(DWORD(f.rate), WORD(f.channels), 16), Signal(f), 4096);
        Converter dec;
        ASSERT_EQ(dec->SetFormatPCM(f.rate, f.channels, 16, 0), S_OK);
        ASSERT_EQ(dec->InitConverter(TAVLEK3_PCM), S_OK);
        const riff_adpcm::Samples ours =
            riff_adpcm::ToSamples(Push(dec, coded.header, coded.payload, 4096).payload);

        riff_adpcm::WaveFormat wf;
        std::memcpy(&wf.wfx, coded.header.data(), 18);
        wf.extra.assign(coded.header.begin() + 18, coded.header.end());
        const auto wav = dir / (std::string(f.name) + ".wav");
        const auto raw = dir / (std::string(f.name) + ".raw");
        riff_adpcm::WriteWave(wav, wf, coded.payload, long(ours.size() / size_t(f.channels)));
        const bool sox = f.tag == WAVE_FORMAT_IMA_ADPCM;
        const std::string cmd =
            sox ? "sox " + wav.string() + " -t raw -e signed-integer -b 16 -L " + raw.string()
                : "ffmpeg -nostdin -y -i " + wav.string() + " -f s16le -c:a pcm_s16le " +
                      raw.string();
        ASSERT_EQ(riff_adpcm::RunPeer(cmd, dir.path()), 0);
        const riff_adpcm::Samples peer = riff_adpcm::ToSamples(riff_adpcm::ReadFile(raw));
        ASSERT_EQ(peer.size(), ours.size());
        if (f.tag == kWaveFormatDialogicVox)
            EXPECT_GT(riff_adpcm::SnrDb(ours, peer), 15.0);
        else
            EXPECT_EQ(peer, ours);
    }
}

// A Microsoft IMA header after a QuickTime one of the same rate and channels is another
// stream: the decoder starts again with the new layout.
TEST(AdpcmConvert, ImaLayoutChangeReinitialisesTheDecoder) {
    const Format qt = kFormats[5];
    Format ms = kFormats[5];
    ms.platform = kImaLayoutMicrosoft;
    ms.tag = WAVE_FORMAT_IMA_ADPCM;
    const Bytes pcm = Signal(qt);
    const Bytes pcmHeader = qvtest::PcmHeader(DWORD(qt.rate), WORD(qt.channels), 16);
    Stream streams[2];
    for (int i = 0; i < 2; ++i) {
        Converter enc;
        ASSERT_EQ(SetOutput(enc, i == 0 ? qt : ms), S_OK);
        ASSERT_EQ(enc->InitConverter(TAVLEK3_IMAADPCM), S_OK);
        streams[i] = Push(enc, pcmHeader, pcm, 65536);
    }
    Converter dec;
    ASSERT_EQ(dec->SetFormatPCM(qt.rate, qt.channels, 16, 0), S_OK);
    ASSERT_EQ(dec->InitConverter(TAVLEK3_PCM), S_OK);
    Bytes out;
    Bytes decoded[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(dec.Convert(qvtest::Join(streams[i].header, streams[i].payload), out), S_OK);
        decoded[i] = Converter::Payload(out);
        Converter alone;
        ASSERT_EQ(alone->SetFormatPCM(qt.rate, qt.channels, 16, 0), S_OK);
        ASSERT_EQ(alone->InitConverter(TAVLEK3_PCM), S_OK);
        ASSERT_EQ(alone.Convert(qvtest::Join(streams[i].header, streams[i].payload), out), S_OK);
        EXPECT_EQ(decoded[i], Converter::Payload(out)) << "stream " << i;
        EXPECT_FALSE(decoded[i].empty());
    }
}

// Input headers these decoders cannot serve are refused with "File format error." and an
// empty array; a samples-per-block field beyond the block decodes by the block's geometry.
TEST(AdpcmConvert, HostileInputHeaders) {
    auto header = [](WORD tag, WORD channels, DWORD rate, WORD align, WORD bits, int spb) {
        Bytes h(18, 0);
        WAVEFORMATEX w{tag, channels, rate, rate, align, bits, WORD(spb >= 0 ? 2 : 0)};
        std::memcpy(h.data(), &w, 18);
        if (spb >= 0) {
            h.push_back(BYTE(spb & 0xFF));
            h.push_back(BYTE(spb >> 8));
        }
        return h;
    };
    const Bytes junk(5000, 0x5A);
    struct Case {
        const char* what;
        Bytes head;
    } refused[] = {
        {"IMA, no channels", header(WAVE_FORMAT_IMA_ADPCM, 0, 8000, 256, 4, 505)},
        {"IMA, three channels", header(WAVE_FORMAT_IMA_ADPCM, 3, 8000, 768, 4, 505)},
        {"IMA, 3 bits", header(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 256, 3, 505)},
        {"IMA, no bits", header(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 256, 0, 505)},
        {"IMA, block without a group", header(WAVE_FORMAT_IMA_ADPCM, 2, 8000, 12, 4, 1)},
        {"IMA QuickTime, no channels", header(kWaveFormatImaQuickTime, 0, 8000, 0, 4, 65)},
        {"IMA, no rate", header(WAVE_FORMAT_IMA_ADPCM, 1, 0, 256, 4, 505)},
        {"A-law, no channels", header(WAVE_FORMAT_ALAW, 0, 8000, 0, 8, -1)},
        {"u-law, 5 channels", header(WAVE_FORMAT_MULAW, 5, 8000, 5, 8, -1)},
        {"VOX, no rate", header(kWaveFormatDialogicVox, 1, 0, 4, 4, -1)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        Converter conv;
        ASSERT_EQ(conv->SetFormatPCM(8000, 1, 16, 0), S_OK);
        ASSERT_EQ(conv->InitConverter(TAVLEK3_PCM), S_OK);
        Bytes out{1};
        EXPECT_EQ(conv.Convert(qvtest::Join(c.head, junk), out), TAVLEK3_E_FILEFORMAT);
        EXPECT_TRUE(out.empty());
    }
    Converter conv;
    ASSERT_EQ(conv->SetFormatPCM(8000, 1, 16, 0), S_OK);
    ASSERT_EQ(conv->InitConverter(TAVLEK3_PCM), S_OK);
    Bytes out;
    const Bytes head = header(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 256, 4, 65535);
    ASSERT_EQ(conv.Convert(qvtest::Join(head, Bytes(3 * 256 + 17, 0x5A)), out), S_OK);
    EXPECT_EQ(Converter::Payload(out).size(), 3u * 505 * 2);
}
