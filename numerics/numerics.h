// The numerical library: normal, gamma and chi-square functions, the link likelihood pieces,
// log-scale gamma tails with their quadrature, and number and p-value formatting.
//
// Every routine is a pure function of its arguments and of the caller's blocks: no state, no
// allocation, no messages. Where a value cannot be computed the result is the host missing
// value (or a status), never a NaN.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Constants shared by the routines.

constexpr double NUM_EPS = 1.110223024625157e-16;            // half the spacing of doubles at 1
constexpr double NUM_TOL5 = 5.551115123125785e-16;           // 5 ε: series and fraction tolerance
constexpr double NUM_EXP_FLOOR = -708.3964185;               // exp underflows below this
constexpr double NUM_EXP_LIMIT = 709.78271289339;            // exp overflows above this
constexpr double NUM_LN_SQRT_2PI = 0.9189385332046728;       // ln √(2π)
constexpr double NUM_INV_SQRT_2PI = 0.3989422804014327;      // 1/√(2π)
constexpr double NUM_INV_SQRT_PI = 0.5641895835477563;       // 1/√π
constexpr double NUM_SQRT1_2 = 0.7071067811865476;           // 1/√2
constexpr double NUM_SQRT2 = 1.4142135623730951;             // √2
constexpr double NUM_HUGE_PIECE = DBL_MAX / 1000;  // a likelihood piece that failed
constexpr double NUM_SMALL_STEP = 1.053671212772351e-08;     // √ε-sized threshold
constexpr double NUM_BIG_SCALE = 1.3407807929943e154;        // 2^512
constexpr double NUM_SMALL_SCALE = 1.491668147e-154;         // 2^-511

// ---------------------------------------------------------------------------------------
// Normal distribution.

void calerf(double x, double* result, int kind);
double zferf(double x);
double zferfc(double x);
double zprbnrm(double x);
double zprobit(double p);
double szprobit(double p);
int zlognrm(double z, double* logPhi, double* logQ, double* logphi);
int zmillsr(double x, double* m);
int zcnfmill(double x, double* m);
double zprbigs(double x, double lambda);

// ---------------------------------------------------------------------------------------
// Gamma function, incomplete gamma and chi-square.

double zlgamma(double x);
double zlgbern(double x);
double zln1px(double x);
double zexpm1(double x);
int zigamma(double x, double a, double* P, double* Q, double* dens);
double zpgx2(double x, int df);
int zqc(double p, double df, double* q);
double wilhil(double a, double x, double* Q);
int zldngam(double x, double a, double* logdens);

// Kernels shared by the plain and the log-scale incomplete gamma. Each returns 0 with *value
// the tail of gamma(a) at x divided by the density at x, or 1 when it did not converge.
int GammaSeries(double x, double a, double tol, int maxTerms, double* value);
int GammaUpperFraction(double x, double a, double tol, int maxSteps, double* value);
int GammaLowerFraction(double x, double a, double tol, int maxSteps, double* value);
// The log of the gamma(a) density at x, in the Stirling form near the mode of a large a.
double GammaLogDensity(double x, double a);
// The Wilson–Hilferty normal deviate of gamma(a) at x.
double WilsonHilfertyZ(double x, double a);

// ---------------------------------------------------------------------------------------
// Link likelihood pieces: (mode, x, unused, out) with mode 0 density, -1 upper tail, -2 lower
// tail, -3 interval of centre x[0] and half-width x[1].

typedef int (*LinkLikelihoodFn)(int mode, double* x, void* unused, double* out);

int zprbllg(int mode, double* x, void* unused, double* out);

// The logistic piece l = log(1 + e^−|t|) from which zprbllg forms the density and the tails,
// and those three pieces from t and l, for a pass that needs more than one of them at a point.
inline double logisticTailLog(double t) { return std::log(std::exp(-std::fabs(t)) + 1.0); }
inline double logisticDensityPiece(double t, double l) { return std::fabs(t) + 2.0 * l; }
inline double logisticLowerPiece(double t, double l) { return t <= 0 ? l + std::fabs(t) : l; }
inline double logisticUpperPiece(double t, double l) { return t > 0 ? l + std::fabs(t) : l; }

