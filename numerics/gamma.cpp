// Log gamma, ln(1 + x), e^x - 1, the regularised incomplete gamma function, the upper-tail
// chi-square probability and the chi-square quantile.
#include <cmath>

#include "host/hostcalls.h"
#include "numerics/numerics.h"

namespace {

constexpr double LN_GAMMA_1_5 = 0.12078223763524522;   // -ln Γ(1.5)
constexpr double LGAMMA_FAILED = -99.0;
constexpr double STIRLING_FROM = 15.0;
constexpr int SERIES_TERMS = 920;
constexpr int FRACTION_STEPS = 400;
constexpr double NORMAL_BAND_FROM = 10000.0;

// B(2k)/(2k(2k-1)) for k = 6 down to 1.
const double bernoulli[6] = {-0.0019175269175269176, 0.0008417508417508417,
                             -0.0005952380952380953, 0.0007936507936507937,
                             -0.002777777777777778,  0.08333333333333333};

// ln Γ(1 + t) ≈ t·N(t)/D(t) on [1, 1.5) and ln Γ(2 + t) on [1.5, 2], highest power first.
const double lgN1[7] = {0.002126546376940967, 0.05692342633165193, 0.36252537533106266,
                        0.7494577256954738,   0.2079812846119617,  -0.8017986934675778,
                        -0.5772156649015329};
const double lgD1[6] = {0.0005124543681927987, 0.026724016735058816, 0.31469269123782706,
                        1.4276752135116328,    2.9550965510668346,   2.8139668163177345};
const double lgN2[7] = {9.627912858833401e-05, 0.004410493669232917, 0.05678875296955259,
                        0.3098673634213962,    0.8058203645027399,   0.9712118746069075,
                        0.42278433509846713};
const double lgD2[6] = {2.1326962979603636e-05, 0.0016767266689027731, 0.03194668377437606,
                        0.24611091348667924,    0.8949255863507323,    1.5344580849517535};

// The polynomial with coefficients c[0..n-1], highest power first, at x (Horner's rule).
double polynomial(const double* c, int n, double x) {
    double r = c[0];
    for (int i = 1; i < n; i++) r = r * x + c[i];
    return r;
}

// Keeps the three-term recurrence of a continued fraction in range: when the previous
// numerator leaves [2^-511, 2^512], all four terms are scaled by a power of two.
void renormalise(double* aPrev, double* a, double* bPrev, double* b) {
    double m = std::fabs(*aPrev);
    if (m >= NUM_SMALL_SCALE && m <= NUM_BIG_SCALE) return;
    int e;
    std::frexp(*aPrev, &e);
    double s = std::ldexp(1.0, -e);
    *aPrev *= s;
    *a *= s;
    *bPrev *= s;
    *b *= s;
}

// Evaluates 1/(1 + d(1)/(1 + d(2)/(1 + ...))) by the forward recurrence, where coefficient
// gives d(n); stops when successive convergents agree to tol.
template <typename Coefficient>
int fraction(Coefficient coefficient, double tol, int maxSteps, double* value) {
    double aPrev = 1.0, a = 1.0, bPrev = 1.0, b = 1.0 + coefficient(1);
    double f = a / b;
    for (int n = 2; n <= maxSteps; n++) {
        double d = coefficient(n);
        double an = a + d * aPrev, bn = b + d * bPrev;
        aPrev = a;
        a = an;
        bPrev = b;
        b = bn;
        renormalise(&aPrev, &a, &bPrev, &b);
        double fn = a / b;
        if (std::fabs(fn - f) < tol * fn) {
            *value = fn;
            return 0;
        }
        f = fn;
    }
    *value = f;
    return 1;
}

// The result of a failed incomplete gamma: P and Q are -2 and the density 0.
void failIgamma(double* P, double* Q, double* dens) {
    *P = -2.0;
    *Q = -2.0;
    *dens = 0.0;
}

// The density from its logarithm, held finite.
double densityFromLog(double L) {
    if (L < -NUM_EXP_LIMIT) return 0.0;
    if (L > NUM_EXP_LIMIT) return DBL_MAX;
    return std::exp(L);
}

// P(a, x) by the Wilson–Hilferty cube-root approximation with its first correction term;
// Q through the pointer, the smaller tail formed directly. Returns P.
double correctedWilsonHilferty(double a, double x, double* Q) {
    double n = 9.0 * a, rn = std::sqrt(n);
    double z = WilsonHilfertyZ(x, a);
    double z2 = z * z;
    double delta = NUM_INV_SQRT_2PI * std::exp(-0.5 * z2) *
                   ((z2 * z / 3.0 - z) / 4.0 - (7.0 - z2 * (z2 + 4.0)) / (15.0 * rn)) / n;
    double P;
    if (z > 0) {
        *Q = zprbnrm(-z) - delta;
        P = 1.0 - *Q;
    } else {
        P = zprbnrm(z) + delta;
        *Q = 1.0 - P;
    }
    return P;
}

}  // namespace

