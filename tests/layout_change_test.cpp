// A stream whose layout changes inside one array (a broadcast switching between 2.0 and 5.1):
// each part goes out under its own format, the dispatcher told each part's rate, channels and
// mask before its PCM, and equals ffmpeg's decode of that part on its own (lossy formats: the
// sample count exactly, the samples by SNR, channel by channel so that a channel in the wrong
// place fails); through the converter the whole stream gives the same PCM however the host
// cuts it. A row is one codec's parts, joined byte by byte as a file of them holds them (for
// Ogg Vorbis, the links of a chained stream).
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/decompress.h"
#include "engine/tag_map.h"
#include "support/decoder_peer.h"

using namespace qvtest;

namespace {

// One part: ffmpeg's channel layout, the WAVE layout it decodes to, and ffmpeg's options.
struct Part {
    const char* layout;
    int channels;
    DWORD mask;
    const char* codec;
};

struct ChangeCase {
    const char* name;
    WORD tag; // of the raw stream's header
    const char* extension;
    std::vector<Part> parts;
    double snr;        // dB, the least for any channel of any part
    size_t skipFrames; // at the start of each part, left out of the SNR
};

// The PCM the decoder hands the dispatcher call by call (before the chain), each call under
// the format the dispatcher holds after it; calls of one format are joined. The calls are
// made as the dispatcher makes them: again while the decoder stopped at a change, on the rest
// of the input, or with none from a decoder that holds the next part itself and delivered.
struct Portion {
    DecoderFormat format;
    std::vector<std::int16_t> pcm;
};

std::vector<Portion> DecoderPortions(Bytes stream, WORD tag) {
    const LONG type = DecoderTypeForTag(tag);
    CDecompress decompress;
    WaveFormatRecord header{};
    header.wfx.wFormatTag = tag;
    decompress.SetInput(type, header);
    EXPECT_TRUE(decompress.Init(type, 48000, 2, 16, 0));
    CDecoderSlot* slot = decompress.Slot(type);
    std::vector<Portion> portions;
    if (!slot) return portions;
    ULONG at = 0;
    for (bool final : {false, true})
        for (;;) {
            BYTE* out = nullptr;
            ULONG bytes = 0;
            BYTE* rest = stream.data() + at;
            const ULONG count = ULONG(stream.size()) - at;
            const ULONG used = final ? slot->DecodeFinal(rest, count, &out, &bytes)
                                     : slot->Decode(rest, count, &out, &bytes);
            const bool delivered = out != nullptr;
            if (out) {
                const DecoderFormat& f = decompress.Output();
                if (portions.empty() || portions.back().format.channels != f.channels ||
                    portions.back().format.mask != f.mask || portions.back().format.rate != f.rate)
                    portions.push_back({f, {}});
                const std::vector<std::int16_t> s = Samples16(Bytes(out, out + bytes));
                portions.back().pcm.insert(portions.back().pcm.end(), s.begin(), s.end());
                HeapFree(GetProcessHeap(), 0, out);
            }
            at += used;
            const bool inputLeft = used > 0 && at < stream.size();
            if (!slot->StoppedAtFormatChange() || !(inputLeft || delivered)) break;
        }
    return portions;
}

std::vector<std::int16_t> Tail(const std::vector<std::int16_t>& s, size_t from) {
    return from < s.size() ? std::vector<std::int16_t>(s.begin() + long(from), s.end())
                           : std::vector<std::int16_t>();
}
std::vector<float> Tail(const std::vector<float>& s, size_t from) {
    return from < s.size() ? std::vector<float>(s.begin() + long(from), s.end())
                           : std::vector<float>();
}

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class LayoutChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(LayoutChange, EachPartUnderItsOwnFormatWhateverTheCut) {
    const ChangeCase& k = GetParam();
    TempDir dir;
    Bytes stream;
    std::vector<std::vector<float>> references;
    size_t totalFrames = 0;
    for (size_t i = 0; i < k.parts.size(); ++i) {
        const Part& p = k.parts[i];
        const std::string file = FfmpegTones(dir, p.layout, p.channels, p.codec,
                                             "part" + std::to_string(i) + k.extension);
        const Bytes bytes = FileBytes(file);
        ASSERT_FALSE(bytes.empty()) << "ffmpeg made no " << p.layout << " part";
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        references.push_back(FfmpegFloats(file));
        ASSERT_FALSE(references.back().empty());
        totalFrames += references.back().size() / size_t(p.channels);
    }

    // Every part as the decoder delivers it, under its own header.
    const std::vector<Portion> portions = DecoderPortions(stream, k.tag);
    ASSERT_EQ(portions.size(), k.parts.size());
    for (size_t i = 0; i < k.parts.size(); ++i) {
        SCOPED_TRACE("part " + std::to_string(i));
        const Part& p = k.parts[i];
        const Portion& got = portions[i];
        EXPECT_EQ(got.format.rate, 48000);
        EXPECT_EQ(got.format.channels, p.channels);
        EXPECT_EQ(got.format.mask, p.mask);
        ASSERT_EQ(got.pcm.size(), references[i].size()) << "sample count differs from ffmpeg's";
        const size_t skip = k.skipFrames * size_t(p.channels);
        const auto ours = Tail(got.pcm, skip);
        const auto ref = Tail(references[i], skip);
        for (int c = 0; c < p.channels; ++c)
            EXPECT_GE(AlignedSnr(ours, ref, p.channels, 32768, 64, c), k.snr) << "channel " << c;
    }

    // The host's view: the same stereo PCM in one piece, 64 KiB pieces and 768-byte pieces,
    // every part's samples in it.
    const Stream whole = DecodeRawStream(stream, k.tag, 48000, 2, 0x3, stream.size());
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.payload.size(), totalFrames * 4);
    for (size_t piece : {size_t(65536), size_t(768)}) {
        const Stream cut = DecodeRawStream(stream, k.tag, 48000, 2, 0x3, piece);
        ASSERT_TRUE(cut.ok);
        EXPECT_EQ(cut.payload.size(), whole.payload.size()) << "pieces of " << piece;
        EXPECT_TRUE(cut.payload == whole.payload) << "pieces of " << piece;
    }
}

