#include "pcm/fir_designer.h"

#include <algorithm>
#include <cmath>

#include "pcm/remez.h"

namespace PCM_CODEC {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kTapStore = 60;

// Shape-preserving piecewise cubic Hermite interpolation (Fritsch-Carlson slopes); with two
// points it is the straight line between them.
double Pchip(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
    const size_t n = xs.size();
    if (n == 1) return ys[0];
    if (x <= xs[0]) return ys[0];
    if (x >= xs[n - 1]) return ys[n - 1];
    size_t i = 0;
    while (i + 2 < n && x > xs[i + 1])
        ++i;
    auto secant = [&](size_t k) {
        double dx = xs[k + 1] - xs[k];
        return dx > 0 ? (ys[k + 1] - ys[k]) / dx : 0.0;
    };
    auto slope = [&](size_t k) {
        if (n == 2) return secant(0);
        if (k == 0 || k == n - 1) {
            // One-sided three-point end slope, limited so the curve keeps its shape.
            size_t a = k == 0 ? 0 : n - 2, b = k == 0 ? 1 : n - 3;
            double h0 = xs[a + 1] - xs[a], h1 = xs[b + 1] - xs[b];
            double d0 = secant(a), d1 = secant(b);
            double s = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
            if (s * d0 <= 0) return 0.0;
            if (d0 * d1 <= 0 && std::fabs(s) > std::fabs(3 * d0)) return 3 * d0;
            return s;
        }
        double d0 = secant(k - 1), d1 = secant(k);
        if (d0 * d1 <= 0) return 0.0;
        double h0 = xs[k] - xs[k - 1], h1 = xs[k + 1] - xs[k];
        double w1 = 2 * h1 + h0, w2 = h1 + 2 * h0;
        return (w1 + w2) / (w1 / d0 + w2 / d1);
    };
    double h = xs[i + 1] - xs[i];
    if (h <= 0) return ys[i];
    double t = (x - xs[i]) / h;
    double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * ys[i] + (t3 - 2 * t2 + t) * h * slope(i) +
           (-2 * t3 + 3 * t2) * ys[i + 1] + (t3 - t2) * h * slope(i + 1);
}

struct Zone {
    double start, end, factor;
};

// Piecewise-linear map of a band onto u = 0..1, with edge zones sampled twice as densely.
class BandMap {
public:
    BandMap(double s, double e, double delta, double edge) {
        const double limit = 0.5 - delta;
        m_s0 = std::clamp(s, 0.0, limit);
        m_e0 = std::clamp(e, 0.0, limit);
        const double half = (e - s) / 2;
        double b1 = s >= edge ? std::min(s + half, s + edge) : m_s0;
        double b2 = e <= 0.5 - edge ? std::max(s + half, e - edge) : m_e0;
        b1 = std::clamp(b1, m_s0, m_e0);
        b2 = std::clamp(b2, b1, m_e0);
        Add(m_s0, b1, 1.0);
        Add(b1, b2, 2.0);
        Add(b2, m_e0, 1.0);
        for (const Zone& z : m_zones)
            m_sigma += (z.end - z.start) / z.factor;
    }
    double Sigma() const { return m_sigma; }
    double Clip(double f) const { return std::clamp(f, m_s0, m_e0); }
    double ToU(double f) const {
        double u = 0.0;
        for (const Zone& z : m_zones) {
            if (f <= z.end) return (u + (std::max(f, z.start) - z.start) / z.factor) / m_sigma;
            u += (z.end - z.start) / z.factor;
        }
        return 1.0;
    }
    double ToF(double u) const {
        double target = u * m_sigma, acc = 0.0;
        for (const Zone& z : m_zones) {
            double share = (z.end - z.start) / z.factor;
            if (target <= acc + share) return z.start + (target - acc) * z.factor;
            acc += share;
        }
        return m_e0;
    }

private:
    void Add(double a, double b, double factor) {
        if (b > a) m_zones.push_back({a, b, factor});
    }
    double m_s0, m_e0, m_sigma = 0.0;
    std::vector<Zone> m_zones;
};

void AppendBand(const CFirDesigner::Band& band, double delta, double edge, CFirDesigner::Grid& g) {
    std::vector<double> fs, ds, ws;
    for (const auto& p : band) {
        fs.push_back(p.f);
        ds.push_back(p.desired);
        ws.push_back(p.weight);
    }
    std::vector<double> freqs;
    BandMap map(fs.front(), fs.back(), delta, edge);
    if (band.size() == 1 || map.Sigma() <= 0.0) {
        freqs.push_back(map.Clip(fs.front()));
    } else {
        const double ustep = delta / (2 * map.Sigma());
        for (size_t k = 0; k + 1 < band.size(); ++k) {
            double ua = map.ToU(map.Clip(fs[k])), ub = map.ToU(map.Clip(fs[k + 1]));
            int count = ua == ub ? 1 : static_cast<int>(std::ceil((ub - ua) / ustep)) + 1;
            for (int i = k == 0 ? 0 : 1; i < count; ++i)
                freqs.push_back(map.ToF(count == 1 ? ua : ua + (ub - ua) * i / (count - 1)));
        }
    }
    for (double f : freqs) {
        g.f.push_back(f);
        g.D.push_back(Pchip(fs, ds, f));
        g.W.push_back(Pchip(fs, ws, f));
    }
}

// Coefficients of sum p_i T_i((x - b) / a) as a series in T_i(x), by the Chebyshev recurrence
// T_{i+1}(u) = 2 u T_i(u) - T_{i-1}(u) with u = alpha x + beta, where x T_k = (T_{k+1} +
// T_{|k-1|}) / 2.
std::vector<double> ChangeVariable(const std::vector<double>& p, double a, double b) {
    const size_t M = p.size();
    const double alpha = 1.0 / a, beta = -b / a;
    std::vector<double> result(M, 0.0), prev(M, 0.0), cur(M, 0.0), next(M, 0.0);
    prev[0] = 1.0; // T_0(u)
    result[0] += p[0];
    if (M == 1) return result;
    cur[0] = beta; // T_1(u) = alpha x + beta
    cur[1] = alpha;
    for (size_t k = 0; k < M; ++k)
        result[k] += p[1] * cur[k];
    for (size_t i = 2; i < M; ++i) {
        std::fill(next.begin(), next.end(), 0.0);
        for (size_t k = 0; k < M; ++k) {
            if (cur[k] == 0.0) continue;
            // 2 u T_k = 2 alpha x T_k + 2 beta T_k = alpha (T_{k+1} + T_{|k-1|}) + 2 beta T_k
            if (k + 1 < M) next[k + 1] += alpha * cur[k];
            next[k == 0 ? 1 : k - 1] += alpha * cur[k];
            next[k] += 2 * beta * cur[k];
        }
        for (size_t k = 0; k < M; ++k)
            next[k] -= prev[k];
        for (size_t k = 0; k < M; ++k)
            result[k] += p[i] * next[k];
        prev.swap(cur);
        cur.swap(next);
    }
    return result;
}

} // namespace

