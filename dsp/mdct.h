// The modified discrete cosine transform of a block of n samples (n a multiple of 4) into n/2
// coefficients, and its inverse:
//   X(k) = sum_{j<n} x(j) cos(2 pi/n (j + 1/2 + n/4)(k + 1/2)),               k < n/2
//   y(j) = 4/n sum_{k<n/2} X(k) cos(2 pi/n (j + 1/2 + n/4)(k + 1/2)),         j < n
// With a window w that meets w(j)^2 + w(j + n/2)^2 = 1 (sine, Kaiser-Bessel derived) applied
// before Forward and after Inverse, overlap-adding blocks that advance by n/2 gives back the
// input. Both directions fold the block into a DCT-IV of n/2 points, computed with one complex
// transform of n/4 points.
#pragma once

#include <windows.h>

#include <cmath>
#include <numbers>

#include "dsp/fft.h"
#include "dsp/heap_array.h"

namespace DSP {

template <class T> class CMdct {
public:
    // True for the block lengths the transform takes: multiples of 4 from 4 up.
    static bool ValidLength(LONG n) { return n >= 4 && n % 4 == 0; }

    // Prepares the tables for blocks of n samples; false (and nothing prepared) for other n.
    bool Init(LONG n) {
        if (!ValidLength(n)) return false;
        if (n == m_n) return true;
        m_n = 0;
        const LONG q = n / 4;
        m_twiddle.Allocate(4 * static_cast<size_t>(q));
        m_work.Allocate(2 * static_cast<size_t>(q));
        m_fold.Allocate(2 * static_cast<size_t>(q));
        const double m = n / 2.0;
        for (LONG p = 0; p < q; ++p) {
            m_twiddle[Index(0, p, q)] = static_cast<T>(std::cos(std::numbers::pi * p / m));
            m_twiddle[Index(1, p, q)] = static_cast<T>(std::sin(std::numbers::pi * p / m));
            m_twiddle[Index(2, p, q)] = static_cast<T>(std::cos(std::numbers::pi * (p + 0.25) / m));
            m_twiddle[Index(3, p, q)] = static_cast<T>(std::sin(std::numbers::pi * (p + 0.25) / m));
        }
        m_n = n;
        return true;
    }

    LONG Length() const { return m_n; }

    // n samples in, n/2 coefficients out; `in` and `out` must not overlap.
    void Forward(const T* in, T* out) {
        if (!m_n) return;
        const LONG m = m_n / 2, h = m_n / 4;
        T* u = m_fold.Data();
        for (LONG j = 0; j < h; ++j)
            u[j] = -in[3 * h - 1 - j] - in[3 * h + j];
        for (LONG j = h; j < m; ++j)
            u[j] = in[j - h] - in[3 * h - 1 - j];
        DctIV(u, out);
    }

    // n/2 coefficients in, n samples out (still carrying the time aliasing that the
    // neighbouring blocks cancel); `in` and `out` must not overlap.
    void Inverse(const T* in, T* out) {
        if (!m_n) return;
        const LONG m = m_n / 2, h = m_n / 4;
        T* w = m_fold.Data();
        DctIV(in, w);
        const T scale = T(4) / static_cast<T>(m_n);
        for (LONG j = 0; j < h; ++j)
            out[j] = scale * w[h + j];
        for (LONG j = h; j < 3 * h; ++j)
            out[j] = -scale * w[3 * h - 1 - j];
        for (LONG j = 3 * h; j < 2 * m; ++j)
            out[j] = -scale * w[j - 3 * h];
    }

private:
    static size_t Index(int table, LONG p, LONG q) {
        return static_cast<size_t>(table) * static_cast<size_t>(q) + static_cast<size_t>(p);
    }

    // X(k) = sum_{j<m} u(j) cos(pi/m (j + 1/2)(k + 1/2)) for m = n/2: the even and the
    // reversed odd inputs as one complex sequence, twiddled, transformed, twiddled again.
    void DctIV(const T* u, T* x) {
        const LONG m = m_n / 2, q = m_n / 4;
        T* re = m_work.Data();
        T* im = re + q;
        for (LONG p = 0; p < q; ++p) {
            const T a = u[2 * p], b = u[m - 1 - 2 * p];
            const T c = m_twiddle[Index(0, p, q)], s = m_twiddle[Index(1, p, q)];
            re[p] = a * c + b * s;
            im[p] = b * c - a * s;
        }
        m_fft.TransformAny(re, im, q, false);
        for (LONG p = 0; p < q; ++p) {
            const T c = m_twiddle[Index(2, p, q)], s = m_twiddle[Index(3, p, q)];
            x[2 * p] = re[p] * c + im[p] * s;
            x[m - 1 - 2 * p] = -(im[p] * c - re[p] * s);
        }
    }

    CFFT<T> m_fft;
    CHeapArray<T> m_twiddle; // pre-twiddle cos, sin, post-twiddle cos, sin: n/4 each
    CHeapArray<T> m_work;    // n/4 real parts, then n/4 imaginary parts
    CHeapArray<T> m_fold;    // the n/2 folded values
    LONG m_n = 0;
};

} // namespace DSP
