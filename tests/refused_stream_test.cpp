// A stream the converter refuses array after array: every call reports its error with the
// class's registered ProgID as the source, and that source follows the registry when the
// registry changes between calls. Streams that used to give success with no audio: each is
// refused with "File format error." (and its input view shows no samples), or decoded.
#include <gtest/gtest.h>

#include <registry.h>

#include <cstring>
#include <functional>

#include "QvTavlek3.h"
#include "module/registrar.h"
#include "module/registration_names.h"
#include "support/converter_fixture.h"
#include "support/mpeg_peer.h"
#include "support/registry_sandbox.h"
#include "support/riff_adpcm.h"

namespace {

using qvtest::Bytes;
using qvtest::Converter;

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

namespace {

// An 18-byte header of `tag` that leaves the format to the stream.
Bytes StreamHeader(WORD tag) {
    Bytes h(18, 0);
    h[0] = BYTE(tag);
    h[1] = BYTE(tag >> 8);
    h[12] = 1;
    return h;
}

// A WAVE file that ffmpeg writes with `codec`: its header (with the extra bytes) and its data.
std::pair<Bytes, Bytes> FfmpegWave(const std::string& codec) {
    riff_adpcm::TempDir dir;
    const auto in = dir / "in.wav", out = dir / "out.wav";
    riff_adpcm::WritePcmWave(in, riff_adpcm::ToSamples(qvtest::TestSignal16(44100, 2)), 44100, 2);
    EXPECT_EQ(riff_adpcm::RunPeer("ffmpeg -nostdin -y -i '" + in.string() + "' -c:a " + codec +
                                      " '" + out.string() + "'",
                                  dir.path()),
              0);
    riff_adpcm::WaveFile wave;
    if (!riff_adpcm::ReadWave(out, wave)) return {};
    Bytes header(18 + wave.format.extra.size());
    WAVEFORMATEX w = wave.format.wfx;
    w.cbSize = static_cast<WORD>(wave.format.extra.size());
    std::memcpy(header.data(), &w, 18);
    std::copy(wave.format.extra.begin(), wave.format.extra.end(), header.begin() + 18);
    return {header, wave.data};
}

Bytes FlacFile(const mpegpeer::TempDir& dir) {
    mpegpeer::WriteWav(dir.Path("in.wav"), mpegpeer::MusicLike(44100, 44100, 2, 3), 44100, 2);
    EXPECT_EQ(mpegpeer::RunShell("flac -s -f -o " + mpegpeer::Quote(dir.Path("x.flac")) + " " +
                                 mpegpeer::Quote(dir.Path("in.wav"))),
              0);
    const std::vector<std::uint8_t> flac = mpegpeer::ReadFile(dir.Path("x.flac"));
    return Bytes(flac.begin(), flac.end());
}

struct EmptySuccessCase {
    const char* name;
    // The stream's header and payload.
    std::function<std::pair<Bytes, Bytes>(const mpegpeer::TempDir&)> make;
    LONGLONG samples; // decoded: the input's sample count; 0: refused
};

const EmptySuccessCase kEmptySuccessCases[] = {
    // FLAC behind two bytes of junk is found and decoded.
    {"FlacBehindJunk",
     [](const mpegpeer::TempDir& dir) {
         Bytes flac = FlacFile(dir);
         flac.insert(flac.begin(), {0x0D, 0x0A});
         return std::pair{StreamHeader(0x5555), flac};
     },
     44100},
    {"FlacWithoutMarker",
     [](const mpegpeer::TempDir&) {
         const std::vector<std::uint8_t> junk = mpegpeer::Junk(100000, 3);
         return std::pair{StreamHeader(0x5555), Bytes(junk.begin(), junk.end())};
     },
     0},
    {"OggVorbisNotOgg",
     [](const mpegpeer::TempDir&) {
         const std::vector<std::uint8_t> junk = mpegpeer::Junk(100000, 4);
         return std::pair{StreamHeader(0x674F), Bytes(junk.begin(), junk.end())};
     },
     0},
    // Codec-manager tags whose frames WAVE carries without their boundaries.
    {"CodecManagerFlacWave", [](const mpegpeer::TempDir&) { return FfmpegWave("flac"); }, 0},
    {"CodecManagerAacWave", [](const mpegpeer::TempDir&) { return FfmpegWave("aac"); }, 0},
};

class EmptySuccess : public ::testing::TestWithParam<EmptySuccessCase> {};

TEST_P(EmptySuccess, IsRefusedOrDecoded) {
    const EmptySuccessCase& k = GetParam();
    mpegpeer::TempDir dir;
    const auto [header, payload] = k.make(dir);
    ASSERT_GE(header.size(), 18u);
    ASSERT_FALSE(payload.empty());
    Converter conv;
    ASSERT_EQ(conv->SetFormatPCM(44100, 2, 16, 0), S_OK);
    ASSERT_EQ(conv->InitConverter(TAVLEK3_PCM), S_OK);
    HRESULT refusal = S_OK;
    size_t audioBytes = 0;
    auto take = [&](const Bytes& in) {
        Bytes out;
        const HRESULT hr = conv.Convert(in, out);
        if (hr == S_OK) {
            audioBytes += Converter::Payload(out).size();
        } else if (refusal == S_OK) {
            refusal = hr;
            EXPECT_EQ(qvtest::TakeError().description, u"File format error.");
        }
    };
    for (size_t at = 0; at < payload.size() && refusal == S_OK; at += 4096)
        take(qvtest::Join(header,
                          Bytes(payload.begin() + long(at),
                                payload.begin() + long(std::min(payload.size(), at + 4096)))));
    if (refusal == S_OK) take({});

    IAudioInfo* info = nullptr;
    ASSERT_EQ(conv->get_AudioInfoInput(&info), S_OK);
    VARIANT samples, duration;
    VariantInit(&samples);
    VariantInit(&duration);
    info->get_Samples(&samples);
    info->get_Duration(&duration);
    info->Release();
    const LONGLONG counted = samples.vt == VT_I8 ? samples.llVal : samples.lVal;
    const LONGLONG ms = duration.vt == VT_I8 ? duration.llVal : duration.lVal;
    if (k.samples == 0) {
        EXPECT_EQ(refusal, TAVLEK3_E_FILEFORMAT);
        EXPECT_EQ(audioBytes, 0u);
        EXPECT_EQ(counted, 0);
        EXPECT_EQ(ms, 0);
    } else {
        EXPECT_EQ(refusal, S_OK);
        EXPECT_EQ(audioBytes, size_t(k.samples) * 4);
        EXPECT_EQ(counted, k.samples);
        EXPECT_EQ(ms, k.samples * 1000 / 44100);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, EmptySuccess, ::testing::ValuesIn(kEmptySuccessCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
