// Channel presets and default speaker masks: small pure rules that turn incomplete channel
// information (a count without a mask, a mask that does not fit its count) into a layout.
#pragma once

#include <windows.h>

constexpr int kMaxChannels = 18;
constexpr DWORD kSpeakerBits = 0x3FFFF; // the 18 speaker positions a mask can name

// Number of speaker bits (0..17) set in a mask.
int SpeakerCount(DWORD mask);

// A count of 3..12 given with mask 0 is a preset code: it becomes the preset's channel count
// and mask. Any other count keeps its value with mask 0x3. A non-zero mask changes nothing.
void PresetToChannelMask(LONG& channels, DWORD& mask);

// A mask whose speaker count differs from `channels` becomes the default mask of that count
// (1 to 8 channels); other counts keep the mask as it is.
void DefaultChannelMask(LONG channels, DWORD& mask);

// The preset code whose mask is the default mask of a count of 3..8; other counts unchanged.
LONG ChannelsToPreset(LONG channels);

// The speakers FLAC and Vorbis both give a stream of 3 to 8 channels: 3.0, quadraphonic, 5.0,
// 5.1, 6.1 with back centre and 7.1 with side pair; 0 for other counts (one or two channels
// are mono and stereo, with no mask).
DWORD FlacVorbisLayoutMask(LONG channels);
