// The link likelihood pieces against long-double references, their derivative pieces against
// finite differences, and the identities between modes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/numerics.h"
#include "tests/numerics/reference.h"

using namespace numref;

namespace {

struct Link {
    const char* name;
    LinkLikelihoodFn piece;
    LinkLikelihoodFn derivative;
    LD (*cdf)(LD);
    LD (*upper)(LD);   // 1 - F, formed directly
    LD (*logDensity)(LD);
};

LD logisticCdf(LD t) { return 1 / (1 + std::exp(-t)); }
LD logisticUpper(LD t) { return 1 / (1 + std::exp(t)); }
LD logisticLogDensity(LD t) { return -std::fabs(t) - 2 * std::log1p(std::exp(-std::fabs(t))); }
LD normalLogDensity(LD t) { return -0.5L * t * t - 0.91893853320467274178L; }
LD extremeCdf(LD t) { return -std::expm1(-std::exp(t)); }
LD extremeUpper(LD t) { return std::exp(-std::exp(t)); }
LD extremeLogDensity(LD t) { return t - std::exp(t); }

const Link links[] = {
    {"logistic", zprbllg, zprbwlg, logisticCdf, logisticUpper, logisticLogDensity},
    {"normal", zprblnm, zprbwnm, Phi, PhiUpper, normalLogDensity},
    {"extreme", zprblwb, zprbwwb, extremeCdf, extremeUpper, extremeLogDensity},
};

double piece(LinkLikelihoodFn f, int mode, double t, double h = 0) {
    double x[2] = {t, h}, out = 0;
    f(mode, x, nullptr, &out);
    return out;
}

void derivative(LinkLikelihoodFn f, int mode, double t, double h, double* out) {
    double x[2] = {t, h};
    f(mode, x, nullptr, out);
}

double tolerance(LD ref) { return 1e-13 * std::max<double>(1.0, std::fabs(static_cast<double>(ref))); }

}  // namespace

TEST(LinkPieces, MatchReferenceInEveryMode) {
    for (const Link& l : links) {
        double top = l.piece == zprblwb ? 6.5 : 30;
        for (double t = -30; t <= top; t += 0.0731) {
            EXPECT_NEAR(piece(l.piece, 0, t), -l.logDensity(t), tolerance(l.logDensity(t))) << l.name << t;
            LD rUp = -std::log(l.upper(t)), rLo = -std::log(l.cdf(t));
            // The normal lower tail below -10 is a four-term continued fraction: 5e-9 relative.
            double bUp = l.piece == zprblnm && -t <= -10 ? 5e-9 * rUp : tolerance(rUp);
            double bLo = l.piece == zprblnm && t <= -10 ? 5e-9 * rLo : tolerance(rLo);
            // The extreme-value lower tail is 1 - exp(-e^t), which keeps ε/e^t of rounding,
            // and below -21 it is -t, off by e^t/2.
            if (l.piece == zprblwb) bLo += 4 * NUM_EPS * std::exp(-t) + (t < -21 ? std::exp(t) : 0);
            EXPECT_NEAR(piece(l.piece, -1, t), rUp, bUp) << l.name << " t=" << t;
            EXPECT_NEAR(piece(l.piece, -2, t), rLo, bLo) << l.name << " t=" << t;
        }
        for (double c = -8; c <= 3; c += 0.37) {
            for (double h : {1e-9, 1e-4, 0.05, 0.5, 2.0, 6.0}) {
                LD P = l.cdf(c + h) - l.cdf(c - h);
                if (c + h > 0 && l.piece != zprblwb) P = l.upper(c - h) - l.upper(c + h);
                LD ref = -std::log(P);
                // The interval is a difference of two distribution values (of the reflected
                // centre for the symmetric links): it keeps their rounding relative to P.
                double s = l.piece == zprblwb ? c : -std::fabs(c);
                double bound = 1e-12 * std::max<double>(1, std::fabs(static_cast<double>(ref))) +
                               (8 + 3 * (s - h) * (s - h)) * NUM_EPS *
                                   static_cast<double>((l.cdf(s + h) + l.cdf(s - h)) / P);
                EXPECT_NEAR(piece(l.piece, -3, c, h), ref, bound)
                    << l.name << " c=" << c << " h=" << h;
            }
        }
    }
}

TEST(LinkPieces, TailsAndIntervalsAgree) {
    for (const Link& l : links) {
        for (double t = -8; t <= 3; t += 0.11) {
            EXPECT_NEAR(std::exp(-piece(l.piece, -1, t)) + std::exp(-piece(l.piece, -2, t)), 1.0,
                        4 * NUM_EPS) << l.name << t;
            for (double h : {0.01, 0.3, 1.5}) {
                double diff = std::exp(-piece(l.piece, -2, t + h)) - std::exp(-piece(l.piece, -2, t - h));
                EXPECT_NEAR(std::exp(-piece(l.piece, -3, t, h)), diff, 1e-12 + 1e-10 * diff)
                    << l.name << " c=" << t << " h=" << h;
            }
        }
    }
}

