// The exact tests derived from EXACT statements: joint, effect and individual tests, their
// order, their base tests, requests and result records. Parameters are numbered with the
// intercept at 0, so with an intercept x1 is position 1.
#include "tests/exact/group_fixture.h"
#include "tests/frame/frame_fixture.h"

namespace {

using V = std::vector<int32_t>;

// Builds small groups of effects and EXACT statements and checks the list of tests derived from
// them. Effects are declared first, and the order of declaration fixes their parameter positions;
// statements then refer to them by name, and build() turns both into the tests. The tests are read
// back by index, so the expectations depend on their sort order as well as their contents. Base
// links are compared as addresses within the same built list.
TEST(ExactTests, JointOfTwoSingleColumnEffectsComesFirstAndIsTheirBase) {
    ExactGroup g;
    g.effect("x1");
    g.effect("x2");
    g.statement({"x1", "x2"}, 1);
    ExactTestsHeader* h = g.build();
    // One joint test plus one test for each of the two effects.
    ASSERT_EQ(h->nTests, 3);
    EXPECT_EQ(g.parms(0), (V{1, 2}));
    EXPECT_EQ(g.test(0).testsWanted, 1);
    EXPECT_EQ(g.test(0).base, nullptr);
    EXPECT_EQ(g.parms(1), (V{1}));
    EXPECT_EQ(g.parms(2), (V{2}));
    // The base is the larger test whose parameters include this one's: {1} lies inside {1, 2}.
    EXPECT_EQ(g.test(1).base, &g.test(0));
    EXPECT_EQ(g.test(2).base, &g.test(0));
    EXPECT_EQ(g.test(1).testsWanted, 1);
    // A joint placeholder carries the marker column count.
    EXPECT_EQ(g.test(0).effect->nColumns, EXACT_JOINT_COLUMNS);
    // An effect test points at the group's own effect record instead of a copy, so effects have to
    // stay in place once the tests are built.
    EXPECT_EQ(g.test(1).effect, &g.effects[0]);
}

TEST(ExactTests, JointOnlyWithoutEstimateGivesOnlyTheJointTest) {
    ExactGroup g;
    g.effect("x1");
    g.effect("x2");
    g.statement({"x1", "x2"}, 2);
    ExactTestsHeader* h = g.build();
    ASSERT_EQ(h->nTests, 1);
    // The value 2 sets a joint-only request apart from the 1 that plain JOINT gives.
    EXPECT_EQ(g.test(0).testsWanted, 2);
    EXPECT_EQ(g.parms(0), (V{1, 2}));
}

TEST(ExactTests, ClassEffectWithEstimateGetsAnEffectTestAndTwoIndividualTests) {
    ExactGroup g;
    int32_t c = g.classVar(LEV_PARAM_REFERENCE);
    g.effect("x");
    // The two columns of c follow the intercept at 0 and x at 1, so they take positions 2 and 3.
    g.effect("c", 2, {c});
    g.statement({"c"}, 0, 1);
    ExactTestsHeader* h = g.build();
    ASSERT_EQ(h->nTests, 3);
    EXPECT_EQ(g.parms(0), (V{2, 3}));
    EXPECT_EQ(g.test(0).testsWanted, 1);
    for (int i = 1; i <= 2; i++) {
        // The individual tests exist for their estimates alone; the test statistics are requested
        // on the effect test they share as base.
        EXPECT_EQ(g.test(i).testsWanted, 0) << i;
        EXPECT_EQ(g.test(i).estimateKind, 1) << i;
        EXPECT_EQ(g.test(i).base, &g.test(0)) << i;
        ASSERT_NE(g.test(i).result, nullptr);
        ASSERT_NE(g.test(i).result->intervals, nullptr);
        // One statement with one alpha yields exactly one interval record.
        EXPECT_EQ(g.test(i).result->intervals->next, nullptr);
    }
    EXPECT_EQ(g.parms(1), (V{2}));
    EXPECT_EQ(g.parms(2), (V{3}));
}

TEST(ExactTests, SameParametersTwiceGiveOneJointTest) {
    ExactGroup g;
    g.effect("x1");
    g.effect("x2");
    g.statement({"x1", "x2"}, 1);
    g.statement({"x2", "x1"}, 1);
    ExactTestsHeader* h = g.build();
    // The second statement lists the same effects in reverse. Parameters are matched as a set, so
    // its joint and effect tests fold into the existing three instead of making six.
    EXPECT_EQ(h->nTests, 3);
    EXPECT_EQ(g.parms(0), (V{1, 2}));
}

TEST(ExactTests, TwoAlphasGiveTwoRequestsAndTwoIntervals) {
    ExactGroup g;
    g.effect("x");
    g.statement({"x"}, 0, 1, 0.05);
    g.statement({"x"}, 0, 1, 0.1);
    ExactTestsHeader* h = g.build();
    // The effect has a single column, so its effect test also carries the estimate and no separate
    // individual test is added.
    ASSERT_EQ(h->nTests, 1);
    const ExactRequest* r = g.test(0).requests;
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->next, nullptr);
    EXPECT_EQ(r->next->next, nullptr);
    // Requests keep the order of the statements.
    EXPECT_DOUBLE_EQ(r->alpha, 0.05);
    EXPECT_DOUBLE_EQ(r->next->alpha, 0.1);
    const ExactInterval* iv = g.test(0).result->intervals;
    ASSERT_NE(iv, nullptr);
    ASSERT_NE(iv->next, nullptr);
    EXPECT_DOUBLE_EQ(iv->next->alpha, 0.1);
    // The statistics start missing.
    double missing = hostMissing(), probP = g.test(0).result->probP;
    // Compared byte by byte, because a missing value encoded as a NaN would not compare equal even
    // to itself.
    EXPECT_EQ(std::memcmp(&probP, &missing, sizeof missing), 0);
}

