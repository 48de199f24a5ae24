// AMR narrow band (opencore-amrnb) and wide band (vo-amrwbenc, opencore-amrwb) in storage
// frames: frame sizes and ToC bytes per mode, homing, the frame walk, per-object state, the
// converter at any cut, and ffmpeg's native amrnb and amrwb decoders reading our .amr and
// .awb files (by SNR against our own decoding: both are decoders of the same standard).
#include "codecs/amr/amr_nb.h"
#include "codecs/amr/amr_wb.h"
#include "support/converter_fixture.h"
#include "support/encoder_peer.h"
#include "support/mpeg_peer.h"
#include "support/riff_adpcm.h"
#include "support/riff_gsm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using namespace riff_adpcm;
using AMRACELPNW_CODEC::CAmrAcelpNw;
using AMRACELPWB_CODEC::CAmrAcelpWb;

namespace {

template <class Coder> Bytes Encode(Coder& coder, const Samples& pcm) {
    const Bytes in = ToBytes(pcm);
    Bytes out(in.size() / 4 + 64);
    LONG written = 0;
    coder.Encode(in.data(), out.data(), LONG(in.size()), &written);
    out.resize(size_t(written));
    return out;
}

template <class Coder>
Samples Decode(Coder& coder, const Bytes& coded, bool final = true, LONG* consumed = nullptr) {
    HeapOutput out;
    const LONG used = coder.Decode(coded.data(), &out.p, LONG(coded.size()), &out.bytes, final);
    if (consumed) *consumed = used;
    return out.bytes > 0 ? out.samples() : Samples{};
}

Samples Voice(int rate) {
    static riff_gsm::TempDir dir("amr");
    Samples s = riff_gsm::Speech(dir, "Seven silver ships sail at noon.", rate);
    s.resize(s.size() / 320 * 320);
    return s;
}

TEST(AmrNarrowBand, FrameSizeAndTocPerMode) {
    const Samples pcm = MakeTones(480, 1, 8000, 9000.0);
    const int kSizes[] = {13, 14, 16, 18, 20, 21, 27, 32, 32, 32};
    for (LONG mode = 0; mode <= 9; ++mode) {
        CAmrAcelpNw coder;
        ASSERT_TRUE(coder.InitEncoder(mode, false));
        const Bytes coded = Encode(coder, pcm);
        const int ft = mode > 7 ? 7 : int(mode);
        ASSERT_EQ(coded.size(), size_t(3 * kSizes[mode])) << mode;
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(coded[size_t(f * kSizes[mode])], BYTE(8 * ft + 4)) << mode;
    }
    CAmrAcelpNw coder;
    coder.InitEncoder(7, false);
    Bytes in(319, 1), out(64);
    LONG written = -1;
    EXPECT_EQ(coder.Encode(in.data(), out.data(), 319, &written), 0);
    EXPECT_EQ(written, 0);
}

TEST(AmrWideBand, FrameSizeAndTocPerMode) {
    const Samples pcm = MakeTones(960, 1, 16000, 9000.0);
    const int kSizes[] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 61};
    for (LONG mode = 0; mode <= 9; ++mode) {
        CAmrAcelpWb coder;
        ASSERT_TRUE(coder.InitEncoder(mode, false));
        const Bytes coded = Encode(coder, pcm);
        const int ft = mode > 8 ? 8 : int(mode);
        ASSERT_EQ(coded.size(), size_t(3 * kSizes[mode])) << mode;
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(coded[size_t(f * kSizes[mode])], BYTE(8 * ft + 4)) << mode;
    }
}

// After a block of encoder homing samples the encoder codes as from its set-up.
TEST(AmrNarrowBand, EncoderHomingResetsTheEncoder) {
    const Samples speech = MakeTones(1600, 1, 8000, 12000.0);
    const Samples next = MakeNoise(320, 1, 4, 5000);
    CAmrAcelpNw fresh;
    fresh.InitEncoder(4, false);
    const Bytes want = Encode(fresh, next);
    CAmrAcelpNw used;
    used.InitEncoder(4, false);
    Encode(used, speech);
    Encode(used, Samples(160, 8));
    EXPECT_EQ(Encode(used, next), want);
    CAmrAcelpNw unhomed;
    unhomed.InitEncoder(4, false);
    Encode(unhomed, speech);
    EXPECT_NE(Encode(unhomed, next), want);
}

