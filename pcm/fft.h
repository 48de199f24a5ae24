// Discrete Fourier and Hartley transforms over one sample type. The twiddle and bit-reversal
// tables are built for the last length used and kept, so repeated transforms of one length
// cost no table work.
#pragma once

#include <windows.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>

#include "pcm/mixer_buffer.h"

template <class T> class CFFT {
public:
    CFFT() = default;
    virtual ~CFFT() = default;
    CFFT(const CFFT&) = delete;
    CFFT& operator=(const CFFT&) = delete;

    // True for the lengths the transforms take: powers of two from 2 up.
    static bool IsPowerOfTwo(LONG n) { return n >= 2 && (n & (n - 1)) == 0; }

    // In-place complex transform of n values (a power of two), without normalisation:
    // X(k) = sum x(j) e^(-2 pi i jk/n); the inverse uses e^(+2 pi i jk/n).
    void Transform(T* re, T* im, LONG n, bool inverse) {
        if (!IsPowerOfTwo(n)) return;
        PrepareTables(n);
        Permute(re, im, n);
        for (LONG half = 1; half < n; half *= 2) {
            LONG stride = n / (2 * half);
            for (LONG start = 0; start < n; start += 2 * half)
                for (LONG j = 0; j < half; ++j) {
                    T c = m_cos[static_cast<size_t>(j * stride)];
                    T s = inverse ? m_sin[static_cast<size_t>(j * stride)]
                                  : -m_sin[static_cast<size_t>(j * stride)];
                    Butterfly(re, im, start + j, start + j + half, c, s);
                }
        }
    }

    // In-place discrete Hartley transform of n real values (a power of two):
    // H(k) = sum x(j) (cos(2 pi jk/n) + sin(2 pi jk/n)), not normalised, so applying it
    // twice gives n times the input. Computed from the complex transform: H = Re X - Im X.
    void Hartley(T* x, LONG n) {
        if (!IsPowerOfTwo(n)) return;
        m_re.Reserve(static_cast<size_t>(n));
        m_im.Reserve(static_cast<size_t>(n));
        for (LONG i = 0; i < n; ++i) {
            m_re[static_cast<size_t>(i)] = x[i];
            m_im[static_cast<size_t>(i)] = 0;
        }
        Transform(m_re.Data(), m_im.Data(), n, false);
        for (LONG i = 0; i < n; ++i)
            x[i] = m_re[static_cast<size_t>(i)] - m_im[static_cast<size_t>(i)];
    }

    // Magnitudes |X(k)| of the transform of n real values, for k = 0..n/2 (n/2 + 1 values).
    void Magnitude(const T* x, LONG n, T* magnitude) {
        if (!IsPowerOfTwo(n)) return;
        m_re.Reserve(static_cast<size_t>(n));
        m_im.Reserve(static_cast<size_t>(n));
        for (LONG i = 0; i < n; ++i) {
            m_re[static_cast<size_t>(i)] = x[i];
            m_im[static_cast<size_t>(i)] = 0;
        }
        Transform(m_re.Data(), m_im.Data(), n, false);
        for (LONG k = 0; k <= n / 2; ++k)
            magnitude[k] = std::hypot(m_re[static_cast<size_t>(k)], m_im[static_cast<size_t>(k)]);
    }

private:
    void PrepareTables(LONG n) {
        if (m_tableLength == n) return;
        m_cos.Allocate(static_cast<size_t>(n / 2));
        m_sin.Allocate(static_cast<size_t>(n / 2));
        for (LONG j = 0; j < n / 2; ++j) {
            double angle = 2.0 * std::numbers::pi * j / n;
            m_cos[static_cast<size_t>(j)] = static_cast<T>(std::cos(angle));
            m_sin[static_cast<size_t>(j)] = static_cast<T>(std::sin(angle));
        }
        m_reversed.Allocate(static_cast<size_t>(n));
        LONG bits = 0;
        while ((LONG{1} << bits) < n)
            ++bits;
        for (LONG i = 0; i < n; ++i) {
            LONG r = 0;
            for (LONG b = 0; b < bits; ++b)
                if (i & (LONG{1} << b)) r |= LONG{1} << (bits - 1 - b);
            m_reversed[static_cast<size_t>(i)] = r;
        }
        m_tableLength = n;
    }

    void Permute(T* re, T* im, LONG n) {
        for (LONG i = 0; i < n; ++i) {
            LONG r = m_reversed[static_cast<size_t>(i)];
            if (r > i) {
                std::swap(re[i], re[r]);
                std::swap(im[i], im[r]);
            }
        }
    }

    static void Butterfly(T* re, T* im, LONG a, LONG b, T c, T s) {
        T tr = re[b] * c - im[b] * s;
        T ti = re[b] * s + im[b] * c;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
    }

    PCM_CODEC::CMixerBuffer<T> m_cos;
    PCM_CODEC::CMixerBuffer<T> m_sin;
    PCM_CODEC::CMixerBuffer<LONG> m_reversed;
    PCM_CODEC::CMixerBuffer<T> m_re;
    PCM_CODEC::CMixerBuffer<T> m_im;
    LONG m_tableLength = 0;
};
