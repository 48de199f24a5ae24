// The built-in sample coders through the example host on 30-second files: `tavlek3 convert`
// to each format and back, in pieces of 1, 7, 4096 and 65536 bytes, giving the same files
// whatever the piece size; the coded files are read by sox (Microsoft IMA layout, exactly)
// and ffmpeg (G.711 exactly). ffmpeg's VOX decoder has no predictor leak: it integrates the
// 1/32 that ours gives up at every sample, so over 30 seconds its output drifts away and only
// its reading of the header (rate, channels, sample count) is compared.
#include <gtest/gtest.h>

#include <string>

#include "support/riff_adpcm.h"

using namespace riff_adpcm;

namespace {

struct Format {
    const char* to; // the --to argument
    DWORD rate;
    WORD channels;
    const char* peer; // "sox", "ffmpeg", "ffmpeg-count" or "" (no peer reads the layout)
};

constexpr Format kFormats[] = {
    {"alaw,8000,1", 8000, 1, "ffmpeg"},    {"ulaw,16000,2", 16000, 2, "ffmpeg"},
    {"vox,8000", 8000, 1, "ffmpeg-count"}, {"imaadpcm,22050,2,2", 22050, 2, "sox"},
    {"imaadpcm,22050,2,1", 22050, 2, ""},
};

std::string Tool() {
    return std::string(QV_BIN_DIR) + "/tavlek3";
}

std::string Convert(const std::filesystem::path& in, const std::filesystem::path& out,
                    const std::string& to, size_t piece) {
    return Tool() + " convert " + in.string() + " " + out.string() + " --to " + to + " --piece " +
           std::to_string(piece);
}

Samples PeerDecode(const Format& f, const std::filesystem::path& wav,
                   const std::filesystem::path& dir) {
    const auto raw = dir / "peer.raw";
    const std::string peer = f.peer;
    const std::string cmd =
        peer == "sox"
            ? "sox " + wav.string() + " -t raw -e signed-integer -b 16 -L " + raw.string()
            : "ffmpeg -nostdin -y -i " + wav.string() + " -f s16le -c:a pcm_s16le " + raw.string();
    EXPECT_EQ(RunPeer(cmd, dir), 0);
    return ToSamples(ReadFile(raw));
}

} // namespace

TEST(AdpcmTool, ThirtySecondsBothWaysInAnyPieces) {
    TempDir dir;
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.to);
        const auto in = dir / "in.wav";
        const Samples pcm = MakeTones(30 * size_t(f.rate), f.channels, f.rate, 14000.0);
        WritePcmWave(in, pcm, f.rate, f.channels);
        const std::string back =
            "pcm," + std::to_string(f.rate) + "," + std::to_string(f.channels) + ",16";
        Bytes firstCoded, firstBack;
        for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}}) {
            SCOPED_TRACE(piece);
            const auto coded = dir / ("coded" + std::to_string(piece) + ".wav");
            const auto decoded = dir / ("back" + std::to_string(piece) + ".wav");
            ASSERT_EQ(RunPeer(Convert(in, coded, f.to, piece), dir.path()), 0);
            ASSERT_EQ(RunPeer(Convert(coded, decoded, back, piece), dir.path()), 0);
            const Bytes c = ReadFile(coded), b = ReadFile(decoded);
            if (piece == 1) {
                firstCoded = c;
                firstBack = b;
            }
            EXPECT_EQ(c, firstCoded) << "coded file differs from the one made byte by byte";
            EXPECT_EQ(b, firstBack) << "decoded file differs from the one made byte by byte";
        }
        WaveFile ours;
        ASSERT_TRUE(ReadWave(dir / "back1.wav", ours));
        const Samples mine = ToSamples(ours.data);
        // Every input sample comes back, the last block filled up with at most one block of
        // silence (1017 frames of IMA ADPCM at 22050 Hz).
        ASSERT_GE(mine.size(), pcm.size());
        ASSERT_LE(mine.size(), pcm.size() + 1017 * size_t(f.channels));
        const double snr = SnrDb(pcm, mine);
        std::printf("%s: %.1f dB against the input\n", f.to, snr);
        EXPECT_GT(snr, 20.0);
        if (*f.peer == 0) continue;
        const Samples peer = PeerDecode(f, dir / "coded1.wav", dir.path());
        ASSERT_EQ(peer.size(), mine.size());
        if (std::string(f.peer) != "ffmpeg-count") {
            EXPECT_EQ(peer, mine);
        }
    }
}
