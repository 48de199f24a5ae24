// The output settings of every format the encoder dispatcher serves, one small record per
// format. Each record keeps its values until its own format-setting method runs again; the
// defaults are those a fresh converter starts with.
#pragma once

#include <windows.h>

struct Ac3Settings {
    LONG rate = 44100;
    LONG channels = 2;
    LONG bitrate = 128; // kbit/s
    DWORD mask = 0;
};

struct G726Settings {
    LONG rate = 8000;
    LONG bits = 5; // bits per code
};

struct G723Settings {
    LONG rate = 8000;
    LONG bits = 5; // bits per code
};

struct G721Settings {
    LONG rate = 8000;
};

struct G729Settings {
    LONG rate = 8000;
};

struct OggVorbisSettings {
    LONG rate = 44100;
    LONG channels = 2;
    LONG nominal = 128000; // bit/s
    LONG minimum = -1;     // bit/s
    LONG maximum = -1;     // bit/s
    LONG quality = -1;     // above 0: quality mode; 0 or negative: bitrate mode
};

// The MPEG layer II channel setting.
namespace Mp2ChannelMode {
constexpr LONG Mono = 1;
constexpr LONG Stereo = 2;
constexpr LONG JointStereo = 3;
constexpr LONG DualChannel = 4;
} // namespace Mp2ChannelMode

struct Mp2Settings {
    LONG bitrate = 128; // kbit/s
    LONG channelMode = Mp2ChannelMode::Stereo;
    LONG rate = 44100;
    SHORT ancillary = 0; // stored for the option key; no encoder step reads it
};

struct MpcSettings {
    LONG rate = 44100;
    LONG channels = 2;
    FLOAT quality = 5.0f; // 0.0 .. 10.0
    LONG bitrate = 160;   // nominal kbit/s of the quality profile
};

struct AmrSettings {
    LONG rate = 8000;
    LONG mode = 4;
    FLOAT bitrate = 7.4f; // kbit/s
    BYTE dtx = 0;
};

// The layer III settings the output header and the description read. The encoder's record
// keeps the same field names, so these are the fields it has in common with it.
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

constexpr ULONG kAacConfigBytes = 100;

struct AacEncoderSettings {
    LONG channels = 2;
    DWORD mask = 3;
    LONG rate = 44100;
    LONG bitrate = 128;  // kbit/s
    LONG objectType = 1; // 1 Main, 2 LC, 3 SSR, 4 LTP
    LONG quality = 200;
    WORD mpegVersion = 1; // 0 MPEG-4, 1 MPEG-2
    BYTE tns = 0;
    BYTE lfe = 0;
    LONG bandwidth = -1;
    BYTE config[kAacConfigBytes] = {}; // AudioSpecificConfig
    ULONG configBytes = 0;
    BYTE adts = 1;
};
