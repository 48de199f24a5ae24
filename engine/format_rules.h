// Small rules shared by the output settings, the output headers and the input side: the
// Musepack quality limit, the AMR mode bitrates, and the layout of the extra bytes of an AAC
// wave-format header.
#pragma once

#include <windows.h>

#include "engine/wave_format.h"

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
