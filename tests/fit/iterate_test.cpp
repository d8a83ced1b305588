// The step routine, MAXITER, dependent columns and the COVB/CORRB matrices.
#include <gtest/gtest.h>

#include <cstdint>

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

namespace {

// A normit likelihood routine that, after a given number of calls, makes every probability
// tiny: the first information pass sees the true likelihood and every later trial fails.
int64_t linkCalls = 0;
int64_t honestCalls = 0;
int32_t failingNormit(int32_t mode, double* x, void* unused, double* out) {
    int32_t rc = logilnm(mode, x, unused, out);
    if (linkCalls++ >= honestCalls && mode != 0) *out += 1e6;
    return rc;
}

struct NoBetterCase {
    RidgingCode ridging;
    double ridgeInit;
    int64_t trials;   // likelihood passes of the failing trials
};

class NoBetter : public ::testing::TestWithParam<NoBetterCase> {};

// Ridging from RIDGEINIT=0 tries 1e-4, 4e-4, ..., 1677.7216 (13 ridges) and stops before
// 6710.8864 passes the ceiling 2000; from RIDGEINIT=10 it tries 10 ... 10240 (6 ridges) under
// the ceiling 20000. Step halving tries HALFMAX=50 halvings. Then the fit ends with status 1
// at its start, with −2 log L and the swept matrix of the start.
TEST_P(NoBetter, StopsAfterTheLastTrial) {
    const NoBetterCase nc = GetParam();
    Group g;
    buildGroup(g, "beetle_trials_probit", BEETLE, LINK_NORMIT);
    g.ctl.ridging = nc.ridging;
    g.ctl.ridgeInit = nc.ridgeInit;
    g.ctl.linkFn = failingNormit;
    closedFormStart(g);
    const int64_t records = static_cast<int64_t>(g.ctl.nRecords);
    linkCalls = 0;
    honestCalls = 3 * records;   // the first information pass calls three pieces per record
    std::vector<double> start = g.beta;
    int32_t outcome = nc.ridging == RIDGE_NONE ? logicon(&g.ctl, nullptr)
                                               : logirid(&g.ctl, g.beta.data(), 0, nullptr);
    EXPECT_EQ(outcome, FIT_NO_BETTER);
    EXPECT_EQ(g.ctl.fitClass, 2u);
    EXPECT_EQ(g.beta, start);
    // Passes: the honest one, the failed full step (three pieces per record), then one
    // piece per record for each trial.
    EXPECT_EQ(linkCalls - 6 * records, nc.trials * records);

    const double reported = g.ctl.neg2LogL;
    g.ctl.linkFn = logilnm;
    std::vector<double> A(borderedSize(g.n));
    logiscp(&g.ctl, start.data(), A.data());
    EXPECT_EQ(reported, g.ctl.neg2LogL);
    if (nc.ridging == RIDGE_NONE) {
        // The swept information at the start, as the loop left it.
        logitas(&g.ctl, 0, A.data(), g.n, start.data(), g.work.data() + g.n);
        for (size_t i = 0; i < A.size(); i++) EXPECT_DOUBLE_EQ(g.cov[i], A[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, NoBetter,
                         ::testing::Values(NoBetterCase{RIDGE_RELATIVE, 0.0, 13},
                                           NoBetterCase{RIDGE_RELATIVE, 10.0, 6},
                                           NoBetterCase{RIDGE_ABSOLUTE, 0.0, 13},
                                           NoBetterCase{RIDGE_NONE, 0.0, 50}));

struct LoopRun {
    int32_t outcome;
    uint32_t iteration;
    double neg2LogL;
    std::vector<double> beta, info, cov;
    int64_t linkCalls, records;
};

// One fit of the probit beetle model from the closed-form start; with `given`, the information
// pass at the start is made beforehand and handed to the loop, as the fit entry does after the
// global score statistic (which leaves another −2 log L in the control block).
LoopRun fitFromStart(RidgingCode ridging, bool given) {
    Group g;
    buildGroup(g, "beetle_trials_probit", BEETLE, LINK_NORMIT);
    g.ctl.ridging = ridging;
    g.ctl.linkFn = failingNormit;
    closedFormStart(g);
    honestCalls = INT64_MAX;   // counts the link calls, never fails
    double startNeg2LogL = 0.0;
    if (given) {
        logiscp(&g.ctl, g.beta.data(), g.info.data());
        startNeg2LogL = g.ctl.neg2LogL;
        g.ctl.neg2LogL = -1.0;
    }
    linkCalls = 0;
    const double* startPass = given ? &startNeg2LogL : nullptr;
    int32_t outcome = ridging == RIDGE_NONE ? logicon(&g.ctl, nullptr, startPass)
                                            : logirid(&g.ctl, g.beta.data(), 0, nullptr, startPass);
    return {outcome, g.ctl.iteration, g.ctl.neg2LogL, g.beta, g.info, g.cov, linkCalls,
            static_cast<int64_t>(g.ctl.nRecords)};
}

class StartPass : public ::testing::TestWithParam<RidgingCode> {};

// A loop handed the information pass at its start ends bit for bit where the loop that makes
// that pass itself ends, with one information pass (three link pieces per record) fewer.
TEST_P(StartPass, TakesTheGivenPassForTheFirstIteration) {
    const LoopRun own = fitFromStart(GetParam(), false);
    const LoopRun given = fitFromStart(GetParam(), true);
    ASSERT_EQ(own.outcome, FIT_CONVERGED);
    EXPECT_GT(own.iteration, 1u);
    EXPECT_EQ(given.outcome, own.outcome);
    EXPECT_EQ(given.iteration, own.iteration);
    EXPECT_EQ(given.neg2LogL, own.neg2LogL);
    EXPECT_EQ(given.beta, own.beta);
    EXPECT_EQ(given.info, own.info);
    EXPECT_EQ(given.cov, own.cov);
    EXPECT_EQ(own.linkCalls - given.linkCalls, 3 * own.records);
}

INSTANTIATE_TEST_SUITE_P(Loops, StartPass, ::testing::Values(RIDGE_NONE, RIDGE_RELATIVE));

}  // namespace