CFirDesigner::CFirDesigner(int taps)
    : m_n(std::max(2, taps / 2 * 2)), m_taps(new double[std::max(m_n, kTapStore)]()) {}

CFirDesigner::~CFirDesigner() {
    delete[] m_taps;
}

void CFirDesigner::DesignLowPass(double cutoff, double sampleRate, double stopWeight) {
    const double top = sampleRate / 2 - 1;
    double stop = cutoff * static_cast<double>(1.1f);
    if (top < stop) stop = cutoff + (sampleRate / 2 - cutoff) * static_cast<double>(0.3f);
    const float freq[5] = {0.0f, static_cast<float>(cutoff), -1.0f, static_cast<float>(stop),
                           static_cast<float>(top)};
    const float desired[5] = {1, 1, -1, 0, 0};
    const float w = static_cast<float>(stopWeight);
    const float weight[5] = {1, 1, -1, w, w};
    Design(freq, desired, weight, 5, sampleRate);
}

void CFirDesigner::Design(const float* frequency, const float* desired, const float* weight,
                          int points, double sampleRate) {
    std::vector<Band> bands(1);
    for (int i = 0; i < points; ++i) {
        if (frequency[i] < 0) {
            if (!bands.back().empty()) bands.emplace_back();
            continue;
        }
        bands.back().push_back({frequency[i] / sampleRate, desired[i], weight[i]});
    }
    if (bands.back().empty()) bands.pop_back();
    Optimize(bands);
}

