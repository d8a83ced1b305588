// The computations of the model report against hand derivations on tiny fixtures: Type 3 and
// global Wald chi-squares on a known covariance matrix, odds ratios and their limits scaled by
// units, the standard error of an EFFECT-coded odds ratio, and the R-square formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/parmvector.h"
#include "core/reportout.h"
#include "design/levmodel.h"
#include "host/helpers.h"
#include "inference/type3.h"
#include "report/modelreport.h"
#include "tests/support/dense_solve.h"
#include "tests/support/test_host.h"

namespace {

// One intercept and three slopes; effect A has slopes 1 and 2, effect B slope 3. The
// covariance matrix has nonzero covariances between the blocks, which a Type 3 test must
// not use: it tests b_S = 0 with the marginal block V_SS.
const double kV[4][4] = {
    {1.0, 0.1, 0.2, 0.3},
    {0.1, 2.0, 1.0, 0.5},
    {0.2, 1.0, 2.0, 0.4},
    {0.3, 0.5, 0.4, 4.0},
};
const double kBeta[4] = {-0.5, 1.0, 2.0, 3.0};

struct WaldFixture {
    LogiControl ctl{};
    LevModel model{};
    LevEffect effects[2]{};
    std::vector<double> covariance, information, diagonal, work, beta;
    std::vector<char> sweepResult, sweepResult2;
    Type3Result results[3]{};
    char effectStatus[3] = "00";

    WaldFixture() {
        const int n = 4;
        ctl.nIntercepts = 1;
        ctl.nSlopes = 3;
        ctl.singular = 1e-12;
        covariance.assign(static_cast<size_t>(borderedSize(n)), 0.0);
        for (int i = 0; i < n; i++)
            for (int j = 0; j <= i; j++) covariance[static_cast<size_t>(packedIndex(i, j))] = kV[i][j];
        information.assign(covariance.size(), 0.0);
        diagonal.assign(n + 1, 0.0);
        work.assign(n + 1, 0.0);
        beta.assign(kBeta, kBeta + n);
        sweepResult.assign({'1', '1', '1', '1', 0});
        sweepResult2.assign(n + 2, 0);
        effects[0].firstColumn = 0;
        effects[0].nColumns = 2;
        effects[1].firstColumn = 2;
        effects[1].nColumns = 1;
        model.nEffects = 2;
        model.effects = effects;
        ctl.design.model = &model;
        ctl.covariance = covariance.data();
        ctl.information = information.data();
        ctl.sweepDiagonal = diagonal.data();
        ctl.sweepWork = work.data();
        ctl.beta = beta.data();
        ctl.sweepResult = sweepResult.data();
        ctl.sweepResult2 = sweepResult2.data();
        ctl.type3Results = results;
        ctl.effectStatus = effectStatus;
    }
};

}  // namespace

// Effect A: V_SS = [[2, 1], [1, 2]], inverse (1/3)[[2, -1], [-1, 2]], b_S = (1, 2):
// b'V^-1 b = (1/3)(1(2 - 2) + 2(-1 + 4)) = 2 on 2 DF, p = exp(-1). Effect B: 3² / 4 = 2.25.
TEST(Type3Wald, TestsEachEffectWithItsOwnCovarianceBlock) {
    WaldFixture f;
    logity3(&f.ctl);
    EXPECT_NEAR(f.results[0].chiSq, 2.0, 1e-14);
    EXPECT_EQ(f.results[0].df, 2.0);
    EXPECT_NEAR(f.results[0].pValue, std::exp(-1.0), 1e-14);
    EXPECT_NEAR(f.results[1].chiSq, 2.25, 1e-14);
    EXPECT_EQ(f.results[1].df, 1.0);
    EXPECT_NEAR(f.results[1].pValue, std::erfc(std::sqrt(2.25 / 2)), 1e-14);
}

