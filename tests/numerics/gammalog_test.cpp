// Log-scale gamma tails and the trapezoidal quadrature, against Boost.Math in long double
// (whose exponent range holds tails far below the double range).
#include <gtest/gtest.h>

#include <cmath>

#include "numerics/numerics.h"
#include "tests/numerics/reference.h"

using namespace numref;

namespace {

GammaTailBlock tail(double x, double a) {
    GammaTailBlock g = {};
    g.x = x;
    g.a = a;
    return g;
}

}  // namespace

TEST(LogGammaTails, UpperTailWhereThePlainTailUnderflows) {
    GammaTailBlock g = tail(2000, 1);
    ASSERT_EQ(zloggam(&g), 0);
    EXPECT_EQ(g.logQ, -2000.0);
    EXPECT_EQ(std::exp(g.logQ), 0.0);
    EXPECT_EQ(zpgx2(4000, 2), 0.0);
}

TEST(LogGammaTails, MatchReferenceOverWideRange) {
    for (double a : {0.05, 0.4, 0.5, 1.0, 2.5, 10.0, 75.0, 600.0, 9000.0}) {
        for (double r = 1e-3; r < 3000; r *= 1.6) {
            double x = r * a;
            GammaTailBlock g = tail(x, a);
            ASSERT_EQ(zloggam(&g), 0) << a << " " << x;
            LD rQ = std::log(gammaQ(a, x)), rP = std::log(gammaP(a, x));
            LD rd = (a - 1) * std::log(static_cast<LD>(x)) - x - lnGamma(a);
            double scale = 1e-12 + 32 * NUM_EPS * (std::fabs(a * std::log(x)) + x + std::fabs(zlgamma(a)));
            EXPECT_NEAR(g.logQ, rQ, scale * std::max<LD>(1, std::fabs(rQ))) << "a=" << a << " x=" << x;
            EXPECT_NEAR(g.logP, rP, scale * std::max<LD>(1, std::fabs(rP))) << "a=" << a << " x=" << x;
            EXPECT_NEAR(g.logdens, rd, scale * std::max<LD>(1, std::fabs(rd))) << "a=" << a << " x=" << x;
        }
    }
}

TEST(LogGammaTails, AgreeWithThePlainTailsForModerateArguments) {
    for (double a : {0.7, 3.0, 40.0}) {
        for (double x : {0.2, 2.0, 30.0, 60.0}) {
            GammaTailBlock g = tail(x, a);
            ASSERT_EQ(zloggam(&g), 0);
            double P, Q, d;
            ASSERT_EQ(zigamma(x, a, &P, &Q, &d), 0);
            EXPECT_NEAR(g.logP, std::log(P), 1e-12 * std::max(1.0, std::fabs(std::log(P))));
            EXPECT_NEAR(g.logQ, std::log(Q), 1e-12 * std::max(1.0, std::fabs(std::log(Q))));
        }
    }
}

TEST(LogGammaTails, EdgeCasesAndMethods) {
    GammaTailBlock g = tail(0, 2);
    ASSERT_EQ(zloggam(&g), 0);
    EXPECT_EQ(g.logP, -DBL_MAX);
    EXPECT_EQ(g.logQ, 0.0);
    EXPECT_EQ(g.logdens, -DBL_MAX);
    g = tail(0, 0.5);
    zloggam(&g);
    EXPECT_EQ(g.logdens, DBL_MAX);
    g = tail(-1, 2);
    EXPECT_EQ(zloggam(&g), 1);
    g = tail(1, 1e-10);
    EXPECT_EQ(zloggam(&g), 1);
    // x/a = 100 with a = 0.4 runs the shifted methods at 1.4 and still keeps the shape.
    g = tail(40, 0.4);
    ASSERT_EQ(zloggam(&g), 0);
    EXPECT_EQ(g.a, 0.4);
    EXPECT_NEAR(g.logQ, static_cast<double>(std::log(gammaQ(0.4L, 40.0L))), 1e-12 * 45);
    // The normal band of the log form starts at 1e7.
    g = tail(2e7 + 3000, 2e7);
    ASSERT_EQ(zloggam(&g), 0);
    EXPECT_EQ(g.method, 2);
    EXPECT_NEAR(g.logQ, static_cast<double>(std::log(gammaQ(2e7L, 2e7L + 3000))), 1e-3);
}

// The quadrature alone yields the upper tail of the density.
TEST(LogGammaTails, IntegralOfTheDensity) {
    // (Far out on the left of a large x the nodes reach x itself while the terms are still at
    // the tolerance: the quadrature then reports failure rather than a value.)
    for (double a : {0.6, 1.0, 3.0, 25.0, 900.0}) {
        for (double x : {0.5, 5.0, 30.0, 800.0}) {
            if (x > 40 && a < 100) continue;
            GammaTailBlock g = tail(x, a);
            g.tol = 1e-14;
            ASSERT_EQ(zintgam(&g), 0) << a << " " << x;
            LD rQ = std::log(gammaQ(a, x));
            EXPECT_NEAR(g.logQ, rQ, 1e-10 * std::max<LD>(1, std::fabs(rQ))) << a << " " << x;
        }
    }
}

namespace {

int expDecay(double t, void*, double* v) {
    *v = std::exp(-t);
    return 0;
}
int gaussian(double t, void*, double* v) {
    *v = std::exp(-t * t);
    return 0;
}
int square(double t, void*, double* v) {
    *v = t * t;
    return 0;
}
// A jump between nodes: the trapezoid converges only like the step.
int step(double t, void*, double* v) {
    *v = t < 0.3 ? std::exp(-t * t) : 0.0;
    return 0;
}

QuadratureBlock quad(int kind, double lower, double upper, double centre, QuadIntegrandFn f) {
    QuadratureBlock q = {};
    q.kind = kind;
    q.lower = lower;
    q.upper = upper;
    q.centre = centre;
    q.tau = 1e-14;
    q.convMode = 1;
    q.maxHalvings = 30;
    q.h0 = 1.0;
    q.endCode = 1;
    q.integrand = f;
    return q;
}

}  // namespace

TEST(Quadrature, KnownIntegrals) {
    struct Case {
        QuadratureBlock q;
        double expected;
    } cases[] = {
        {quad(2, 0, 0, 1, expDecay), 1.0},
        {quad(2, 3, 0, 4, expDecay), std::exp(-3.0)},
        {quad(1, 0, 0, 0, gaussian), std::sqrt(M_PI)},
        {quad(3, 0, 1, 0.5, square), 1.0 / 3},
        {quad(3, -1, 2, 0.5, square), 3.0},
    };
    for (Case& c : cases) {
        double s;
        ASSERT_EQ(zhrdys(&c.q, &s), 0) << c.expected;
        EXPECT_NEAR(s, c.expected, 1e-12 * c.expected);
    }
}

TEST(Quadrature, FailsRatherThanTruncating) {
    QuadratureBlock q = quad(1, 0, 0, 0, step);
    double s = 0;
    EXPECT_NE(zhrdys(&q, &s), 0);
}
