// Small rules shared by the output settings, the output headers and the input side: block
// geometry of the ADPCM formats, the Musepack quality limit, and the layout of the extra bytes
// of an AAC wave-format header.
#pragma once

#include <windows.h>

#include "engine/wave_format.h"

// number x numerator / denominator, rounded, as a byte rate: 0 when the denominator is not
// positive, when an argument does not fit MulDiv or when the result is negative.
DWORD ByteRateMulDiv(LONGLONG number, LONGLONG numerator, LONGLONG denominator);

// Microsoft IMA ADPCM blocks: fills a block align or samples per block that is 0 from the
// rate, channels and bits (256, 512 or 1024 bytes per channel by rate; samples per block from
// the block). Channels or bits below 1 leave both as they are.
void ImaMicrosoftGeometry(LONG rate, LONG channels, LONG bits, LONG& blockAlign,
                          LONG& samplesPerBlock);

// Microsoft ADPCM blocks by rate band: 256, 512 or 1024 bytes per channel holding 500, 1012
// or 2036 samples, and the stream's byte rate. Channels below 1 give a block of 0 bytes and
// no byte rate.
struct MsAdpcmBlocks {
    LONG blockAlign = 0;
    LONG samplesPerBlock = 0;
    DWORD bytesPerSecond = 0;
};
MsAdpcmBlocks MsAdpcmGeometry(LONG rate, LONG channels);

// The Musepack quality limited to 0.0 .. 10.0; NaN counts as 0.0.
float ClampMpcQuality(float quality);

// The AMR bitrate in kbit/s of a mode at 8000 Hz (modes 0..7) or 16000 Hz (modes 0..8); 0 for
// any other rate or mode.
FLOAT AmrModeBitrate(LONG rate, LONG mode);

// The extra bytes of an AAC header of tag 0xA106, as the converter writes them and reads
// them back: MPEG version (u16), object type (u16), channel mask (u32), then the
// AudioSpecificConfig.
constexpr WORD kAacTag = 0xA106;
constexpr ULONG kAacExtraFixedBytes = 8;
struct AacExtraFields {
    WORD mpegVersion = 0;
    WORD objectType = 0;
    DWORD mask = 0;
    const BYTE* config = nullptr; // inside the record
    ULONG configBytes = 0;
};
AacExtraFields ReadAacExtra(const WaveFormatRecord& header);