CFirDesigner::Grid CFirDesigner::BuildGrid(const std::vector<Band>& bands, int coefficients) {
    const int target = std::max(16 * coefficients, 1000);
    const int perCoefficient = target / coefficients;
    double span = 0.0;
    for (const Band& b : bands)
        span += b.back().f - b.front().f;
    const double delta = span / target;
    const double edge = 1.5 * perCoefficient * delta;
    Grid g;
    for (const Band& b : bands)
        AppendBand(b, delta, edge, g);
    return g;
}

void CFirDesigner::Optimize(const std::vector<Band>& bands) {
    std::fill_n(m_taps, std::max(m_n, kTapStore), 0.0);
    const int r = m_n / 2;
    if (bands.empty()) return;
    Grid g = BuildGrid(bands, r);
    const int G = static_cast<int>(g.f.size());
    // Even length: the amplitude carries the factor 2 cos(pi f), divided out of the target.
    std::vector<double> x(G);
    for (int i = 0; i < G; ++i) {
        double q = 2.0 * std::cos(kPi * g.f[i]);
        g.D[i] /= q;
        g.W[i] *= q;
        x[i] = std::cos(2.0 * kPi * g.f[i]);
    }
    const int n = std::min(r + 1, G);
    RemezSet set = RemezExchange(x.data(), g.D.data(), g.W.data(), G, n);
    const int M = n - 1;
    if (M < 1) return;
    double xa = x.front(), xb = x.back();
    if (xa - xb > 1.99999) xa = 1.0, xb = -1.0;
    const double a = (xa - xb) / 2, b = (xa + xb) / 2;
    const int L = 2 * M - 1;
    std::vector<double> A(M);
    for (int j = 0; j < M; ++j) {
        double t = b + a * std::cos(2.0 * kPi * j / L);
        A[j] = set.Evaluate(t);
        for (size_t k = 0; k < set.x.size(); ++k)
            if (std::fabs(t - set.x[k]) < 1e-6) A[j] = set.y[k];
    }
    std::vector<double> p(M);
    for (int i = 0; i < M; ++i) {
        double sum = 0.0;
        for (int j = 1; j < M; ++j)
            sum += A[j] * std::cos(2.0 * kPi * j * i / L);
        p[i] = (i == 0 ? 1.0 : 2.0) * (A[0] + 2.0 * sum) / L;
    }
    if (!(a == 1.0 && b == 0.0)) p = ChangeVariable(p, a, b);
    p.resize(r, 0.0);
    // The cosine series as a symmetric sequence, convolved with {1, 1} for the cos(pi f) factor.
    const int m = (m_n - 2) / 2;
    std::vector<double> v(2 * m + 1, 0.0);
    v[m] = p[0];
    for (int i = 1; i <= m && i < r; ++i)
        v[m - i] = v[m + i] = p[i] / 2;
    m_taps[0] = v[0];
    for (int j = 1; j < m_n - 1; ++j)
        m_taps[j] = v[j] + v[j - 1];
    m_taps[m_n - 1] = v[2 * m];
    for (int j = 0; j < m_n / 2; ++j) {
        double mean = (m_taps[j] + m_taps[m_n - 1 - j]) / 2;
        m_taps[j] = m_taps[m_n - 1 - j] = mean;
    }
}

double FirMagnitude(const double* taps, int count, double f) {
    double re = 0.0, im = 0.0;
    for (int k = 0; k < count; ++k) {
        re += taps[k] * std::cos(2.0 * kPi * f * k);
        im -= taps[k] * std::sin(2.0 * kPi * f * k);
    }
    return std::sqrt(re * re + im * im);
}

