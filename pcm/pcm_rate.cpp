// The rate stage of the PCM chain: linear interpolation (with the anti-imaging low-pass when
// the rate rises) or the high-quality resampler, channel by channel over interleaved PCM.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pcm/heap_block.h"
#include "pcm/pcm_convert.h"

namespace PCM_CODEC {

namespace {

// The half length of the anti-imaging filter: its delay is kFirDelay + 1/2 output samples.
constexpr LONGLONG kFirDelay = CFilter::kTaps / 2 - 1;
// The high-quality engine is fed at most this many frames at a time, which bounds its buffers.
constexpr LONGLONG kHighQualityChunk = 65536;

template <int Bytes> inline LONG ReadSigned(const BYTE* p) {
    if constexpr (Bytes == 1) return static_cast<LONG>(p[0]) - 128;
    if constexpr (Bytes == 2) {
        SHORT v;
        std::memcpy(&v, p, 2);
        return v;
    }
    if constexpr (Bytes == 3)
        return static_cast<LONG>(static_cast<DWORD>(p[0]) << 8 | static_cast<DWORD>(p[1]) << 16 |
                                 static_cast<DWORD>(p[2]) << 24) >>
               8;
    if constexpr (Bytes == 4) {
        LONG v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

template <int Bytes> inline void WriteSigned(BYTE* p, LONG v) {
    if constexpr (Bytes == 1) p[0] = static_cast<BYTE>(v + 128);
    if constexpr (Bytes == 2) {
        SHORT s = static_cast<SHORT>(v);
        std::memcpy(p, &s, 2);
    }
    if constexpr (Bytes == 3) {
        p[0] = static_cast<BYTE>(v);
        p[1] = static_cast<BYTE>(v >> 8);
        p[2] = static_cast<BYTE>(v >> 16);
    }
    if constexpr (Bytes == 4) std::memcpy(p, &v, 4);
}

template <int Bytes> constexpr double kLow = -static_cast<double>(1LL << (Bytes * 8 - 1));
template <int Bytes> constexpr double kHigh = static_cast<double>((1LL << (Bytes * 8 - 1)) - 1);

// 16-bit samples leave the linear interpolator slightly below full scale, as headroom for the
// anti-imaging filter that follows them.
template <int Bytes> constexpr double kLinearScale = Bytes == 2 ? 0.999 : 1.0;

template <typename F> decltype(auto) ByWidth(int bits, F&& f) {
    switch (bits) {
    case 8:
        return f(std::integral_constant<int, 1>{});
    case 16:
        return f(std::integral_constant<int, 2>{});
    case 24:
        return f(std::integral_constant<int, 3>{});
    default:
        return f(std::integral_constant<int, 4>{});
    }
}

// Where the interpolator reads its input frames: the block's own interleaved bytes, or the
// anti-aliasing low-pass's output, channel after channel.
template <int Bytes> struct InterleavedFrames {
    const BYTE* in;
    LONGLONG stride;
    double operator()(LONGLONG i, int c) const {
        return ReadSigned<Bytes>(in + i * stride + c * Bytes);
    }
};

struct PlanarFrames {
    const double* y;
    LONGLONG pitch;
    double operator()(LONGLONG i, int c) const { return y[c * pitch + i]; }
};

} // namespace

LONGLONG CPcmConvert::RateCapacityFrames(LONGLONG frames) const {
    const double ratio =
        static_cast<double>(m_output.nSamplesPerSec) / static_cast<double>(m_input.nSamplesPerSec);
    return static_cast<LONGLONG>(std::ceil((frames + CAudioResample::kFeed + 256) * ratio)) + 256 +
           2 * (frames / kHighQualityChunk);
}

LONGLONG CPcmConvert::LinearTarget() const {
    return ScaleRounded(m_rateIn, m_output.nSamplesPerSec, m_input.nSamplesPerSec) +
           (m_firActive ? kFirDelay : 0);
}

LONGLONG CPcmConvert::ResampleInterleaved(const BYTE* in, PcmBuffer& buf, LONGLONG n, int channels,
                                          int bits) {
    const int b = bits / 8;
    const LONGLONG frames = n / (static_cast<LONGLONG>(channels) * b);
    if (!m_rateStarted) {
        // The stream's rate mode is fixed at its first block, so its two ends match.
        const LONGLONG ri = m_input.nSamplesPerSec, ro = m_output.nSamplesPerSec;
        m_rateStarted = true;
        m_rateMode = m_highQuality ? Rate::kHighQuality : Rate::kLinear;
        if (m_rateMode == Rate::kLinear && m_rateFilterDue) {
            PrepareRateFilter();
            m_rateFilterDue = false;
        }
        m_firActive = m_rateMode == Rate::kLinear && m_filterReady;
        m_aliasActive = m_rateMode == Rate::kLinear && m_aliasReady;
        // Output j lies at input position j ri / ro; with the anti-imaging filter on, half an
        // output sample later, so that with the filter's delay of 24.5 samples the stream is 24
        // samples late and dropping those aligns it exactly. The anti-aliasing filter's delay,
        // (taps - 1) / 2 input samples, is taken up by starting that much later in its output.
        m_posDen = 2 * ro;
        m_stepIndex = 2 * ri / m_posDen;
        m_stepRem = 2 * ri % m_posDen;
        const LONGLONG start = m_firActive ? ri : PrefilterDelayFrames() * ro;
        m_posIndex = start / m_posDen;
        m_posRem = start % m_posDen;
        m_firSkip = m_firActive ? kFirDelay : 0;
    }
    const LONGLONG capacity = RateCapacityFrames(frames);
    if (!buf.output) buf.output = HeapBlock(static_cast<SIZE_T>(capacity * channels * b) + 4096);
    LONGLONG produced = 0;
    if (m_rateMode == Rate::kHighQuality) {
        produced = HighQualityBlock(in, frames, buf.output, channels, bits, capacity);
    } else {
        produced = ByWidth(bits, [&](auto w) {
            return InterpolateBlock<decltype(w)::value>(in, frames, buf.output, capacity, channels);
        });
    }
    return produced * channels * b;
}

// Twice the anti-aliasing filter's delay in input frames (taps - 1), 0 when it is off.
LONGLONG CPcmConvert::PrefilterDelayFrames() const {
    return m_aliasActive ? m_filters[0].TapCount() - 1 : 0;
}

template <int Bytes>
LONGLONG CPcmConvert::InterpolateBlock(const BYTE* in, LONGLONG frames, BYTE* out, LONGLONG maxOut,
                                       int channels) {
    if (!m_aliasActive) {
        const InterleavedFrames<Bytes> src{in, static_cast<LONGLONG>(channels) * Bytes};
        return InterpolateLinear<Bytes>(src, frames, out, maxOut, channels, false);
    }
    const PlanarFrames src{Prefilter<Bytes>(in, frames, channels), frames};
    return InterpolateLinear<Bytes>(src, frames, out, maxOut, channels, false);
}

template <int Bytes>
const double* CPcmConvert::Prefilter(const BYTE* in, LONGLONG frames, int channels) {
    const SIZE_T total = static_cast<SIZE_T>(std::max<LONGLONG>(1, frames)) * channels;
    double* x = m_planar.Reserve(total);
    double* y = m_prefiltered.Reserve(total);
    const LONGLONG stride = static_cast<LONGLONG>(channels) * Bytes;
    for (int c = 0; c < channels; ++c) {
        double* xc = x + c * frames;
        for (LONGLONG i = 0; i < frames; ++i)
            xc[i] = in ? ReadSigned<Bytes>(in + i * stride + c * Bytes) : 0.0;
        m_filters[c].Process(xc, y + c * frames, static_cast<LONG>(frames));
    }
    return y;
}

LONGLONG CPcmConvert::RateTail(PcmBuffer& buf, int channels, int bits) {
    if (!m_rateStarted) return 0;
    const int b = bits / 8;
    if (m_rateMode == Rate::kHighQuality)
        return HighQualityTail(buf, channels, bits) * channels * b;
    const LONGLONG count = std::max<LONGLONG>(0, LinearTarget() - m_rateOut);
    buf.output = HeapBlock(static_cast<SIZE_T>(count * channels * b) + 1024);
    // The anti-aliasing filter still holds the stream's last input: silence pushes it out.
    const LONGLONG flush = m_aliasActive ? m_filters[0].TapCount() : 0;
    LONGLONG produced = ByWidth(bits, [&](auto w) {
        constexpr int B = decltype(w)::value;
        if (flush == 0)
            return InterpolateLinear<B>(InterleavedFrames<B>{nullptr, 0}, 0, buf.output, count,
                                        channels, true);
        const PlanarFrames src{Prefilter<B>(nullptr, flush, channels), flush};
        return InterpolateLinear<B>(src, flush, buf.output, count, channels, true);
    });
    return produced * channels * b;
}

// The position of the next output in the input: index + rem / den, and its step.
struct LinearWalk {
    LONGLONG idx, rem, den, stepIndex, stepRem;
    void Advance() {
        idx += stepIndex;
        rem += stepRem;
        if (rem >= den) rem -= den, ++idx;
    }
};

// The inner loop: outputs whose two neighbours both lie in this block. With the filter on they
// go to z (channel after channel, `pitch` apart) as doubles, else straight to the output.
template <int Bytes> inline void StoreClamped(BYTE* p, double v) {
    // Clamped to whole bounds, then truncated toward zero by the conversion.
    WriteSigned<Bytes>(p, static_cast<LONG>(std::clamp(v, kLow<Bytes>, kHigh<Bytes>)));
}

template <int Bytes, bool Fir, typename Source>
LONGLONG InterpolateInside(const Source& in, LONGLONG frames, int channels, LinearWalk& w,
                           LONGLONG count, LONGLONG limit, double* z, BYTE* out) {
    constexpr double scale = kLinearScale<Bytes>;
    const LONGLONG stride = static_cast<LONGLONG>(channels) * Bytes;
    const double invDen = 1.0 / static_cast<double>(w.den);
    while (count < limit && w.idx >= 0 && w.idx + 1 < frames) {
        const double frac = static_cast<double>(w.rem) * invDen;
        for (int c = 0; c < channels; ++c) {
            const double a = in(w.idx, c);
            const double b = in(w.idx + 1, c);
            const double v = (a + (b - a) * frac) * scale;
            if constexpr (Fir)
                z[c * limit + count] = v;
            else
                StoreClamped<Bytes>(out + count * stride + c * Bytes, v);
        }
        ++count;
        w.Advance();
    }
    return count;
}

// Linear interpolation between neighbouring input frames at exact fractional positions. The
// previous block's last frame stands before this block's first, so blocks join without a
// seam; in the tail (after the last block) the stream continues with silence until the output
// has round(N x ratio) frames (plus the filter's delay).
template <int Bytes, typename Source>
LONGLONG CPcmConvert::InterpolateLinear(const Source& in, LONGLONG frames, BYTE* out,
                                        LONGLONG maxOut, int channels, bool tail) {
    constexpr double scale = kLinearScale<Bytes>;
    const LONGLONG stride = static_cast<LONGLONG>(channels) * Bytes;
    const LONGLONG limit = maxOut;
    const bool fir = m_firActive;
    double* z = fir ? m_interp.Reserve(static_cast<SIZE_T>(std::max<LONGLONG>(1, limit)) * channels)
                    : nullptr;
    LinearWalk w{m_posIndex, m_posRem, m_posDen, m_stepIndex, m_stepRem};
    const double invDen = 1.0 / static_cast<double>(w.den);
    LONGLONG count = 0;
    auto sample = [&](LONGLONG i, int c) -> double {
        if (i < 0) return m_last[c];
        if (i < frames) return in(i, c);
        return 0.0;
    };
    while (count < limit) {
        if (w.idx >= 0 && w.idx + 1 < frames) {
            count =
                fir ? InterpolateInside<Bytes, true>(in, frames, channels, w, count, limit, z, out)
                    : InterpolateInside<Bytes, false>(in, frames, channels, w, count, limit, z,
                                                      out);
            continue;
        }
        // At the edges: the previous block's last frame, the last frame exactly, the tail.
        const bool inside = w.idx + 1 < frames || (w.idx + 1 == frames && w.rem == 0);
        if (!tail && !inside) break;
        const double frac = static_cast<double>(w.rem) * invDen;
        for (int c = 0; c < channels; ++c) {
            const double a = sample(w.idx, c);
            const double v = (w.rem == 0 ? a : a + (sample(w.idx + 1, c) - a) * frac) * scale;
            if (fir)
                z[c * limit + count] = v;
            else
                StoreClamped<Bytes>(out + count * stride + c * Bytes, v);
        }
        ++count;
        w.Advance();
    }
    if (!tail && frames > 0) {
        for (int c = 0; c < channels; ++c)
            m_last[c] = in(frames - 1, c);
        w.idx -= frames;
        m_rateIn += frames;
    }
    m_posIndex = w.idx;
    m_posRem = w.rem;
    m_rateOut += count;
    if (!fir) return count;
    LONGLONG written = 0;
    FilterAndStore<Bytes>(count, limit, channels, out, written);
    return written;
}

// Runs each channel's interpolated frames through its anti-imaging filter, drops the frames
// that only make up the filter's delay, and stores the rest clamped to the sample range.
template <int Bytes>
void CPcmConvert::FilterAndStore(LONGLONG count, LONGLONG pitch, int channels, BYTE* out,
                                 LONGLONG& written) {
    const LONGLONG stride = static_cast<LONGLONG>(channels) * Bytes;
    const LONGLONG skip = std::min(m_firSkip, count);
    double* y = m_filtered.Reserve(static_cast<SIZE_T>(std::max<LONGLONG>(1, count)));
    const double* z = m_interp.Data();
    for (int c = 0; c < channels; ++c) {
        m_filters[c].Process(z + c * pitch, y, static_cast<LONG>(count));
        BYTE* dst = out + c * Bytes;
        for (LONGLONG j = skip; j < count; ++j)
            StoreClamped<Bytes>(dst + (j - skip) * stride, y[j]);
    }
    m_firSkip -= skip;
    written = count - skip;
}

LONGLONG CPcmConvert::HighQualityBlock(const BYTE* in, LONGLONG frames, BYTE* out, int channels,
                                       int bits, LONGLONG capacity) {
    const int b = bits / 8;
    const LONG stride = channels * b;
    LONGLONG written = 0;
    for (LONGLONG start = 0; start < frames; start += kHighQualityChunk) {
        const LONG len = static_cast<LONG>(std::min(kHighQualityChunk, frames - start));
        LONG count = 0;
        for (int c = 0; c < channels; ++c) {
            auto& r = m_resamplers[c];
            if (!r) r = std::make_unique<CAudioResample>();
            LONG k = r->Process(in + start * stride + c * b, stride, len, m_input.nSamplesPerSec,
                                m_output.nSamplesPerSec, bits);
            if (c == 0)
                count = k;
            else if (k != count)
                count = -1;
        }
        if (count < 0 || written + count > capacity) {
            // The engine refused a block (or the channels fell out of step): this block yields
            // nothing and every channel's engine starts afresh with the next one.
            for (auto& r : m_resamplers)
                if (r) r->Reset();
            return 0;
        }
        for (int c = 0; c < channels; ++c)
            m_resamplers[c]->Store(out + written * stride + c * b, stride, count, bits);
        written += count;
    }
    return written;
}

LONGLONG CPcmConvert::HighQualityTail(PcmBuffer& buf, int channels, int bits) {
    const int b = bits / 8;
    LONG count = 0;
    for (int c = 0; c < channels; ++c) {
        auto& r = m_resamplers[c];
        LONG k = r ? r->Drain(bits) : 0;
        count = c == 0 ? k : std::min(count, k);
    }
    buf.output = HeapBlock(static_cast<SIZE_T>(count) * channels * b + 1024);
    for (int c = 0; c < channels && count > 0; ++c)
        m_resamplers[c]->Store(buf.output + c * b, channels * b, count, bits);
    return count;
}

} // namespace PCM_CODEC
