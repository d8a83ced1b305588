// Collating sequences: translation tables kept as catalogue objects, and sorts of character
// keys through them on the host and internal paths.
#include "tests/sort/sort_fixture.h"

#include "qev/catalog/catalog.h"
#include "qev/messages/messages.h"
#include "qev/options/options.h"

using namespace sorttest;

namespace {

// A sequence in which each lower-case letter sorts just before its capital: a A b B ... z Z,
// and every other byte after the letters in its own order. in[byte] is the position; out is
// its inverse.
struct Sequence {
    unsigned char in[256];
    unsigned char out[256];
};

Sequence letterSequence() {
    Sequence s{};
    int next = 0;
    for (int c = 0; c < 26; c++) {
        s.in['a' + c] = static_cast<unsigned char>(next++);
        s.in['A' + c] = static_cast<unsigned char>(next++);
    }
    for (int b = 0; b < 256; b++)
        if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))) s.in[b] = static_cast<unsigned char>(next++);
    for (int b = 0; b < 256; b++) s.out[s.in[b]] = static_cast<unsigned char>(b);
    return s;
}

class CollatingSequence : public ::testing::Test {
protected:
    void SetUp() override { qev::clearCatalog(); }
    void TearDown() override {
        qev::clearCatalog();
        qev::setSystemOption("SORTSEQ", "");
    }
};

TEST_F(CollatingSequence, CharacterKeysSortInTheSequenceOnEveryPath) {
    Sequence s = letterSequence();
    ASSERT_EQ(zputttb("LETTERS ", s.in, s.out), 0u);
    std::vector<TestRecord> input = makeRecords(3000, 31);
    std::vector<SortKey> keys{keyC(), keyA()};
    std::vector<TestRecord> expected = stableSorted(input, keys, s.in);
    ASSERT_FALSE(sameRecords(expected, stableSorted(input, keys)));
    for (int path = 0; path < 3; path++) {
        SortOutcome o = runSort(input, keys, [&](SortRequest& q) {
            std::memcpy(q.sd.sortseq, "letters ", 8);     // upper-cased by the sort
            q.sd.forceInternal = path == 1;
            q.sd.sortsize = path == 2 ? 20000 : 0;
            if (path == 2) q.sd.forceInternal = 1;
        });
        ASSERT_EQ(o.status, 0u) << path;
        // The host path translates in its record routines and back on the way out.
        if (path == 0) {
            EXPECT_EQ(o.request.sd.translateInRoutines, 1);
        }
        EXPECT_TRUE(sameRecords(o.records, expected)) << path;
    }
}

// The host option SORTSEQ names the sequence when the request gives none; "ascii" means no
// translation, even when a table of that name exists.
TEST_F(CollatingSequence, HostOptionAndAscii) {
    Sequence s = letterSequence();
    ASSERT_EQ(zputttb("LETTERS", s.in, s.out), 0u);
    ASSERT_EQ(zputttb("ASCII", s.in, s.out), 0u);
    std::vector<TestRecord> input = makeRecords(500, 32);
    std::vector<SortKey> keys{keyC()};
    qev::setSystemOption("SORTSEQ", "Letters");
    SortOutcome byOption = runSort(input, keys, [](SortRequest& q) { std::memset(q.sd.sortseq, ' ', 8); });
    EXPECT_TRUE(sameRecords(byOption.records, stableSorted(input, keys, s.in)));
    qev::setSystemOption("SORTSEQ", "ascii");
    SortOutcome ascii = runSort(input, keys, [](SortRequest& q) { std::memset(q.sd.sortseq, 0, 8); });
    EXPECT_TRUE(sameRecords(ascii.records, stableSorted(input, keys)));
}

// A sequence with no table gives up the sort with message 127/11 and writes nothing.
TEST_F(CollatingSequence, MissingTableGivesUpTheSort) {
    std::vector<TestRecord> input = makeRecords(20, 33);
    int64_t errors = qev::logCount(qev::LEVEL_ERROR);
    SortOutcome o = runSort(input, {keyC()}, [](SortRequest& q) { std::memcpy(q.sd.sortseq, "NOSUCH  ", 8); });
    EXPECT_EQ(o.status, SORT_TABLE_MISSING);
    EXPECT_TRUE(o.records.empty());
    EXPECT_EQ(qev::logCount(qev::LEVEL_ERROR), errors + 1);
}

// NORWEGIA and FINNISH fall back to the DANISH and SWEDISH tables; other names do not.
TEST_F(CollatingSequence, NordicNamesFallBack) {
    Sequence s = letterSequence();
    ASSERT_EQ(zputttb("DANISH", s.in, s.out), 0u);
    unsigned char in[256], out[256];
    EXPECT_EQ(zgetttb("NORWEGIA", in, out), 0u);
    EXPECT_EQ(std::memcmp(in, s.in, 256), 0);
    EXPECT_EQ(std::memcmp(out, s.out, 256), 0);
    EXPECT_EQ(zgetttb("FINNISH ", in, out), SORT_TABLE_MISSING);
    EXPECT_EQ(zgetttb("SWEDISH", in, out), SORT_TABLE_MISSING);
}

// The results of partial tables: only an output table, an empty object, no table asked for.
TEST_F(CollatingSequence, PartialTables) {
    Sequence s = letterSequence();
    unsigned char in[256], out[256];
    ASSERT_EQ(zputttb("OUTONLY", nullptr, s.out), 0u);
    EXPECT_EQ(zgetttb("OUTONLY", in, out), 1u);
    EXPECT_EQ(std::memcmp(out, s.out, 256), 0);
    EXPECT_EQ(zgetttb("OUTONLY", nullptr, out), 0u);
    ASSERT_EQ(zputttb("INONLY", s.in, nullptr), 0u);
    EXPECT_EQ(zgetttb("INONLY", in, out), SORT_TABLE_UNREADABLE);
    ASSERT_EQ(zputttb("EMPTY", nullptr, nullptr), 0u);
    EXPECT_EQ(zgetttb("EMPTY", in, out), 2u);
    EXPECT_EQ(zgetttb("NOSUCH", nullptr, nullptr), 0u);
}

}  // namespace
