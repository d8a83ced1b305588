// Log gamma, the incomplete gamma and the chi-square routines against Boost.Math in long
// double, tails included.
#include <gtest/gtest.h>

#include <cmath>

#include "numerics/numerics.h"
#include "tests/numerics/reference.h"

using namespace numref;

// 1e-13 absolute while ln Γ is moderate; beyond, a double holds ln Γ only to its own ulp, so
// the bound becomes 1e-15 relative.
TEST(LogGamma, MatchesReferenceOverWholeRange) {
    for (double x = 1e-8; x < 1e6; x *= 1.0041) {
        LD ref = lnGamma(static_cast<LD>(x));
        double bound = std::max(1e-13, 1e-15 * static_cast<double>(std::fabs(ref)));
        EXPECT_LE(std::fabs(zlgamma(x) - ref), bound) << "x=" << x;
    }
}

TEST(LogGamma, EdgeValues) {
    EXPECT_EQ(zlgamma(0), -99.0);
    EXPECT_EQ(zlgamma(-2.5), -99.0);
    EXPECT_EQ(zlgamma(1), 0.0);
    EXPECT_EQ(zlgamma(2), 0.0);
    EXPECT_NEAR(zlgamma(0.5), 0.5723649429247001, 1e-15);   // ln √π
    EXPECT_NEAR(zlgamma(15), std::log(87178291200.0), 1e-14);  // ln 14!
    EXPECT_NEAR(zlgamma(14.999999), static_cast<double>(lnGamma(14.999999L)), 1e-13);
}

TEST(LogOnePlusAndExpMinusOne, AccurateNearZero) {
    for (double m = 1e-300; m < 10; m *= 1.37) {
        for (double x : {m, -m}) {
            // Beyond the short forms, log(1 + x) and exp(x) - 1 carry the rounding of 1 + x
            // and of exp(x) relative to a small result.
            LD l1 = std::log1p(static_cast<LD>(x)), e1 = std::expm1(static_cast<LD>(x));
            double bl = 8e-16 + (std::fabs(x) > 0.03125 ? 2 * NUM_EPS / std::fabs(l1) : 0);
            double be = 8e-16 + (std::fabs(x) > 0.01 ? 2 * NUM_EPS * std::exp(x) / std::fabs(e1) : 0);
            if (x > -1) {
                EXPECT_LE(relErr(zln1px(x), l1), bl) << x;
            }
            EXPECT_LE(relErr(zexpm1(x), e1), be) << x;
        }
    }
    EXPECT_TRUE(isHostMissingBits(zln1px(-2)));
}

namespace {

// The relative error the series and continued fractions reach: a few ulp of the terms that
// make up the log density (exp of a large log loses its ulp times its size), and, near the
// centre of a large shape, the rounding the several hundred steps gather.
double tailBound(double x, double a) {
    double ap = a < 1 ? a + 1 : a;
    bool stirling = ap >= 10 && std::fabs(x / ap - 1) <= 0.3;
    double terms = stirling ? std::fabs((ap - 1) * std::log(x / ap)) + std::fabs(ap - x) +
                                  0.5 * std::log(ap)
                            : std::fabs((ap - 1) * std::log(x)) + x + std::fabs(zlgamma(ap));
    double steps = ap > 1000 ? 1e-12 : 0.0;
    return 1e-13 + 16 * NUM_EPS * terms + steps;
}

}  // namespace

