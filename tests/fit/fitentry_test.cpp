// The intercept-only model, the fit entry and what each outcome of a fit leaves behind: the
// start values (closed form, clustered least squares with an OFFSET, INITIAL values), the
// global score statistic, the return codes and log messages of failed starts and separation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/requests.h"
#include "fit/analysis.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "qev/output/listing.h"
#include "qev/output/output.h"
#include "qev/output/render.h"
#include "tests/fit/fit_harness.h"

using namespace fittest;
using Json = nlohmann::json;

namespace {

const std::vector<Term> BIRTHWT = {{"age", ""}, {"lwt", ""}, {"race", "2"}, {"race", "3"},
                                   {"smoke", ""}, {"ptl", ""}, {"ht", ""}, {"ui", ""}};
const std::vector<Term> HOUSING = {{"Infl", "Low"}, {"Infl", "Medium"}, {"Type", "Atrium"},
                                   {"Type", "Terrace"}, {"Type", "Tower"}, {"Cont", "Low"}};
const std::vector<Term> OFFSET_X = {{"x1", ""}, {"x2", ""}, {"x3", ""}};
const std::vector<Term> SEPARATION = {{"x", ""}, {"z", ""}};

struct EntryCase {
    const char* name;
    uint32_t link;
    RidgingCode ridging;
    DesignSpec spec;
};

const EntryCase CASES[] = {
    {"birthwt_cloglog", LINK_CLOGLOG, RIDGE_RELATIVE, {BINARY_DESCENDING, "low", "", 2, BIRTHWT, "", "", ""}},
    {"beetle_trials_probit", LINK_NORMIT, RIDGE_NONE, {EVENTS_TRIALS, "killed", "trials", 2, {{"dose", ""}}, "", "", ""}},
    {"housing_ordinal", LINK_LOGIT, RIDGE_RELATIVE, {ORDINAL, "Sat", "", 3, HOUSING, "", "", "Freq"}},
    {"housing_ordinal_probit", LINK_NORMIT, RIDGE_NONE, {ORDINAL, "Sat", "", 3, HOUSING, "", "", "Freq"}},
    {"offset_weight_offset", LINK_LOGIT, RIDGE_RELATIVE, {BINARY_DESCENDING, "y", "", 2, OFFSET_X, "off", "", ""}},
    {"offset_weight_weight", LINK_LOGIT, RIDGE_NONE, {BINARY_DESCENDING, "y", "", 2, OFFSET_X, "", "w", ""}},
    {"offset_weight_freq", LINK_LOGIT, RIDGE_RELATIVE, {BINARY_DESCENDING, "y", "", 2, OFFSET_X, "", "", "f"}},
};

// A group of the harness with the areas the fit entry needs beyond those of the loops: the
// start information of an OFFSET model and the copy of the swept start matrix.
struct EntryGroup {
    Group g;
    std::vector<double> startInfo, sweptAtStart;

