#include "engine/format_rules.h"

#include <cmath>
#include <iterator>

FLOAT AmrModeBitrate(LONG rate, LONG mode) {
    static constexpr FLOAT kNarrow[] = {4.75f, 5.15f, 5.9f, 6.7f, 7.4f, 7.95f, 10.2f, 12.2f};
    static constexpr FLOAT kWide[] = {6.6f,   8.85f,  12.65f, 14.25f, 15.85f,
                                      18.25f, 19.85f, 23.05f, 23.85f};
    // Compared as unsigned, so that a negative mode is outside the table too.
    ULONG index = static_cast<ULONG>(mode);
    if (rate == 8000 && index < std::size(kNarrow)) return kNarrow[index];
    if (rate == 16000 && index < std::size(kWide)) return kWide[index];
    return 0;
}

float ClampMpcQuality(float quality) {
    // NaN fails every comparison: it is caught first, as it would otherwise pass the clamp
    // and become a table index.
    if (std::isnan(quality) || quality < 0.0f) return 0.0f;
    return quality > 10.0f ? 10.0f : quality;
}

AacExtraFields ReadAacExtra(const WaveFormatRecord& header) {
    AacExtraFields f;
    f.mpegVersion = header.ExtraWord(0);
    f.objectType = header.ExtraWord(2);
    f.mask = header.ExtraDword(4);
    if (header.wfx.cbSize > kAacExtraFixedBytes) {
        f.config = header.extra + kAacExtraFixedBytes;
        ULONG extra = header.wfx.cbSize < kMaxExtraBytes ? header.wfx.cbSize : kMaxExtraBytes;
        f.configBytes = extra - kAacExtraFixedBytes;
    }
    return f;
}