TEST(Type3Wald, LeavesEffectsOutOfTheModelAndCountsOnlySweptPivots) {
    WaldFixture f;
    f.results[1] = {7.0, 0.5, 3.0};
    f.effectStatus[1] = '2';
    f.sweepResult[2] = '0';   // the second column of A was not estimable
    logity3(&f.ctl);
    EXPECT_NEAR(f.results[0].chiSq, 1.0 * 1.0 / 2.0, 1e-14);
    EXPECT_EQ(f.results[0].df, 1.0);
    EXPECT_EQ(f.results[1].chiSq, 7.0);   // untouched
    EXPECT_EQ(f.results[1].df, 3.0);
}

// Two perfectly correlated columns: the second pivot falls to zero after the first, so the
// effect has one degree of freedom.
TEST(Type3Wald, ACollinearColumnDoesNotCount) {
    WaldFixture f;
    const double block[2][2] = {{2.0, 2.0}, {2.0, 2.0}};
    for (int i = 0; i < 2; i++)
        for (int j = 0; j <= i; j++) f.covariance[static_cast<size_t>(packedIndex(i + 1, j + 1))] = block[i][j];
    f.beta[1] = f.beta[2] = 1.0;
    logity3(&f.ctl);
    EXPECT_EQ(f.results[0].df, 1.0);
    EXPECT_NEAR(f.results[0].chiSq, 0.5, 1e-12);
}

TEST(Type3Wald, AnEffectWithoutEstimableParametersHasZeroChiSquareAndMissingP) {
    WaldFixture f;
    f.sweepResult[3] = '0';
    logity3(&f.ctl);
    EXPECT_EQ(f.results[1].df, 0.0);
    EXPECT_EQ(f.results[1].chiSq, 0.0);
    EXPECT_FALSE(std::signbit(f.results[1].chiSq));
    EXPECT_TRUE(wzmis(f.results[1].pValue));
}

// The global Wald statistic and logibvb against a dense solve of V_slopes x = b_slopes.
TEST(Type3Wald, GlobalAndSubsetWaldMatchADenseSolve) {
    WaldFixture f;
    dense::Matrix vs(9);
    std::vector<double> b(3);
    for (int i = 0; i < 3; i++) {
        b[static_cast<size_t>(i)] = kBeta[i + 1];
        for (int j = 0; j < 3; j++) vs[static_cast<size_t>(i * 3 + j)] = kV[i + 1][j + 1];
    }
    std::vector<double> x = dense::solve(vs, b);
    const double expected = b[0] * x[0] + b[1] * x[1] + b[2] * x[2];
    EXPECT_NEAR(Wald(&f.ctl, 4, f.beta.data(), f.covariance.data(), f.sweepResult.data()), expected, 1e-13);

    std::vector<double> matrix(f.covariance.size()), reference(4);
    for (int i = 0; i < 4; i++) reference[static_cast<size_t>(i)] = kV[i][i];
    std::vector<char> status(6, 0);
    WaldRequest request{1, 4, f.beta.data(), f.covariance.data(), reference.data(), f.work.data(),
                        matrix.data(), status.data()};
    const uint8_t flags[3] = {1, 1, 1};
    double result[3];
    logibvb(&f.ctl, &request, flags, result);
    EXPECT_NEAR(result[0], expected, 1e-13);
    EXPECT_EQ(result[2], 3.0);
    const uint8_t onlyB[3] = {0, 0, 1};
    logibvb(&f.ctl, &request, onlyB, result);
    EXPECT_NEAR(result[0], 2.25, 1e-14);
    EXPECT_EQ(result[2], 1.0);
}

