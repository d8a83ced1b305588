// Whole fits of the reference cases, from the intercept-only start values, by both loops and
// both techniques: estimates, standard errors from the swept information, −2 log L of the
// model and of the intercept-only fit, and the global score statistic, against the values
// computed independently for each case (relative tolerance 1e-6).
#include <gtest/gtest.h>

#include <cstring>

#include "tests/fit/fit_harness.h"

using namespace fittest;

namespace {

// One fit to check: its name finds the expected values and goes to buildGroup as well, and it
// opens the test name, so it has to be unique among the cases and made of letters, digits and
// underscores.
struct ReferenceCase {
    const char* name;
    uint32_t link;
    double gconv;
    DesignSpec spec;
};

// The order of the terms matters: estimates and standard errors are compared with the expected
// parameters by position, intercepts first, so a reordered list would compare the wrong slopes.
const std::vector<Term> BIRTHWT = {{"age", ""}, {"lwt", ""}, {"race", "2"}, {"race", "3"},
                                   {"smoke", ""}, {"ptl", ""}, {"ht", ""}, {"ui", ""}};
const std::vector<Term> HOUSING = {{"Infl", "Low"}, {"Infl", "Medium"}, {"Type", "Atrium"},
                                   {"Type", "Terrace"}, {"Type", "Tower"}, {"Cont", "Low"}};
const std::vector<Term> OFFSET_X = {{"x1", ""}, {"x2", ""}, {"x3", ""}};

// The rows copy the term lists above during dynamic initialization, which runs in order of
// definition within a file; the lists must therefore stay ahead of this array.
const ReferenceCase CASES[] = {
    {"beetle_trials_logit", LINK_LOGIT, 1e-15, {EVENTS_TRIALS, "killed", "trials", 2, {{"dose", ""}}, "", "", ""}},
    {"beetle_trials_probit", LINK_NORMIT, 1e-15, {EVENTS_TRIALS, "killed", "trials", 2, {{"dose", ""}}, "", "", ""}},
    {"beetle_trials_cloglog", LINK_CLOGLOG, 1e-15, {EVENTS_TRIALS, "killed", "trials", 2, {{"dose", ""}}, "", "", ""}},
    {"birthwt_logit", LINK_LOGIT, 1e-8, {BINARY_DESCENDING, "low", "", 2, BIRTHWT, "", "", ""}},
    {"birthwt_probit", LINK_NORMIT, 1e-15, {BINARY_DESCENDING, "low", "", 2, BIRTHWT, "", "", ""}},
    {"birthwt_cloglog", LINK_CLOGLOG, 1e-15, {BINARY_DESCENDING, "low", "", 2, BIRTHWT, "", "", ""}},
    {"housing_ordinal", LINK_LOGIT, 1e-15, {ORDINAL, "Sat", "", 3, HOUSING, "", "", "Freq"}},
    {"housing_ordinal_probit", LINK_NORMIT, 1e-15, {ORDINAL, "Sat", "", 3, HOUSING, "", "", "Freq"}},
    {"offset_weight_offset", LINK_LOGIT, 1e-15, {BINARY_DESCENDING, "y", "", 2, OFFSET_X, "off", "", ""}},
    {"offset_weight_weight", LINK_LOGIT, 1e-15, {BINARY_DESCENDING, "y", "", 2, OFFSET_X, "", "w", ""}},
    {"offset_weight_freq", LINK_LOGIT, 1e-15, {BINARY_DESCENDING, "y", "", 2, OFFSET_X, "", "", "f"}},
};

enum Loop { RIDGED, HALVING };

struct Variant {
    Loop loop;
    bool newton;
};

// GoogleTest finds these overloads through the argument types and prints readable parameters in
// failure messages instead of raw bytes.
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Variant& v, std::ostream* os) {
    *os << (v.loop == RIDGED ? "ridged" : "halving") << (v.newton ? " newton" : " fisher");
}

// Joins case, loop and technique, for example beetle_trials_logit_ridged_fisher; two instances
// with the same name would be rejected by GoogleTest.
std::string variantName(const ::testing::TestParamInfo<std::tuple<ReferenceCase, Variant>>& info) {
    const auto& [c, v] = info.param;
    return std::string(c.name) + (v.loop == RIDGED ? "_ridged" : "_halving") +
           (v.newton ? "_newton" : "_fisher");
}

class ReferenceFit : public ::testing::TestWithParam<std::tuple<ReferenceCase, Variant>> {};

