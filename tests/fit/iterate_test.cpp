// The step routine, MAXITER, dependent columns and the COVB/CORRB matrices.
#include <gtest/gtest.h>

#include "host/helpers.h"
#include "tests/fit/fit_harness.h"

using namespace fittest;

namespace {

const DesignSpec BEETLE = {EVENTS_TRIALS, "killed", "trials", 2, {{"dose", ""}}, "", "", ""};
const DesignSpec HOUSING = {ORDINAL, "Sat", "", 3,
                            {{"Infl", "Low"}, {"Infl", "Medium"}, {"Cont", "Low"}}, "", "", "Freq"};

TEST(Logitas, RefusesInterceptsThatAreNotIncreasing) {
    Group g;
    buildGroup(g, "housing_ordinal", HOUSING, LINK_LOGIT);
    closedFormStart(g);
    std::vector<double> A(borderedSize(g.n)), out(g.n);
    logiscp(&g.ctl, g.beta.data(), A.data());
    // No step at all from intercepts that are already equal.
    for (int i = 0; i < g.n; i++) A[gradientAt(g.n) + i] = 0.0;
    std::vector<double> b = g.beta;
    b[1] = b[0];
    EXPECT_EQ(logitas(&g.ctl, 0, A.data(), g.n, b.data(), out.data()), -1);
    // Over the intercepts alone, the slopes come through unchanged.
    logiscp(&g.ctl, g.beta.data(), A.data());
    g.beta[g.k] = 0.25;
    EXPECT_EQ(logitas(&g.ctl, 1, A.data(), g.k, g.beta.data(), out.data()), g.k);
    EXPECT_EQ(out[g.k], 0.25);
}

class MaxIterZero : public ::testing::TestWithParam<RidgingCode> {};

TEST_P(MaxIterZero, TestsTheStartAndTakesNoStep) {
    Group g;
    buildGroup(g, "beetle_trials_logit", BEETLE, LINK_LOGIT);
    g.ctl.maxIter = 0;
    g.ctl.ridging = GetParam();
    closedFormStart(g);
    std::vector<double> start = g.beta;
    int32_t outcome = GetParam() == RIDGE_NONE ? logicon(&g.ctl, nullptr)
                                               : logirid(&g.ctl, g.beta.data(), 0, nullptr);
    EXPECT_EQ(outcome, FIT_MAXITER);
    EXPECT_EQ(g.ctl.iteration, 0u);
    EXPECT_EQ(g.beta, start);
    EXPECT_EQ(g.ctl.fitClass, 2u);
}

INSTANTIATE_TEST_SUITE_P(Loops, MaxIterZero, ::testing::Values(RIDGE_NONE, RIDGE_RELATIVE));

// A column that repeats an earlier one is not estimable: it keeps its start value, its row and
// column of COVB are missing, and the rest of the fit is that of the model without it.
TEST(DependentColumn, StaysUnsweptAndMissingInCovb) {
    nlohmann::json expected = loadExpected("beetle_trials_logit");
    Group g;
    DesignSpec twice = BEETLE;
    twice.terms.push_back({"dose", ""});
    buildGroup(g, "beetle_trials_logit", twice, LINK_LOGIT);
    g.ctl.gconv = 1e-15;
    closedFormStart(g);
    ASSERT_EQ(logirid(&g.ctl, g.beta.data(), 0, nullptr), FIT_CONVERGED);
    EXPECT_EQ(g.result[2], NOT_SWEPT);
    EXPECT_EQ(g.beta[2], 0.0);
    const auto& parms = expected["values"]["parameters"];
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(closeRel(g.beta[i], parms[i]["estimate"].get<double>(), 1e-6)) << i;

    std::vector<double> covb(borderedSize(g.n)), corrb(borderedSize(g.n));
    ASSERT_EQ(logiCovarianceMatrix(&g.ctl, g.cov.data(), covb.data(), 0), 3);
    ASSERT_EQ(logiCovarianceMatrix(&g.ctl, g.cov.data(), corrb.data(), 1), 3);
    for (int j = 0; j < 3; j++) {
        EXPECT_TRUE(wzmis(covb[packedIndex(2, j)])) << j;
        EXPECT_TRUE(wzmis(corrb[packedIndex(2, j)])) << j;
    }
    for (int i = 0; i < 2; i++) {
        double se = parms[i]["stderr"].get<double>();
        EXPECT_TRUE(closeRel(covb[diagonalAt(i)], se * se, 2e-6)) << i;
        EXPECT_EQ(corrb[diagonalAt(i)], 1.0);
    }
    double r = covb[packedIndex(1, 0)] / std::sqrt(covb[0] * covb[2]);
    EXPECT_DOUBLE_EQ(corrb[packedIndex(1, 0)], r);
}

// Out-of-model parameters (and the first intercept under NOINT) are left out of the matrices;
// a variance that is not positive gives a missing correlation row instead of a NaN.
TEST(CovarianceMatrix, CompactsAndGuardsVariances) {
    Group g;
    buildGroup(g, "housing_ordinal", HOUSING, LINK_LOGIT);
    // V: a made-up swept matrix, its diagonal 1 .. n except a zero at position 3.
    std::vector<double> V(borderedSize(g.n), 0.1);
    for (int i = 0; i < g.n; i++) V[diagonalAt(i)] = i == 3 ? 0.0 : i + 1.0;
    for (int i = 0; i <= g.n; i++) g.result[i] = SWEPT;
    g.parmStatus[g.k + 1] = STATUS_OUT;   // the second slope is out of the model
    std::vector<double> out(borderedSize(g.n));
    const int d = logiCovarianceMatrix(&g.ctl, V.data(), out.data(), 0);
    ASSERT_EQ(d, g.n - 1);
    EXPECT_EQ(out[diagonalAt(2)], 3.0);
    EXPECT_EQ(out[diagonalAt(3)], 5.0);   // position 4 moved up
    ASSERT_EQ(logiCovarianceMatrix(&g.ctl, V.data(), out.data(), 1), g.n - 1);
    // Position 3 is out of the model, so every shown variance is positive here.
    for (int i = 0; i < d; i++) EXPECT_EQ(out[diagonalAt(i)], 1.0);
    g.parmStatus[g.k + 1] = STATUS_INCLUDED;
    ASSERT_EQ(logiCovarianceMatrix(&g.ctl, V.data(), out.data(), 1), g.n);
    for (int j = 0; j < g.n; j++) {
        double v = out[packedIndex(3, j)];
        EXPECT_TRUE(wzmis(v)) << j;
    }
    for (double v : out) EXPECT_FALSE(std::isnan(v) && !wzmis(v));
}

}  // namespace