// Limits of a log odds ratio 0.5 with log limits 0.1 and 0.9, per unit u: the estimate and
// limits times u, exponentiated, the limits exchanged when u < 0.
TEST(OddsRatioUnits, ScaleExponentiateAndSwapForNegativeUnits) {
    struct Case { double u, est, lower, upper; } cases[] = {
        {1.0, std::exp(0.5), std::exp(0.1), std::exp(0.9)},
        {2.0, std::exp(1.0), std::exp(0.2), std::exp(1.8)},
        {-2.0, std::exp(-1.0), std::exp(-1.8), std::exp(-0.2)},
        {0.5, std::exp(0.25), std::exp(0.05), std::exp(0.45)},
    };
    for (const Case& c : cases) {
        double row[3] = {0.5, 0.1, 0.9};
        expo(row, c.u);
        EXPECT_NEAR(row[0], c.est, 1e-15 * c.est) << c.u;
        EXPECT_NEAR(row[1], c.lower, 1e-15 * c.lower) << c.u;
        EXPECT_NEAR(row[2], c.upper, 1e-15 * c.upper) << c.u;
    }
    double withMissing[3] = {0.5, hostMissing(), 0.9};
    expo(withMissing, -1.0);
    EXPECT_NEAR(withMissing[1], std::exp(-0.9), 1e-15);
    EXPECT_TRUE(wzmis(withMissing[2]));
}

TEST(OddsRatioUnits, GuardedExponentialKeepsMissingAndMarksOverflow) {
    double out;
    OddsRatioValue(709.0, &out);
    EXPECT_EQ(out, std::exp(709.0));
    OddsRatioValue(710.0, &out);
    EXPECT_EQ(out, hostSpecial(SPECIAL_LARGEST));
    OddsRatioValue(800.0, &out);
    EXPECT_EQ(out, hostSpecial(SPECIAL_LARGEST));
    OddsRatioValue(hostMissing(), &out);
    EXPECT_TRUE(wzmis(out));
}

// EFFECT coding of lo, mid, hi (reference hi): the log odds ratio of lo against hi is
// b_lo - b_hi = b_lo + (b_lo + b_mid), so l = (2, 1) and var = 4 V11 + 4 V12 + V22.
TEST(OddsRatioUnits, EffectCodedStandardErrorUsesTheContrast) {
    std::vector<double> V(6);
    V[packedIndex(0, 0)] = 0.3;
    V[packedIndex(1, 0)] = -0.1;
    V[packedIndex(1, 1)] = 0.5;
    V[packedIndex(2, 2)] = 0.7;
    std::vector<double> l = {1.0, 1.0, 0.0};
    EXPECT_NEAR(StandardError(V.data(), 3, l.data(), 0), std::sqrt(4 * 0.3 + 4 * -0.1 + 0.5), 1e-15);
    EXPECT_EQ(l[0], 1.0);   // restored
    EXPECT_NEAR(StandardError(V.data(), 3, nullptr, 2), std::sqrt(0.7), 1e-15);
    V[packedIndex(2, 2)] = -1e-18;
    EXPECT_EQ(StandardError(V.data(), 3, nullptr, 2), 0.0);
}

// R² = 1 - exp(-(A0 - A)/T) and the rescaled form R² / (1 - exp(-A0/T)):
// A0 = 100, A = 80, T = 50: 1 - exp(-0.4) and (1 - exp(-0.4)) / (1 - exp(-2)).
TEST(RSquare, FollowsTheLikelihoodRatioFormulas) {
    double r2, rescaled;
    rSquare(100.0, 80.0, 50.0, &r2, &rescaled);
    EXPECT_NEAR(r2, 1 - std::exp(-0.4), 1e-15);
    EXPECT_NEAR(rescaled, (1 - std::exp(-0.4)) / (1 - std::exp(-2.0)), 1e-15);
    rSquare(hostMissing(), 80.0, 50.0, &r2, &rescaled);
    EXPECT_TRUE(wzmis(r2));
    EXPECT_TRUE(wzmis(rescaled));
}

TEST(StandardizedEstimate, LinkConstants) {
    EXPECT_NEAR(linkScale(LINK_LOGIT), M_PI / std::sqrt(3.0), 1e-15);
    EXPECT_EQ(linkScale(LINK_NORMIT), 1.0);
    EXPECT_NEAR(linkScale(LINK_CLOGLOG), M_PI / std::sqrt(6.0), 1e-15);
}
