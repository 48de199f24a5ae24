// The output settings of every format the encoder dispatcher serves, one small record per
// format. Each record keeps its values until its own format-setting method runs again; the
// defaults are those a fresh converter starts with. The MP3 record belongs to the layer III
// encoder; where that encoder is built in, its own header defines it and this one uses it.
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

#include "codecs/mpeg/mp3_settings.h"

// AAC encoder settings. The encoder writes the stream's AudioSpecificConfig back into the
// record when it starts.
constexpr ULONG kAacConfigBytes = 100;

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
    BYTE AudioSpecificConfig[kAacConfigBytes] = {};
    LONG AudioSpecificConfigLength = 0;
    BYTE Adts = 1; // ADTS headers in front of every frame; 0: raw AAC
};
