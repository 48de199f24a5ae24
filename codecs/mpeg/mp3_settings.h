// The MP3 output settings a converter holds and hands to the layer III encoder when it starts.
#pragma once

#include <windows.h>

struct Mp3Settings {
    LONG Bitrate = 128;    // kbit/s
    LONG VbrBitrate = 192; // maximum VBR bitrate, kbit/s
    LONG Channels = 2;
    LONG EncoderQuality = 5;
    LONG VbrQuality = 7;
    LONG SampleRate = 44100;
    LONG VbrCodingMethod = -1; // negative: constant bitrate; 4: average bitrate
    LONG AbrBitrate = 128;     // kbit/s
    SHORT ErrorProtection = 0;
    SHORT WritingVBRHeader = 1;
    SHORT NoBitReservoir = 0;
    SHORT BlockTypeControl = 0;
    SHORT NoShortBlocks = 0;
    SHORT StrictISOCompliance = 0;
    SHORT StrictlyEnforceMinBitrate = 0;
    LONG LowPassFrequency = -1; // -1 no filter, 0 the engine's choice
    LONG HighPassFrequency = -1;
    LONG LowPassWidth = 0;
    LONG HighPassWidth = 0;
    LONG ATHControlMode = 0;
    LONG Emphasis = 0;
    LONG Preset = 0;
    LONG TypeStereo = 1;
    LONG MinimumSamples = 0;
};
