#include <gtest/gtest.h>

#include "support/mpc_test_util.h"
#include "support/mpeg_peer.h"

namespace {

const std::string kClick = std::string(QV_TEST_DATA) + "/sv7-click.mpc";

TEST(MpcDecoderPeer, ClickMatchesMpcdec) {
    std::vector<uint8_t> stream = mpegpeer::ReadFile(kClick);
    ASSERT_EQ(stream.size(), 1588u);
    std::vector<int16_t> ours = mpctest::DecodeStream(stream);
    std::vector<int16_t> peer = mpctest::MpcdecDecode(kClick);
    ASSERT_EQ(peer.size(), 2717u * 2);
    EXPECT_EQ(ours.size(), peer.size());
    EXPECT_LE(mpctest::MaxDifference(ours, peer, peer.size()), 1);
}

} // namespace

#include "support/sv7_writer.h"

namespace {

class MpcSv7Peer : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MpcSv7Peer, RandomStreamMatchesMpcdec) {
    sv7::Stream s = sv7::Random(GetParam());
    std::vector<uint8_t> bytes = sv7::Write(s);
    mpegpeer::TempDir dir;
    std::string path = dir.Path("r.mpc");
    mpegpeer::WriteFile(path, bytes);
    std::vector<int16_t> ours = mpctest::DecodeStream(bytes);
    std::vector<int16_t> peer = mpctest::MpcdecDecode(path);
    ASSERT_FALSE(peer.empty());
    EXPECT_EQ(ours.size(), peer.size())
        << "gapless " << s.gapless << " last " << s.lastFrameSamples;
    EXPECT_LE(mpctest::MaxDifference(ours, peer, peer.size()), 1);
}

INSTANTIATE_TEST_SUITE_P(Seeds, MpcSv7Peer, ::testing::Range(1u, 25u));

} // namespace
