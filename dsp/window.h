// Block windows for lapped transforms. Both meet w(j)^2 + w(j + n/2)^2 = 1 and are symmetric,
// so a block windowed before the MDCT and after its inverse overlap-adds back to the input.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace DSP {

// w(j) = sin(pi (j + 1/2) / n), j < n; false for n < 2 or odd n.
template <class T> bool SineWindow(T* w, LONG n) {
    if (n < 2 || n % 2) return false;
    for (LONG j = 0; j < n; ++j)
        w[j] = static_cast<T>(std::sin(std::numbers::pi * (j + 0.5) / n));
    return true;
}

// The modified Bessel function of the first kind and order zero, from its power series
// sum ((x/2)^k / k!)^2, summed until the terms no longer count.
inline double BesselI0(double x) {
    const double q = x * x / 4;
    double sum = 1, term = 1;
    for (int k = 1; k < 500 && term > sum * 1e-17; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

// The Kaiser-Bessel derived window of n points (n even, from 2 up) with parameter alpha:
// w(j) = sqrt(sum_{i<=j} v(i) / sum_{i<=n/2} v(i)) for j < n/2, mirrored above, where
// v(i) = I0(pi alpha sqrt(1 - (4i/n - 1)^2)) is the Kaiser window of n/2 + 1 points.
// False for odd n, n < 2 or negative alpha.
template <class T> bool KbdWindow(T* w, LONG n, double alpha) {
    if (n < 2 || n % 2 || !(alpha >= 0)) return false;
    const LONG half = n / 2;
    auto kaiser = [&](LONG i) {
        const double r = 2.0 * i / half - 1;
        return BesselI0(std::numbers::pi * alpha * std::sqrt(std::max(0.0, 1 - r * r)));
    };
    double total = 0;
    for (LONG i = 0; i <= half; ++i)
        total += kaiser(i);
    double running = 0;
    for (LONG j = 0; j < half; ++j) {
        running += kaiser(j);
        w[j] = w[n - 1 - j] = static_cast<T>(std::sqrt(running / total));
    }
    return true;
}

} // namespace DSP