// ln Γ(x) by rational fits on [1, 2] after reduction and Stirling's series from 15; about
// 1e-15 relative. -99 for x ≤ 0.
double zlgamma(double x) {
    if (!(x > 0.0)) return LGAMMA_FAILED;
    if (std::fabs(x - 1.0) < NUM_EPS || std::fabs(x - 2.0) < NUM_EPS) return 0.0;
    if (x >= STIRLING_FROM) return (x - 0.5) * std::log(x) - x + NUM_LN_SQRT_2PI + zlgbern(x);
    double kappa = 1.0, v = x;
    if (x < 1.0) {
        kappa = 1.0 / x;
        v = x + 1.0;
    }
    while (v > 2.0) {
        v -= 1.0;
        kappa *= v;
    }
    double frac = x - std::floor(x);
    if (std::fabs(frac - 0.5) < NUM_EPS) return std::log(kappa) - LN_GAMMA_1_5;
    double r;
    if (v < 1.5) {
        double t = v - 1.0;
        r = t * polynomial(lgN1, 7, t) / (polynomial(lgD1, 6, t) * t + 1.0);
    } else {
        double t = v - 2.0;
        r = t * polynomial(lgN2, 7, t) / (polynomial(lgD2, 6, t) * t + 1.0);
    }
    return r + std::log(kappa);
}

// Stirling's correction ln Γ(x) - ((x - 0.5) ln x - x + ln √(2π)) by six Bernoulli terms.
double zlgbern(double x) {
    double y = 1.0 / x;
    return y * polynomial(bernoulli, 6, y * y);
}

// ln(1 + x), accurate near 0; -inf at -1 and the host missing value below -1.
double zln1px(double x) {
    if (std::fabs(x) <= 0.03125) {
        double u = x / (0.5 * x + 1.0);
        double u2 = u * u;
        return u + u * u2 * (u2 * -0.0023812878804825234 + 0.08333333333333427) /
                       (u2 * -0.178575454351365 + 1.0);
    }
    if (x < -1.0) return hostMissing();
    return std::log(x + 1.0);
}

// e^x - 1, accurate near 0.
double zexpm1(double x) {
    if (std::fabs(x) <= 0.01)
        return x * (1.0 + (x / 2) * (1.0 + (x / 3) * (1.0 + (x / 4) * (1.0 + (x / 5) *
                                                                       (1.0 + x / 6)))));
    return std::exp(x) - 1.0;
}

// ln of the gamma(a) density at x; near the mode of a large a in the Stirling form.
double GammaLogDensity(double x, double a) {
    if (a >= 10.0 && std::fabs(x / a - 1.0) <= 0.3)
        return (a - 1.0) * std::log(x / a) - 0.5 * std::log(a) + (a - x) - zlgbern(a) -
               NUM_LN_SQRT_2PI;
    return (a - 1.0) * std::log(x) - x - zlgamma(a);
}

