// Per-observation likelihood pieces of the logistic, normal and extreme-value links: minus the
// log of a density, a tail or an interval probability, and its first and second derivatives.
// Modes: 0 density at t = x[0], -1 upper tail, -2 lower tail, -3 interval of centre c = x[0]
// and half-width h = x[1]. Other modes write nothing and return 0.
#include <cmath>

#include "numerics/numerics.h"

namespace {

constexpr double NORMAL_LAMBDA_ZERO = -20.0;   // inverse Mills ratio taken as 0 below
constexpr double NORMAL_LAMBDA_ASYMPTOTIC = 6.0;
constexpr double NORMAL_TAIL_SWITCH = -10.0;
constexpr double EXTREME_SMALL_T = -21.0;

// The result of a piece that cannot be computed: the huge value, and status 1.
int failedPiece(double* out) {
    *out = NUM_HUGE_PIECE;
    return 1;
}

// Values of F, f and f' at the two ends of an interval.
struct IntervalEnds {
    double Fb, fb, dfb;   // at b = c + h
    double Fa, fa, dfa;   // at a = c - h
};

// The five partial derivatives of -ln(F(b) - F(a)) in c and h, with out[0] and out[3]
// negated when the centre was reflected. A probability that is not positive, or partials that
// are not finite, give zeros and 1: the interval carries no usable curvature.
int intervalPartials(const IntervalEnds& e, bool reflected, double* out) {
    double P = e.Fb - e.Fa;
    double S = e.fb + e.fa, D = e.fb - e.fa;
    double dD = e.dfb - e.dfa, dS = e.dfb + e.dfa;
    double v[5] = {0, 0, 0, 0, 0};
    int status = 1;
    if (P > 0.0) {
        double P2 = P * P;
        v[0] = -D / P;
        v[1] = (D * D - P * dD) / P2;
        v[2] = -S / P;
        v[3] = (S * D - dS * P) / P2;
        v[4] = (S * S - P * dD) / P2;
        status = 0;
        for (double w : v)
            if (!std::isfinite(w)) status = 1;
        if (status) v[0] = v[1] = v[2] = v[3] = v[4] = 0.0;
    }
    if (reflected) {
        v[0] = -v[0];
        v[3] = -v[3];
    }
    for (int i = 0; i < 5; i++) out[i] = v[i];
    return status;
}

// Logistic F, f and f' at y, from exponentials of non-positive arguments.
void logisticAt(double y, double* F, double* f, double* df) {
    double e = std::exp(-std::fabs(y));
    double q = e + 1.0;
    *F = y < 0 ? e / q : 1.0 / q;
    *f = e / (q * q);
    *df = *f * (1.0 - 2.0 * *F);
}

// The standard normal density, 0 below -20.
double normalDensity(double y) {
    if (y < NORMAL_LAMBDA_ZERO) return 0.0;
    return NUM_INV_SQRT_2PI * std::exp(-0.5 * y * y);
}

// The inverse Mills ratio φ(y)/(1 - Φ(y)).
double inverseMills(double y) {
    if (y < NORMAL_LAMBDA_ZERO) return 0.0;
    if (y < NORMAL_LAMBDA_ASYMPTOTIC) return normalDensity(y) / zprbnrm(-y);
    double y2 = y * y;
    return y / (1.0 - 1.0 / (y2 + 3.0) - 6.0 / (y2 * (y2 * (y2 + 13.0) + 25.0) + 145.0));
}

// Extreme-value F(y) = 1 - exp(-e^y), f and f'; the limits 1, 0, 0 once e^y overflows.
void extremeAt(double y, double* F, double* f, double* df) {
    if (y >= NUM_EXP_LIMIT) {
        *F = 1.0;
        *f = 0.0;
        *df = 0.0;
        return;
    }
    double E = std::exp(y);
    *F = -zexpm1(-E);
    *f = std::exp(y - E);
    *df = *f * (1.0 - E);
}

}  // namespace

// Logistic likelihood piece, formed from −|t| so that nothing overflows: the density and the
// tails from l = log(1 + e^−|t|), an interval from its own logarithms. An interval of zero
// width has no probability: the large value and 1.
int zprbllg(int mode, double* x, void*, double* out) {
    const double t = x[0];
    switch (mode) {
    case 0: *out = logisticDensityPiece(t, logisticTailLog(t)); return 0;
    case -1: *out = logisticUpperPiece(t, logisticTailLog(t)); return 0;
    case -2: *out = logisticLowerPiece(t, logisticTailLog(t)); return 0;
    case -3: {
        const LogisticInterval v = logisticInterval(x[1]);
        if (v.empty) return failedPiece(out);
        *out = logisticIntervalPiece(v, t);
        return 0;
    }
    default: return 0;
    }
}

LogisticInterval logisticInterval(double h) {
    LogisticInterval v{h, 0.0, 0.0, false};
    const double d = h < NUM_SMALL_STEP ? 2.0 * h : 1.0 - std::exp(-2.0 * h);
    if (!(d > 0.0)) {
        v.empty = true;
        return v;
    }
    v.expNegHalf = std::exp(-h);
    v.logWidth = std::log(d);
    return v;
}

