#include "pcm/remez.h"

#include <cfloat>
#include <cmath>
#include <vector>

namespace PCM_CODEC {

namespace {

constexpr int kMaxExchanges = 40;

class Exchange {
public:
    Exchange(const double* x, const double* D, const double* W, int G, RemezSet& set)
        : m_x(x), m_D(D), m_W(W), m_G(G), m_set(set), m_value(G), m_stamp(G, 0) {}

    // One exchange step; returns the number of changes made to the extremal set.
    int Step();

private:
    enum Mode { kStopFirst, kSkip };

    double Error(int i, int s, int dir = 1) { return s * m_W[i] * (Value(i, dir) - m_D[i]); }
    double Value(int i, int dir);
    int Search(int start, int limit, int dir, Mode mode, double& best, int s);
    int MoveExtremal(int k, int& low, int changes, double& best);

    const double* m_x;
    const double* m_D;
    const double* m_W;
    int m_G;
    RemezSet& m_set;
    // P at each grid point, taken once per step: the searches of neighbouring extremals and of
    // the grid ends walk over the same points, and P changes only with the next interpolation.
    std::vector<double> m_value;
    std::vector<unsigned> m_stamp; // the step whose P m_value holds; 0: none yet
    unsigned m_step = 0;
};

// A search that needs P at i mostly needs it at the next point in its direction too, so the two
// are taken together.
double Exchange::Value(int i, int dir) {
    if (m_stamp[i] != m_step) {
        const int j = i + dir;
        if (j >= 0 && j < m_G && m_stamp[j] != m_step) {
            m_set.EvaluatePair(m_x[i], m_x[j], m_value[i], m_value[j]);
            m_stamp[j] = m_step;
        } else {
            m_value[i] = m_set.Evaluate(m_x[i]);
        }
        m_stamp[i] = m_step;
    }
    return m_value[i];
}

// Walks from start towards limit (inclusive) looking for an error above `best`; stops after the
// first rise ends, and in stop-first mode also at the first point that does not rise.
int Exchange::Search(int start, int limit, int dir, Mode mode, double& best, int s) {
    int found = -1;
    for (int i = start; dir > 0 ? i <= limit : i >= limit; i += dir) {
        if (i < 0 || i >= m_G) break;
        double e = Error(i, s, dir);
        if (e > best) {
            found = i;
            best = e;
        } else if (found >= 0 || mode == kStopFirst) {
            break;
        }
    }
    return found;
}

int Exchange::MoveExtremal(int k, int& low, int changes, double& best) {
    auto& ext = m_set.extremals;
    const int n = static_cast<int>(ext.size());
    const int s = m_set.polarity[k];
    const int up = k + 1 < n ? ext[k + 1] : m_G;
    best = Error(ext[k], s);
    int r = Search(ext[k] + 1, up - 1, +1, kStopFirst, best, s);
    if (r < 0) r = Search(ext[k] - 1, low + 1, -1, kStopFirst, best, s);
    if (r < 0 && changes == 0) {
        r = Search(ext[k] - 2, low + 1, -1, kSkip, best, s);
        if (r < 0) r = Search(ext[k] + 2, up - 1, +1, kSkip, best, s);
    }
    if (r >= 0) {
        low = r > ext[k] ? r : ext[k];
        ext[k] = r;
        return 1;
    }
    low = ext[k];
    return 0;
}

int Exchange::Step() {
    ++m_step;
    auto& ext = m_set.extremals;
    auto& pol = m_set.polarity;
    const int n = static_cast<int>(ext.size());
    const int firstBefore = ext[0];
    const int lastBefore = ext[n - 1];
    int low = -1;
    int changes = 0;
    double eFirst = 0.0, eLast = 0.0;
    for (int k = 0; k < n; ++k) {
        double best = 0.0;
        changes += MoveExtremal(k, low, changes, best);
        if (k == 0) eFirst = best;
        if (k == n - 1) eLast = best;
    }
    // The grid ends may hold a larger error than any extremal's neighbourhood.
    double lowBest = 1.00001 * eLast;
    int lowEnd = firstBefore < ext[0] ? firstBefore : ext[0];
    int cLow = Search(0, lowEnd - 1, +1, kSkip, lowBest, -pol[0]);
    double f = eFirst;
    if (cLow >= 0 && lowBest > f) f = lowBest;
    double highBest = 1.00001 * f;
    int highEnd = lastBefore > ext[n - 1] ? lastBefore : ext[n - 1];
    int cHigh = Search(m_G - 1, highEnd + 1, -1, kSkip, highBest, -pol[n - 1]);
    if (cHigh >= 0) {
        int s = -pol[n - 1];
        ext.erase(ext.begin());
        pol.erase(pol.begin());
        ext.push_back(cHigh);
        pol.push_back(s);
        return changes + 1;
    }
    if (cLow >= 0) {
        int s = -pol[0];
        ext.pop_back();
        pol.pop_back();
        ext.insert(ext.begin(), cLow);
        pol.insert(pol.begin(), s);
        return changes + 1;
    }
    return changes;
}

// Steps 1 to 4 of an iteration: abscissas, weights, the reference error and the values of P.
void Interpolate(const double* x, const double* D, const double* W, RemezSet& set) {
    const int n = static_cast<int>(set.extremals.size());
    set.x.resize(n);
    for (int k = 0; k < n; ++k)
        set.x[k] = x[set.extremals[k]];
    set.weight = BarycentricWeights(set.x);
    double num = 0.0, den = 0.0;
    for (int k = 0; k < n; ++k) {
        int i = set.extremals[k];
        num += set.weight[k] * D[i];
        den += -set.polarity[k] * set.weight[k] / W[i];
    }
    double delta = den == 0.0 ? DBL_MAX : num / den;
    if (delta < 0) {
        delta = -delta;
        for (int& s : set.polarity)
            s = -s;
    }
    set.delta = delta;
    set.y.resize(n);
    for (int k = 0; k < n; ++k) {
        int i = set.extremals[k];
        set.y[k] = D[i] + set.polarity[k] * delta / W[i];
    }
}

} // namespace

std::vector<double> BarycentricWeights(const std::vector<double>& x) {
    const int n = static_cast<int>(x.size());
    const int m = n / 10 + 1;
    std::vector<double> d(n);
    for (int k = 0; k < n; ++k) {
        double p = 1.0;
        for (int j0 = 0; j0 < m; ++j0)
            for (int j = j0; j < n; j += m)
                if (j != k) p *= 2.0 * (x[k] - x[j]);
        d[k] = 1.0 / p;
    }
    return d;
}

double RemezSet::Evaluate(double at) const {
    // Raw pointers: this loop is most of a long design's time, also in unoptimised builds.
    const double* xs = x.data();
    const double* ys = y.data();
    const double* ws = weight.data();
    const size_t n = x.size();
    double num = 0.0, den = 0.0;
    for (size_t k = 0; k < n; ++k) {
        double diff = at - xs[k];
        if (diff == 0.0) return ys[k];
        double c = ws[k] / diff;
        num += c * ys[k];
        den += c;
    }
    return num / den;
}

void RemezSet::EvaluatePair(double a, double b, double& pa, double& pb) const {
    using Pair = double __attribute__((vector_size(16)));
    const double* xs = x.data();
    const double* ys = y.data();
    const double* ws = weight.data();
    const size_t n = x.size();
    const Pair at = {a, b};
    Pair num = {0.0, 0.0}, den = {0.0, 0.0};
    // An abscissa on an extremal takes that extremal's value, as Evaluate does; its lane then
    // divides by 1 so that no division by zero happens.
    bool onA = false, onB = false;
    for (size_t k = 0; k < n; ++k) {
        Pair diff = at - xs[k];
        if (diff[0] == 0.0 || diff[1] == 0.0) {
            if (diff[0] == 0.0 && !onA) onA = true, pa = ys[k];
            if (diff[1] == 0.0 && !onB) onB = true, pb = ys[k];
        }
        if (onA) diff[0] = 1.0;
        if (onB) diff[1] = 1.0;
        const Pair c = ws[k] / diff;
        num += c * ys[k];
        den += c;
    }
    const Pair p = num / den;
    if (!onA) pa = p[0];
    if (!onB) pb = p[1];
}

RemezSet RemezExchange(const double* x, const double* D, const double* W, int gridSize, int n) {
    RemezSet set;
    if (gridSize < 1 || n < 1) return set;
    if (n > gridSize) n = gridSize;
    set.extremals.resize(n);
    set.polarity.resize(n);
    const int span = n - 1 > 1 ? n - 1 : 1;
    for (int i = 0; i < n; ++i) {
        set.extremals[i] = static_cast<int>(static_cast<double>(i) * (gridSize - 1) / span + 0.5);
        set.polarity[i] = i % 2 == 0 ? -1 : 1;
    }
    double previous = -1.0;
    Exchange exchange(x, D, W, gridSize, set);
    for (;;) {
        Interpolate(x, D, W, set);
        if (set.delta < previous) break;
        previous = set.delta;
        // An exchange moves only the extremal indices; x, y and the weights stay those of the
        // last interpolation, which is what a stop after the last exchange hands back.
        if (exchange.Step() == 0) break;
        if (++set.exchanges >= kMaxExchanges) break;
    }
    return set;
}

} // namespace PCM_CODEC
