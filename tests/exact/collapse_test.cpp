// The collapse of analysis records into covariate patterns, and the dependency check. The
// expected rows, sums and kinds are derived by hand in the comments.
#include "tests/exact/group_fixture.h"
#include "tests/frame/frame_fixture.h"

namespace {

struct Collapsed {
    std::vector<std::vector<double>> rows;
    std::vector<double> t, minSum, maxSum, scale;
    std::vector<int32_t> kinds;
    int32_t status;
};

Collapsed collapse(ExactGroup& g, bool sortOn) {
    g.sync();
    if (!g.options.testsHeader) g.build();
    int32_t nparm = ExactParmCount(g.ctl);
    std::vector<double> work(static_cast<size_t>(6 * nparm + 2), 0.0);
    Collapsed c;
    c.t.assign(static_cast<size_t>(nparm), 0.0);
    c.kinds.assign(static_cast<size_t>(nparm), 0);
    ExactProblem p{};
    p.nparm = nparm;
    p.nlev = 2;
    p.work = work.data();
    c.status = XctCollapseData(g.ctl, &p, c.t.data(), c.kinds.data(), sortOn ? 1 : 0);
    c.minSum.assign(ExactWorkMin(&p), ExactWorkMin(&p) + nparm);
    c.maxSum.assign(ExactWorkMax(&p), ExactWorkMax(&p) + nparm);
    c.scale.assign(ExactWorkScale(&p), ExactWorkScale(&p) + nparm);
    EXPECT_EQ(std::vector<double>(ExactWorkMinCopy(&p), ExactWorkMinCopy(&p) + nparm), c.minSum);
    UtilFile* f = g.options.collapsedFile;
    EXPECT_NE(f, nullptr);
    if (!f) return c;
    xcpoint(f, UTIL_POINT_START);
    for (int32_t i = 0; i < g.options.collapsedCount; i++) {
        std::vector<double> row(static_cast<size_t>(nparm + 2));
        EXPECT_EQ(xcread(f, row.data(), static_cast<int64_t>(row.size()) * 8), 0u);
        c.rows.push_back(row);
    }
    return c;
}

// Six records over (x, z), response level r (0 = modelled level):
//   (1, 0) c2 r0   (0, 1) c1 r1   (1, 0) c1 r1   (0, 1) c3 r0   (1, 0) c1 r0   (2, -1) c1 r1
void sixRecords(ExactGroup& g) {
    g.effect("x");
    g.effect("z");
    g.statement({"x"});
    g.record({1, 0}, 2, 0);
    g.record({0, 1}, 1, 1);
    g.record({1, 0}, 1, 1);
    g.record({0, 1}, 3, 0);
    g.record({1, 0}, 1, 0);
    g.record({2, -1}, 1, 1);
}

TEST(ExactCollapse, SortedRecordsMergeIntoOneRowPerPattern) {
    ExactGroup g;
    sixRecords(g);
    Collapsed c = collapse(g, true);
    EXPECT_EQ(c.status, 0);
    // Descending by x, then z: (2,-1) one non-event; (1,0) 1 non-event and 3 events; (0,1)
    // 1 non-event and 3 events. A row is [1 | x z | second level, modelled level].
    ASSERT_EQ(c.rows.size(), 3u);
    EXPECT_EQ(c.rows[0], (std::vector<double>{1, 2, -1, 1, 0}));
    EXPECT_EQ(c.rows[1], (std::vector<double>{1, 1, 0, 1, 3}));
    EXPECT_EQ(c.rows[2], (std::vector<double>{1, 0, 1, 1, 3}));
    // t = sum y*x: intercept 3 + 3, x 3*1, z 3*1; the (2,-1) row has no events.
    EXPECT_EQ(c.t, (std::vector<double>{6, 3, 3}));
    // Totals m = 1, 4, 4. Intercept: max 9. x: max 1*2 + 4*1 = 6, min 0 (x = 0 adds 0).
    // z: max 4*1 = 4, min 1*(-1) + 4*0 = -1.
    EXPECT_EQ(c.maxSum, (std::vector<double>{9, 6, 4}));
    EXPECT_EQ(c.minSum, (std::vector<double>{0, 0, -1}));
    EXPECT_EQ(c.scale, (std::vector<double>{1, 2, 1}));
    // z has both signs and max 4 >= -min 1: kind 2.
    EXPECT_EQ(c.kinds, (std::vector<int32_t>{1, 1, 2}));
}

TEST(ExactCollapse, WithoutSortingOnlyConsecutiveEqualRowsMerge) {
    ExactGroup g;
    sixRecords(g);
    Collapsed c = collapse(g, false);
    // The records alternate, so no two neighbours are equal: six rows, the same statistics.
    ASSERT_EQ(c.rows.size(), 6u);
    EXPECT_EQ(c.rows[0], (std::vector<double>{1, 1, 0, 0, 2}));
    EXPECT_EQ(c.rows[5], (std::vector<double>{1, 2, -1, 1, 0}));
    EXPECT_EQ(c.t, (std::vector<double>{6, 3, 3}));
    EXPECT_EQ(c.maxSum, (std::vector<double>{9, 6, 4}));
}

TEST(ExactCollapse, NoInterceptRowsHoldOnlyTheDesignValues) {
    ExactGroup g(true);
    g.effect("x");
    g.statement({"x"});
    g.record({-1}, 2, 0);
    g.record({-3}, 1, 0);
    g.record({-1}, 4, 1);
    g.record({0}, 5, 1);
    Collapsed c = collapse(g, true);
    // Descending: 0 (5 non-events), -1 (4 non-events, 2 events), -3 (1 event).
    ASSERT_EQ(c.rows.size(), 3u);
    EXPECT_EQ(c.rows[0], (std::vector<double>{0, 5, 0}));
    EXPECT_EQ(c.rows[1], (std::vector<double>{-1, 4, 2}));
    EXPECT_EQ(c.rows[2], (std::vector<double>{-3, 0, 1}));
    EXPECT_EQ(c.t, (std::vector<double>{-5}));
    EXPECT_EQ(c.minSum, (std::vector<double>{-9}));   // 5*0 + 6*(-1) + 1*(-3)
    EXPECT_EQ(c.kinds, (std::vector<int32_t>{-1}));
}

// A mixed-sign column whose negative side is larger gets kind -2; an all-zero column kind 1
// and scale 0; CLASS columns keep the kind of their coding.
TEST(ExactCollapse, KindsOfMixedZeroAndClassColumns) {
    ExactGroup g;
    int32_t ref = g.classVar(LEV_PARAM_REFERENCE, 2);
    g.effect("m");
    g.effect("zero");
    g.effect("r", 1, {ref});
    g.statement({"m"});
    g.record({1, 0, 1}, 1, 0);
    g.record({-3, 0, 0}, 2, 1);
    Collapsed c = collapse(g, true);
    EXPECT_EQ(c.kinds, (std::vector<int32_t>{1, -2, 1, 4}));
    EXPECT_EQ(c.scale[2], 0);
    EXPECT_EQ(c.scale[1], 3);
}

// EFFECT-coded columns sort ascending: with x all equal, the rows come out by c ascending.
TEST(ExactCollapse, EffectCodedColumnsSortAscending) {
    ExactGroup g;
    int32_t eff = g.classVar(LEV_PARAM_EFFECT, 2);
    g.effect("c", 1, {eff});
    g.statement({"c"});
    g.record({1}, 1, 0);
    g.record({-1}, 1, 0);
    g.record({1}, 1, 1);
    Collapsed c = collapse(g, true);
    ASSERT_EQ(c.rows.size(), 2u);
    EXPECT_EQ(c.rows[0][1], -1);
    EXPECT_EQ(c.rows[1], (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(c.kinds[1], 3);
}

// z2 repeats z: each is a combination of the other given the rest, so both tests are dropped
// with message 708; x stays; a joint test over every parameter is never dropped.
TEST(ExactDependency, IdenticalColumnsDropBothTestsAndTheFullJointStays) {
    ExactGroup g;
    g.effect("x");
    g.effect("z");
    g.effect("z2");
    g.statement({"x", "z", "z2"}, 0, 1);
    g.statement({"Intercept", "x", "z", "z2"}, 2);
    g.record({0, 1, 1}, 2, 0);
    g.record({1, 0, 0}, 3, 1);
    g.record({2, 1, 1}, 1, 0);
    g.record({1, 2, 2}, 2, 1);
    g.record({3, 0, 0}, 1, 0);
    ExactTestsHeader* h = g.build();
    // Tests: joint over all 4, then x, z, z2.
    ASSERT_EQ(h->nTests, 4);
    MessageRecorder rec;
    CheckDependency(g.ctl);
    EXPECT_EQ(rec.numbers(), (std::vector<int>{708, 708}));
    EXPECT_EQ(g.test(0).testsWanted, 2);
    EXPECT_EQ(g.parms(1), (std::vector<int32_t>{1}));
    EXPECT_EQ(g.test(1).testsWanted, 1);
    EXPECT_EQ(g.test(1).estimateKind, 1);
    for (int i = 2; i <= 3; i++) {
        EXPECT_EQ(g.test(i).testsWanted, -1) << i;
        EXPECT_EQ(g.test(i).estimateKind, -1) << i;
    }
}

// Under NOINT the intercept position is never swept: a column equal to the constant 1 is then
// not dependent.
TEST(ExactDependency, NoInterceptDoesNotConditionOnAConstant) {
    ExactGroup g(true);
    g.effect("one");
    g.effect("x");
    g.statement({"one", "x"});
    g.record({1, 0}, 2, 0);
    g.record({1, 1}, 3, 1);
    g.record({1, 2}, 1, 0);
    ExactTestsHeader* h = g.build();
    ASSERT_EQ(h->nTests, 2);
    MessageRecorder rec;
    CheckDependency(g.ctl);
    EXPECT_TRUE(rec.numbers().empty());
    EXPECT_EQ(g.test(0).testsWanted, 1);
    EXPECT_EQ(g.test(1).testsWanted, 1);
}

}  // namespace