double WilsonHilfertyZ(double x, double a) {
    double n = 9.0 * a;
    return (std::pow(x / a, 1.0 / 3.0) - (1.0 - 1.0 / n)) * std::sqrt(n);
}

// P(a, x)/density = x·Σ x^n/(a(a+1)...(a+n)).
int GammaSeries(double x, double a, double tol, int maxTerms, double* value) {
    double t = 1.0 / a, sum = t;
    for (int n = 1; n <= maxTerms; n++) {
        t *= x / (a + n);
        sum += t;
        if (t / sum <= tol) {
            *value = sum * x;
            return 0;
        }
    }
    *value = sum * x;
    return 1;
}

// Q(a, x)/density by Legendre's continued fraction in 1/x:
// 1/(1 + ((1-a)/x)/(1 + (1/x)/(1 + ((2-a)/x)/(1 + (2/x)/(1 + ...))))).
int GammaUpperFraction(double x, double a, double tol, int maxSteps, double* value) {
    auto d = [x, a](int n) {
        double k = (n + 1) / 2;
        return (n % 2 ? k - a : k) / x;
    };
    return fraction(d, tol, maxSteps, value);
}

// P(a, x)/density = (x/a)/(1 + d1/(1 + d2/(1 + ...))), d(2k+1) = -(a+k)x/((a+2k)(a+2k+1)),
// d(2k) = kx/((a+2k-1)(a+2k)).
int GammaLowerFraction(double x, double a, double tol, int maxSteps, double* value) {
    auto d = [x, a](int n) {
        double k = n / 2;
        if (n % 2) return -(a + k) * x / ((a + 2 * k) * (a + 2 * k + 1));
        return k * x / ((a + 2 * k - 1) * (a + 2 * k));
    };
    double f;
    int r = fraction(d, tol, maxSteps, &f);
    *value = x / a * f;
    return r;
}

// The regularised incomplete gamma P(a, x), Q(a, x) = 1 - P and the gamma(a) density at x.
// The smaller tail is computed (series or continued fraction; Wilson–Hilferty with a
// correction near the centre for a ≥ 10000) and the other is 1 minus it; a < 1 runs at a + 1.
// Returns 1 with P = Q = -2 for a negative argument or a method that does not converge.
int zigamma(double x, double a, double* P, double* Q, double* dens) {
    if (!(a >= 0.0) || !(x >= 0.0)) {
        failIgamma(P, Q, dens);
        return 1;
    }
    if (a == 0.0) {
        *P = 1.0;
        *Q = 0.0;
        *dens = 0.0;
        return 0;
    }
    if (x == 0.0) {
        *P = 0.0;
        *Q = 1.0;
        *dens = a == 1.0 ? 1.0 : 0.0;
        return 0;
    }
    bool shifted = a < 1.0;
    double ap = shifted ? a + 1.0 : a;
    double L = GammaLogDensity(x, ap);
    bool lower = x <= ap || x <= 1.0;
    double T, d = densityFromLog(L);

    if (ap >= NORMAL_BAND_FROM && std::fabs(x - ap) <= 0.7 * std::sqrt(ap) + 0.02 * ap) {
        double q;
        double p = correctedWilsonHilferty(ap, x, &q);
        lower = p <= q;
        T = lower ? p : q;
    } else {
        double v;
        int failed;
        if (ap >= NORMAL_BAND_FROM && lower)
            failed = GammaLowerFraction(x, ap, NUM_TOL5, FRACTION_STEPS, &v);
        else if (lower)
            failed = GammaSeries(x, ap, NUM_TOL5, SERIES_TERMS, &v);
        else
            failed = GammaUpperFraction(x, ap, NUM_TOL5, FRACTION_STEPS, &v);
        if (failed) {
            failIgamma(P, Q, dens);
            return 1;
        }
        T = std::exp(L + std::log(v));
        if (shifted) {
            T = lower ? T + d : T - d;
            d = d * a / x;
        }
    }
    if (T < 0.0) T = 0.0;
    if (T > 1.0) T = 1.0;
    *P = lower ? T : 1.0 - T;
    *Q = lower ? 1.0 - T : T;
    *dens = d;
    return 0;
}

