#include "engine/format_rules.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace {

bool FitsInt(LONGLONG v) {
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

} // namespace

DWORD ByteRateMulDiv(LONGLONG number, LONGLONG numerator, LONGLONG denominator) {
    if (denominator <= 0 || !FitsInt(number) || !FitsInt(numerator) || !FitsInt(denominator))
        return 0;
    int r = MulDiv(static_cast<int>(number), static_cast<int>(numerator),
                   static_cast<int>(denominator));
    return r < 0 ? 0 : static_cast<DWORD>(r);
}

void ImaMicrosoftGeometry(LONG rate, LONG channels, LONG bits, LONG& blockAlign,
                          LONG& samplesPerBlock) {
    if (channels < 1 || bits < 1) return;
    if (blockAlign == 0) {
        blockAlign = 256 * channels;
        if (rate >= 22050) blockAlign *= 2;
        if (rate >= 44100) blockAlign *= 2;
    }
    if (samplesPerBlock == 0) {
        // A header sample per channel, then the block's data bits shared by the channels.
        LONGLONG dataBits = static_cast<LONGLONG>(blockAlign) * 8 - 32LL * channels;
        if (dataBits > 0)
            samplesPerBlock =
                static_cast<LONG>(dataBits / (static_cast<LONGLONG>(channels) * bits) + 1);
    }
}

MsAdpcmBlocks MsAdpcmGeometry(LONG rate, LONG channels) {
    MsAdpcmBlocks b;
    LONG perChannel = 1024;
    b.samplesPerBlock = 2036;
    if (rate < 12000) {
        perChannel = 256;
        b.samplesPerBlock = 500;
    } else if (rate < 23000) {
        perChannel = 512;
        b.samplesPerBlock = 1012;
    }
    if (channels < 1) return b;
    b.blockAlign = perChannel * channels;
    LONGLONG ba = b.blockAlign;
    b.bytesPerSecond =
        ByteRateMulDiv(static_cast<LONGLONG>(rate) * channels * 2, ba, 4 * ba - 24LL * channels);
    return b;
}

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
