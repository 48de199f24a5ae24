// Discrete Fourier and Hartley transforms over one sample type. The twiddle and bit-reversal
// tables are built for the last length used and kept, so repeated transforms of one length
// cost no table work. Powers of two are transformed directly; TransformAny takes any length.
#pragma once

#include <windows.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <utility>

#include "dsp/heap_array.h"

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
        // Stage twiddles lie one after another in the tables: half values for stage `half`.
        const T* tc = m_cos.Data();
        const T* ts = m_sin.Data();
        const T sign = inverse ? T(1) : T(-1);
        for (LONG half = 1; half < n; tc += half, ts += half, half *= 2) {
            for (LONG start = 0; start < n; start += 2 * half) {
                T* ar = re + start;
                T* ai = im + start;
                T* br = ar + half;
                T* bi = ai + half;
                for (LONG j = 0; j < half; ++j) {
                    T c = tc[j], s = sign * ts[j];
                    T tr = br[j] * c - bi[j] * s;
                    T ti = br[j] * s + bi[j] * c;
                    br[j] = ar[j] - tr;
                    bi[j] = ai[j] - ti;
                    ar[j] += tr;
                    ai[j] += ti;
                }
            }
        }
    }

    // In-place complex transform of any length n >= 1, same definition as Transform. Other
    // lengths than powers of two go through a chirp convolution (Bluestein's algorithm) carried
    // out with power-of-two transforms of at least 2n - 1 points.
    void TransformAny(T* re, T* im, LONG n, bool inverse) {
        if (n < 2) return; // a single value is its own transform
        if (IsPowerOfTwo(n)) return Transform(re, im, n, inverse);
        const LONG m = PrepareChirp(n);
        T* ar = m_chirpWork.Data();
        T* ai = ar + m;
        // The inverse is the conjugate of the forward transform of the conjugate.
        const T sign = inverse ? T(-1) : T(1);
        for (LONG j = 0; j < m; ++j)
            ar[j] = ai[j] = 0;
        for (LONG j = 0; j < n; ++j) {
            // a(j) = x(j) e^(-pi i j^2/n)
            T c = m_chirpCos[static_cast<size_t>(j)], s = m_chirpSin[static_cast<size_t>(j)];
            T xr = re[j], xi = sign * im[j];
            ar[j] = xr * c + xi * s;
            ai[j] = xi * c - xr * s;
        }
        Transform(ar, ai, m, false);
        const T* br = m_chirpFilter.Data();
        const T* bi = br + m;
        for (LONG j = 0; j < m; ++j) {
            T r = ar[j] * br[j] - ai[j] * bi[j];
            ai[j] = ar[j] * bi[j] + ai[j] * br[j];
            ar[j] = r;
        }
        Transform(ar, ai, m, true);
        const T scale = T(1) / static_cast<T>(m);
        for (LONG k = 0; k < n; ++k) {
            T c = m_chirpCos[static_cast<size_t>(k)], s = m_chirpSin[static_cast<size_t>(k)];
            T yr = ar[k] * scale, yi = ai[k] * scale;
            re[k] = yr * c + yi * s;
            im[k] = sign * (yi * c - yr * s);
        }
    }

    // In-place discrete Hartley transform of n real values (a power of two):
    // H(k) = sum x(j) (cos(2 pi jk/n) + sin(2 pi jk/n)), not normalised, so applying it
    // twice gives n times the input. From the complex transform X of the real input,
    // H(k) = Re X(k) - Im X(k); X comes from one complex transform of half the length.
    void Hartley(T* x, LONG n) {
        if (!IsPowerOfTwo(n)) return;
        if (n < 4) {
            T a = x[0], b = x[1];
            x[0] = a + b;
            x[1] = a - b;
            return;
        }
        const LONG half = n / 2;
        PrepareUnpack(n);
        m_re.Reserve(static_cast<size_t>(half));
        m_im.Reserve(static_cast<size_t>(half));
        T* re = m_re.Data();
        T* im = m_im.Data();
        for (LONG j = 0; j < half; ++j) {
            re[j] = x[2 * j];
            im[j] = x[2 * j + 1];
        }
        Transform(re, im, half, false);
        // X(0) and X(n/2) are real.
        x[0] = re[0] + im[0];
        x[half] = re[0] - im[0];
        for (LONG k = 1; k < half; ++k) {
            // Even and odd halves of the spectrum from Z(k) and Z(n/2 - k).
            T er = (re[k] + re[half - k]) / 2, ei = (im[k] - im[half - k]) / 2;
            T orr = (im[k] + im[half - k]) / 2, oi = (re[half - k] - re[k]) / 2;
            T c = m_unpackCos[static_cast<size_t>(k)], s = m_unpackSin[static_cast<size_t>(k)];
            // X(k) = E + e^(-2 pi i k/n) O
            T xr = er + c * orr + s * oi;
            T xi = ei + c * oi - s * orr;
            x[k] = xr - xi;
            x[n - k] = xr + xi;
        }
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
        m_cos.Allocate(static_cast<size_t>(n));
        m_sin.Allocate(static_cast<size_t>(n));
        size_t at = 0;
        for (LONG half = 1; half < n; half *= 2)
            for (LONG j = 0; j < half; ++j, ++at) {
                double angle = std::numbers::pi * j / half;
                m_cos[at] = static_cast<T>(std::cos(angle));
                m_sin[at] = static_cast<T>(std::sin(angle));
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

    // The chirp e^(-pi i j^2/n) and the transform of its conjugate, padded to the power of two
    // m >= 2n - 1 the convolution runs at; returns m.
    LONG PrepareChirp(LONG n) {
        LONG m = 2;
        while (m < 2 * n - 1)
            m *= 2;
        if (m_chirpLength == n) return m;
        m_chirpLength = 0;
        m_chirpCos.Allocate(static_cast<size_t>(n));
        m_chirpSin.Allocate(static_cast<size_t>(n));
        m_chirpFilter.Allocate(2 * static_cast<size_t>(m));
        m_chirpWork.Allocate(2 * static_cast<size_t>(m));
        T* br = m_chirpFilter.Data();
        T* bi = br + m;
        for (LONG j = 0; j < n; ++j) {
            // j^2 mod 2n keeps the angle small and exact for long transforms.
            const std::int64_t q = static_cast<std::int64_t>(j) * j % (2 * std::int64_t{n});
            const double angle = std::numbers::pi * static_cast<double>(q) / n;
            m_chirpCos[static_cast<size_t>(j)] = static_cast<T>(std::cos(angle));
            m_chirpSin[static_cast<size_t>(j)] = static_cast<T>(std::sin(angle));
            // b(j) = b(-j) = e^(+pi i j^2/n), the negative indices wrapped to the end.
            br[j] = static_cast<T>(std::cos(angle));
            bi[j] = static_cast<T>(std::sin(angle));
            if (j > 0) {
                br[m - j] = br[j];
                bi[m - j] = bi[j];
            }
        }
        Transform(br, bi, m, false);
        m_chirpLength = n;
        return m;
    }

    void PrepareUnpack(LONG n) {
        if (m_unpackLength == n) return;
        m_unpackCos.Allocate(static_cast<size_t>(n / 2));
        m_unpackSin.Allocate(static_cast<size_t>(n / 2));
        for (LONG k = 0; k < n / 2; ++k) {
            double angle = 2.0 * std::numbers::pi * k / n;
            m_unpackCos[static_cast<size_t>(k)] = static_cast<T>(std::cos(angle));
            m_unpackSin[static_cast<size_t>(k)] = static_cast<T>(std::sin(angle));
        }
        m_unpackLength = n;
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

    DSP::CHeapArray<T> m_cos;
    DSP::CHeapArray<T> m_sin;
    DSP::CHeapArray<LONG> m_reversed;
    DSP::CHeapArray<T> m_re;
    DSP::CHeapArray<T> m_im;
    DSP::CHeapArray<T> m_unpackCos;
    DSP::CHeapArray<T> m_unpackSin;
    DSP::CHeapArray<T> m_chirpCos;
    DSP::CHeapArray<T> m_chirpSin;
    DSP::CHeapArray<T> m_chirpFilter; // transformed chirp: m real parts, then m imaginary
    DSP::CHeapArray<T> m_chirpWork;
    LONG m_tableLength = 0;
    LONG m_unpackLength = 0;
    LONG m_chirpLength = 0;
};
