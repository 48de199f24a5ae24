// The Remez exchange of the Parks-McClellan filter design: on a dense grid of abscissas
// x = cos(2 pi f), each with a desired value D and a weight W, it finds the polynomial P of
// degree n - 2 whose largest weighted error W (P - D) is smallest, by moving n extremal points
// until the error alternates in sign with equal magnitude on them.
#pragma once

#include <vector>

namespace PCM_CODEC {

struct RemezSet {
    std::vector<int> extremals; // grid indices, increasing
    std::vector<int> polarity;  // -1 or +1 per extremal
    std::vector<double> x;      // abscissa of each extremal
    std::vector<double> y;      // value of P there
    std::vector<double> weight; // barycentric weight of each extremal
    double delta = 0.0;         // the equal weighted error on the extremals
    int exchanges = 0;

    // P at any abscissa, by barycentric Lagrange interpolation on (x, y).
    double Evaluate(double at) const;
    // P at two abscissas at once, each with exactly the arithmetic of Evaluate: the divisions
    // of both go through the divider together.
    void EvaluatePair(double a, double b, double& pa, double& pb) const;
};

// Runs the exchange over the grid (x decreasing from about 1 towards -1) with n extremals.
RemezSet RemezExchange(const double* x, const double* D, const double* W, int gridSize, int n);

// Barycentric weights 1 / prod over j != k of 2 (x_k - x_j), multiplied in interleaved order so
// that the partial products stay within range for large n.
std::vector<double> BarycentricWeights(const std::vector<double>& x);

} // namespace PCM_CODEC