// Two decoder homing frames in a row: the second gives 160 samples of 0x0008, and the decoder
// starts again from its set-up.
TEST(AmrNarrowBand, DecoderHoming) {
    CAmrAcelpNw encoder;
    encoder.InitEncoder(7, false);
    const Bytes homing = Encode(encoder, Samples(160, 8));
    const Bytes speech = Encode(encoder, MakeTones(800, 1, 8000, 12000.0));
    CAmrAcelpNw decoder;
    decoder.InitDecoder();
    Decode(decoder, speech);
    Decode(decoder, homing);
    const Samples second = Decode(decoder, homing);
    EXPECT_EQ(second, Samples(160, 8));
    CAmrAcelpNw fresh;
    fresh.InitDecoder();
    EXPECT_EQ(Decode(decoder, speech), Decode(fresh, speech));
}

// A large frame, then many one-byte no-data frames (and bad and reserved types): every frame
// gives its 160 or 320 samples; a last one-byte frame waits unless the stream ends.
TEST(AmrStorage, FrameWalk) {
    CAmrAcelpNw nb;
    nb.InitEncoder(7, false);
    Bytes stream = Encode(nb, MakeTones(160, 1, 8000, 9000.0));
    stream.insert(stream.end(), 300, 0x7C);
    stream.push_back(0x48); // a speech lost / reserved frame without payload
    CAmrAcelpNw decoder;
    decoder.InitDecoder();
    LONG consumed = 0;
    EXPECT_EQ(Decode(decoder, stream, false, &consumed).size(), size_t(160 * 301));
    EXPECT_EQ(consumed, LONG(stream.size() - 1));
    EXPECT_EQ(Decode(decoder, stream, true, &consumed).size(), size_t(160 * 302));
    EXPECT_EQ(consumed, LONG(stream.size()));
    // A frame cut short waits.
    Bytes cut(stream.begin(), stream.begin() + 20);
    EXPECT_TRUE(Decode(decoder, cut, true, &consumed).empty());
    EXPECT_EQ(consumed, 0);

    CAmrAcelpWb wb;
    wb.InitEncoder(8, false);
    Bytes wide = Encode(wb, MakeTones(320, 1, 16000, 9000.0));
    wide[0] &= BYTE(~0x04); // Q = 0: a bad frame, concealed
    wide.insert(wide.end(), 200, 0x7C);
    CAmrAcelpWb wideDecoder;
    wideDecoder.InitDecoder();
    const Samples out = Decode(wideDecoder, wide);
    ASSERT_EQ(out.size(), size_t(320 * 201));
    for (int16_t s : out)
        ASSERT_EQ(s & 3, 0);
}

// Objects worked frame by frame in turn code and decode as each alone.
TEST(AmrStorage, InterleavedObjectsCodeAsAlone) {
    const Samples a = MakeTones(3200, 1, 8000, 12000.0), b = MakeNoise(3200, 1, 6, 7000);
    CAmrAcelpNw aloneA, aloneB, x, y;
    for (CAmrAcelpNw* c : {&aloneA, &aloneB, &x, &y})
        c->InitEncoder(5, false);
    const Bytes wantA = Encode(aloneA, a), wantB = Encode(aloneB, b);
    Bytes gotA, gotB;
    for (size_t at = 0; at < a.size(); at += 160) {
        const Bytes ca = Encode(x, Samples(a.begin() + long(at), a.begin() + long(at + 160)));
        const Bytes cb = Encode(y, Samples(b.begin() + long(at), b.begin() + long(at + 160)));
        gotA.insert(gotA.end(), ca.begin(), ca.end());
        gotB.insert(gotB.end(), cb.begin(), cb.end());
    }
    EXPECT_EQ(gotA, wantA);
    EXPECT_EQ(gotB, wantB);

    const Samples wa = MakeTones(3200, 1, 16000, 12000.0), wbs = MakeNoise(3200, 1, 2, 7000);
    CAmrAcelpWb e1, e2, w1, w2;
    for (CAmrAcelpWb* c : {&e1, &e2, &w1, &w2})
        c->InitEncoder(2, false);
    const Bytes want1 = Encode(e1, wa), want2 = Encode(e2, wbs);
    Bytes got1, got2;
    for (size_t at = 0; at < wa.size(); at += 320) {
        const Bytes c1 = Encode(w1, Samples(wa.begin() + long(at), wa.begin() + long(at + 320)));
        const Bytes c2 = Encode(w2, Samples(wbs.begin() + long(at), wbs.begin() + long(at + 320)));
        got1.insert(got1.end(), c1.begin(), c1.end());
        got2.insert(got2.end(), c2.begin(), c2.end());
    }
    EXPECT_EQ(got1, want1);
    EXPECT_EQ(got2, want2);
    CAmrAcelpWb d1, d2, alone;
    d1.InitDecoder();
    d2.InitDecoder();
    alone.InitDecoder();
    Samples dec1;
    for (size_t at = 0; at < want1.size(); at += 33) {
        const Samples p =
            Decode(d1, Bytes(want1.begin() + long(at), want1.begin() + long(at + 33)));
        Decode(d2, Bytes(want2.begin() + long(at), want2.begin() + long(at + 33)));
        dec1.insert(dec1.end(), p.begin(), p.end());
    }
    EXPECT_EQ(dec1, Decode(alone, want1));
}

