#include "codecs/lpcm/lpcm_convert.h"

namespace LPCM_CODEC {

namespace {

constexpr LONG kMaxLpcmChannels = 8;

void SwapPairs(const BYTE* in, BYTE* out, ULONG count) {
    for (ULONG i = 0; i + 1 < count; i += 2) {
        const BYTE low = in[i];
        out[i] = in[i + 1];
        out[i + 1] = low;
    }
}

// One 24-bit group of `samples` samples (two frames): LPCM byte 2k and 2k+1 are the high and
// middle bytes of sample k, LPCM byte 2n+k its low byte.
void Group24(const BYTE* in, BYTE* out, ULONG samples, bool encode) {
    for (ULONG k = 0; k < samples; ++k) {
        const ULONG pcm = 3 * k, hi = 2 * k, lo = 2 * samples + k;
        if (encode) {
            out[hi] = in[pcm + 2];
            out[hi + 1] = in[pcm + 1];
            out[lo] = in[pcm];
        } else {
            out[pcm + 2] = in[hi];
            out[pcm + 1] = in[hi + 1];
            out[pcm] = in[lo];
        }
    }
}

} // namespace

bool IsUsableLpcm(const LpcmFormat& f) {
    return f.rate > 0 && f.channels >= 1 && f.channels <= kMaxLpcmChannels &&
           (f.bits == 16 || f.bits == 24);
}

ULONG CLpcmConvert::GroupBytes() const {
    if (!IsUsableLpcm(m_format)) return 0;
    const ULONG channels = static_cast<ULONG>(m_format.channels);
    return m_format.bits == 16 ? 2 * channels : 6 * channels;
}

ULONG CLpcmConvert::Convert(const BYTE* input, BYTE* out, ULONG count, bool encode) const {
    const ULONG group = GroupBytes();
    if (group == 0) return 0;
    const ULONG whole = count / group * group;
    if (m_format.bits == 16) {
        SwapPairs(input, out, whole);
        return whole;
    }
    for (ULONG at = 0; at < whole; at += group)
        Group24(input + at, out + at, group / 3, encode);
    return whole;
}

} // namespace LPCM_CODEC