// A symmetric filter of even length n: its response is e^(-j pi f (n - 1)) times the
// real 2 sum h[k] cos((m + 1/2) t), m = n/2 - 1 - k, t = 2 pi f. The cosines of half-integer
// multiples follow the Chebyshev recurrence c(m + 1) = 2 cos(t) c(m) - c(m - 1) from
// c(0) = c(-1) = cos(t / 2), so a point costs two cosines where the general sum costs n sines
// and cosines.
double SymmetricFirMagnitude(const double* h, int n, double f) {
    const double t = 2.0 * kPi * f;
    const double twoCos = 2.0 * std::cos(t);
    double previous = std::cos(t / 2), current = previous, sum = 0.0;
    for (int k = n / 2 - 1; k >= 0; --k) {
        sum += h[k] * current;
        const double next = twoCos * current - previous;
        previous = current;
        current = next;
    }
    return std::fabs(2.0 * sum);
}

namespace {

struct Measured {
    bool finite = true;
    double rippleDb = 0;
    double stopDb = 0;
};

constexpr int kMeasurePoints = 512;

bool Symmetric(const double* h, int n) {
    for (int i = 0; i < n / 2; ++i)
        if (h[i] != h[n - 1 - i]) return false;
    return true;
}

// Pass-band ripple (edges normalised) and stop-band gain of a low-pass; with `passGains` (one
// per measuring point, kMeasurePoints + 1 of them), the pass band is that of the filter followed
// by those gains.
Measured MeasureLowPass(const double* h, int n, double passEdge, double stopEdge,
                        const double* passGains = nullptr) {
    Measured m;
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(h[i])) m.finite = false;
    if (!m.finite) return m;
    // The designs are symmetric; their fast response matters, measuring being a large part of
    // a short design's time.
    const bool symmetric = n % 2 == 0 && Symmetric(h, n);
    auto magnitude = [&](double f) {
        return symmetric ? SymmetricFirMagnitude(h, n, f) : FirMagnitude(h, n, f);
    };
    for (int i = 0; i <= kMeasurePoints; ++i) {
        const double f = passEdge * i / kMeasurePoints;
        const double g = passGains ? passGains[i] : 1.0;
        double db = 20.0 * std::log10(magnitude(f) * g);
        m.rippleDb = std::max(m.rippleDb, std::fabs(db));
    }
    double stop = 0.0;
    for (int i = 0; i <= kMeasurePoints; ++i)
        stop = std::max(stop, magnitude(stopEdge + (0.5 - stopEdge) * i / kMeasurePoints));
    m.stopDb = 20.0 * std::log10(std::max(stop, 1e-300));
    return m;
}

} // namespace

AntiImagingDesign DesignAntiImaging(CFirDesigner& designer, DWORD inRate, DWORD outRate) {
    AntiImagingDesign d;
    if (inRate == 0 || outRate <= inRate) return d;
    const double R = outRate;
    const double fc = std::min(inRate, outRate) * 0.5;
    const int k = static_cast<SHORT>(static_cast<int>(R / inRate + 0.5));
    const double w = 5.0 * std::max(1.0, k * 0.5);
    const double top = R / 2 - 1;
    double stop = fc * static_cast<double>(1.1f);
    if (top < stop) stop = fc + (R / 2 - fc) * static_cast<double>(0.3f);
    d.cutoff = fc;
    d.stopEdge = stop;
    if (!(stop < top)) return d; // no room for a stop band below half the rate
    constexpr double kStopLimitDb = -30.0;
    // One candidate: the pass band edge moved down by `step` percent.
    int last = -1; // the step whose taps the designer holds
    auto attempt = [&](int step, double rippleDb) {
        last = step;
        const double fp = fc * (1.0 - step * 0.01);
        const float freq[5] = {0.0f, static_cast<float>(fp), -1.0f, static_cast<float>(stop),
                               static_cast<float>(top)};
        const float desired[5] = {1, 1, -1, 0, 0};
        const float weight[5] = {1, 1, -1, static_cast<float>(w), static_cast<float>(w)};
        designer.Design(freq, desired, weight, 5, R);
        Measured m = MeasureLowPass(designer.Taps(), designer.TapCount(), fp / R, stop / R);
        bool ok = m.finite && m.rippleDb <= rippleDb && m.stopDb <= kStopLimitDb;
        if (ok) {
            d.usable = true;
            d.passEdge = fp;
            d.rippleDb = m.rippleDb;
            d.stopDb = m.stopDb;
        }
        return ok;
    };
    struct Tier {
        double rippleDb;
        int maxStep;
    };
    for (Tier tier : {Tier{0.1, 15}, Tier{1.0, 50}}) {
        if (attempt(0, tier.rippleDb)) return d;
        if (!attempt(tier.maxStep, tier.rippleDb)) continue;
        // The ripple shrinks as the transition widens: bisect for the smallest move that holds.
        int bad = 0, good = tier.maxStep;
        while (good - bad > 1) {
            int mid = (bad + good) / 2;
            if (attempt(mid, tier.rippleDb))
                good = mid;
            else
                bad = mid;
        }
        if (last != good) attempt(good, tier.rippleDb);
        return d;
    }
    return d;
}

