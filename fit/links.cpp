// The cumulative distribution functions of the three links and the pieces of them that the
// fit and the per-observation code need: the normit and complementary log-log likelihood
// routines (the logit one is zprbllg), plain cdfs, and cdf, density and derivative at once.
#include <cmath>

#include "fit/fit.h"
#include "numerics/numerics.h"

namespace {

constexpr double EXP_LIMIT = NUM_EXP_LIMIT;             // exp overflows above this
constexpr double CLOGLOG_LIMIT = NUM_EXP_LIMIT * 0.5;   // 354.891356446695
constexpr double NORMIT_TAIL = -10.0;                   // continued fraction below this (-10 itself: Φ)
constexpr double CLOGLOG_LOWER_SWITCH = -21.0;          // F(x) = exp(x) to double precision below

// −log Φ(−y) for y ≥ 10 by the continued fraction of the Mills ratio.
double normalLowerTailLog(double y) {
    return 0.5 * y * y + NUM_LN_SQRT_2PI - std::log(1.0 / (y + 1.0 / (y + 2.0 / (y + 3.0 / y))));
}

}  // namespace

// Logistic cdf 1/(1 + e^−x), with no overflow for either sign of x.
double logiclg(double x) {
    if (x >= 0.0) return 1.0 / (std::exp(-x) + 1.0);
    double e = std::exp(x);
    return e / (e + 1.0);
}

// Complementary log-log cdf 1 − exp(−e^x); 1 above the exp limit.
double logicwb(double x) {
    if (x > EXP_LIMIT) return 1.0;
    return -zexpm1(-std::exp(x));
}

// Normit likelihood routine: minus the log of the density (mode 0), of the upper tail (−1),
// of the lower tail (−2) or of an interval of centre x[0] and half-width x[1] (−3); a lower
// tail beyond −10 comes from a continued fraction, and an interval that is too far out or too
// narrow gets the value 100.
int32_t logilnm(int32_t mode, double* x, void*, double* out) {
    double t = x[0];
    switch (mode) {
    case 0: *out = 0.5 * t * t + NUM_LN_SQRT_2PI; break;
    case -1:
    case -2:
        if (mode == -1) t = -t;
        *out = t >= NORMIT_TAIL ? -std::log(zprbnrm(t)) : normalLowerTailLog(-t);
        break;
    case -3: {
        double c = t, h = x[1];
        if (c > 0.0) c = -c;
        if (c + h < NORMIT_TAIL || h < NUM_SMALL_STEP) *out = 100.0;
        else *out = -std::log(zprbnrm(c + h) - zprbnrm(c - h));
        break;
    }
    default: break;
    }
    return 0;
}

// Complementary log-log likelihood routine, the modes as for logilnm. Beyond half the exp
// limit every mode but the lower tail overflows: the value is then 2^512 and the result 1.
// An interval whose upper probability underflows to zero gets the same value and result 1.
int32_t logilwb(int32_t mode, double* x, void*, double* out) {
    double t = x[0];
    if (t >= CLOGLOG_LIMIT) {
        if (mode == -2) {
            *out = 0.0;
            return 0;
        }
        *out = NUM_BIG_SCALE;
        return 1;
    }
    double e = std::exp(t);
    switch (mode) {
    case 0: *out = e - t; break;
    case -1: *out = e; break;
    case -2: *out = t >= CLOGLOG_LOWER_SWITCH ? -zln1px(-std::exp(-e)) : -t; break;
    case -3: {
        double c = t, h = x[1];
        if (h >= CLOGLOG_LIMIT) {
            *out = NUM_BIG_SCALE;
            return 1;
        }
        if (c > 0.0) {
            double a = std::exp(c - h);
            *out = a - zln1px(-std::exp(a - std::exp(c + h)));
        } else if (c + h > CLOGLOG_LIMIT) {
            *out = -zln1px(zexpm1(-std::exp(c - h)));
        } else {
            double upper = -zexpm1(-std::exp(c + h));
            double lower = -zexpm1(-std::exp(c - h));
            if (!(upper > 0.0)) {
                *out = NUM_BIG_SCALE;
                return 1;
            }
            *out = -zln1px(-lower / upper) - std::log(upper);
        }
        break;
    }
    default: break;
    }
    return 0;
}

// The cdf F, the density f and its derivative f′ of a link at η; an unknown link code leaves
// the outputs as they are.
void logicpd(uint32_t link, double eta, double* F, double* f, double* fprime) {
    switch (link) {
    case LINK_LOGIT: {
        if (-eta >= EXP_LIMIT) {
            *F = *f = *fprime = 0.0;
            return;
        }
        double e = std::exp(-eta);
        *F = 1.0 / (e + 1.0);
        *f = *F * *F * e;
        *fprime = *f * (e - 1.0) * *F;
        return;
    }
    case LINK_NORMIT:
        *F = zprbnrm(eta);
        *f = NUM_INV_SQRT_2PI * std::exp(-0.5 * eta * eta);
        *fprime = -eta * *f;
        return;
    case LINK_CLOGLOG: {
        if (eta >= EXP_LIMIT) {
            *F = 1.0;
            *f = *fprime = 0.0;
            return;
        }
        double e = std::exp(eta), g = std::exp(-e);
        *F = 1.0 - g;
        *f = e * g;
        *fprime = (1.0 - e) * e * g;
        return;
    }
    default: return;
    }
}

// Writes v v′ into the packed matrix P of order m (lower triangle by rows).
void logipdv(double* P, const double* v, int32_t m) {
    int64_t at = 0;
    for (int32_t i = 0; i < m; i++)
        for (int32_t j = 0; j <= i; j++) P[at++] = v[i] * v[j];
}

LinkLikelihoodFn logiLinkFn(uint32_t link) {
    switch (link) {
    case LINK_NORMIT: return logilnm;
    case LINK_CLOGLOG: return logilwb;
    default: return zprbllg;
    }
}