// The upper-tail chi-square probability Q(df/2, x/2) of a statistic x on df degrees of
// freedom; the host missing value when it cannot be computed (a negative statistic).
double zpgx2(double x, int df) {
    double P, Q, d;
    if (zigamma(0.5 * x, 0.5 * df, &P, &Q, &d) != 0) return hostMissing();
    return Q;
}

// The p-quantile of chi-square(df): a normal-theory start, then at most 11 Newton (on ln P or
// ln Q in the tails) or Halley steps until |p - P| ≤ 1e-7·min(p, 1 - p). Returns 1 for p
// outside [0, 1), df ≤ 0 or an iteration that does not settle.
int zqc(double p, double df, double* q) {
    if (!(p >= 0.0) || !(p < 1.0) || !(df > 0.0)) return 1;
    if (p == 0.0) {
        *q = 0.0;
        return 0;
    }
    double a = 0.5 * df;
    double pi0 = p < 1.0 - p ? p : 1.0 - p;
    double tau = 1e-7 * pi0;
    double t = std::sqrt(-2.0 * std::log(pi0));
    double z = t - (2.30753 + 0.27061 * t) / (1.0 + 0.99229 * t + 0.04481 * t * t);
    if (p < 0.5) z = -z;
    double h = 1.0 - 1.0 / (9.0 * a) + z / std::sqrt(9.0 * a);
    double y = h > 0.0 ? a * h * h * h : 0.0;
    if (!(y > 0.0)) y = std::exp((std::log(p * a) + zlgamma(a)) / a);
    if (!(y > 0.0)) y = a;
    double m = a - 1.0 > 0.0 ? a - 1.0 : 0.0;
    for (int evaluations = 0; evaluations < 11; evaluations++) {
        double P, Q, dens;
        if (!(y > 0.0) || zigamma(y, a, &P, &Q, &dens) != 0) return 1;
        if (Q == 0.0 || dens == 0.0) {
            y *= 0.5;
            continue;
        }
        if (P == 0.0) {
            y *= 2.0;
            continue;
        }
        if (p < 0.2) {
            y = y * std::pow(p / P, P / (y * dens));
        } else if (p > 0.8) {
            y = y - zln1px((P - p) / Q) * Q / dens;
        } else {
            double delta = p - P;
            y = y + delta / (dens + 0.5 * delta * (m / y - 1.0));
        }
        if (std::fabs(p - P) <= tau) {
            *q = 2.0 * y;
            return 0;
        }
    }
    return 1;
}

// P(a, x) by the corrected Wilson–Hilferty approximation (Q through the pointer); exactly
// 0 or 1 once x/a is below 0.001 or above 1000.
double wilhil(double a, double x, double* Q) {
    double r = x / a;
    if (r > 1000.0) {
        *Q = 0.0;
        return 1.0;
    }
    if (r < 0.001) {
        *Q = 1.0;
        return 0.0;
    }
    return correctedWilsonHilferty(a, x, Q);
}

// ln of the gamma(a) density at x; 1 for x < 0 or a ≤ 0. At x = 0 the logarithm is 0 for
// a = 1 and the host missing value otherwise.
int zldngam(double x, double a, double* logdens) {
    if (!(x >= 0.0) || !(a > 0.0)) return 1;
    if (x == 0.0) {
        *logdens = a == 1.0 ? 0.0 : hostMissing();
        return 0;
    }
    *logdens = GammaLogDensity(x, a);
    return 0;
}