namespace {

constexpr double kAliasStopDb = -56.0;
constexpr double kAliasRippleDb = 0.05;
constexpr float kAliasStopWeight = 8.0f;
constexpr int kAliasPassPoints = 9;

LONGLONG Gcd(LONGLONG a, LONGLONG b) {
    while (b) {
        LONGLONG t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// A first guess of the taps for a transition of `width` (normalised), made even: Kaiser's
// estimate for the stop-band depth aimed at, of which equiripple designs with this weighting
// need about two thirds.
double EstimatedTaps(double width) {
    return 0.6 * (-kAliasStopDb - 8.0) / (14.36 * width) + 1.0;
}

int EstimateTaps(double width) {
    int taps = static_cast<int>(std::ceil(std::min(EstimatedTaps(width), 1e6) / 2.0)) * 2;
    return std::clamp(taps, 16, kMaxAntiAliasingTaps);
}

// The designs that meet the limits have at least 1.4 times the estimate's taps; one with fewer
// than 1 / kHopelessShare times them is not tried. This also bounds the work at extreme ratios,
// where the estimate is far beyond the longest filter and every attempt of it would fail.
constexpr double kHopelessShare = 0.85;

bool Hopeless(int taps, double width) {
    return EstimatedTaps(width) > kHopelessShare * taps;
}

// The interpolator's gain at the design's pass-band points and at the measuring points. It
// depends only on the pass band and the phases, not on the tap count, so it is taken once for
// all the tap counts tried.
struct PassBandGains {
    double pass = -1; // -1: not yet taken
    double points[kAliasPassPoints];
    double measured[kMeasurePoints + 1];
};

void TakePassBandGains(double pass, double R, LONGLONG phases, PassBandGains& g) {
    g.pass = pass;
    for (int i = 0; i < kAliasPassPoints; ++i)
        g.points[i] = LinearInterpolationGain(pass * i / (kAliasPassPoints - 1) / R, phases);
    const double passEdge = pass / R;
    for (int i = 0; i <= kMeasurePoints; ++i)
        g.measured[i] = LinearInterpolationGain(passEdge * i / kMeasurePoints, phases);
}

// One design: the pass band 0..pass wants 1 / gain of the interpolator, weighted by that gain
// so that the error of filter and interpolator together is what is made equiripple.
bool TryAntiAliasing(int taps, double R, double stop, const PassBandGains& gains,
                     AntiAliasingDesign& d) {
    const double pass = gains.pass;
    float freq[kAliasPassPoints + 3], desired[kAliasPassPoints + 3], weight[kAliasPassPoints + 3];
    for (int i = 0; i < kAliasPassPoints; ++i) {
        double f = pass * i / (kAliasPassPoints - 1);
        double g = gains.points[i];
        freq[i] = static_cast<float>(f);
        desired[i] = static_cast<float>(1.0 / g);
        weight[i] = static_cast<float>(g);
    }
    const int s = kAliasPassPoints;
    freq[s] = desired[s] = weight[s] = -1.0f;
    freq[s + 1] = static_cast<float>(stop);
    freq[s + 2] = static_cast<float>(R / 2 - 1);
    desired[s + 1] = desired[s + 2] = 0.0f;
    weight[s + 1] = weight[s + 2] = kAliasStopWeight;
    CFirDesigner designer(taps);
    designer.Design(freq, desired, weight, s + 3, R);
    std::vector<double> h(designer.Taps(), designer.Taps() + taps);
    // Exactly unit gain at 0 Hz, so that a constant keeps its level.
    double sum = 0.0;
    for (double v : h)
        sum += v;
    if (!std::isfinite(sum) || std::fabs(sum) < 0.5) return false; // also catches a NaN tap
    for (double& v : h)
        v /= sum;
    const Measured m = MeasureLowPass(h.data(), taps, pass / R, stop / R, gains.measured);
    if (!(m.rippleDb <= kAliasRippleDb && m.stopDb <= kAliasStopDb)) return false;
    d.usable = true;
    d.taps = std::move(h);
    d.passEdge = pass;
    d.stopEdge = stop;
    d.rippleDb = m.rippleDb;
    d.stopDb = m.stopDb;
    return true;
}

} // namespace

double LinearInterpolationGain(double f, LONGLONG phases) {
    const double w = 2.0 * kPi * f;
    if (phases > 4096) return w == 0.0 ? 1.0 : 2.0 * (1.0 - std::cos(w)) / (w * w);
    // Output at input position n + mu is (1 - mu) x[n] + mu x[n+1]; against the true value at
    // n + mu its gain is (1 - mu) e^(-j w mu) + mu e^(j w (1 - mu)), real once averaged over
    // the (symmetric) set of phases.
    // The positions (2k + phases) / (2 phases) modulo 1 are, in rising order, (j + offset) /
    // phases with offset 0 for an even count and 1/2 for an odd one; their cosines and sines
    // come from rotating by w / phases, and cos(w (1 - mu)) = cos w cos(w mu) + sin w sin(w mu),
    // so a point costs a few sines and cosines in place of two per phase.
    const double offset = phases % 2 == 0 ? 0.0 : 0.5;
    const double step = w / static_cast<double>(phases);
    const double stepCos = std::cos(step), stepSin = std::sin(step);
    const double wCos = std::cos(w), wSin = std::sin(w);
    double c = std::cos(step * offset), s = std::sin(step * offset), sum = 0.0;
    for (LONGLONG j = 0; j < phases; ++j) {
        const double mu = (static_cast<double>(j) + offset) / static_cast<double>(phases);
        sum += (1.0 - mu) * c + mu * (wCos * c + wSin * s);
        const double nextC = c * stepCos - s * stepSin;
        s = s * stepCos + c * stepSin;
        c = nextC;
    }
    return sum / phases;
}

AntiAliasingDesign DesignAntiAliasing(DWORD inRate, DWORD outRate) {
    AntiAliasingDesign d;
    if (outRate == 0 || outRate >= inRate) return d;
    const double R = inRate;
    const double stop = outRate * 0.5;
    if (!(stop < R / 2 - 1)) return d; // no room for a stop band below half the input rate
    const LONGLONG phases = outRate / Gcd(inRate, outRate);
    double pass = 0.8 * stop;
    PassBandGains gains;
    auto attempt = [&](int taps) {
        if (Hopeless(taps, (stop - pass) / R)) return false;
        if (gains.pass != pass) TakePassBandGains(pass, R, phases, gains);
        return TryAntiAliasing(taps, R, stop, gains, d);
    };
    for (int taps = EstimateTaps((stop - pass) / R);;
         taps = std::min(taps * 11 / 10 / 2 * 2 + 2, kMaxAntiAliasingTaps)) {
        if (attempt(taps)) return d;
        if (taps == kMaxAntiAliasingTaps) break;
    }
    // Too steep for the longest filter: a wider transition, as little wider as the steps give.
    for (int step = 0; step < 8; ++step) {
        pass *= 0.85;
        if (attempt(kMaxAntiAliasingTaps)) return d;
    }
    return d;
}

} // namespace PCM_CODEC