    void build(const EntryCase& c, double gconv) {
        buildGroup(g, c.name, c.spec, c.link);
        startInfo.assign(borderedSize(g.n), 0.0);
        sweptAtStart.assign(borderedSize(g.n), 0.0);
        g.ctl.startInfo = startInfo.data();
        g.ctl.sweptAtStart = reinterpret_cast<char*>(sweptAtStart.data());
        g.ctl.gconv = gconv;
        g.ctl.ridging = c.ridging;
        g.ctl.noPrint = 1;
        g.ctl.returnCode = 0;
    }
};

class InterceptOnly : public ::testing::TestWithParam<EntryCase> {};

// −2 log L of the intercept-only model, and the intercepts behind it: the likelihood at the
// start vector is the reference intercept-only −2 log L.
TEST_P(InterceptOnly, MatchesTheReference) {
    const EntryCase& c = GetParam();
    Json expected = loadExpected(c.name);
    const double rel = expected["tolerance"]["relative"].get<double>();
    const double want = expected["values"]["minus2logl"]["intercept_only"].get<double>();
    EntryGroup e;
    e.build(c, 1e-15);
    ASSERT_EQ(InitialValues(&e.g.ctl), 0);
    EXPECT_TRUE(closeRel(e.g.ctl.neg2LogL0, want, rel)) << e.g.ctl.neg2LogL0 << " vs " << want;
    for (int i = e.g.k; i < e.g.n; i++) EXPECT_EQ(e.g.start[i], 0.0);
    logilrt(&e.g.ctl, e.g.start.data());
    EXPECT_TRUE(closeRel(e.g.ctl.neg2LogL, want, rel)) << e.g.ctl.neg2LogL;
}

INSTANTIATE_TEST_SUITE_P(Cases, InterceptOnly, ::testing::ValuesIn(CASES),
                         [](const auto& c) { return std::string(c.param.name); });

// With an OFFSET the intercept-only fit starts from clustered least squares; a handful of
// clusters must lead to the same maximum as the automatic count.
TEST(InterceptOnly, OffsetFitDoesNotDependOnTheClusterCount) {
    Json expected = loadExpected("offset_weight_offset");
    const double want = expected["values"]["minus2logl"]["intercept_only"].get<double>();
    for (uint32_t clusters : {1u, 3u, 0u}) {
        EntryGroup e;
        e.build(CASES[4], 1e-15);
        e.g.ctl.nCluster = clusters;
        InitialValues(&e.g.ctl);
        EXPECT_TRUE(closeRel(e.g.ctl.neg2LogL0, want, 1e-6)) << clusters;
    }
}

// Closed forms by hand. An empty response level adds nothing (0·log 0 = 0) instead of a NaN;
// under NOINT the first intercept is held at 0.
TEST(InterceptOnly, ClosedFormsWithEmptyLevelsStayFinite) {
    EntryGroup e;
    e.build(CASES[2], 1e-8);   // k = 2
    LogiControl& ctl = e.g.ctl;
    double W[4] = {3.0, 0.0, 2.0, 5.0};
    ctl.levelWeight = W;
    InitialValues(&ctl);
    EXPECT_NEAR(ctl.neg2LogL0, -2.0 * (3 * std::log(3.0) + 2 * std::log(2.0) - 5 * std::log(5.0)), 1e-12);
    EXPECT_NEAR(e.g.start[0], std::log(0.6 / 0.4), 1e-12);
    EXPECT_EQ(e.g.start[0], e.g.start[1]);   // the empty middle level

    // NOINT, every weight at level 0: the other levels have nothing to share.
    ctl.noInt = 1;
    double W0[4] = {5.0, 0.0, 0.0, 5.0};
    ctl.levelWeight = W0;
    InitialValues(&ctl);
    EXPECT_TRUE(std::isfinite(ctl.neg2LogL0));
    EXPECT_NEAR(ctl.neg2LogL0, -2.0 * 5.0 * std::log(0.5), 1e-12);
    EXPECT_EQ(e.g.start[0], 0.0);

    // NOINT, binary logit: 2·W·log 2.
    EntryGroup b;
    b.build(CASES[6], 1e-8);
    b.g.ctl.noInt = 1;
    InitialValues(&b.g.ctl);
    EXPECT_NEAR(b.g.ctl.neg2LogL0, 2.0 * b.g.levelWeight[2] * std::log(2.0), 1e-9);
}

class FitEntry : public ::testing::TestWithParam<EntryCase> {};

// The whole entry: intercept-only start, global score, the loop of the RIDGING option, and the
// final −2 log L, estimates and standard errors.
TEST_P(FitEntry, FitsTheReference) {
    const EntryCase& c = GetParam();
    Json expected = loadExpected(c.name);
    const auto& values = expected["values"];
    const double rel = expected["tolerance"]["relative"].get<double>();
    EntryGroup e;
    e.build(c, 1e-15);
    InitialValues(&e.g.ctl);
    ASSERT_EQ(logiitr(&e.g.ctl), 0);
    EXPECT_EQ(e.g.ctl.returnCode, 0);
    EXPECT_EQ(e.g.ctl.fitClass, 0u);
    EXPECT_EQ(e.g.ctl.nEstimableSlopes, static_cast<uint32_t>(e.g.p));
    EXPECT_TRUE(closeRel(e.g.ctl.globalScore, values["global_tests"]["score"]["chisq"].get<double>(), rel))
        << e.g.ctl.globalScore;
    EXPECT_TRUE(closeRel(e.g.ctl.finalNeg2LogL, values["minus2logl"]["model"].get<double>(), rel))
        << e.g.ctl.finalNeg2LogL;
    const auto& parms = values["parameters"];
    for (int i = 0; i < e.g.n; i++) {
        EXPECT_TRUE(closeRel(e.g.beta[i], parms[i]["estimate"].get<double>(), rel)) << i;
        EXPECT_TRUE(closeRel(std::sqrt(e.g.cov[diagonalAt(i)]), parms[i]["stderr"].get<double>(), rel)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FitEntry, ::testing::ValuesIn(CASES),
                         [](const auto& c) { return std::string(c.param.name); });

// Failed starts and separation, read back from the run's log.
class FitOutcomeLog : public ::testing::Test {
protected:
    void SetUp() override {
        qev::listingSetDestination("-");
        qev::beginRunOutput("qevlogis", 1);
    }
    void TearDown() override {
        qev::endRunOutput();
        qev::listingSetDestination("");
    }
    static std::string text(int32_t number) {
        char buffer[256];
        std::memset(buffer, 0, sizeof buffer);
        xpmstr(buffer, sizeof buffer - 1, 372, number);
        std::string t(buffer);
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }
    static bool logged(const std::string& level, const std::string& wanted) {
        Json run = Json::parse(qev::jsonDocument())["runs"].back();
        for (const Json& it : run["items"])
            if (it.value("kind", "") == "log" && it.value("level", "") == level &&
                it.value("text", "").find(wanted) != std::string::npos)
                return true;
        return false;
    }
    static std::string status(const LogiControl& ctl) {
        return std::string(ctl.textBuffer, static_cast<size_t>(wzstrip(ctl.textBuffer, sizeof ctl.textBuffer)));
    }
};

// Start intercepts that decrease end the fit before any iteration with 112 and message 554;
// the status text is message 238, which the ridged entry also writes to the log as it stands.
TEST_F(FitOutcomeLog, DecreasingStartInterceptsFailWith112) {
    for (RidgingCode ridging : {RIDGE_NONE, RIDGE_RELATIVE}) {
        EntryGroup e;
        e.build(CASES[2], 1e-8);
        e.g.ctl.ridging = ridging;
        double initial[2] = {1.0, 0.5};
        e.g.ctl.startSource = 3;
        e.g.ctl.initialValues = initial;
        e.g.ctl.initialCount = 2;
        InitialValues(&e.g.ctl);
        EXPECT_EQ(logiitr(&e.g.ctl), 112);
        EXPECT_EQ(e.g.ctl.returnCode, 112);
        EXPECT_EQ(e.g.ctl.fitClass, 3u);
        EXPECT_EQ(e.g.ctl.iteration, 0u);
        EXPECT_TRUE(wzmis(e.g.ctl.finalNeg2LogL));
        EXPECT_EQ(status(e.g.ctl), text(238));
        EXPECT_TRUE(logged("ERROR", text(554)));
        if (ridging != RIDGE_NONE) {
            EXPECT_TRUE(logged("ERROR", text(238)));
        }
    }
}

TEST_F(FitOutcomeLog, AMissingStartValueFailsWith112) {
    EntryGroup e;
    e.build(CASES[6], 1e-8);
    double initial[2] = {0.1, hostMissing()};
    e.g.ctl.startSource = 3;
    e.g.ctl.initialValues = initial;
    e.g.ctl.initialCount = 2;
    InitialValues(&e.g.ctl);
    EXPECT_EQ(logiitr(&e.g.ctl), 112);
    EXPECT_EQ(e.g.ctl.returnCode, 112);
    EXPECT_EQ(status(e.g.ctl), text(237));
    EXPECT_TRUE(logged("ERROR", text(551)));
}

struct SeparationCase {
    const char* name;
    int32_t statusMessage;   // the convergence status
    int32_t logMessage;
};

class SeparationOutcome : public FitOutcomeLog, public ::testing::WithParamInterface<SeparationCase> {};

// Both separation cases stop with their warning, are still reported (0), and raise the return
// code to 4.
TEST_P(SeparationOutcome, WarnsAndReturnsFour) {
    const SeparationCase& s = GetParam();
    EntryGroup e;
    e.build({s.name, LINK_LOGIT, RIDGE_RELATIVE, {BINARY_DESCENDING, "y", "", 2, SEPARATION, "", "", ""}}, 1e-8);
    InitialValues(&e.g.ctl);
    EXPECT_EQ(logiitr(&e.g.ctl), 0);
    EXPECT_EQ(e.g.ctl.returnCode, 4);
    EXPECT_EQ(e.g.ctl.fitClass, 1u);
    EXPECT_EQ(status(e.g.ctl), text(s.statusMessage));
    EXPECT_TRUE(logged("WARNING", text(s.logMessage)));
    EXPECT_TRUE(logged("WARNING", text(415)));
}

INSTANTIATE_TEST_SUITE_P(Cases, SeparationOutcome,
                         ::testing::Values(SeparationCase{"separation_quasi", 320, 395},
                                           SeparationCase{"separation_complete", 319, 394}),
                         [](const auto& c) { return std::string(c.param.name); });

// The seed search in one coordinate: skipped observations, new seeds only beyond the radius,
// and, once the seeds are full, a far observation replacing the nearer seed of the closest pair.
TEST(Zfast, KeepsSeedsApart) {
    double seeds[3], wsum[3], dist[3];
    int32_t nearest[3];
    int32_t count = 0;
    auto offer = [&](double x, double w = 1.0) {
        return zfast(3, 1, 3, 0.01, w, &x, nearest, dist, wsum, seeds, &count);
    };
    EXPECT_EQ(offer(5.0, 0.0), 1);
    EXPECT_EQ(offer(hostMissing()), 1);
    EXPECT_EQ(count, 0);
    offer(0.0);
    offer(0.005);   // within the radius of the first seed
    EXPECT_EQ(count, 1);
    offer(1.0);
    offer(10.0);
    ASSERT_EQ(count, 3);
    offer(0.5);     // nearer to a seed than the closest pair is apart: nothing changes
    EXPECT_EQ(seeds[0], 0.0);
    EXPECT_EQ(seeds[1], 1.0);
    offer(20.0);    // replaces 1.0, the seed of the pair (0, 1) nearer to it
    EXPECT_EQ(seeds[0], 0.0);
    EXPECT_EQ(seeds[1], 20.0);
    EXPECT_EQ(seeds[2], 10.0);
    EXPECT_EQ(dist[0], 100.0);   // the nearest seed of 0 is now 10
    EXPECT_EQ(nearest[0], 2);
}

}  // namespace