// Each derivative piece against central differences of its likelihood piece (first
// derivatives) and of its own first derivatives (second derivatives).
TEST(LinkPieces, DerivativesAgreeWithFiniteDifferences) {
    for (const Link& l : links) {
        double top = l.piece == zprblwb ? 4 : 25;
        for (double t = -25; t <= top; t += 0.173) {
            double d = 1e-4 * std::max(1.0, std::fabs(t));
            for (int mode : {0, -1, -2}) {
                // The extreme-value lower tail's rounding (ε/e^t) swamps a difference quotient
                // below -15.
                if (l.piece == zprblwb && mode == -2 && t < -15) continue;
                // Beyond 6 the normal tails' derivatives use the asymptotic inverse Mills
                // ratio, good to about 2e-7, which the second derivative λ(λ - t) magnifies by
                // about t².
                bool asymptotic = l.piece == zprblnm && std::fabs(t) >= 6;
                double rel = asymptotic ? 5e-7 : 1e-6, rel2 = asymptotic ? 1e-6 * t * t : 1e-6;
                double out[2], up[2], dn[2];
                derivative(l.derivative, mode, t, 0, out);
                derivative(l.derivative, mode, t + d, 0, up);
                derivative(l.derivative, mode, t - d, 0, dn);
                double g = (piece(l.piece, mode, t + d) - piece(l.piece, mode, t - d)) / (2 * d);
                double g2 = (up[0] - dn[0]) / (2 * d);
                EXPECT_NEAR(out[0], g, rel * std::max(1.0, std::fabs(g))) << l.name << mode << " t=" << t;
                EXPECT_NEAR(out[1], g2, rel2 * std::max(1.0, std::fabs(g2))) << l.name << mode << " t=" << t;
            }
        }
        for (double c = -6; c <= 3; c += 0.41) {
            for (double h : {0.05, 0.4, 1.7}) {
                double d = 1e-5;
                double o[5], cu[5], cd[5], hu[5], hd[5];
                derivative(l.derivative, -3, c, h, o);
                derivative(l.derivative, -3, c + d, h, cu);
                derivative(l.derivative, -3, c - d, h, cd);
                derivative(l.derivative, -3, c, h + d, hu);
                derivative(l.derivative, -3, c, h - d, hd);
                double dc = (piece(l.piece, -3, c + d, h) - piece(l.piece, -3, c - d, h)) / (2 * d);
                double dh = (piece(l.piece, -3, c, h + d) - piece(l.piece, -3, c, h - d)) / (2 * d);
                double expect[5] = {dc, (cu[0] - cd[0]) / (2 * d), dh, (cu[2] - cd[2]) / (2 * d),
                                    (hu[2] - hd[2]) / (2 * d)};
                for (int i = 0; i < 5; i++)
                    EXPECT_NEAR(o[i], expect[i], 2e-5 * std::max(1.0, std::fabs(expect[i])))
                        << l.name << " c=" << c << " h=" << h << " partial " << i;
            }
        }
    }
}

// Intervals without probability leave finite partials (zeros) and the status 1 instead of
// dividing by zero; an interval past the extreme-value overflow keeps finite limits.
TEST(LinkPieces, IntervalPartialsStayFinite) {
    struct Case {
        LinkLikelihoodFn f;
        double c, h;
        int status;
    } cases[] = {
        {zprbwlg, 0.3, 0.0, 1}, {zprbwnm, -40, 1, 1}, {zprbwnm, 40, 1, 1},
        {zprbwwb, 705, 6, 1},   {zprbwwb, 0, 710, 0}, {zprbwwb, -1, 0.0, 1},
    };
    for (const Case& k : cases) {
        double out[5];
        double x[2] = {k.c, k.h};
        EXPECT_EQ(k.f(-3, x, nullptr, out), k.status) << k.c << " " << k.h;
        for (double v : out) EXPECT_TRUE(std::isfinite(v)) << k.c << " " << k.h;
    }
    double x[2] = {0, 710}, out[5];
    zprbwwb(-3, x, nullptr, out);
    EXPECT_NEAR(out[0], 0.0, 1e-300);   // ∂/∂c = -(f(b) - f(a))/P with f(b) = 0, f(a) ≈ 0
}

TEST(LinkPieces, EdgeCases) {
    EXPECT_NEAR(piece(zprbllg, 0, 0), 2 * std::log(2.0), 1e-15);
    EXPECT_EQ(piece(zprbllg, 0, 800), 800.0);
    EXPECT_EQ(piece(zprbllg, 0, -800), 800.0);
    double h = 1e-9, c = 0.7;
    double f = std::exp(-c) / ((1 + std::exp(-c)) * (1 + std::exp(-c)));
    EXPECT_NEAR(piece(zprbllg, -3, c, h), -std::log(2 * h * f), 1e-8);
    double x0[2] = {0.3, 0.0}, out;
    EXPECT_EQ(zprbllg(-3, x0, nullptr, &out), 1);
    EXPECT_EQ(out, NUM_HUGE_PIECE);
    // The switch to the continued fraction at -10 and to the asymptotic ratio at 6.
    EXPECT_NEAR(piece(zprblnm, -2, -10), piece(zprblnm, -2, std::nextafter(-10.0, 0.0)), 4e-9 * 53.3);
    double a[2], b[2];
    derivative(zprbwnm, -1, 6, 0, a);
    derivative(zprbwnm, -1, std::nextafter(6.0, 0.0), 0, b);
    EXPECT_NEAR(a[0], b[0], 6e-8 * a[0]);
    derivative(zprbwnm, -2, -6, 0, a);
    EXPECT_LT(a[0], 0);
    double x1[2] = {NUM_EXP_LIMIT, 0};
    EXPECT_EQ(zprblwb(-1, x1, nullptr, &out), 1);
    EXPECT_EQ(out, NUM_HUGE_PIECE);
    EXPECT_EQ(piece(zprblwb, -2, 800), 0.0);
    EXPECT_EQ(piece(zprblwb, -2, -21.5), 21.5);
    derivative(zprbwwb, -2, -71, 0, a);
    EXPECT_EQ(a[0], -1.0);
    EXPECT_EQ(a[1], 0.0);
    double sentinel = 12345;
    double x2[2] = {0.1, 0.2};
    EXPECT_EQ(zprbllg(7, x2, nullptr, &sentinel), 0);
    EXPECT_EQ(sentinel, 12345);
}