TEST(IncompleteGamma, BothTailsMatchReferenceForDfBelow20000) {
    for (int df = 1; df < 20000; df = df < 60 ? df + 1 : static_cast<int>(df * 1.13)) {
        for (double f = 0.001; f < 40; f *= 1.03) {
            double x = f * df, a = 0.5 * df, y = 0.5 * x;
            if (a >= 10000 && std::fabs(y - a) <= 0.7 * std::sqrt(a) + 0.02 * a) continue;
            LD rP = gammaP(a, y), rQ = gammaQ(a, y);
            double P, Q, d;
            ASSERT_EQ(zigamma(y, a, &P, &Q, &d), 0);
            EXPECT_NEAR(P + Q, 1.0, 2 * NUM_EPS);
            double b = tailBound(y, a);
            if (rQ > 1e-300) {
                EXPECT_LE(relErr(zpgx2(x, df), rQ), b) << "x=" << x << " df=" << df;
            }
            if (rP > 1e-300) {
                EXPECT_LE(relErr(P, rP), b) << "x=" << x << " df=" << df;
            }
            LD rd = gammaDensity(a, y);
            if (rd > 1e-300) {
                EXPECT_LE(relErr(d, rd), b) << "x=" << x << " df=" << df;
            }
        }
    }
}

TEST(IncompleteGamma, SmallShapesAndFractionalShapes) {
    for (double a : {1e-6, 0.01, 0.3, 0.5, 0.77, 1.0, 2.5, 7.3}) {
        for (double x = 1e-6; x < 700; x *= 1.4) {
            double P, Q, d;
            ASSERT_EQ(zigamma(x, a, &P, &Q, &d), 0);
            LD rP = gammaP(a, x), rQ = gammaQ(a, x);
            double b = tailBound(x, a);
            // Below a = 1 the upper tail is Q(a + 1) minus the density: the difference loses
            // the digits of x·Q/d.
            if (a < 1 && x > 1) b += NUM_EPS * 4 * x;
            // The tail formed as 1 minus the other carries an absolute error of a few ulp.
            if (rP > 1e-300) {
                EXPECT_LE(relErr(P, rP), b + 16 * NUM_EPS / rP) << a << " " << x;
            }
            if (rQ > 1e-300) {
                EXPECT_LE(relErr(Q, rQ), b + 16 * NUM_EPS / rQ) << a << " " << x;
            }
        }
    }
}

// From a = 10000 the centre is the corrected Wilson–Hilferty approximation: its own accuracy
// is about 1.4e-8 absolute, coarser than the series.
TEST(IncompleteGamma, NormalBandForLargeShapesKeepsItsBound) {
    for (double a : {10000.0, 20000.0, 1e5, 1e6}) {
        for (double f = 0.95; f <= 1.05; f += 0.001) {
            double x = f * a;
            if (std::fabs(x - a) > 0.7 * std::sqrt(a) + 0.02 * a) continue;
            double P, Q, d;
            ASSERT_EQ(zigamma(x, a, &P, &Q, &d), 0);
            EXPECT_NEAR(Q, static_cast<double>(gammaQ(a, x)), 2e-8) << a << " " << x;
            EXPECT_NEAR(P + Q, 1.0, 2 * NUM_EPS);
        }
    }
    // Outside the band the fractions hold the usual bound.
    double a = 20000;
    for (double x : {0.97 * a, 1.03 * a}) {
        double P, Q, d;
        ASSERT_EQ(zigamma(x, a, &P, &Q, &d), 0);
        LD ref = x < a ? gammaP(a, x) : gammaQ(a, x);
        EXPECT_LE(relErr(x < a ? P : Q, ref), tailBound(x, a)) << x;
    }
}

TEST(IncompleteGamma, EdgeCases) {
    double P, Q, d;
    EXPECT_EQ(zigamma(0, 1, &P, &Q, &d), 0);
    EXPECT_EQ(P, 0.0);
    EXPECT_EQ(Q, 1.0);
    EXPECT_EQ(d, 1.0);
    zigamma(0, 2, &P, &Q, &d);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(zigamma(-1, 2, &P, &Q, &d), 1);
    EXPECT_EQ(P, -2.0);
    EXPECT_EQ(Q, -2.0);
    EXPECT_EQ(zigamma(1, -2, &P, &Q, &d), 1);
    for (double x : {0.01, 0.3, 1.0, 4.0, 20.0}) {
        zigamma(x, 0.5, &P, &Q, &d);
        EXPECT_LE(relErr(P, boost::math::erf(std::sqrt(static_cast<LD>(x)))), 1e-14) << x;
    }
    EXPECT_NEAR(zpgx2(3.841458820694124, 1), 0.05, 1e-15);
    EXPECT_EQ(zpgx2(0, 4), 1.0);
    EXPECT_EQ(zpgx2(5, 0), 0.0);
    EXPECT_TRUE(isHostMissingBits(zpgx2(-1e-9, 3)));
}

