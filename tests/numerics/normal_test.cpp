// The normal distribution routines against Boost.Math in long double over their whole domain.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/numerics.h"
#include "tests/numerics/reference.h"

using namespace numref;

// The error function takes exp(-y²) unsplit, so erfc and Φ carry a relative error that grows
// like x²·ε in the far tail; within |x| ≤ 1 it is a few ulp.
TEST(NormalCdf, MatchesReferenceOverWholeRange) {
    for (double x = -37.5; x <= 8.3; x += 0.0137) {
        LD ref = Phi(x);
        double bound = 2.5 * NUM_EPS * (4.0 + x * x);
        EXPECT_LE(relErr(zprbnrm(x), ref), bound) << "x=" << x;
        if (std::fabs(x) <= 1) {
            EXPECT_LE(relErr(zprbnrm(x), ref), 1e-15) << "x=" << x;
        }
    }
}

TEST(NormalCdf, TailsSumToOne) {
    for (double x = 0; x <= 8.3; x += 0.05) EXPECT_NEAR(zprbnrm(x) + zprbnrm(-x), 1.0, 2 * NUM_EPS);
}

TEST(NormalCdf, EdgeValues) {
    EXPECT_EQ(zprbnrm(0), 0.5);
    EXPECT_EQ(zprbnrm(-40), 0.0);
    EXPECT_EQ(zprbnrm(40), 1.0);
    EXPECT_EQ(zferfc(-30), 2.0);
    EXPECT_EQ(zferf(2000), 1.0);
    EXPECT_EQ(zferf(-2000), -1.0);
    // Both sides of the fit boundaries 0.46875 and 4.
    for (double x : {0.46875, std::nextafter(0.46875, 1.0), 4.0, std::nextafter(4.0, 5.0), -4.0}) {
        EXPECT_LE(relErr(zferf(x), boost::math::erf(static_cast<LD>(x))), 2e-16) << x;
        EXPECT_LE(relErr(zferfc(x), boost::math::erfc(static_cast<LD>(x))), 8e-15) << x;
    }
}

TEST(NormalQuantile, MatchesReferenceWithinFewUlp) {
    for (double lp = -16; lp < 0; lp += 0.0071) {
        double p = std::pow(10.0, lp);
        for (double pp : {p, 1.0 - p}) {
            if (pp >= 1.0) continue;
            LD ref = probit(pp);
            EXPECT_LE(std::fabs(zprobit(pp) - static_cast<double>(ref)),
                      1e-15 * std::max(1.0, std::fabs(static_cast<double>(ref))))
                << "p=" << pp;
        }
    }
}

TEST(NormalQuantile, NewtonBranchForTinyProbabilities) {
    for (double lp = -307; lp < -16; lp += 0.37) {
        double p = std::pow(10.0, lp);
        EXPECT_LE(relErr(zprobit(p), probit(p)), 1e-15) << "p=" << p;
    }
    EXPECT_NEAR(zprobit(1e-20), -9.26234008979840, 1e-13);
}

// The refinement is bounded: probabilities in the subnormal range, where Φ cannot be formed
// to 1e-12 relative, still return a finite value near the quantile.
TEST(NormalQuantile, RefinementEndsForSubnormalProbabilities) {
    for (double p : {2.2e-308, 1e-308, 3e-309, 1e-310, 1e-315, 4.9e-324}) {
        double z = szprobit(p);
        EXPECT_TRUE(std::isfinite(z)) << p;
        EXPECT_LE(z, -37.0) << p;
        EXPECT_GE(z, -38.5) << p;
    }
}

TEST(NormalQuantile, SpecialValues) {
    EXPECT_EQ(zprobit(0), -37.64030867301702);
    EXPECT_EQ(zprobit(1), 7.941345326170997);
    EXPECT_EQ(zprobit(0.5), 0.0);
    EXPECT_TRUE(std::signbit(zprobit(0.5)));
    EXPECT_NEAR(zprobit(0.975), 1.959963984540054, 1e-15);
    EXPECT_NEAR(zprobit(0.01), -2.326347874040841, 1e-15);
    // Outside [0, 1] there is no quantile: the host missing value, never a NaN.
    for (double p : {-0.1, 1.5, static_cast<double>(NAN)}) {
        EXPECT_TRUE(isHostMissingBits(zprobit(p))) << p;
        EXPECT_TRUE(isHostMissingBits(szprobit(p))) << p;
    }
}

TEST(NormalLogTails, MatchReferenceWithoutUnderflow) {
    for (double z = -40; z <= 40; z += 0.0173) {
        double lP, lQ, lphi;
        ASSERT_EQ(zlognrm(z, &lP, &lQ, &lphi), 0);
        LD rP = std::log(Phi(z)), rQ = std::log(PhiUpper(z));
        EXPECT_LE(std::fabs(lP - rP), 4e-15 * std::max<LD>(1, std::fabs(rP))) << z;
        EXPECT_LE(std::fabs(lQ - rQ), 4e-15 * std::max<LD>(1, std::fabs(rQ))) << z;
        EXPECT_NEAR(lphi, -0.5 * z * z - 0.91893853320467274178L, 1e-15 * (1 + z * z));
    }
    double lP, lQ, lphi;
    zlognrm(-40, &lP, &lQ, &lphi);
    EXPECT_NEAR(lQ, -std::exp(lP), 1e-300);
}

// m = (1 - Φ(x))/φ(x); below 5 the direct form carries the unsplit exponential's x²·ε.
TEST(MillsRatio, MatchesReference) {
    for (double x = -10; x <= 40; x += 0.031) {
        double m;
        ASSERT_EQ(zmillsr(x, &m), 0);
        LD ref = PhiUpper(x) * std::sqrt(2 * M_PIl) * std::exp(0.5L * x * x);
        EXPECT_LE(relErr(m, ref), 2e-15 + 2 * NUM_EPS * x * x) << x;
    }
    double a, b;
    zmillsr(5.0, &a);
    zmillsr(std::nextafter(5.0, 0.0), &b);
    EXPECT_NEAR(a, b, 1e-14 * a);
    zmillsr(-12, &a);
    EXPECT_LE(relErr(a, std::sqrt(2 * M_PIl) * std::exp(72.0L)), 1e-14);
}

TEST(InverseGaussian, MatchesReferenceAndAvoidsOverflow) {
    for (double lambda : {0.1, 1.0, 4.0, 30.0, 400.0, 1000.0}) {
        boost::math::inverse_gaussian_distribution<LD> ig(1.0L, lambda);
        for (double x : {0.05, 0.3, 0.8, 1.0, 1.2, 2.0, 5.0}) {
            double v = zprbigs(x, lambda);
            EXPECT_TRUE(std::isfinite(v));
            LD ref = boost::math::cdf(ig, static_cast<LD>(x));
            if (ref > 1e-290) {
                EXPECT_LE(relErr(v, ref), 1e-12 + 1e-15 * lambda) << x << " " << lambda;
            }
        }
    }
    EXPECT_EQ(zprbigs(0, 2), 0.0);
    EXPECT_EQ(zprbigs(-1, 2), 0.0);
    EXPECT_TRUE(isHostMissingBits(zprbigs(1, -1)));
}