// ffmpeg's native decoders read our files of spoken text; their decodings agree with ours
// sample for sample in time (measured 33.5 dB narrow band at 12.2 kbit/s, 19.4 dB wide band at
// 23.85 kbit/s: ffmpeg's decoders are floating-point ones of the same standard).
TEST(AmrPeers, FfmpegDecodesOurAmrAndAwbFiles) {
    struct Case {
        int rate;
        const char* magic;
        const char* file;
        double least;
    } cases[] = {{8000, "#!AMR\n", "our.amr", 10.0}, {16000, "#!AMR-WB\n", "our.awb", 10.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Samples pcm = Voice(c.rate);
        ASSERT_FALSE(pcm.empty());
        Bytes coded;
        Samples ours;
        if (c.rate == 8000) {
            CAmrAcelpNw enc, dec;
            enc.InitEncoder(7, false);
            dec.InitDecoder();
            coded = Encode(enc, pcm);
            ours = Decode(dec, coded);
        } else {
            CAmrAcelpWb enc, dec;
            enc.InitEncoder(8, false);
            dec.InitDecoder();
            coded = Encode(enc, pcm);
            ours = Decode(dec, coded);
        }
        TempDir dir;
        Bytes file(c.magic, c.magic + std::string(c.magic).size());
        file.insert(file.end(), coded.begin(), coded.end());
        WriteFile(dir / c.file, file);
        ASSERT_EQ(RunPeer("ffmpeg -v error -y -i " + (dir / c.file).string() + " -f s16le -ac 1 " +
                              (dir / "out.raw").string(),
                          dir.path()),
                  0);
        const Samples theirs = ToSamples(ReadFile(dir / "out.raw"));
        ASSERT_EQ(theirs.size(), ours.size());
        const double agree = SnrDb(ours, theirs);
        std::printf("%s: ffmpeg against ours %.1f dB\n", c.file, agree);
        EXPECT_GT(agree, c.least);
    }
}

// PCM to AMR through the converter at any cut, then back: every input sample is coded (the
// last frame padded) and decoded.
TEST(AmrConversion, ThroughTheConverterAtAnyCut) {
    using namespace qvtest;
    for (LONG rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        const size_t frame = rate / 50;
        const Samples pcm = MakeTones(frame * 40 + 17, 1, DWORD(rate), 12000.0);
        Bytes coded;
        for (size_t piece : {size_t(101), size_t(1) << 20}) {
            qvtest::Converter conv;
            conv->SetFormatAMR(rate, 7);
            ASSERT_EQ(conv->InitConverter(TAVLEK3_AMR), S_OK);
            const Stream s = PushStream(conv, PcmHeader(DWORD(rate), 1, 16), ToBytes(pcm), piece);
            ASSERT_TRUE(s.ok);
            if (coded.empty()) coded = s.payload;
            EXPECT_EQ(s.payload, coded);
        }
        Bytes header = PcmHeader(DWORD(rate), 1, 16);
        header[0] = 0x36;
        header[1] = 0x01;
        Samples first;
        for (size_t piece : {size_t(1), size_t(45), size_t(1) << 20}) {
            qvtest::Converter back;
            back->SetFormatPCM(rate, 1, 16, 0);
            ASSERT_EQ(back->InitConverter(TAVLEK3_PCM), S_OK);
            const Stream d = PushStream(back, header, coded, piece);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.payload.size() / 2, 41 * frame);
            if (first.empty()) first = ToSamples(d.payload);
            EXPECT_EQ(ToSamples(d.payload), first);
        }
    }
}

