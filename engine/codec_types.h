// Codec type numbers: the small integers that select a codec in both dispatchers.
#pragma once

#include <windows.h>

namespace CodecType {
constexpr LONG None = 0;
constexpr LONG Acm = 1;
constexpr LONG Mp3 = 2;
constexpr LONG Mpeg = 3;
constexpr LONG OggVorbis = 4;
constexpr LONG Vox = 5;
constexpr LONG G721 = 6;
constexpr LONG G723 = 7;
constexpr LONG G726 = 8;
constexpr LONG G723_1 = 9;
constexpr LONG G729 = 10;
constexpr LONG Musepack = 12;
constexpr LONG Ac3 = 14;
constexpr LONG MsAdpcm = 15;
constexpr LONG ImaAdpcm = 16;
constexpr LONG Alaw = 17;
constexpr LONG Ulaw = 18;
constexpr LONG Gsm = 19;
constexpr LONG Pcm = 20;
constexpr LONG Dts = 21;
constexpr LONG Aac = 22;
constexpr LONG Amr = 23;
constexpr LONG Qcelp = 25;
constexpr LONG QuickTime = 30;
constexpr LONG Flac = 36;
constexpr LONG Lpcm = 43;
} // namespace CodecType
