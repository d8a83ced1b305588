// The host-sort bridge: what happens when the host refuses an option, the dummy host, and the
// host-only options that the internal sort reports.
#include "tests/sort/sort_fixture.h"

#include "qev/messages/messages.h"
#include "qev/sort/hostsort.h"

using namespace sorttest;

namespace {

// Restores the host's default acceptance after each test.
class HostRefusals : public ::testing::Test {
protected:
    void TearDown() override { qev::setHostSortRefusals(""); }
};

// A host that refuses EQUALS makes the request fall back to the internal sort, with the same
// order guarantee.
TEST_F(HostRefusals, RefusedEqualsFallsBackToTheInternalSort) {
    std::vector<TestRecord> input = makeRecords(4000, 21);
    qev::setHostSortRefusals("EQUALS");
    int64_t sorted = qev::hostSortStatistics().sorted;
    SortOutcome o = runSort(input, {keyA()});
    ASSERT_EQ(o.status, 0u);
    EXPECT_EQ(o.request.sd.hostStatus, SORT_USE_INTERNAL);
    EXPECT_EQ(qev::hostSortStatistics().sorted, sorted);
    EXPECT_TRUE(sameRecords(o.records, stableSorted(input, {keyA()})));
}

// A host that refuses NODUPREC still gives output without duplicate records: the library's
// output routine removes them.
TEST_F(HostRefusals, RefusedNoduprecIsDoneByTheOutputRoutine) {
    std::vector<TestRecord> base = makeRecords(300, 22);
    std::vector<TestRecord> input = base;
    input.insert(input.end(), base.begin(), base.begin() + 100);   // 100 exact duplicates
    qev::setHostSortRefusals("NODUPREC");
    SortOutcome o = runSort(input, {keyB(), keyC()}, [](SortRequest& q) { q.sd.optionMask = SORT_OPT_EQUALS | SORT_OPT_NODUPREC; });
    ASSERT_EQ(o.status, 0u);
    EXPECT_EQ(o.request.sd.hostStatus, 0u);
    EXPECT_EQ(o.request.sd.dupInOutput, 1);
    EXPECT_TRUE(sameRecords(o.records, stableSorted(base, {keyB(), keyC()})));
}

// An option the host does not take on and the library cannot stand in for is reported by name.
TEST_F(HostRefusals, UnsupportedOptionIsReported) {
    std::vector<TestRecord> input = makeRecords(50, 23);
    int64_t notes = qev::logCount(qev::LEVEL_NOTE);
    SortOutcome o = runSort(input, {keyA()}, [](SortRequest& q) { std::memcpy(q.sd.technique, "FAST", 4); });
    ASSERT_EQ(o.status, 0u);
    EXPECT_EQ(o.request.sd.hostStatus, 0u);
    EXPECT_EQ(qev::logCount(qev::LEVEL_NOTE), notes + 1);
    EXPECT_TRUE(sameRecords(o.records, stableSorted(input, {keyA()})));
}

// The dummy host copies the records in input order, and names its product.
TEST_F(HostRefusals, DummyHostKeepsInputOrder) {
    std::vector<TestRecord> input = makeRecords(500, 24);
    SortOutcome o = runSort(input, {keyA()}, [](SortRequest& q) { q.sd.dummyHost = 1; });
    wrmksub("QEVSORT", 7);
    ASSERT_EQ(o.status, 0u);
    EXPECT_TRUE(sameRecords(o.records, input));
    EXPECT_EQ(std::string(o.request.sd.sortProduct, 12), "DUMMYHOST   ");
}

// The internal sort reports the host-only options it was asked for and does not honour.
TEST_F(HostRefusals, InternalSortReportsHostOnlyOptions) {
    std::vector<TestRecord> input = makeRecords(500, 25);
    int64_t notes = qev::logCount(qev::LEVEL_NOTE);
    SortOutcome o = runSort(input, {keyA()}, [](SortRequest& q) {
        q.sd.forceInternal = 1;
        q.sd.optionMask = SORT_OPT_EQUALS | SORT_OPT_LIST | SORT_OPT_MESSAGE | SORT_OPT_DIAG;
        q.sd.sortwkno = 3;
        q.sd.pageSize = 1024;
        q.sd.sortsize = 3000;   // runs and merges, so that every statistics line is printed
    });
    ASSERT_EQ(o.status, 0u);
    EXPECT_EQ(qev::logCount(qev::LEVEL_NOTE), notes + 4);
    EXPECT_TRUE(sameRecords(o.records, stableSorted(input, {keyA()})));
}

}  // namespace
