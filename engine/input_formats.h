// The parameters of an input stream as the decoder dispatcher keeps them per decoder type,
// stored from the input header by the type's input setter and compared with each later
// header by the type's re-initialisation rule.
#pragma once

#include <windows.h>

#include "engine/wave_format.h"

struct MpegInput {
    LONG rate = 0;
    LONG channels = 0;
    LONG layer = 0; // 0 any, 1..3 as the stream shows
    LONG version = 0;
};

struct OggVorbisInput {
    LONG rate = 0;
    LONG channels = 0;
};

// G.723 and G.726: rate and bits per code.
// Speech coders known by their rate alone (G.721, G.729).
struct RateInput {
    LONG rate = 8000;
};

struct G72xInput {
    LONG rate = 8000;
    LONG bits = 0;
};

struct MpcInput {
    LONG rate = 44100;
    LONG channels = 2;
    LONG kbps = 0; // header byte rate / 125
    WORD extraBytes = 0;
    BYTE extra[kMaxExtraBytes] = {};
};

struct AmrInput {
    LONG rate = 8000;
    LONG mode = 0;
    FLOAT bitrate = 0; // kbit/s of the mode
};

constexpr ULONG kQcelpExtraBytes = 132;
struct QcelpInput {
    bool present = false;
    BYTE extra[kQcelpExtraBytes] = {};
};

struct FlacInput {
    LONG rate = 0;
    LONG channels = 0;
    LONG bits = 0;
};

constexpr ULONG kAacDecoderConfigBytes = 500;

// What the AAC decoder is opened with, built from an AAC input header.
struct AacDecoderFormat {
    DWORD channels = 0;
    DWORD mask = 0;
    DWORD rate = 0;
    DWORD bitrate = 128; // kbit/s
    DWORD objectType = 0;
    DWORD quality = 100;
    WORD mpegVersion = 0;
    BYTE tns = 1;
    BYTE lfe = 1;
    LONG bandwidth = -1;
    BYTE config[kAacDecoderConfigBytes] = {}; // decoder-specific bytes
    DWORD configBytes = 0;
};

// Builds the record from a header of tag 0xA106 (our own layout, engine/format_rules.h) or
// 0x6172 (decoder-specific bytes counted by extra byte 11, from extra byte 12 on).
AacDecoderFormat AacDecoderFormatFromHeader(const WaveFormatRecord& header);
