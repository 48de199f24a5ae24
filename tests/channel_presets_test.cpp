// Channel presets and default masks.
#include <gtest/gtest.h>

#include "engine/channel_presets.h"

namespace {

// Both arguments are passed by reference and rewritten together. With mask 0 the channel number is
// read as a preset code, so 4 becomes 3 channels with mask 0x07. A non-zero mask marks the number
// as a real count, so 4 with 0x33 comes back unchanged.
TEST(ChannelPresets, PresetToChannelMask) {
    struct Case {
        LONG channels;
        DWORD mask;
        LONG wantChannels;
        DWORD wantMask;
    } cases[] = {
        {4, 0, 3, 0x07},  {9, 0, 6, 0x3F},   {12, 0, 8, 0x63F}, {3, 0, 3, 0x0B},
        {6, 0, 4, 0x33},  {10, 0, 6, 0x633}, {1, 0, 1, 0x3},    {2, 0, 2, 0x3},
        {13, 0, 13, 0x3}, {0, 0, 0, 0x3},    {-1, 0, -1, 0x3},  {4, 0x33, 4, 0x33},
    };
    for (const Case& c : cases) {
        LONG channels = c.channels;
        DWORD mask = c.mask;
        PresetToChannelMask(channels, mask);
        EXPECT_EQ(channels, c.wantChannels) << c.channels;
        EXPECT_EQ(mask, c.wantMask) << c.channels;
    }
}

// A mask whose bits fit the count is kept, as 0x60F with six bits for 6 channels; 0x3F has six
// bits for 7 channels and is replaced by 0x637. Bit 18 does not count against 0x4000F.
TEST(ChannelPresets, DefaultChannelMask) {
    struct Case {
        LONG channels;
        DWORD mask;
        DWORD want;
    } cases[] = {
        {2, 0x07, 0x3},   {6, 0x60F, 0x60F}, {1, 0x3, 0x1},   {4, 0x4000F, 0x4000F},
        {9, 0, 0},        {0, 0x3, 0x3},     {3, 0, 0x0B},    {1, 0, 0x1},
        {7, 0x3F, 0x637}, {8, 0, 0x63F},     {5, 0x3B, 0x3B}, {-2, 0x5, 0x5},
    };
    for (const Case& c : cases) {
        DWORD mask = c.mask;
        DefaultChannelMask(c.channels, mask);
        EXPECT_EQ(mask, c.want) << c.channels << " channels, mask " << c.mask;
    }
}

TEST(ChannelPresets, ChannelsToPreset) {
    const LONG want[][2] = {{1, 1}, {2, 2},  {3, 3},  {4, 6}, {5, 7},
                            {6, 9}, {7, 11}, {8, 12}, {9, 9}, {0, 0}};
    for (const auto& w : want)
        EXPECT_EQ(ChannelsToPreset(w[0]), w[1]) << w[0];
    // For 3 to 8 channels the preset's mask is the count's default mask.
    for (LONG n = 3; n <= 8; ++n) {
        // The loop starts at 3 because one channel differs: preset 1 gives mask 0x3, while the
        // default mask for 1 is 0x1.
        LONG channels = ChannelsToPreset(n);
        DWORD presetMask = 0;
        PresetToChannelMask(channels, presetMask);
        DWORD defaultMask = 0;
        DefaultChannelMask(n, defaultMask);
        EXPECT_EQ(channels, n);
        EXPECT_EQ(presetMask, defaultMask);
    }
}

} // namespace