// What zprbllg's interval piece takes from its half-width h alone, so that a pass whose
// intervals keep their widths from record to record computes it once: e^−h and the log of
// the width factor 1 − e^−2h (2h below NUM_SMALL_STEP); empty when that factor is not positive
// (the piece then fails).
struct LogisticInterval {
    double half;
    double expNegHalf;
    double logWidth;
    bool empty;
};
LogisticInterval logisticInterval(double h);

// zprbllg's interval piece −log(F(c + h) − F(c − h)) at centre c, for a non-empty interval.
inline double logisticIntervalPiece(const LogisticInterval& v, double c) {
    const double u = -std::fabs(c);
    return -u + std::log(1.0 + std::exp(u - v.half)) + std::log(v.expNegHalf + std::exp(u)) - v.logWidth;
}
int zprbwlg(int mode, double* x, void* unused, double* out);
int zprblnm(int mode, double* x, void* unused, double* out);
int zprbwnm(int mode, double* x, void* unused, double* out);
int zprblwb(int mode, double* x, void* unused, double* out);
int zprbwwb(int mode, double* x, void* unused, double* out);

// ---------------------------------------------------------------------------------------
// Log-scale gamma tails and quadrature.

struct QuadratureBlock;

// The request and results of a log-scale gamma tail (zeroed by the caller).
struct GammaTailBlock {
    double x;                // argument
    double a;                // shape (a + 1 while a shifted computation runs)
    double logP;             // ln P(a, x) (out)
    double logQ;             // ln Q(a, x) (out)
    double logdens;          // ln of the gamma(a) density at x (out)
    double tol;              // relative tolerance, at least 5 ε
    double am1;              // a' - 1 of the shifted shape a'
    double value;            // the method's value, then its logarithm
    double work;             // scratch
    int method;              // 0 series, 2 normal, 3 fraction for Q, 4 fraction for P
    QuadratureBlock* quad;   // the running integration (read by the integrand)
};

typedef int (*QuadIntegrandFn)(double t, void* userData, double* value);

// The trapezoidal rule after a substitution (filled by the caller of zhrdys).
struct QuadratureBlock {
    double passSum;          // sum of the running pass
    double tau;              // tolerance τ
    double tau3;             // τ/3
    double lastValue;        // last weighted integrand value
    double estimate;         // current estimate on the comparison scale
    double lower;            // lower limit a
    double upper;            // upper limit b
    double width;            // b - a
    double integral;         // the integral S (out)
    int leftBudget;          // node budget of the left side
    int rightBudget;         // node budget of the right side
    int abortFlag;           // set when a running sum grew beyond 2^512
    int endCode;             // returned when the integrand is still significant at the limit
    double centre;           // centre of the substitution
    double h0;               // initial step
    double h;                // step
    double halfStep;         // half step
    int maxHalvings;         // maximum number of halvings
    int halvings;            // halvings done
    int kind;                // 1 whole line, 2 [a, inf), 3 [a, b]
    int convMode;            // 1 relative only, 0 relative or absolute
    double lastChange;       // last relative change
    double base;             // rescaling base
    double invLogBase;       // 1/ln(base)
    int storedScale;         // scale exponent of the stored sums
    int scale;               // current scale exponent, advanced by the integrand
    int rescale;             // rescaling on/off
    void* userData;          // handed to the integrand
    QuadIntegrandFn integrand;  // (t, user data, &value) -> nonzero on failure
};

int zloggam(GammaTailBlock* g);
int zbsgam(GammaTailBlock* g);
int zintgam(GammaTailBlock* g);
int fntrgam(double t, GammaTailBlock* g, double* value);
int zhrdys(QuadratureBlock* q, double* integral);
int zasgam(GammaTailBlock* g);
int zsergam(GammaTailBlock* g);
int zcnf1gm(GammaTailBlock* g);
int zcnf2gm(GammaTailBlock* g);
int lwilhil(GammaTailBlock* g);

// ---------------------------------------------------------------------------------------
// Number and p-value formatting, index ranking.

int zpfmt(double value, int width);
int zprbfmt(double p, char out[6]);
int zrankl(const double* x, int n, int* index, int skipMissing);
