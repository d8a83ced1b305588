// The standard normal distribution: error function, distribution function, quantile, log
// tails, Mills ratio, and the inverse Gaussian distribution function.
#include <cmath>

#include "host/hostcalls.h"
#include "numerics/numerics.h"

namespace {

// W. J. Cody, "Rational Chebyshev approximations for the error function", Math. Comp. 23
// (1969), coefficients as published with his routine CALERF.
const double erfA[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                        3.20937758913846947e03, 1.85777706184603153e-1};
const double erfB[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                        2.84423683343917062e03};
const double erfC[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                        2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                        2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
const double erfD[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                        1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                        3.43936767414372164e03, 1.23033935480374942e03};
const double erfP[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                        1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
const double erfQ[5] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                        6.05183413124413191e-2, 2.33520497626869185e-3};

constexpr double ERF_SMALL_LIMIT = 0.46875;    // small-argument fit up to here
constexpr double ERF_XSMALL = 4.2e-16;         // below this y² is taken as 0
constexpr double PROBIT_AT_0 = -37.64030867301702;   // -√(2 · 708.3964185)
constexpr double PROBIT_AT_1 = 7.941345326170997;
constexpr double PROBIT_NEWTON_BELOW = 1e-16;
constexpr int PROBIT_NEWTON_ROUNDS = 60;       // the refinement settles in a handful
constexpr double SQRT_2LN2 = 1.1774100225154747;

// Quantile fits of zprobit, highest power first.
const double probitN[8] = {0.00023850990628812184, 0.007748014532123519, 0.09433047102597236,
                           0.5906175347671243,     2.0524292014826053,   3.926527220876258,
                           3.827787912267809,      1.4756646266356057};
const double probitD[7] = {0.00023846672191006805, 0.007472090148248392, 0.08675117268832777,
                           0.5155497927835685,     1.6853868285749263,   3.0193046324086072,
                           2.757985744718407};
const double probitM[9] = {2.2366406817573622e-07, 1.4756630668977935,  2.9349133839409465,
                           2.302486886454419,      0.9208235553699621,  0.1971184884114817,
                           0.021322238814693088,   0.0009933095513250212, 1.3896718225467155e-05};
const double probitE[7] = {2.152916059924272,   1.8195065884540687,   0.7785719242838022,
                           0.1775558927085442,  0.020255719894916695, 0.000977052221781334,
                           1.389640654034189e-05};

// The polynomial with coefficients c[0..n-1], highest power first, at x (Horner's rule).
double horner(const double* c, int n, double x) {
    double r = c[0];
    for (int i = 1; i < n; i++) r = r * x + c[i];
    return r;
}

// erfc(y) for y > 4 by Cody's asymptotic fit, without forming exp(-y²) when the exponent e
// (which the caller may offset) underflows.
double erfcTail(double y, double exponent) {
    double ysq = 1.0 / (y * y);
    double num = erfP[5] * ysq, den = ysq;
    for (int i = 0; i < 4; i++) {
        num = (num + erfP[i]) * ysq;
        den = (den + erfQ[i]) * ysq;
    }
    double r = ysq * (num + erfP[4]) / (den + erfQ[4]);
    if (exponent < NUM_EXP_FLOOR) return 0.0;
    return std::exp(exponent) / y * (NUM_INV_SQRT_PI - r);
}

// Φ by the halving formulas: erfc for x ≤ 0, erf + 1 for x > 0.
double halvedPhi(double x) {
    double r;
    if (x <= 0) {
        calerf(-x * NUM_SQRT1_2, &r, 1);
        return r * 0.5;
    }
    calerf(x * NUM_SQRT1_2, &r, 0);
    return (r + 1.0) * 0.5;
}

}  // namespace

// erf(x) (kind 0) or erfc(x) (kind 1) by Cody's rational Chebyshev fits; the exponential is
// taken of -x² unsplit, so the relative error of erfc grows like x²·ε in the far tail. erfc
// is 0 (or 2) once exp(-x²) underflows.
void calerf(double x, double* result, int kind) {
    double y = std::fabs(x);
    double r;
    if (y > NUM_EXP_LIMIT * NUM_SQRT2) {
        r = 0.0;
    } else if (y <= ERF_SMALL_LIMIT) {
        double ysq = y > ERF_XSMALL ? y * y : 0.0;
        double num = erfA[4] * ysq, den = ysq;
        for (int i = 0; i < 3; i++) {
            num = (num + erfA[i]) * ysq;
            den = (den + erfB[i]) * ysq;
        }
        r = x * (num + erfA[3]) / (den + erfB[3]);
        *result = kind != 0 ? 1.0 - r : r;
        return;
    } else if (y <= 4.0) {
        double num = erfC[8] * y, den = y;
        for (int i = 0; i < 7; i++) {
            num = (num + erfC[i]) * y;
            den = (den + erfD[i]) * y;
        }
        r = std::exp(-y * y) * (num + erfC[7]) / (den + erfD[7]);
    } else {
        r = erfcTail(y, -y * y);
    }
    if (kind != 0) {
        *result = x < 0 ? 2.0 - r : r;
    } else {
        r = (0.5 - r) + 0.5;
        *result = x < 0 ? -r : r;
    }
}

// erf(x).
double zferf(double x) {
    double r;
    calerf(x, &r, 0);
    return r;
}

// erfc(x).
double zferfc(double x) {
    double r;
    calerf(x, &r, 1);
    return r;
}

// Φ(x), the standard normal distribution function; 0 below about -37.6, 1 above about 8.3.
double zprbnrm(double x) { return halvedPhi(x); }

// The standard normal quantile z with Φ(z) = p by rational fits in t = √(-2 ln q), about
// 1e-15 over (1e-16, 1 - 1e-16); Newton refinement below 1e-16. p = 0 and p = 1 give the
// finite limits -37.64 and 7.94; p outside [0, 1] (or missing) gives the host missing value.
double zprobit(double p) {
    if (!(p >= 0.0 && p <= 1.0)) return hostMissing();
    if (p == 0.0) return PROBIT_AT_0;
    if (p == 1.0) return PROBIT_AT_1;
    if (p < PROBIT_NEWTON_BELOW) return szprobit(p);
    double q = p <= 0.5 ? p : 1.0 - p;
    double t = std::sqrt(-2.0 * std::log(q));
    double s = t - SQRT_2LN2;
    double r;
    if (q > 0.01) {
        r = s * horner(probitN, 8, s) / (horner(probitD, 7, s) * s + 1.0);
    } else {
        double w = 1.0 / s;
        double e = 1.0;
        for (int i = 0; i < 7; i++) e = e * w + probitE[i];
        r = s * horner(probitM, 9, w) / e;
    }
    return p > 0.5 ? r : -r;
}

// The normal quantile by Newton steps on ln Φ from z = -√(-2 ln p), for tiny p. The steps are
// bounded: should they not settle, the last iterate is returned.
double szprobit(double p) {
    if (!(p >= 0.0 && p <= 1.0)) return hostMissing();
    double z = -std::sqrt(-2.0 * std::log(p));
    for (int round = 0; round < PROBIT_NEWTON_ROUNDS; round++) {
        double P = zprbnrm(z);
        if (P == 0.0) return PROBIT_AT_0;
        double delta = std::log(p / P) * P / (std::exp(-0.5 * z * z) * NUM_INV_SQRT_2PI);
        if (std::fabs(P - p) <= 1e-12 * p) return z + delta;
        z += delta;
    }
    return z;
}

// The Mills ratio m = (1 - Φ(x))/φ(x): continued fraction from x = 5, direct form below.
// Returns 1 when the continued fraction does not settle.
int zmillsr(double x, double* m) {
    if (x >= 5.0) return zcnfmill(x, m);
    double r = std::exp(0.5 * x * x + NUM_LN_SQRT_2PI);
    if (x >= -10.0) r *= zprbnrm(-x);
    *m = r;
    return 0;
}

// The Mills ratio by the continued fraction 1/(x + 1/(x + 2/(x + ...))), forward recurrence,
// relative tolerance 5 ε, at most 101 rounds; 1 when not settled within 100.
int zcnfmill(double x, double* m) {
    double r = 1.0 / (x * x);
    double aPrev = 0.0, a = 1.0 / x, bPrev = 1.0, b = 1.0;
    double mPrev = 1.0 / x, mk = mPrev;
    int k = 1;
    for (; k <= 101; k++) {
        double an = a + k * r * aPrev;
        double bn = b + k * r * bPrev;
        aPrev = a;
        a = an;
        bPrev = b;
        b = bn;
        mk = a / b;
        if (std::fabs(mk - mPrev) <= NUM_TOL5 * mk) break;
        mPrev = mk;
    }
    *m = mk;
    return k > 100 ? 1 : 0;
}

// ln Φ(z), ln(1 - Φ(z)) and ln φ(z). The smaller tail comes from the Mills ratio (|z| ≥ 5) or
// erfc, the other as ln(1 - e^L). Returns 1, leaving the tails unwritten, when the Mills
// ratio fails.
int zlognrm(double z, double* logPhi, double* logQ, double* logphi) {
    *logphi = -0.5 * z * z - NUM_LN_SQRT_2PI;
    double y = std::fabs(z);
    double L;
    if (y >= 5.0) {
        double m;
        if (zmillsr(y, &m) != 0) return 1;
        L = std::log(m) + *logphi;
    } else {
        L = std::log(zferfc(y * NUM_SQRT1_2) * 0.5);
    }
    double other = zln1px(-std::exp(L));
    if (z > 0) {
        *logQ = L;
        *logPhi = other;
    } else {
        *logPhi = L;
        *logQ = other;
    }
    return 0;
}

// The inverse Gaussian distribution function with mean 1 and shape λ at x:
// Φ(√λ(√x - 1/√x)) + e^(2λ) Φ(-√λ(√x + 1/√x)), the second term formed without overflow.
// 0 for x ≤ 0; the host missing value for λ ≤ 0.
double zprbigs(double x, double lambda) {
    if (!(lambda > 0.0)) return hostMissing();
    if (x <= 0.0) return 0.0;
    double sx = std::sqrt(x), sl = std::sqrt(lambda);
    double u = sl * (sx + 1.0 / sx) * NUM_SQRT1_2;
    double w = sl * (sx - 1.0 / sx);
    double t2;
    if (u <= 4.0) {
        double e;
        calerf(u, &e, 1);
        t2 = std::exp(2.0 * lambda) * e * 0.5;
    } else {
        t2 = 0.5 * erfcTail(u, 2.0 * lambda - u * u);
    }
    return halvedPhi(w) + t2;
}
