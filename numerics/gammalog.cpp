// Log-scale tails of the gamma distribution: ln P(a, x), ln Q(a, x) and the log density,
// never forming a tail that could underflow. An asymptotic series for x ≫ a, the methods of
// the plain incomplete gamma carried on the log scale, and as a last resort the integral of
// the density by the trapezoidal rule.
#include <climits>
#include <cmath>

#include "numerics/numerics.h"

namespace {

constexpr double MIN_SHAPE = 1e-9;
constexpr double ASYMPTOTIC_RATIO = 100.0;
constexpr int ASYMPTOTIC_TERMS = 100;
constexpr int ASYMPTOTIC_SETTLED = 98;
constexpr double LOG_NORMAL_BAND_FROM = 1e7;
constexpr int SERIES_TERMS = 920;
constexpr int FRACTION_STEPS = 400;

enum GammaMethod { METHOD_SERIES = 0, METHOD_NORMAL = 2, METHOD_UPPER = 3, METHOD_LOWER = 4 };

// The shape a' the methods run at (a + 1 for a < 1), with am1 = a' - 1.
bool shiftShape(GammaTailBlock* g, double* original) {
    *original = g->a;
    bool shifted = g->a < 1.0;
    if (shifted) g->a += 1.0;
    g->am1 = g->a - 1.0;
    return shifted;
}

// Sets the other tail from the flagged one.
void completeTails(GammaTailBlock* g, bool lower, double logTail) {
    if (lower) {
        g->logP = logTail;
        g->logQ = zln1px(-std::exp(logTail));
    } else {
        g->logQ = logTail;
        g->logP = zln1px(-std::exp(logTail));
    }
}

}  // namespace

// The asymptotic series Q ≈ density·(1 + Σ (a-1)...(a-k)/x^k) for x ≫ a. 1 unless it settled
// within 98 terms.
int zasgam(GammaTailBlock* g) {
    double x = g->x, a = g->a;
    double term = 1.0, S = 0.0;
    int k = 1;
    for (; k <= ASYMPTOTIC_TERMS; k++) {
        term *= (a - k) / x;
        S += term;
        if (std::fabs(term) <= 1e-12 * std::fabs(S)) break;
    }
    g->logdens = (a - 1.0) * std::log(x) - x - zlgamma(a);
    g->logQ = zln1px(S) + g->logdens;
    g->logP = zln1px(-std::exp(g->logQ));
    return k <= ASYMPTOTIC_SETTLED ? 0 : 1;
}

// The power series for P at the block's shape; value = P/density.
int zsergam(GammaTailBlock* g) {
    g->method = METHOD_SERIES;
    return GammaSeries(g->x, g->a, g->tol, SERIES_TERMS, &g->value);
}

// Legendre's continued fraction for Q at the block's shape; value = Q/density.
int zcnf1gm(GammaTailBlock* g) {
    g->method = METHOD_UPPER;
    return GammaUpperFraction(g->x, g->a, g->tol, FRACTION_STEPS, &g->value);
}

// The continued fraction for P at the block's shape; value = P/density.
int zcnf2gm(GammaTailBlock* g) {
    g->method = METHOD_LOWER;
    return GammaLowerFraction(g->x, g->a, g->tol, FRACTION_STEPS, &g->value);
}

// The Wilson–Hilferty approximation on the log scale (no correction term): the tails are
// those of the normal deviate; the log density is the gamma(a) density's.
int lwilhil(GammaTailBlock* g) {
    g->method = METHOD_NORMAL;
    double z = WilsonHilfertyZ(g->x, g->a);
    double logphi;
    if (zlognrm(z, &g->logP, &g->logQ, &logphi) != 0) return 1;
    g->logdens = GammaLogDensity(g->x, g->a);
    return 0;
}

