// A stream the converter refuses array after array: every call reports its error with the
// class's registered ProgID as the source, and that source follows the registry when the
// registry changes between calls. Streams that could pass for empty successes are refused or
// decoded.
#include <gtest/gtest.h>

#include <registry.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "QvTavlek3.h"
#include "module/registrar.h"
#include "module/registration_names.h"
#include "support/aac_streams.h"
#include "support/mpeg_peer.h"
#include "support/registry_sandbox.h"

namespace {

using qvtest::Bytes;
using qvtest::Converter;
using qvtest::StreamHeader;

void RegisterProgId(const std::u16string& progId) {
    ASSERT_EQ(qvreg::Update([&](qvreg::CRegistry& r) {
                  r.SetValue(u"CLSID\\" + qvcom::GuidText(CLSID_Tavlek3) + u"\\ProgID", u"",
                             progId);
                  return S_OK;
              }),
              S_OK);
}

// One array of a refused stream and the error it leaves.
qvtest::ErrorInfo ConvertRefused(Converter& conv, const Bytes& array) {
    Bytes out{1};
    EXPECT_EQ(conv.Convert(array, out), TAVLEK3_E_FILEFORMAT);
    EXPECT_TRUE(out.empty());
    return qvtest::TakeError();
}

} // namespace

// A 126-channel PCM header into PCM output: each of many small arrays is refused with "File
// format error." (a stream that has not started needs its header in every array; the error's source
// used to be looked up in the whole registry on every call, which made such a stream take seconds
// in a sanitizer build).
TEST(RefusedStream, EveryArrayIsRefusedWithTheRegisteredSource) {
    qvtest::RegistrySandbox sandbox;
    Converter conv;
    ASSERT_EQ(conv->SetFormatPCM(44100, 2, 16, 0), S_OK);
    ASSERT_EQ(conv->InitConverter(TAVLEK3_PCM), S_OK);
    const Bytes header = qvtest::PcmHeader(44100, 126, 16);
    const Bytes array = qvtest::Join(header, Bytes(126 * 2, 0x11));

    // Not registered: the ProgID the registration would write.
    for (int i = 0; i < 200; ++i) {
        qvtest::ErrorInfo e = ConvertRefused(conv, array);
        ASSERT_TRUE(e.present) << i;
        ASSERT_EQ(e.description, u"File format error.") << i;
        ASSERT_EQ(e.source, kTavlek3VersionedProgId) << i;
    }
    // The registry names another ProgID, then yet another: the next refusal names each.
    for (const std::u16string progId : {u"Other.Converter.7", u"Third.Converter.2"}) {
        RegisterProgId(progId);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ConvertRefused(conv, array).source, progId) << i;
    }
}