// Fits the intercept-only model (the start of every fit): closed form without an offset,
// the ridged loop over the intercepts alone with one.
void interceptOnly(Group& g) {
    closedFormStart(g);
    if (!g.ctl.hasOffset) return;
    // Parameters k to n-1 are the slopes. They are out of the model only during this fit and are
    // put back afterwards, since the score statistic and the full fit need them.
    for (int j = g.k; j < g.n; j++) g.parmStatus[j] = STATUS_OUT;
    ASSERT_EQ(logirid(&g.ctl, g.beta.data(), 1, nullptr), FIT_CONVERGED);
    for (int j = g.k; j < g.n; j++) g.parmStatus[j] = STATUS_INCLUDED;
    // The loop leaves its result in beta, while the caller evaluates the likelihood and the score
    // at start, so both must hold the same vector.
    for (int j = 0; j < g.n; j++) g.start[j] = g.beta[j];
}

TEST_P(ReferenceFit, MatchesReference) {
    const auto& [rc, variant] = GetParam();
    nlohmann::json expected = loadExpected(rc.name);
    const auto& values = expected["values"];
    const double rel = expected["tolerance"]["relative"].get<double>();
    Group g;
    buildGroup(g, rc.name, rc.spec, rc.link);
    g.ctl.gconv = rc.gconv;
    g.ctl.newton = variant.newton;
    g.ctl.ridging = variant.loop == RIDGED ? RIDGE_RELATIVE : RIDGE_NONE;

    // Intercept-only −2 log L and the global score statistic at the start vector. The score
    // test uses the expected information, so the pass is the Fisher one.
    interceptOnly(g);
    logilrt(&g.ctl, g.start.data());
    EXPECT_TRUE(closeRel(g.ctl.neg2LogL, values["minus2logl"]["intercept_only"].get<double>(), rel))
        << g.ctl.neg2LogL;
    logisc0(&g.ctl, g.start.data(), g.info.data());
    // The sweep works in place, so it gets a copy and the information in g.info stays as the pass
    // left it.
    copyBordered(g.info.data(), g.cov.data(), g.n);
    ASSERT_EQ(logiswp(&g.ctl, g.cov.data(), 0), g.n);
    // Sweeping all n pivots of the information I, bordered by the gradient g with a zero corner,
    // turns the corner into -g'I⁻¹g, hence the sign change. With one parameter, information 4 and
    // gradient 6, the corner becomes -36/4 = -9 and the statistic is 9.
    const double score = -g.cov[cornerAt(g.n)];
    EXPECT_TRUE(closeRel(score, values["global_tests"]["score"]["chisq"].get<double>(), rel)) << score;

    int32_t outcome = variant.loop == RIDGED ? logirid(&g.ctl, g.beta.data(), 0, nullptr)
                                             : logicon(&g.ctl, nullptr);
    ASSERT_EQ(outcome, FIT_CONVERGED);
    EXPECT_TRUE(closeRel(g.ctl.neg2LogL, values["minus2logl"]["model"].get<double>(), rel))
        << g.ctl.neg2LogL;

    const auto& parms = values["parameters"];
    ASSERT_EQ(static_cast<int>(parms.size()), g.n);
    // Only some references list separate standard errors for the observed information. Without
    // them the Newton fit is held to the common ones, as for the binary logit, where both
    // informations coincide.
    const bool observedDiffers = values.contains("stderr_observed_information");
    for (int i = 0; i < g.n; i++) {
        double want = parms[i]["estimate"].get<double>();
        EXPECT_TRUE(closeRel(g.beta[i], want, rel)) << "estimate " << i << ": " << g.beta[i] << " vs " << want;
        double se = std::sqrt(g.cov[diagonalAt(i)]);
        double wantSe = variant.newton && observedDiffers
                            ? values["stderr_observed_information"][i]["stderr"].get<double>()
                            : parms[i]["stderr"].get<double>();
        EXPECT_TRUE(closeRel(se, wantSe, rel)) << "stderr " << i << ": " << se << " vs " << wantSe;
    }
}

// Eleven cases times three variants give 33 fits; halving is run with Fisher scoring only.
INSTANTIATE_TEST_SUITE_P(Cases, ReferenceFit,
                         ::testing::Combine(::testing::ValuesIn(CASES),
                                            ::testing::Values(Variant{RIDGED, false},
                                                              Variant{HALVING, false},
                                                              Variant{RIDGED, true})),
                         variantName);

}  // namespace
