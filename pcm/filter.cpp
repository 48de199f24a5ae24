#include "pcm/filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PCM_CODEC {

namespace {

// Outputs computed together in the FIR: few enough that their sums stay in registers.
constexpr int kChunk = 16;

// Four doubles, as one AVX register or two SSE registers.
typedef double Vec4 __attribute__((vector_size(32)));

// Adds h times the four doubles at p to `sum` (written so that no vector crosses a call).
#define QV_FIR_ADD(sum, hv, p)                                                                     \
    do {                                                                                           \
        Vec4 v_;                                                                                   \
        std::memcpy(&v_, (p), sizeof v_);                                                          \
        (sum) += (hv)*v_;                                                                          \
    } while (0)

// The convolution proper, compiled three times: for processors with AVX-512, with AVX2 and
// for every other x86-64. The kChunk sums of a chunk are four vectors that stay in registers
// while the taps go by; each sum is formed in tap order by all three versions.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void FirChunks(const double* x, const double* h, int taps, LONG n, double* out) {
    static_assert(kChunk == 16);
    for (LONG i0 = 0; i0 < n; i0 += kChunk) {
        Vec4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
        // x[taps + i - k] for output i and tap k.
        for (int k = 0; k < taps; ++k) {
            const double hk = h[k];
            const Vec4 hv = {hk, hk, hk, hk};
            const double* src = x + taps + i0 - k;
            QV_FIR_ADD(a0, hv, src);
            QV_FIR_ADD(a1, hv, src + 4);
            QV_FIR_ADD(a2, hv, src + 8);
            QV_FIR_ADD(a3, hv, src + 12);
        }
        double acc[kChunk];
        std::memcpy(acc, &a0, sizeof a0);
        std::memcpy(acc + 4, &a1, sizeof a1);
        std::memcpy(acc + 8, &a2, sizeof a2);
        std::memcpy(acc + 12, &a3, sizeof a3);
        const int len = static_cast<int>(std::min<LONG>(kChunk, n - i0));
        std::memcpy(out + i0, acc, len * sizeof(double));
    }
}

} // namespace

CFilter::CFilter() = default;

CFilter::~CFilter() = default;

void CFilter::SetTaps(const double* taps, int count) {
    count = std::max(count, 1);
    if (count != m_tapCount) {
        if (count <= kInlineStore) {
            std::fill_n(m_hInline, kInlineStore, 0.0);
            std::fill_n(m_delayInline, kInlineStore, 0.0);
            m_hHeap.reset();
            m_delayHeap.reset();
            m_h = m_hInline;
            m_delay = m_delayInline;
        } else {
            auto h = std::make_unique<double[]>(count); // zeros
            auto delay = std::make_unique<double[]>(count);
            m_h = h.get();
            m_delay = delay.get();
            m_hHeap = std::move(h);
            m_delayHeap = std::move(delay);
        }
        m_tapCount = count;
    }
    std::memcpy(m_h, taps, count * sizeof(double));
}

void CFilter::ClearState() {
    std::fill_n(m_delay, std::max(m_tapCount, kInlineStore), 0.0);
    m_x1 = m_x2 = m_y1 = m_y2 = 0.0;
}

void CFilter::Design(double type, double gainDb, double frequency, double sampleRate, double q100) {
    m_type = static_cast<int>(type);
    if (m_type < 1 || m_type > 8) return;
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 6.2831853071795845 * frequency / sampleRate;
    const double sn = std::sin(w0);
    const double cs = std::cos(w0);
    const double Q = q100 == 0.0 ? 0.01 : q100 / 100.0;
    const double alpha = sn / (2.0 * Q);
    const double beta = sn * std::sqrt((A * A + 1.0) / Q - (A - 1.0) * (A - 1.0));
    double a0 = 1.0 + alpha, a1 = -2.0 * cs, a2 = 1.0 - alpha;
    double b0 = 0, b1 = 0, b2 = 0;
    switch (m_type) {
    case kLowPass:
        b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2;
        break;
    case kHighPass:
        b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2;
        break;
    case kBandPassSkirt:
        b0 = alpha * Q, b1 = 0, b2 = -alpha * Q;
        break;
    case kBandPass:
        b0 = alpha, b1 = 0, b2 = -alpha;
        break;
    case kNotch:
        b0 = 1, b1 = -2 * cs, b2 = 1;
        break;
    case kPeaking:
        b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A;
        a0 = 1 + alpha / A, a1 = -2 * cs, a2 = 1 - alpha / A;
        break;
    case kLowShelf:
        b0 = A * ((A + 1) - (A - 1) * cs + beta);
        b1 = 2 * A * ((A - 1) - (A + 1) * cs);
        b2 = A * ((A + 1) - (A - 1) * cs - beta);
        a0 = (A + 1) + (A - 1) * cs + beta;
        a1 = -2 * ((A - 1) + (A + 1) * cs);
        a2 = (A + 1) + (A - 1) * cs - beta;
        break;
    case kHighShelf:
        b0 = A * ((A + 1) + (A - 1) * cs + beta);
        b1 = -2 * A * ((A - 1) + (A + 1) * cs);
        b2 = A * ((A + 1) + (A - 1) * cs - beta);
        a0 = (A + 1) - (A - 1) * cs + beta;
        a1 = 2 * ((A - 1) - (A + 1) * cs);
        a2 = (A + 1) - (A - 1) * cs - beta;
        break;
    }
    m_a0 = a0;
    m_a1 = a1 / a0;
    m_a2 = a2 / a0;
    m_b0 = b0 / a0;
    m_b1 = b1 / a0;
    m_b2 = b2 / a0;
}

void CFilter::Process(const double* in, double* out, LONG n) {
    if (n <= 0) return;
    if (m_type == kFir)
        ProcessFir(in, out, n);
    else if (m_type >= 1 && m_type < kFir)
        ProcessBiquad(in, out, n);
}

// y[i] = sum of h[k] x[i-k]: the delay line and the block are laid end to end, and each chunk
// of kChunk outputs accumulates tap by tap. The chunk length is fixed (the last chunk reads
// into zero padding) so that the compiler turns the inner loop into vector operations.
void CFilter::ProcessFir(const double* in, double* out, LONG n) {
    const int taps = m_tapCount;
    const SIZE_T total = static_cast<SIZE_T>(taps) + n + kChunk;
    double* x = m_work.Reserve(total);
    std::memcpy(x, m_delay, taps * sizeof(double));
    std::memcpy(x + taps, in, n * sizeof(double));
    std::fill_n(x + taps + n, kChunk, 0.0);
    FirChunks(x, m_h, taps, n, out);
    std::memcpy(m_delay, x + n, taps * sizeof(double));
}

void CFilter::ProcessBiquad(const double* in, double* out, LONG n) {
    const double b0 = m_b0, b1 = m_b1, b2 = m_b2, a1 = m_a1, a2 = m_a2;
    double x1 = m_x1, x2 = m_x2, y1 = m_y1, y2 = m_y2;
    for (LONG i = 0; i < n; ++i) {
        const double x0 = in[i];
        const double y0 = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        out[i] = y0;
        x2 = x1, x1 = x0;
        y2 = y1, y1 = y0;
    }
    m_x1 = x1, m_x2 = x2, m_y1 = y1, m_y2 = y2;
}

} // namespace PCM_CODEC