// Streams a converter could take for S_OK with no audio: each is refused with "File format
// error." or decoded, as its row says, and AudioInfoInput tells what the decoder found (a
// refused stream counts no samples). A row makes its header and payload with the peers and
// says what comes out.
namespace {

struct Expected {
    bool refused = false;
    LONG rate = 0, channels = 0; // of the input, once decoded
    LONGLONG samples = 0;        // input samples decoded
};

struct Made {
    Bytes header, payload;
    Expected expected;
};

struct EmptySuccessCase {
    const char* name;
    LONG outputRate; // PCM stereo 16-bit output
    std::function<Made(const qvtest::TempDir&)> make;
};

void PrintTo(const EmptySuccessCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes ShellFile(const std::string& command, const std::string& file) {
    EXPECT_EQ(qvtest::Shell(command), 0) << command;
    const std::string text = qvtest::ReadFile(file);
    return Bytes(text.begin(), text.end());
}

// ffmpeg's ADTS of a second of noise at `rate` in `channels`.
Bytes FfmpegAdts(const qvtest::TempDir& dir, LONG rate, int channels, const std::string& name) {
    const std::string file = dir.Path(name);
    return ShellFile("ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=d=1:a=0.2:s=7:r=" +
                         std::to_string(rate) + " -ac " + std::to_string(channels) +
                         " -c:a aac -f adts " + file,
                     file);
}

// The fmt chunk (as a stream header) and the data chunk of a RIFF WAVE file.
Made WaveParts(const Bytes& wave) {
    Made m;
    for (size_t at = 12; at + 8 <= wave.size();) {
        const size_t size = size_t(wave[at + 4]) | size_t(wave[at + 5]) << 8 |
                            size_t(wave[at + 6]) << 16 | size_t(wave[at + 7]) << 24;
        const size_t end = std::min(wave.size(), at + 8 + size);
        const Bytes body(wave.begin() + long(at + 8), wave.begin() + long(end));
        if (std::memcmp(wave.data() + at, "fmt ", 4) == 0) m.header = body;
        if (std::memcmp(wave.data() + at, "data", 4) == 0) m.payload = body;
        at += 8 + size + (size & 1);
    }
    if (m.header.size() == 16) m.header.insert(m.header.end(), {0, 0});
    return m;
}

LONGLONG AdtsFrames(const Bytes& adts) {
    return LONGLONG(qvtest::StripAdts(adts).count);
}

Made Aac71(const qvtest::TempDir& dir) {
    return {qvtest::AacHeader(0, 0), FfmpegAdts(dir, 48000, 8, "s71.aac"), {true}};
}

// Raw units of a 44.1 kHz configuration under a header that says 22.05 kHz: decoded at the
// configuration's rate, which they are coded for.
Made AacRawUnitsUnderAnotherRate(const qvtest::TempDir& dir) {
    const qvtest::RawUnits raw = qvtest::StripAdts(FfmpegAdts(dir, 44100, 2, "st.aac"));
    return {qvtest::AacHeader(22050, 2, raw.config),
            raw.units,
            {false, 44100, 2, LONGLONG(raw.count) * 1024}};
}

// Our own AAC in WAVE as the example host writes it by default: the AudioSpecificConfig in
// the header, ADTS frames in the payload.
Made AacWaveOfOurEncoder(const qvtest::TempDir& dir) {
    const std::string wav = dir.Path("st.wav"), aac = dir.Path("aac.wav");
    EXPECT_EQ(qvtest::Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 1 sine 440 sine 660"), 0);
    Made m = WaveParts(ShellFile(std::string(QV_BIN_DIR) + "/tavlek3 --quiet convert " + wav + " " +
                                     aac + " --to aac",
                                 aac));
    m.expected = {false, 44100, 2, AdtsFrames(m.payload) * 1024};
    return m;
}

Bytes Junk(int bytes, std::uint32_t seed) {
    const std::vector<std::uint8_t> junk = mpegpeer::Junk(bytes, seed);
    return Bytes(junk.begin(), junk.end());
}

// A second of flac's FLAC behind two bytes of junk: found and decoded.
Made FlacBehindJunk(const qvtest::TempDir& dir) {
    const std::string wav = dir.Path("st.wav"), flac = dir.Path("st.flac");
    Bytes stream = ShellFile("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 1 sine 440 sine 660" +
                                 " && flac -s -f -o " + flac + " " + wav,
                             flac);
    stream.insert(stream.begin(), {0x0D, 0x0A});
    return {StreamHeader(0x5555), stream, {false, 44100, 2, 44100}};
}

Made FlacWithoutMarker(const qvtest::TempDir&) {
    return {StreamHeader(0x5555), Junk(100000, 3), {true}};
}

Made OggVorbisNotOgg(const qvtest::TempDir&) {
    return {StreamHeader(0x674F), Junk(100000, 4), {true}};
}

// WAVE files of the codec manager's tags whose frames WAVE carries without their boundaries,
// as ffmpeg writes them.
Made FfmpegWaveOf(const qvtest::TempDir& dir, const std::string& codec) {
    const std::string file = dir.Path(codec + ".wav");
    Made m = WaveParts(ShellFile("ffmpeg -nostdin -v error -y -f lavfi -i "
                                 "anoisesrc=d=1:a=0.2:s=7:r=44100 -ac 2 -c:a " +
                                     codec + " " + file,
                                 file));
    m.expected = {true};
    return m;
}

Made CodecManagerFlacWave(const qvtest::TempDir& dir) {
    return FfmpegWaveOf(dir, "flac");
}

Made CodecManagerAacWave(const qvtest::TempDir& dir) {
    return FfmpegWaveOf(dir, "aac");
}

class EmptySuccess : public ::testing::TestWithParam<EmptySuccessCase> {};

TEST_P(EmptySuccess, IsRefusedOrDecoded) {
    const EmptySuccessCase& k = GetParam();
    qvtest::RegistrySandbox sandbox;
    const Made m = k.make(sandbox.Dir());
    ASSERT_GE(m.header.size(), 18u);
    ASSERT_FALSE(m.payload.empty());
    Converter conv;
    ASSERT_EQ(conv->SetFormatPCM(k.outputRate, 2, 16, 0), S_OK);
    ASSERT_EQ(conv->InitConverter(TAVLEK3_PCM), S_OK);
    bool refused = false;
    size_t pcmBytes = 0;
    auto convert = [&](const Bytes& in) {
        Bytes out;
        const HRESULT hr = conv.Convert(in, out);
        if (hr == TAVLEK3_E_FILEFORMAT) {
            refused = true;
            EXPECT_EQ(qvtest::TakeError().description, u"File format error.");
        } else {
            EXPECT_EQ(hr, S_OK);
            pcmBytes += Converter::Payload(out).size();
        }
    };
    constexpr size_t kPiece = 4096;
    for (size_t at = 0; at < m.payload.size() && !refused; at += kPiece) {
        const size_t end = std::min(at + kPiece, m.payload.size());
        convert(qvtest::Join(m.header,
                             Bytes(m.payload.begin() + long(at), m.payload.begin() + long(end))));
    }
    if (!refused) convert({}); // the end of the stream
    EXPECT_EQ(refused, m.expected.refused);
    IAudioInfo* input = nullptr;
    ASSERT_EQ(conv->get_AudioInfoInput(&input), S_OK);
    VARIANT samples{};
    input->get_Samples(&samples);
    EXPECT_EQ(samples.vt == VT_I8 ? samples.llVal : samples.lVal, m.expected.samples);
    if (!m.expected.refused) {
        LONG rate = 0, channels = 0;
        input->get_SampleRate(&rate);
        input->get_Channels(&channels);
        EXPECT_EQ(rate, m.expected.rate);
        EXPECT_EQ(channels, m.expected.channels);
        EXPECT_GT(pcmBytes, 0u);
    }
    input->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EmptySuccess,
    ::testing::Values(EmptySuccessCase{"Aac71Adts", 48000, Aac71},
                      EmptySuccessCase{"AacRawUnitsUnderAnotherRate", 44100,
                                       AacRawUnitsUnderAnotherRate},
                      EmptySuccessCase{"AacWaveOfOurEncoder", 44100, AacWaveOfOurEncoder},
                      EmptySuccessCase{"FlacBehindJunk", 44100, FlacBehindJunk},
                      EmptySuccessCase{"FlacWithoutMarker", 44100, FlacWithoutMarker},
                      EmptySuccessCase{"OggVorbisNotOgg", 44100, OggVorbisNotOgg},
                      EmptySuccessCase{"CodecManagerFlacWave", 44100, CodecManagerFlacWave},
                      EmptySuccessCase{"CodecManagerAacWave", 44100, CodecManagerAacWave}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// A stream that turns into a layout the converter cannot deliver (ADTS going from 2.0 to 7.1)
// inside one array: the PCM before the refused frame comes out, the same for every cut of the
// stream and the same as the first part alone gives, and the refusal follows with "File
// format error.".
TEST(RefusedStream, PcmBeforeARefusalInsideAnArrayComesOut) {
    qvtest::RegistrySandbox sandbox;
    const Bytes stereo = FfmpegAdts(sandbox.Dir(), 48000, 2, "s20.aac");
    const Bytes stream = qvtest::Join(stereo, FfmpegAdts(sandbox.Dir(), 48000, 8, "s71.aac"));
    const Bytes header = qvtest::AacHeader(0, 0);
    auto push = [&](const Bytes& payload, size_t piece) {
        Converter conv;
        EXPECT_EQ(conv->SetFormatPCM(48000, 2, 16, 0), S_OK);
        EXPECT_EQ(conv->InitConverter(TAVLEK3_PCM), S_OK);
        return qvtest::PushStream(conv, header, payload, piece);
    };
    const qvtest::Stream alone = push(stereo, stereo.size());
    ASSERT_TRUE(alone.ok);
    ASSERT_GT(alone.payload.size(), 48000u * 4 * 9 / 10);
    for (size_t piece : {stream.size(), stereo.size() + 1000, size_t(65536), size_t(4096)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const qvtest::Stream s = push(stream, piece);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(qvtest::TakeError().description, u"File format error.");
        EXPECT_EQ(s.payload.size(), alone.payload.size());
        EXPECT_TRUE(s.payload == alone.payload);
    }
}
