// Sorts by typed keys on every path (host sort, internal sort forced by the request, internal
// sort because the host declines), against std::stable_sort of the same records.
#include "tests/sort/sort_fixture.h"

#include "qev/options/options.h"
#include "qev/sort/hostsort.h"
#include "qev/utilfiles/paged.h"

using namespace sorttest;

namespace {

enum class Path { Host, Forced, Declined };

struct KeyCase {
    const char* name;
    std::vector<SortKey> keys;
    Path path;
    int32_t sortsize;     // 0: the host option
};

class TypedKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TypedKeys, MatchesStableSortUnderEquals) {
    const KeyCase& c = GetParam();
    std::vector<TestRecord> input = makeRecords(3000, 17);
    if (c.path == Path::Declined) qev::setSystemOption("HOSTSORT", "NO");
    int64_t sortedByHost = qev::hostSortStatistics().sorted;
    SortOutcome o = runSort(input, c.keys, [&](SortRequest& q) {
        q.sd.forceInternal = c.path == Path::Forced;
        q.sd.sortsize = c.sortsize;
    });
    qev::setSystemOption("HOSTSORT", "YES");
    ASSERT_EQ(o.status, 0u);
    EXPECT_TRUE(sameRecords(o.records, stableSorted(input, c.keys)));
    bool raw = std::any_of(c.keys.begin(), c.keys.end(), [](const SortKey& k) { return k.type == SORT_KEY_RAW; });
    bool byHost = c.path == Path::Host && !raw;
    EXPECT_EQ(qev::hostSortStatistics().sorted - sortedByHost, byHost ? 1 : 0);
    EXPECT_EQ(o.request.sd.hostStatus, byHost ? 0u : SORT_USE_INTERNAL);
    EXPECT_EQ(o.request.sd.recordsWritten, 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypedKeys,
    ::testing::Values(
        KeyCase{"DoubleHost", {keyA()}, Path::Host, 0},
        KeyCase{"DoubleForced", {keyA()}, Path::Forced, 0},
        KeyCase{"DoubleDescendingDeclined", {keyA(true)}, Path::Declined, 0},
        KeyCase{"DoubleDescendingHost", {keyA(true)}, Path::Host, 0},
        KeyCase{"CharacterThenDoubleForced", {keyC(), keyB(true)}, Path::Forced, 0},
        KeyCase{"CharacterDescendingHost", {keyC(true), keyA()}, Path::Host, 0},
        KeyCase{"RawIntegerAlwaysInternal", {keyU()}, Path::Host, 0},
        KeyCase{"RawDescendingThenDouble", {keyU(true), keyB()}, Path::Forced, 0},
        KeyCase{"ThreeKeysSmallBudget", {keyC(), keyA(true), keyB()}, Path::Forced, 20000},
        KeyCase{"ThreeKeysDeclinedSmallBudget", {keyA(), keyU(), keyC(true)}, Path::Declined, 20000}),
    [](const ::testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.name); });

// Without EQUALS the internal sort need not keep input order, but the keys are in order and
// every record comes out once.
TEST(RecordSort, WithoutEqualsKeysAreOrderedAndNothingIsLost) {
    std::vector<TestRecord> input = makeRecords(5000, 3);
    std::vector<SortKey> keys{keyA(), keyC()};
    SortOutcome o = runSort(input, keys, [](SortRequest& q) {
        q.sd.optionMask = 0;
        q.sd.forceInternal = 1;
        q.sd.sortsize = 30000;
    });
    ASSERT_EQ(o.status, 0u);
    ASSERT_EQ(o.records.size(), input.size());
    for (size_t i = 1; i < o.records.size(); i++)
        ASSERT_LE(compareByKeys(o.records[i - 1], o.records[i], keys), 0) << i;
    std::vector<int> seen;
    for (const TestRecord& r : o.records) seen.push_back(r.index);
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < 5000; i++) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
}

// The host's byte form of doubles orders missing values by kind below every number, and -0
// just below +0.
TEST(RecordSort, ComparableDoublesFollowTheValueOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    const double ascending[] = {missingOf(1), missingOf(0), missingOf(-1), missingOf(-2), missingOf(-26),
                                -inf, -1e300, -1.5, -1e-300, -0.0, 0.0, 1e-300, 2.0, 1e300, inf};
    for (size_t i = 1; i < std::size(ascending); i++) {
        unsigned char x[8], y[8];
        wzcsdbl(&ascending[i - 1], x);
        wzcsdbl(&ascending[i], y);
        EXPECT_LT(std::memcmp(x, y, 8), 0) << i;
    }
}

// The host option SORTSIZE is the budget when the request gives none: a small one makes the
// internal sort write runs; the default keeps this input in memory.
TEST(RecordSort, SortSizeOptionSetsTheBudget) {
    std::vector<TestRecord> input = makeRecords(4000, 5);
    std::vector<SortKey> keys{keyB()};
    auto forced = [](SortRequest& q) { q.sd.forceInternal = 1; };
    int64_t opened = qev::pagedFileStatistics().opened;
    SortOutcome inMemory = runSort(input, keys, forced);
    EXPECT_EQ(qev::pagedFileStatistics().opened, opened);
    qev::setSystemOption("SORTSIZE", "24K");
    SortOutcome small = runSort(input, keys, forced);
    qev::setSystemOption("SORTSIZE", "67108864");
    EXPECT_EQ(qev::pagedFileStatistics().opened, opened + 1);
    EXPECT_EQ(small.request.sd.sortsize, 24 * 1024);
    ASSERT_EQ(small.status, 0u);
    EXPECT_TRUE(sameRecords(small.records, stableSorted(input, keys)));
    EXPECT_TRUE(sameRecords(inMemory.records, small.records));
}

// Bad requests come back with their status and write nothing.
TEST(RecordSort, BadRequestsAreRefused) {
    std::vector<TestRecord> input = makeRecords(10, 1);
    SortOutcome noKeys = runSort(input, {});
    EXPECT_EQ(noKeys.status, SORT_NO_KEYS);
    EXPECT_TRUE(noKeys.records.empty());
    SortOutcome outside = runSort(input, {key(30, 8, SORT_KEY_DOUBLE)});
    EXPECT_EQ(outside.status, 0x8003F805u);
    EXPECT_TRUE(outside.records.empty());
    SortOutcome shortDouble = runSort(input, {key(0, 4, SORT_KEY_DOUBLE)});
    EXPECT_EQ(shortDouble.status, 0x8003F805u);
}

}  // namespace
