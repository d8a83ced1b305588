// The internal sort's runs and merge passes, its budget edges, NODUPKEY and NODUPREC, and the
// empty and unknown-length inputs.
#include "tests/sort/sort_fixture.h"

#include "qev/polling/polling.h"
#include "qev/utilfiles/paged.h"

using namespace sorttest;

namespace {

// Budget sizes for a record of this layout with 4096-byte pages (a page holds P / R records).
struct EngineCase {
    const char* name;
    int n;
    int32_t pageSize;
    int32_t sortsize;
    int32_t extraBuffers;    // what xcbcnob grants at most
    int minMerges;           // merge count: 1 final merge + one per intermediate pass
};

class RunsAndMerges : public ::testing::TestWithParam<EngineCase> {};

TEST_P(RunsAndMerges, MatchStableSort) {
    const EngineCase& c = GetParam();
    std::vector<TestRecord> input = makeRecords(c.n, 99);
    std::vector<SortKey> keys{keyC(), keyA(true)};
    qev::setPagedFileBufferLimit(c.extraBuffers);
    int64_t opened = qev::pagedFileStatistics().opened;
    SortOutcome o = runSort(input, keys, [&](SortRequest& q) {
        q.sd.forceInternal = 1;
        q.sd.pageSize = c.pageSize;
        q.sd.sortsize = c.sortsize;
    });
    qev::setPagedFileBufferLimit(4096);
    ASSERT_EQ(o.status, 0u);
    EXPECT_TRUE(sameRecords(o.records, stableSorted(input, keys)));
    EXPECT_EQ(qev::pagedFileStatistics().opened, opened + 1);
    EXPECT_GE(o.request.sd.engine.mergeCount, c.minMerges);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, RunsAndMerges,
    ::testing::Values(
        // Three pages per load: about 280 runs, merged three at a time in several passes.
        EngineCase{"ManyPasses", 60000, 4096, 3 * (4096 + 800), 4096, 4},
        // One page per load: one page per run and a merge order of two.
        EngineCase{"OnePageBudget", 3000, 4096, 1, 4096, 5},
        // The host grants no extra buffer: the merge order falls to two.
        EngineCase{"FewerBuffersGranted", 20000, 4096, 8 * (4096 + 800), 0, 5},
        // Runs that fit one final merge.
        EngineCase{"SingleFinalMerge", 20000, 8192, 400000, 4096, 1}),
    [](const ::testing::TestParamInfo<EngineCase>& p) { return std::string(p.param.name); });

// Input within the budget is never written to a run file.
TEST(InternalSort, InputWithinBudgetStaysInMemory) {
    std::vector<TestRecord> input = makeRecords(20000, 4);
    int64_t opened = qev::pagedFileStatistics().opened;
    SortOutcome o = runSort(input, {keyB()}, [](SortRequest& q) { q.sd.forceInternal = 1; });
    ASSERT_EQ(o.status, 0u);
    EXPECT_EQ(qev::pagedFileStatistics().opened, opened);
    EXPECT_TRUE(sameRecords(o.records, stableSorted(input, {keyB()})));
}

// NODUPKEY keeps the first record of each key in input order under EQUALS, in memory, across
// runs and on the host.
TEST(InternalSort, NodupkeyKeepsTheEarliestRecordOfEachKey) {
    std::vector<TestRecord> input = makeRecords(8000, 8);
    std::vector<SortKey> keys{keyA(), keyU()};
    std::vector<TestRecord> expected = stableSorted(input, keys);
    expected.erase(std::unique(expected.begin(), expected.end(),
                               [&](const TestRecord& x, const TestRecord& y) { return compareByKeys(x, y, keys) == 0; }),
                   expected.end());
    ASSERT_LT(expected.size(), input.size());
    for (int32_t sortsize : {0, 40000}) {
        SortOutcome o = runSort(input, keys, [&](SortRequest& q) {
            q.sd.optionMask = SORT_OPT_EQUALS | SORT_OPT_NODUPKEY;
            q.sd.pageSize = 4096;
            q.sd.sortsize = sortsize;
        });
        ASSERT_EQ(o.status, 0u);
        EXPECT_TRUE(sameRecords(o.records, expected)) << sortsize;
    }
    std::vector<SortKey> doubleKeys{keyA()};
    std::vector<TestRecord> byA = stableSorted(input, doubleKeys);
    byA.erase(std::unique(byA.begin(), byA.end(),
                          [&](const TestRecord& x, const TestRecord& y) { return compareByKeys(x, y, doubleKeys) == 0; }),
              byA.end());
    SortOutcome host = runSort(input, doubleKeys, [](SortRequest& q) { q.sd.optionMask = SORT_OPT_EQUALS | SORT_OPT_NODUPKEY; });
    EXPECT_EQ(host.request.sd.hostStatus, 0u);
    EXPECT_TRUE(sameRecords(host.records, byA));
}

// NODUPREC writes each distinct record once, an all-zero first record included.
TEST(InternalSort, NoduprecKeepsAnAllZeroFirstRecord) {
    std::vector<TestRecord> input(6);
    for (TestRecord& r : input) std::memset(&r, 0, sizeof r);
    input[3].b = 1.0;
    input[4].b = 1.0;
    for (bool internal : {true, false}) {
        SortOutcome o = runSort(input, {keyA(), keyB()}, [&](SortRequest& q) {
            q.sd.optionMask = SORT_OPT_NODUPREC;
            q.sd.forceInternal = internal;
        });
        ASSERT_EQ(o.status, 0u);
        ASSERT_EQ(o.records.size(), 2u) << internal;
        std::vector<double> bs{o.records[0].b, o.records[1].b};
        std::sort(bs.begin(), bs.end());
        EXPECT_EQ(bs, (std::vector<double>{0.0, 1.0}));
    }
}

// An empty input returns 0x3F801 on both paths and writes nothing.
TEST(InternalSort, EmptyInputReportsNoRecords) {
    for (bool internal : {true, false}) {
        SortOutcome o = runSort({}, {keyA()}, [&](SortRequest& q) { q.sd.forceInternal = internal; });
        EXPECT_EQ(o.status, SORT_EMPTY_INPUT) << internal;
        EXPECT_TRUE(o.records.empty());
    }
}

// A record count of -1 (unknown) sorts an input of any length, also beyond one memory load;
// long sorts call the host's yield point.
TEST(InternalSort, UnknownRecordCountSorts) {
    std::vector<TestRecord> input = makeRecords(120000, 12);
    int64_t yields = qev::pollStatistics().yields;
    SortOutcome o = runSort(input, {keyB(true)}, [](SortRequest& q) {
        q.sd.recordCount = -1;
        q.sd.forceInternal = 1;
        q.sd.sortsize = 200000;
    });
    ASSERT_EQ(o.status, 0u);
    EXPECT_TRUE(sameRecords(o.records, stableSorted(input, {keyB(true)})));
    EXPECT_GT(qev::pollStatistics().yields, yields);
}

// A record count below the records the input holds does not lose the rest: they are read on
// and sorted with the others, as the host sort does.
TEST(InternalSort, CountBelowTheInputLosesNothing) {
    std::vector<TestRecord> input = makeRecords(5000, 13);
    SortOutcome o = runSort(input, {keyA(), keyB()}, [](SortRequest& q) {
        q.sd.recordCount = 10;
        q.sd.forceInternal = 1;
    });
    ASSERT_EQ(o.status, 0u);
    EXPECT_TRUE(sameRecords(o.records, stableSorted(input, {keyA(), keyB()})));
}

// The memory-size advice: the smallest budget whose first load holds a merge order that takes
// every run. With pages of 100 + 20 bytes holding 10 records and 1000 records: k pages per
// load give ceil(100 / k) runs, and the smallest k with ceil(100 / k) <= k is 10.
TEST(InternalSort, OptimalSortSizeIsTheSmallestSufficientBudget) {
    EXPECT_EQ(OptimalSortSize(100, 20, 10, 1000), 10 * 120);
    EXPECT_EQ(OptimalSortSize(100, 20, 10, 10), 120);
}

}  // namespace
