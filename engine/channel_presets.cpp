/*
 * Table lookups that complete or convert channel counts, speaker masks and preset codes, with no
 * state kept between calls; each table is indexed by a code or count minus its first entry, behind
 * a range check.
 */
#include "engine/channel_presets.h"

#include <bit>

namespace {

struct Preset {
    LONG channels;
    DWORD mask;
};

// Codes 3 to 12.
constexpr Preset kPresets[] = {
    {3, 0x0B}, {3, 0x07}, {4, 0x0F},  {4, 0x33},  {5, 0x37},
    {5, 0x3B}, {6, 0x3F}, {6, 0x633}, {7, 0x637}, {8, 0x63F},
};
constexpr LONG kFirstPreset = 3;
constexpr LONG kLastPreset = 12;

// Default masks for 1 to 8 channels.
constexpr DWORD kDefaultMasks[] = {0x1, 0x3, 0x0B, 0x33, 0x37, 0x3F, 0x637, 0x63F};

} // namespace

int SpeakerCount(DWORD mask) {
    return std::popcount(mask & kSpeakerBits);
}

void PresetToChannelMask(LONG& channels, DWORD& mask) {
    if (mask != 0) return;
    mask = 0x3;
    if (channels >= kFirstPreset && channels <= kLastPreset) {
        // Code 10, for instance, is index 7 and becomes 6 channels with mask 0x633.
        const Preset& p = kPresets[channels - kFirstPreset];
        channels = p.channels;
        mask = p.mask;
    }
}

void DefaultChannelMask(LONG channels, DWORD& mask) {
    // Six channels with 0x633 keep it, since six bits are set; with 0x3 they get 0x3F.
    if (mask != 0 && SpeakerCount(mask) == channels) return;
    if (channels >= 1 && channels <= 8) mask = kDefaultMasks[channels - 1];
}

DWORD FlacVorbisLayoutMask(LONG channels) {
    static constexpr DWORD kMasks[] = {0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F}; // counts 3 to 8
    return channels >= 3 && channels <= 8 ? kMasks[channels - 3] : 0;
}

LONG ChannelsToPreset(LONG channels) {
    static constexpr LONG kCodeByCount[] = {3, 6, 7, 9, 11, 12}; // counts 3 to 8
    if (channels >= 3 && channels <= 8) return kCodeByCount[channels - 3];
    return channels;
}