TEST(ExactTests, InterceptAloneIsOneTestWithThePlaceholderName) {
    ExactGroup g;
    g.effect("x");
    g.statement({"Intercept"});
    ExactTestsHeader* h = g.build();
    ASSERT_EQ(h->nTests, 1);
    EXPECT_EQ(g.parms(0), (V{0}));
    // The group declares only x, so this effect record is supplied by the build and not taken from
    // the declared effects.
    EXPECT_STREQ(g.test(0).effect->name, "Intercept");
    EXPECT_EQ(g.test(0).effect->nColumns, 1);
    EXPECT_EQ(g.test(0).placeholderStatement, -1);
    EXPECT_EQ(g.test(0).testsWanted, 1);
}

TEST(ExactTests, LargerTestsFirstAndJointBeforeEffectTestsOfTheSameSize) {
    ExactGroup g;
    int32_t c = g.classVar(LEV_PARAM_REFERENCE);
    g.effect("x1");
    g.effect("x2");
    g.effect("x3");
    g.effect("c", 2, {c});
    // The statements are given in the reverse of the expected order, so the order of the results
    // can only come from sorting.
    g.statement({"c"});                      // effect test {4, 5}
    g.statement({"x1", "x2"}, 1);            // joint {1, 2}
    g.statement({"x1", "x2", "x3"}, 1);      // joint {1, 2, 3}
    ExactTestsHeader* h = g.build();
    // Single-effect tests for x1, x2 and x3 come after these, so only a lower bound matters here.
    ASSERT_GE(h->nTests, 3);
    EXPECT_EQ(g.parms(0), (V{1, 2, 3}));
    EXPECT_EQ(g.parms(1), (V{1, 2}));
    EXPECT_EQ(g.parms(2), (V{4, 5}));
    // {1, 2} lies inside {1, 2, 3}; the chain ends at the largest test.
    EXPECT_EQ(g.test(1).base, &g.test(0));
    // Positions 4 and 5 are not part of {1, 2, 3}, so being smaller than another test is not
    // enough to get a base.
    EXPECT_EQ(g.test(2).base, nullptr);
}

TEST(ExactTests, UnknownEffectNamesAreSkipped) {
    ExactGroup g;
    g.effect("x");
    g.statement({"nosuch", "x"}, 0, 1);
    ExactTestsHeader* h = g.build();
    ASSERT_EQ(h->nTests, 1);
    EXPECT_EQ(g.parms(0), (V{1}));
}

// Parameters 32 apart are different parameters: x34 (position 34) is not inside the joint
// test of x1 x2 (positions 1 and 2), although 34 mod 32 = 2.
TEST(ExactTests, ParametersThirtyTwoApartAreNotConfused) {
    // Forty effects push the positions past 32, the width of one machine word of flags.
    ExactGroup g;
    for (int i = 1; i <= 40; i++) g.effect("x" + std::to_string(i));
    g.statement({"x1", "x2"}, 1);
    g.statement({"x34"});
    ExactTestsHeader* h = g.build();
    ASSERT_EQ(h->nTests, 4);
    EXPECT_EQ(g.parms(3), (V{34}));
    EXPECT_EQ(g.test(3).base, nullptr);
    // The true containment must still be found, so the null base above is not just a failure to
    // link anything.
    EXPECT_EQ(g.test(1).base, &g.test(0));
}

TEST(ExactTests, OddsOfANonReferenceClassEffectAreReportedAndTheTestsStillBuilt) {
    ExactGroup g;
    int32_t c = g.classVar(LEV_PARAM_EFFECT);
    g.effect("c", 2, {c});
    g.statement({"c"}, 0, 2);
    // Created before build() so that it is in place when the message is logged.
    MessageRecorder rec;
    ExactTestsHeader* h = g.build();
    EXPECT_TRUE(rec.logged(372, 670));
    EXPECT_EQ(h->nTests, 3);
    // The request for odds stays recorded as 2 despite the message.
    EXPECT_EQ(g.test(1).estimateKind, 2);
}

}  // namespace
