// The separation check on the reference separation cases: each loop stops with the status the
// case's data show (complete or quasi-complete separation), not with a converged fit.
#include <gtest/gtest.h>

#include "tests/fit/fit_harness.h"

using namespace fittest;

namespace {

// Fits the same two-variable binary model to separated data with and without ridging, and then
// once more with the check switched off. A parameter set names the data, the expected status and
// the ridging mode, which also selects the loop: logicon without ridging, logirid with it. A group
// has to be built, given its options and passed to closedFormStart before either loop runs.
struct SeparationStop {
    const char* name;
    int32_t status;
    RidgingCode ridging;
};

void PrintTo(const SeparationStop& s, std::ostream* os) { *os << s.name << " ridging " << int(s.ridging); }

class SeparationCheck : public ::testing::TestWithParam<SeparationStop> {};

TEST_P(SeparationCheck, StopsWithTheSeparationStatus) {
    const SeparationStop sc = GetParam();
    nlohmann::json expected = loadExpected(sc.name);
    const std::string type = expected["values"]["separation"]["type"].get<std::string>();
    // Confirms that the table below agrees with the stored reference before fitting; a type other
    // than "complete" is read as quasi-complete.
    ASSERT_EQ(type == "complete" ? FIT_COMPLETE_SEPARATION : FIT_QUASI_SEPARATION, sc.status);

    Group g;
    buildGroup(g, sc.name, {BINARY_DESCENDING, "y", "", 2, {{"x", ""}, {"z", ""}}, "", "", ""},
               LINK_LOGIT);
    g.ctl.ridging = sc.ridging;
    closedFormStart(g);
    int32_t outcome = sc.ridging == RIDGE_NONE ? logicon(&g.ctl, nullptr)
                                               : logirid(&g.ctl, g.beta.data(), 0, nullptr);
    EXPECT_EQ(outcome, sc.status);
    EXPECT_EQ(g.ctl.fitClass, 1u);
    // The stop may not come before iteration 8.
    EXPECT_GE(g.ctl.iteration, 8u);
    // Under separation the likelihood has no finite maximum, so the loop has to stop while the
    // estimates are still finite.
    for (double b : g.beta) EXPECT_TRUE(std::isfinite(b));

    // NOCHECK lets the same fit run on to MAXITER or to a likelihood that no longer improves.
    Group unchecked;
    // A fresh group keeps the iteration count and estimates of the first fit out of this one.
    buildGroup(unchecked, sc.name, {BINARY_DESCENDING, "y", "", 2, {{"x", ""}, {"z", ""}}, "", "", ""},
               LINK_LOGIT);
    unchecked.ctl.ridging = sc.ridging;
    unchecked.ctl.noCheck = 1;
    closedFormStart(unchecked);
    int32_t free = sc.ridging == RIDGE_NONE ? logicon(&unchecked.ctl, nullptr)
                                            : logirid(&unchecked.ctl, unchecked.beta.data(), 0, nullptr);
    EXPECT_NE(free, FIT_COMPLETE_SEPARATION);
    EXPECT_NE(free, FIT_QUASI_SEPARATION);
}

INSTANTIATE_TEST_SUITE_P(Cases, SeparationCheck,
                         ::testing::Values(SeparationStop{"separation_complete", FIT_COMPLETE_SEPARATION, RIDGE_RELATIVE},
                                           SeparationStop{"separation_complete", FIT_COMPLETE_SEPARATION, RIDGE_NONE},
                                           SeparationStop{"separation_quasi", FIT_QUASI_SEPARATION, RIDGE_RELATIVE},
                                           SeparationStop{"separation_quasi", FIT_QUASI_SEPARATION, RIDGE_NONE}));

}  // namespace