const Part kAc3Stereo{"stereo", 2, 0x3, "-c:a ac3 -b:a 192k"};
const Part kAc3Surround{"5.1(side)", 6, 0x3F, "-c:a ac3 -b:a 384k"};
const Part kDtsStereo{"stereo", 2, 0x3, "-c:a dca -strict -2"};
const Part kDtsSurround{"5.1(side)", 6, 0x3F, "-c:a dca -strict -2"};
const Part kAacStereo{"stereo", 2, 0x3, "-c:a aac -b:a 192k -f adts"};
const Part kAacSurround{"5.1", 6, 0x3F, "-c:a aac -b:a 384k -f adts"};
// Vorbis stereo takes the default speakers (no mask).
const Part kVorbisStereo{"stereo", 2, 0, "-c:a libvorbis -q:a 4 -f ogg"};
const Part kVorbisSurround{"5.1", 6, 0x3F, "-c:a libvorbis -q:a 4 -f ogg"};

// ffmpeg's Vorbis decoder is not libvorbis: the links agree with it at about 73 dB (the LFE
// channel at 56 dB). FAAD2 and ffmpeg start an AAC stream from different windows: the first
// two frames of each part are left out; the tone of the 5.1 part's LFE channel lies above the LFE
// band, where the two decoders differ most (36 dB).
INSTANTIATE_TEST_SUITE_P(
    Streams, LayoutChange,
    ::testing::Values(
        ChangeCase{"Ac3SurroundThenStereo", 0x2000, ".ac3", {kAc3Surround, kAc3Stereo}, 50, 0},
        ChangeCase{
            "Ac3StereoThenSurround", 0x2000, ".ac3", {kAc3Stereo, kAc3Surround, kAc3Stereo}, 50, 0},
        ChangeCase{"DtsSurroundThenStereo", 0x0008, ".dts", {kDtsSurround, kDtsStereo}, 40, 0},
        ChangeCase{
            "AacAdtsStereoThenSurround", 0xA106, ".aac", {kAacStereo, kAacSurround}, 35, 2048},
        ChangeCase{
            "OggStereoThenSurround", 0x674F, ".ogg", {kVorbisStereo, kVorbisSurround}, 50, 0},
        ChangeCase{"OggStereoSurroundStereo",
                   0x674F,
                   ".ogg",
                   {kVorbisStereo, kVorbisSurround, kVorbisStereo},
                   50,
                   0},
        ChangeCase{"OggFourLinks",
                   0x674F,
                   ".ogg",
                   {kVorbisStereo, kVorbisSurround, kVorbisStereo, kVorbisSurround},
                   50,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