// The header, its extra bytes, the description and the output view state the mode that is
// coded (the frames' type) and its bitrate, whatever mode was asked for: the default mode 8
// and the wide band's 9 code the highest mode, a negative one the lowest, and a tag-310
// record at a rate with no mode of its own keeps the mode set before. ffprobe reads the
// header's rate, and the payload's own rate (with the ToC bytes) lies just above it.
TEST(AmrConversion, HeaderStatesTheModeCoded) {
    encpeer::FormatComponent formats;
    ASSERT_TRUE(formats.Ready());
    struct Case {
        const char* name;
        std::function<HRESULT(ITavlek3*)> set;
        LONG rate, mode;
        DWORD bytesPerSecond;
        const char* description;
    } cases[] = {
        {"narrow default mode 8", [](ITavlek3* c) { return c->SetFormatAMR(8000, 8); }, 8000, 7,
         1525, "AMR ACELP: 8000 Hz,  Mono, 12.20 kbps; "},
        {"narrow mode -1", [](ITavlek3* c) { return c->SetFormatAMR(8000, -1); }, 8000, 0, 593,
         "AMR ACELP: 8000 Hz,  Mono, 4.75 kbps; "},
        {"wide mode 9", [](ITavlek3* c) { return c->SetFormatAMR(16000, 9); }, 16000, 8, 2981,
         "AWB ACELP: 16000 Hz,  Mono, 23.85 kbps; "},
        {"record of 23 kbit/s",
         [](ITavlek3* c) {
             return encpeer::SetRecord(c, {310, 1, 8000, 2875, 1, 16});
         },
         8000, 4, 925, "AMR ACELP: 8000 Hz,  Mono, 7.40 kbps; "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        qvtest::Converter conv;
        ASSERT_EQ(k.set(conv.get()), S_OK);
        ASSERT_EQ(conv->InitConverter(TAVLEK3_AMR), S_OK);
        BSTR text = nullptr;
        conv->get_FormatString(&text);
        EXPECT_EQ(qvtest::Narrow(text), k.description);
        SysFreeString(text);
        IAudioInfo* info = nullptr;
        ASSERT_EQ(conv->get_AudioInfo(&info), S_OK);
        LONG kbps = 0;
        info->get_Bitrate(&kbps);
        info->Release();
        EXPECT_EQ(kbps, LONG(k.bytesPerSecond / 125));

        const size_t seconds = 2;
        const Samples pcm = MakeTones(size_t(k.rate) * seconds, 1, DWORD(k.rate), 9000.0);
        const qvtest::Stream s =
            qvtest::PushStream(conv, qvtest::PcmHeader(DWORD(k.rate), 1, 16), ToBytes(pcm), 4000);
        ASSERT_TRUE(s.ok);
        ASSERT_GE(s.header.size(), 20u);
        WAVEFORMATEX wf;
        std::memcpy(&wf, s.header.data(), sizeof wf);
        EXPECT_EQ(wf.nAvgBytesPerSec, k.bytesPerSecond);
        EXPECT_EQ(s.header[18] | s.header[19] << 8, k.mode); // the extra bytes' mode
        ASSERT_FALSE(s.payload.empty());
        EXPECT_EQ((s.payload[0] >> 3) & 15, k.mode); // the frames' type

        // ffprobe shows the header's rate for the WAVE file, and its own estimate for the raw
        // stream: the mode's rate with the ToC bytes and padding (up to 12 % more for 4.75
        // kbit/s; its table puts 23.85 kbit/s frames at 23.6).
        mpegpeer::TempDir dir;
        const std::string wav = dir.Path("amr.wav"), raw = dir.Path("amr.amr");
        riff_gsm::WriteFile(
            wav, riff_gsm::BuildWav(wf, riff_gsm::Bytes(s.header.begin() + 18, s.header.end()),
                                    s.payload));
        EXPECT_EQ(mpegpeer::ProbeStream(wav, "bit_rate"), std::to_string(8 * k.bytesPerSecond));
        const std::string magic = k.rate == 8000 ? "#!AMR\n" : "#!AMR-WB\n";
        riff_gsm::Bytes file(magic.begin(), magic.end());
        file.insert(file.end(), s.payload.begin(), s.payload.end());
        riff_gsm::WriteFile(raw, file);
        EXPECT_EQ(mpegpeer::ProbeStream(raw, "codec_name"), k.rate == 8000 ? "amr_nb" : "amr_wb");
        const double probed = std::atof(mpegpeer::ProbeStream(raw, "bit_rate").c_str());
        std::printf("%s: header %lu bit/s, ffprobe %.0f bit/s\n", k.name,
                    static_cast<unsigned long>(8 * k.bytesPerSecond), probed);
        EXPECT_GT(probed, 8.0 * 0.97 * k.bytesPerSecond);
        EXPECT_LT(probed, 8.0 * 1.12 * k.bytesPerSecond);
    }
}

} // namespace