// The incomplete gamma's methods on the log scale; 1 when the method does not converge.
int zbsgam(GammaTailBlock* g) {
    double a;
    bool shifted = shiftShape(g, &a);
    double ap = g->a, x = g->x;
    double L = GammaLogDensity(x, ap);
    bool lower = x <= ap || x <= 1.0;
    int result;
    if (ap >= LOG_NORMAL_BAND_FROM && std::fabs(x - ap) <= 0.7 * std::sqrt(ap) + 0.02 * ap) {
        result = lwilhil(g);
        g->a = a;
        return result;
    }
    if (lower)
        result = ap >= LOG_NORMAL_BAND_FROM ? zcnf2gm(g) : zsergam(g);
    else
        result = zcnf1gm(g);
    if (result == 0) {
        double v = g->value;
        double logTail;
        if (!shifted)
            logTail = L + std::log(v);
        else if (lower)
            logTail = L + zln1px(v);
        else if (v == 1.0)
            result = 1;
        else
            logTail = L + std::log(v - 1.0);
        if (result == 0) {
            g->value = logTail;
            completeTails(g, lower, logTail);
            g->logdens = shifted ? L + std::log(a) - std::log(x) : L;
        }
    }
    g->a = a;
    return result;
}

// The integrand of zintgam: the gamma density kernel e^(-t)·t^am1 on the quadrature's scale,
// raising the scale exponent when the kernel outgrows it; 1 when the exponent leaves the int
// range.
int fntrgam(double t, GammaTailBlock* g, double* value) {
    QuadratureBlock* q = g->quad;
    double l = -t + g->am1 * std::log(t);
    if (q->scale < l) {
        if (std::fabs(l) > INT_MAX) return 1;
        q->scale = static_cast<int>(l);
    }
    *value = std::exp(l - q->scale);
    return 0;
}

namespace {

// fntrgam in the callback form that the quadrature calls.
int gammaIntegrand(double t, void* userData, double* value) {
    return fntrgam(t, static_cast<GammaTailBlock*>(userData), value);
}

}  // namespace

// ln Q by integrating the gamma(a') density over [x, inf) on the log scale.
int zintgam(GammaTailBlock* g) {
    double a;
    bool shifted = shiftShape(g, &a);
    double ap = g->a, x = g->x;
    g->a = a;
    QuadratureBlock q = {};
    q.kind = 2;
    q.lower = x;
    q.tau = g->tol;
    q.convMode = 1;
    q.maxHalvings = 30;
    q.h0 = 1.0 / (std::log(ap) > 1.0 ? std::log(ap) : 1.0);
    double mode = ap - 1.0 > 0.0 ? ap - 1.0 : 0.0;
    q.centre = mode > x ? mode : x * (1.0 + 1.0 / ap);
    q.rescale = 1;
    q.base = std::exp(1.0);
    q.invLogBase = 1.0;
    q.scale = -INT_MAX;
    q.endCode = 1;
    q.userData = g;
    q.integrand = gammaIntegrand;
    g->quad = &q;
    double I;
    int r = zhrdys(&q, &I);
    g->quad = nullptr;
    if (r != 0 || !(I > 0.0)) return 1;
    double lgap = zlgamma(ap);
    double logQap = q.scale + std::log(I) - lgap;
    if (!shifted) {
        completeTails(g, false, logQap);
        g->logdens = g->am1 * std::log(x) - x - lgap;
        return 0;
    }
    double Lp = a * std::log(x) - x - lgap;
    if (logQap <= Lp) return 1;
    completeTails(g, false, logQap + zln1px(-std::exp(Lp - logQap)));
    g->logdens = Lp + std::log(a) - std::log(x);
    return 0;
}

// ln P(a, x), ln Q(a, x) and the log density of gamma(a) at x without underflow. Returns 0,
// or 1 for x < 0, a ≤ 1e-9, a positive log tail or a failure of the last method tried.
int zloggam(GammaTailBlock* g) {
    double x = g->x, a = g->a;
    if (!(x >= 0.0) || !(a > MIN_SHAPE)) return 1;
    if (x == 0.0) {
        g->logP = -DBL_MAX;
        g->logQ = 0.0;
        g->logdens = a > 1.0 ? -DBL_MAX : a == 1.0 ? 0.0 : DBL_MAX;
        return 0;
    }
    if (g->tol < NUM_TOL5) g->tol = NUM_TOL5;
    int r = x / a >= ASYMPTOTIC_RATIO && a >= 0.5 ? zasgam(g) : zbsgam(g);
    if (r != 0) r = zintgam(g);
    if (r == 0 && (g->logP > 0.0 || g->logQ > 0.0)) r = 1;
    return r;
}
