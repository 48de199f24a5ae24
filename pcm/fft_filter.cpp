/*
 * Filters a stream of doubles by scaling Hartley bins in sine-windowed blocks that overlap by
 * half. Init must come first, Process then takes input in pieces and delivers whole half blocks,
 * and Flush drains the remainder and resets the stream. Between calls m_carry keeps raw input not
 * yet finished, while m_tail keeps the output already summed for its first half.
 */
#include "pcm/fft_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace PCM_CODEC {

namespace {

// The sine window of a block, the same for every filter: made once, then only read.
const double* SineWindow() {
    static const std::unique_ptr<double[]> window = [] {
        constexpr size_t n = CFftFilter::kBlock;
        auto w = std::make_unique<double[]>(n);
        // Dividing by n makes the squares of two points half a block apart add up to 1, so the
        // overlapped blocks keep their level after both windowings.
        for (size_t i = 0; i < n; ++i)
            w[i] = std::sin(std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        return w;
    }();
    return window.get();
}

} // namespace

CFftFilter::CFftFilter() {
    BuildGainTable();
}

CFftFilter::~CFftFilter() = default;

void CFftFilter::BuildGainTable() {
    m_gains.Allocate(static_cast<size_t>(m_binCount));
    float step = (m_topFrequency - m_bottomFrequency) / static_cast<float>(m_binCount);
    float pass = static_cast<float>(std::pow(10.0, m_passLevel / 20.0));
    float stop = static_cast<float>(std::pow(10.0, m_stopLevel / 20.0));
    float f = 0.0f;
    for (LONG i = 0; i < m_binCount; ++i) {
        // A bin exactly at the cutoff still passes: with a step of 10 and a cutoff of 25, bins 0
        // to 2 pass and bin 3 is stopped.
        m_gains[static_cast<size_t>(i)] = m_cutoff < f ? stop : pass;
        f += step;
    }
    m_builtCutoff = m_cutoff;
}

void CFftFilter::FreeBuffers() {
    m_work.Free();
    m_block.Free();
    m_savedHalf.Free();
    m_tail.Free();
    m_carry.Free();
}

void CFftFilter::Init(float top) {
    FreeBuffers();
    if (top != m_topFrequency || m_cutoff != m_builtCutoff) {
        m_topFrequency = top;
        BuildGainTable();
    }
    m_n = 2 * m_binCount;
    m_window = SineWindow();
    m_carried = 0;
}

void CFftFilter::AllocateBuffers() {
    // m_block stands for all four buffers, which are allocated and freed together, so the stream
    // state survives from call to call.
    if (!m_block.Empty()) return;
    const size_t n = static_cast<size_t>(m_n);
    m_block.Allocate(n);
    m_savedHalf.Allocate(n / 2);
    m_tail.Allocate(n / 2); // zeros: the first block fades in
    m_carry.Allocate(n);
}

void CFftFilter::SetCutoff(float hz) {
    m_cutoff = std::max(hz, 0.0f);
    BuildGainTable();
}

void CFftFilter::FilterBins() {
    double* b = m_block.Data();
    LONG n = m_n;
    b[0] *= m_gains[0];
    // A frequency occupies two mirrored Hartley bins that need equal gain; for n = 8 the pairs are
    // 1 and 7, 2 and 6, 3 and 5.
    for (LONG j = 1; j < n / 2; ++j) {
        double g = m_gains[static_cast<size_t>(j)];
        b[j] *= g;
        b[n - j] *= g;
    }
}

// One windowed block starting at position p of the work sequence w.
void CFftFilter::FilterBlock(double* w, LONG p) {
    LONG half = m_n / 2;
    double* b = m_block.Data();
    const double* win = m_window;
    // The work sequence at p already holds output of the previous block, so the raw input for this
    // half comes from m_savedHalf.
    std::memcpy(b, m_savedHalf.Data(), sizeof(double) * static_cast<size_t>(half));
    std::memcpy(b + half, w + p + half, sizeof(double) * static_cast<size_t>(half));
    for (LONG i = 0; i < m_n; ++i)
        b[i] *= win[i];
    FastHartleyTransform(b, m_n);
    FilterBins();
    FastHartleyTransform(b, m_n);
    double scale = 1.0 / m_n;
    for (LONG i = 0; i < m_n; ++i)
        b[i] *= scale * win[i];
    // The raw second half must be saved before the result overwrites it, as the next block starts
    // with it.
    std::memcpy(m_savedHalf.Data(), w + p + half, sizeof(double) * static_cast<size_t>(half));
    for (LONG i = 0; i < half; ++i)
        b[i] += w[p + i];
    std::memcpy(w + p, b, sizeof(double) * static_cast<size_t>(m_n));
}

void CFftFilter::Process(double* x, LONG n, double* y, LONG& delivered) {
    delivered = 0;
    if (n < 1 || !m_window) return;
    AllocateBuffers();
    LONG half = m_n / 2;
    LONG c = m_carried;
    // With nothing carried, the caller's buffer is itself the work sequence and gets overwritten.
    double* w = x;
    if (c > 0) {
        m_work.Reserve(std::max<size_t>(static_cast<size_t>(c) + static_cast<size_t>(n), 4096));
        w = m_work.Data();
        std::memcpy(w, m_carry.Data(), sizeof(double) * static_cast<size_t>(c));
        std::memcpy(w + c, x, sizeof(double) * static_cast<size_t>(n));
    }
    // W(0..half-1): the input goes to the saved half, the output owed so far takes its place.
    std::memcpy(m_savedHalf.Data(), w, sizeof(double) * static_cast<size_t>(half));
    std::memcpy(w, m_tail.Data(), sizeof(double) * static_cast<size_t>(half));
    LONG total = c + n;
    LONG p = 0;
    // With m_n = 8 and 20 values, blocks run at 0, 4 and 8; 12 values are delivered and 8 carried.
    // The carry never exceeds m_n.
    while (p < total - m_n) {
        FilterBlock(w, p);
        p += half;
    }
    std::memcpy(m_tail.Data(), w + p, sizeof(double) * static_cast<size_t>(half));
    m_carried = total - p;
    std::memcpy(m_carry.Data(), m_savedHalf.Data(), sizeof(double) * static_cast<size_t>(half));
    if (total > p + half)
        std::memcpy(m_carry.Data() + half, w + p + half,
                    sizeof(double) * static_cast<size_t>(total - p - half));
    std::memcpy(y, w, sizeof(double) * static_cast<size_t>(p));
    delivered = p;
}

LONG CFftFilter::Flush(double* y) {
    LONG c = m_carried;
    if (c > 0 && m_window) {
        // A block of silence pushes every carried position through its last block.
        m_flushIn.Allocate(static_cast<size_t>(m_n));
        m_flushOut.Reserve(static_cast<size_t>(c + m_n + m_n / 2));
        LONG delivered = 0;
        Process(m_flushIn.Data(), m_n, m_flushOut.Data(), delivered);
        std::memcpy(y, m_flushOut.Data(),
                    sizeof(double) * static_cast<size_t>(std::min(c, delivered)));
        // Drops the output that belongs to the added silence, so the stream ends with as many
        // values as went in.
        c = std::min(c, delivered);
    }
    m_flushIn.Free();
    m_flushOut.Free();
    Init(m_topFrequency);
    return c;
}

} // namespace PCM_CODEC
