// QCELP 13K through the libNurv.so decoder library: a .qcp file built here from packets, with
// ffmpeg's reading of the same file as the oracle (exact, sample for sample).
#include "codecs/qcelp/qcelp_codec.h"
#include "support/converter_fixture.h"
#include "support/registry_sandbox.h"
#include "support/riff_adpcm.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <random>

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

constexpr size_t kPacketBytes[] = {1, 4, 8, 17, 35}; // by rate byte

// Packets of every rate but blank: the rate byte and random frame bits.
Bytes Packets(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        const BYTE rate = static_cast<BYTE>(1 + rng() % 4);
        out.push_back(rate);
        for (size_t b = 1; b < kPacketBytes[rate]; ++b)
            out.push_back(static_cast<BYTE>(rng()));
    }
    return out;
}

void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<BYTE>(v));
    b.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(Bytes& b, unsigned v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A variable-rate QCP file: fmt (the QCELP 13K codec id, its rate map), vrat and data.
Bytes QcpFile(const Bytes& data) {
    static const BYTE kQcelpId[16] = {0x41, 0x6d, 0x7f, 0x5e, 0x15, 0xb1, 0xd0, 0x11,
                                      0xba, 0x91, 0x00, 0x80, 0x5f, 0xb4, 0xb9, 0x7e};
    Bytes fmt = {2, 0}; // major, minor version
    fmt.insert(fmt.end(), kQcelpId, kQcelpId + 16);
    Put16(fmt, 2);                  // codec version
    fmt.resize(fmt.size() + 80, 0); // codec name
    Put16(fmt, 14000);              // average bit rate
    Put16(fmt, 35);                 // packet size
    Put16(fmt, 160);                // block size
    Put16(fmt, 8000);               // sample rate
    Put16(fmt, 16);                 // sample size
    Put32(fmt, 4);                  // rate map entries: (size, rate byte)
    for (BYTE rate = 4; rate >= 1; --rate) {
        fmt.push_back(static_cast<BYTE>(kPacketBytes[rate] - 1));
        fmt.push_back(rate);
    }
    fmt.resize(fmt.size() + 8 + 20, 0);
    Bytes body = {'Q', 'L', 'C', 'M', 'f', 'm', 't', ' '};
    Put32(body, static_cast<unsigned>(fmt.size()));
    body.insert(body.end(), fmt.begin(), fmt.end());
    body.insert(body.end(), {'v', 'r', 'a', 't'});
    Put32(body, 8);
    Put32(body, 1); // variable rate
    Put32(body, 0);
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    Put32(body, static_cast<unsigned>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    Bytes file = {'R', 'I', 'F', 'F'};
    Put32(file, static_cast<unsigned>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes QcelpHeader() {
    Bytes h = PcmHeader(8000, 1, 16);
    h[0] = 0x50; // tag 0x150
    h[1] = 0x01;
    return h;
}

// Exact: the converter gives what ffmpeg decodes from the same packets, however the stream is
// cut; 200 packets of 160 samples.
TEST(QcelpDecoding, DecodesLikeFfmpeg) {
    riff_adpcm::TempDir dir;
    const Bytes data = Packets(200, 7);
    const fs::path qcp = dir / "in.qcp", raw = dir / "ffmpeg.raw";
    riff_adpcm::WriteFile(qcp, QcpFile(data));
    ASSERT_EQ(riff_adpcm::RunPeer("ffmpeg -nostdin -y -i '" + qcp.string() +
                                      "' -f s16le -acodec pcm_s16le '" + raw.string() + "'",
                                  dir.path()),
              0);
    const Bytes expected = riff_adpcm::ReadFile(raw);
    ASSERT_EQ(expected.size(), 200u * 160 * 2);
    for (size_t piece : {size_t{1} << 20, size_t{100}, size_t{33}}) {
        Converter c;
        ASSERT_EQ(c->SetFormatPCM(8000, 1, 16, 0), S_OK);
        ASSERT_EQ(c->InitConverter(20), S_OK);
        const Stream s = PushStream(c, QcelpHeader(), data, piece);
        ASSERT_TRUE(s.ok) << piece;
        ASSERT_EQ(s.payload.size(), expected.size()) << piece;
        EXPECT_TRUE(s.payload == expected) << "piece " << piece;
    }
}

// The example host reads .qcp files: `info` gives rate, channels and length; `convert` gives
// ffmpeg's samples.
TEST(QcelpDecoding, ExampleHostReadsQcpFiles) {
    riff_adpcm::TempDir dir;
    const fs::path qcp = dir / "in.qcp", out = dir / "out.wav", raw = dir / "ffmpeg.raw";
    riff_adpcm::WriteFile(qcp, QcpFile(Packets(150, 9)));
    const std::string host = std::string(QV_BIN_DIR) + "/tavlek3";
    const fs::path info = dir / "info.txt";
    ASSERT_EQ(Shell(host + " info '" + qcp.string() + "' >'" + info.string() + "' 2>&1"), 0);
    auto lines = KeyValueLines(ReadFile(info.string()));
    EXPECT_EQ(lines["format"], "QCELP 13K PureVoice");
    EXPECT_EQ(lines["sample rate"], "8000");
    EXPECT_EQ(lines["channels"], "1");
    EXPECT_EQ(lines["samples"], "24000");
    ASSERT_EQ(riff_adpcm::RunPeer(host + " convert '" + qcp.string() + "' '" + out.string() +
                                      "' --to pcm,8000,1,16",
                                  dir.path()),
              0);
    ASSERT_EQ(riff_adpcm::RunPeer("ffmpeg -nostdin -y -i '" + qcp.string() +
                                      "' -f s16le -acodec pcm_s16le '" + raw.string() + "'",
                                  dir.path()),
              0);
    riff_adpcm::WaveFile wave;
    ASSERT_TRUE(riff_adpcm::ReadWave(out, wave));
    EXPECT_TRUE(wave.data == riff_adpcm::ReadFile(raw));
}

// Eighth-rate packets (4 bytes, 160 samples each) give 80 times their size: the decoder takes
// the packets that fit and leaves a partial one with the caller.
TEST(QcelpDecoding, VariablePacketsAndPartialPacket) {
    QCELP_CODEC::CQcelpCodec codec;
    ASSERT_TRUE(codec.InitDecoder());
    Bytes in;
    for (int i = 0; i < 50; ++i)
        in.insert(in.end(), {1, 0x12, 0x34, 0x56});
    in.insert(in.end(), {4, 1, 2, 3}); // the start of a full-rate packet
    BYTE* out = nullptr;
    ULONG outBytes = 0;
    EXPECT_EQ(codec.Decode(in.data(), &out, static_cast<ULONG>(in.size()), &outBytes), 200u);
    EXPECT_EQ(outBytes, 50u * 160 * 2);
    HeapFree(GetProcessHeap(), 0, out);
}

TEST(QcelpLibrary, MissingLibraryOrInitRefuses) {
    const std::string noInit = ModuleFile("libqvplatform.so"); // a library without "Init"
    for (const std::string& path : {std::string("/nonexistent/libNurv.so"), noInit}) {
        SCOPED_TRACE(path);
        QCELP_CODEC::CQcelpCodec codec({path});
        EXPECT_FALSE(codec.InitDecoder());
        Bytes in(70, 4);
        BYTE* out = nullptr;
        ULONG outBytes = 1;
        EXPECT_EQ(codec.Decode(in.data(), &out, 70, &outBytes), 0u);
        EXPECT_EQ(outBytes, 0u);
        EXPECT_EQ(out, nullptr);
    }
    const auto candidates = QCELP_CODEC::CQcelpCodec::LibraryCandidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(fs::path(candidates[0]).parent_path(),
              fs::path(ModuleFile("libNurv.so")).parent_path());
}

// A module with no libNurv.so beside it (nor installed) refuses a QCELP stream at set-up.
TEST(QcelpLibrary, ConverterWithoutTheLibraryReportsAFormatError) {
    riff_adpcm::TempDir dir;
    const fs::path copy = dir / "libQvTavlek3.so";
    fs::copy_file(ModuleFile("libQvTavlek3.so"), copy);
    void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, LPVOID*)>(
        dlsym(module, "DllGetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_Tavlek3, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    ITavlek3* c = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITavlek3, reinterpret_cast<void**>(&c)), S_OK);
    factory->Release();
    ASSERT_EQ(c->SetFormatPCM(8000, 1, 16, 0), S_OK);
    ASSERT_EQ(c->InitConverter(20), S_OK);
    SAFEARRAY* in = MakeArray(Join(QcelpHeader(), Packets(10, 3)));
    SAFEARRAY* out = nullptr;
    EXPECT_EQ(c->ConvertArray(&in, &out), TAVLEK3_E_FILEFORMAT);
    EXPECT_EQ(TakeError().description, ToU16("File format error."));
    SafeArrayDestroy(in);
    if (out) SafeArrayDestroy(out);
    c->Release();
}

} // namespace
