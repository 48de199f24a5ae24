// The MPEG encoders count bytes in ints, and used to take nothing (with success) from a PCM
// array of more than 1 GiB. An array is now coded in portions: the same bytes come out
// whatever the portion, and the output room for any 32-bit count is computed without
// wrapping.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codecs/mpeg/mp2_encoder_slot.h"
#include "codecs/mpeg/mp3_encoder_slot.h"
#include "support/converter_fixture.h"

namespace {

std::unique_ptr<CEncoderSlot> MakeEncoder(bool mp3, ULONG portion) {
    if (mp3) {
        auto slot = std::make_unique<CMp3EncoderSlot>();
        slot->SetPortionBytes(portion);
        return slot;
    }
    auto slot = std::make_unique<CMp2EncoderSlot>();
    slot->SetFormat(Mp2Settings{});
    slot->SetPortionBytes(portion);
    return slot;
}

struct Coded {
    std::vector<BYTE> bytes;
    ULONG consumed = 0;
};

Coded EncodeOnce(bool mp3, ULONG portion, qvtest::Bytes& pcm) {
    std::unique_ptr<CEncoderSlot> slot = MakeEncoder(mp3, portion);
    EncoderPcm format;
    EXPECT_TRUE(slot->Init(format));
    Coded c;
    c.bytes.resize(slot->OutputSize(ULONG(pcm.size())));
    ULONG written = 0;
    c.consumed = slot->Encode(pcm.data(), ULONG(pcm.size()), c.bytes.data(), &written);
    c.bytes.resize(written);
    return c;
}

} // namespace

TEST(MpegPortions, AnyPortionCodesTheSameBytes) {
    qvtest::Bytes pcm = qvtest::TestSignal16(44100 * 2 + 777, 2);
    for (bool mp3 : {true, false}) {
        SCOPED_TRACE(mp3 ? "MP3" : "layer II");
        const Coded whole = EncodeOnce(mp3, MPEG_PORTIONS::kPortionBytes, pcm);
        ASSERT_GT(whole.bytes.size(), 1000u);
        // Whole frames only: less than one frame (1152 stereo samples) is left.
        EXPECT_LT(pcm.size() - whole.consumed, 1152u * 4);
        for (ULONG portion : {4608u, 10000u, 65537u * 2}) {
            SCOPED_TRACE(portion);
            const Coded pieces = EncodeOnce(mp3, portion, pcm);
            EXPECT_EQ(pieces.consumed, whole.consumed);
            EXPECT_EQ(pieces.bytes, whole.bytes);
        }
    }
}

// The room for a count is the room of its portions added up, in 64 bits: 2 GiB of PCM used to
// get the room of 1 GiB, and the layer II room wrapped near 4 GiB.
TEST(MpegPortions, OutputRoomForAnyCount) {
    CMp3EncoderSlot mp3;
    CMp2EncoderSlot mp2;
    const ULONG portion = MPEG_PORTIONS::kPortionBytes;
    struct Case {
        ULONG count;
    } cases[] = {{0},           {4608},        {portion - 2}, {portion},
                 {portion + 2}, {0x80000000u}, {0xFFFFFFFEu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const ULONGLONG portions = MPEG_PORTIONS::Portions(c.count, portion);
        // MP3: 5/4 of the samples and 7200 bytes per call; layer II: the PCM and a frame.
        const ULONGLONG mp3Need = ULONGLONG(c.count) / 2 * 5 / 4 + 7200 * portions;
        EXPECT_GE(ULONGLONG(mp3.OutputSize(c.count)), mp3Need - 7200);
        EXPECT_LE(ULONGLONG(mp3.OutputSize(c.count)), mp3Need + 7200);
        const ULONGLONG mp2Need = std::min<ULONGLONG>(c.count + 1729 * portions, 0xFFFFFFFFull);
        EXPECT_GE(ULONGLONG(mp2.OutputSize(c.count)), std::min<ULONGLONG>(mp2Need, 0xFFFFFFFFull));
    }
}