TEST(ChiSquareQuantile, MatchesReference) {
    for (int df = 1; df < 20000; df = df < 40 ? df + 1 : static_cast<int>(df * 1.2)) {
        for (double p : {1e-12, 1e-8, 1e-5, 0.001, 0.01, 0.05, 0.1, 0.2, 0.35, 0.5, 0.65, 0.8,
                         0.9, 0.95, 0.99, 0.999, 0.99999}) {
            double q;
            ASSERT_EQ(zqc(p, df, &q), 0) << p << " " << df;
            EXPECT_LE(relErr(q, chisqQuantile(df, p)), 1e-12) << "p=" << p << " df=" << df;
        }
    }
    // Close to 1 the quantile is fixed only as far as p itself is: the upper tail at the
    // quantile found equals 1 - p within a few ulp of 1.
    for (double df : {1.0, 7.0, 300.0, 5000.0}) {
        for (double p : {1 - 1e-7, 1 - 1e-9, 1 - 1e-12}) {
            double q;
            ASSERT_EQ(zqc(p, df, &q), 0);
            LD upper = boost::math::cdf(
                boost::math::complement(boost::math::chi_squared_distribution<LD>(df), q));
            EXPECT_NEAR(static_cast<double>(upper), 1.0 - p, 8 * NUM_EPS) << p << " " << df;
        }
    }
    double q;
    EXPECT_EQ(zqc(0, 3, &q), 0);
    EXPECT_EQ(q, 0.0);
    EXPECT_EQ(zqc(1, 3, &q), 1);
    EXPECT_EQ(zqc(-0.1, 3, &q), 1);
    EXPECT_EQ(zqc(0.5, 0, &q), 1);
    ASSERT_EQ(zqc(0.95, 1, &q), 0);
    EXPECT_NEAR(q, 3.841458820694124, 1e-12);
}

TEST(GammaStandAlones, WilsonHilfertyAndLogDensity) {
    double Q;
    EXPECT_EQ(wilhil(2, 5000, &Q), 1.0);
    EXPECT_EQ(Q, 0.0);
    EXPECT_EQ(wilhil(2, 0.001, &Q), 0.0);
    EXPECT_EQ(Q, 1.0);
    for (double a : {50.0, 500.0, 5000.0}) {
        double P = wilhil(a, a * 1.05, &Q);
        EXPECT_NEAR(P, static_cast<double>(gammaP(a, a * 1.05)), 2e-3 / a);
        EXPECT_NEAR(P + Q, 1.0, 2 * NUM_EPS);
    }
    double ld;
    for (double a : {0.5, 1.0, 3.0, 40.0, 900.0}) {
        for (double x : {0.1, 1.0, 30.0, 800.0}) {
            ASSERT_EQ(zldngam(x, a, &ld), 0);
            EXPECT_NEAR(ld, static_cast<double>(std::log(gammaDensity(a, x))),
                        1e-13 + 16 * NUM_EPS * (std::fabs(a * std::log(x)) + x + std::fabs(zlgamma(a))));
        }
    }
    EXPECT_EQ(zldngam(-1, 2, &ld), 1);
    EXPECT_EQ(zldngam(1, 0, &ld), 1);
    ASSERT_EQ(zldngam(0, 1, &ld), 0);
    EXPECT_EQ(ld, 0.0);
    ASSERT_EQ(zldngam(0, 2, &ld), 0);
    EXPECT_TRUE(isHostMissingBits(ld));
}