// Derivatives of the logistic piece.
int zprbwlg(int mode, double* x, void*, double* out) {
    double t = x[0];
    if (mode == -3) {
        double c = t, h = x[1];
        bool reflected = c > 0;
        if (reflected) c = -c;
        IntervalEnds e;
        logisticAt(c + h, &e.Fb, &e.fb, &e.dfb);
        logisticAt(c - h, &e.Fa, &e.fa, &e.dfa);
        return intervalPartials(e, reflected, out);
    }
    double e = std::exp(-std::fabs(t));
    double q = e + 1.0;
    double f = e / (q * q);
    out[1] = f;
    switch (mode) {
    case 0:
        out[0] = t < 0 ? -(1.0 - e) / q : (1.0 - e) / q;
        out[1] = 2.0 * f;
        break;
    case -1: out[0] = t < 0 ? e / q : 1.0 / q; break;
    case -2: out[0] = -(t < 0 ? 1.0 / q : e / q); break;
    default: break;
    }
    return 0;
}

// Standard normal likelihood piece; the lower tail below -10 by a short Mills-ratio continued
// fraction. An interval whose probability is not positive gives the large value and 1.
int zprblnm(int mode, double* x, void*, double* out) {
    double t = x[0];
    switch (mode) {
    case 0: *out = 0.5 * t * t + NUM_LN_SQRT_2PI; return 0;
    case -1:
    case -2: {
        double s = mode == -1 ? -t : t;
        if (s > NORMAL_TAIL_SWITCH) {
            *out = -std::log(zprbnrm(s));
        } else {
            double y = -s;
            *out = 0.5 * y * y + NUM_LN_SQRT_2PI -
                   std::log(1.0 / (y + 1.0 / (y + 2.0 / (y + 3.0 / y))));
        }
        return 0;
    }
    case -3: {
        double c = -std::fabs(t), h = x[1];
        double P = zprbnrm(c + h) - zprbnrm(c - h);
        if (!(P > 0.0)) return failedPiece(out);
        *out = -std::log(P);
        return 0;
    }
    default: return 0;
    }
}

// Derivatives of the normal piece through the inverse Mills ratio.
int zprbwnm(int mode, double* x, void*, double* out) {
    double t = x[0];
    switch (mode) {
    case 0:
        out[0] = t;
        out[1] = 1.0;
        return 0;
    case -1: {
        double l = inverseMills(t);
        out[0] = l;
        out[1] = l * (l - t);
        return 0;
    }
    case -2:
        out[0] = -inverseMills(-t);
        out[1] = out[0] * (out[0] - t);
        return 0;
    case -3: {
        double c = t, h = x[1];
        bool reflected = c > 0;
        if (reflected) c = -c;
        double b = c + h, a = c - h;
        IntervalEnds e;
        e.Fb = zprbnrm(b);
        e.fb = normalDensity(b);
        e.dfb = -b * e.fb;
        e.Fa = zprbnrm(a);
        e.fa = normalDensity(a);
        e.dfa = -a * e.fa;
        return intervalPartials(e, reflected, out);
    }
    default: return 0;
    }
}

// Extreme-value (complementary log-log) likelihood piece. A point or half-width at or beyond
// the overflow limit gives the large value and 1 (except the lower tail, which is then 0), as
// does an interval whose probability is not positive.
int zprblwb(int mode, double* x, void*, double* out) {
    double t = x[0];
    if (mode > 0 || mode < -3) return 0;
    if (t >= NUM_EXP_LIMIT) {
        if (mode == -2) {
            *out = 0.0;
            return 0;
        }
        return failedPiece(out);
    }
    double E = std::exp(t);
    switch (mode) {
    case 0: *out = E - t; return 0;
    case -1: *out = E; return 0;
    case -2: *out = t < EXTREME_SMALL_T ? -t : -zln1px(-std::exp(-E)); return 0;
    default: break;
    }
    double c = t, h = x[1];
    if (h >= NUM_EXP_LIMIT) return failedPiece(out);
    if (c > 0) {
        double u = std::exp(c - h);
        *out = u - zln1px(-std::exp(u - std::exp(c + h)));
        return 0;
    }
    if (c + h > NUM_EXP_LIMIT) {
        *out = -zln1px(zexpm1(-std::exp(c - h)));
        return 0;
    }
    double Fa = -zexpm1(-std::exp(c - h)), Fb = -zexpm1(-std::exp(c + h));
    if (!(Fb > Fa)) return failedPiece(out);
    *out = -zln1px(-Fa / Fb) - std::log(Fb);
    return 0;
}

// Derivatives of the extreme-value piece. A point beyond the overflow limit gives the large
// value and 1 for the density and the upper tail; an interval keeps finite limits.
int zprbwwb(int mode, double* x, void*, double* out) {
    double t = x[0];
    if (mode == -2 && t >= NUM_EXP_LIMIT) {
        out[0] = out[1] = 0.0;
        return 0;
    }
    if (mode == -3) {
        IntervalEnds e;
        extremeAt(t + x[1], &e.Fb, &e.fb, &e.dfb);
        extremeAt(t - x[1], &e.Fa, &e.fa, &e.dfa);
        return intervalPartials(e, false, out);
    }
    if ((mode == 0 || mode == -1) && t >= NUM_EXP_LIMIT) {
        out[0] = out[1] = NUM_HUGE_PIECE;
        return 1;
    }
    double E = std::exp(t);
    out[0] = out[1] = E;
    switch (mode) {
    case 0: out[0] = E - 1.0; break;
    case -2: {
        if (t <= -NUM_EXP_LIMIT / 10) {
            out[0] = -1.0;
            out[1] = 0.0;
            break;
        }
        double f = std::exp(t - E);
        double F = E >= NUM_SMALL_STEP ? 1.0 - std::exp(-E) : E;
        double g = -f / F;
        out[0] = g;
        out[1] = g * (1.0 - E + g);
        break;
    }
    default: break;
    }
    return 0;
}
