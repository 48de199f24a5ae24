// The MP3 and AAC output settings records that CCompress keeps and hands to the encoders.
// The MP3 record belongs to the layer III encoder; where that encoder is built in, its own
// header defines it and this one uses it.
#pragma once

#include <windows.h>

#if __has_include("codecs/mpeg/mp3_settings.h")
#include "codecs/mpeg/mp3_settings.h"
#else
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
    LONG LowPassFrequency = -1;
    LONG HighPassFrequency = -1;
    LONG LowPassWidth = 0;
    LONG HighPassWidth = 0;
    LONG ATHControlMode = 0;
    LONG Emphasis = 0;
    LONG Preset = 0;
    LONG TypeStereo = 1;
    LONG MinimumSamples = 0;
};
#endif

// AAC encoder settings. The encoder writes the stream's AudioSpecificConfig back into the
// record when it starts.
struct AacEncoderSettings {
    LONG Channels = 2;
    DWORD ChannelMask = 3;
    LONG SampleRate = 44100;
    LONG Bitrate = 128;  // kbit/s
    LONG ObjectType = 1; // 1 Main, 2 LC, 3 SSR, 4 LTP
    LONG Quality = 200;
    SHORT MpegVersion = 1; // 0 MPEG-4, 1 MPEG-2
    BYTE Tns = 0;
    BYTE Lfe = 0;
    LONG BandWidth = -1;
    BYTE AudioSpecificConfig[100] = {};
    LONG AudioSpecificConfigLength = 0;
    BYTE Adts = 1; // ADTS headers in front of every frame; 0: raw AAC
};
