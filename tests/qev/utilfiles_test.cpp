// Utility files behave as files: records come back as written, in place and across the end;
// an emptied file holds nothing of what it held before. The same whether the file is held in
// memory, moves to disk on the way (past UTILMEM=) or is on disk from its first byte; a file
// that cannot go to its scratch folder fails the write with the folder named.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/hostcalls.h"
#include "qev/messages/messages.h"
#include "qev/options/options.h"
#include "qev/utilfiles/utilfiles.h"
#include "tests/support/scratch_folder.h"

namespace {

// Sets UTILMEM= while it lives.
struct UtilityMemory {
    explicit UtilityMemory(const std::string& limit) { qev::setSystemOption("UTILMEM", limit); }
    ~UtilityMemory() { qev::clearSystemOptions(); }
};


constexpr int kRecord = 1000;
constexpr int kRecords = 6000;   // 6 MB: more than the stream's buffer

std::string recordOf(int r) {
    std::string s(kRecord, static_cast<char>('a' + r % 26));
    std::memcpy(s.data(), &r, sizeof r);
    return s;
}

// Where the file lives: the UTILMEM= limit of the case (6 MB are written).
class UtilFiles : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Where, UtilFiles, ::testing::Values("1G", "5M", "0"));

TEST_P(UtilFiles, RecordsComeBackAsWritten) {
    UtilityMemory limit(GetParam());
    UtilFile* f = nullptr;
    ASSERT_EQ(xcopen(&f, nullptr), 0);
    ASSERT_EQ(xcpoint(f, UTIL_POINT_EMPTY), 0);
    for (int r = 0; r < kRecords; r++) ASSERT_EQ(xcwrite(f, recordOf(r).data(), kRecord), 0) << r;
    EXPECT_EQ(xcnote(f), int64_t{kRecords} * kRecord);

    // Read whole with one read, then record by record.
    ASSERT_EQ(xcpoint(f, UTIL_POINT_START), 0);
    std::string all(size_t{kRecords} * kRecord, '?');
    ASSERT_EQ(xcread(f, all.data(), static_cast<int64_t>(all.size())), 0u);
    int wrong = 0;
    for (int r = 0; r < kRecords; r++) wrong += all.compare(size_t(r) * kRecord, kRecord, recordOf(r)) != 0;
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(xcpoint(f, UTIL_POINT_START), 0);
    std::string one(kRecord, '?');
    for (int r = 0; r < 3; r++) ASSERT_EQ(xcread(f, one.data(), kRecord), 0u);
    EXPECT_EQ(one, recordOf(2));
    EXPECT_EQ(xcnote(f), 3 * kRecord);

    // Overwriting a record in place, then reading on after it.
    ASSERT_EQ(xcpntd(f, 5 * kRecord), 0);
    ASSERT_EQ(xcwrite(f, recordOf(99).data(), kRecord), 0);
    ASSERT_EQ(xcread(f, one.data(), kRecord), 0u);
    EXPECT_EQ(one, recordOf(6));
    ASSERT_EQ(xcpntd(f, 5 * kRecord), 0);
    ASSERT_EQ(xcread(f, one.data(), kRecord), 0u);
    EXPECT_EQ(one, recordOf(99));

    // A read across the end delivers what is there and reports the end of the file.
    ASSERT_EQ(xcpntd(f, int64_t{kRecords} * kRecord - 10), 0);
    std::string tail(20, '?');
    EXPECT_EQ(xcread(f, tail.data(), 20), HOST_EOF);
    EXPECT_EQ(tail.substr(0, 10), recordOf(kRecords - 1).substr(kRecord - 10));

    // A write past the end leaves zero bytes in between.
    ASSERT_EQ(xcpntd(f, int64_t{kRecords} * kRecord + 3), 0);
    ASSERT_EQ(xcwrite(f, "xy", 2), 0);
    ASSERT_EQ(xcpntd(f, int64_t{kRecords} * kRecord), 0);
    std::string gap(5, '?');
    ASSERT_EQ(xcread(f, gap.data(), 5), 0u);
    EXPECT_EQ(gap, std::string("\0\0\0xy", 5));

    // Emptied, it has nothing to read; rewritten, it holds only the new records.
    ASSERT_EQ(xcpoint(f, UTIL_POINT_EMPTY), 0);
    ASSERT_EQ(xcpoint(f, UTIL_POINT_START), 0);
    EXPECT_EQ(xcread(f, one.data(), 1), HOST_EOF);
    ASSERT_EQ(xcpoint(f, UTIL_POINT_EMPTY), 0);
    ASSERT_EQ(xcwrite(f, recordOf(7).data(), kRecord), 0);
    ASSERT_EQ(xcpoint(f, UTIL_POINT_START), 0);
    ASSERT_EQ(xcread(f, one.data(), kRecord), 0u);
    EXPECT_EQ(one, recordOf(7));
    EXPECT_EQ(xcread(f, one.data(), 1), HOST_EOF);

    // Emptied again, a write past the new end fills the gap with zeros, not the old bytes.
    ASSERT_EQ(xcpoint(f, UTIL_POINT_EMPTY), 0);
    ASSERT_EQ(xcpntd(f, 4), 0);
    ASSERT_EQ(xcwrite(f, "z", 1), 0);
    ASSERT_EQ(xcpoint(f, UTIL_POINT_START), 0);
    std::string head(6, '?');
    EXPECT_EQ(xcread(f, head.data(), 6), HOST_EOF);
    EXPECT_EQ(head.substr(0, 5), std::string("\0\0\0\0z", 5));

    EXPECT_EQ(xcpoint(f, 7), 3);
    EXPECT_EQ(xcwrite(f, one.data(), -1), 1);
    EXPECT_EQ(xcpntd(f, -1), 1);
    EXPECT_EQ(xcclose(f), 0);
    EXPECT_EQ(qev::utilFileBytesInMemory(), 0);
}

// A file held in memory can be read where it lies: the view shows the bytes as written, across
// the growth of the file, and keeps its place while only reads follow. A file on disk, or a view
// past the end, gives none.
TEST_P(UtilFiles, ViewedWhereItLiesOnlyInMemory) {
    UtilityMemory limit(GetParam());
    bool inMemory = std::string(GetParam()) == "1G";
    UtilFile* f = nullptr;
    ASSERT_EQ(xcopen(&f, nullptr), 0);
    EXPECT_EQ(xcview(f, 0, 0), nullptr);   // nothing written yet
    for (int r = 0; r < kRecords; r++) ASSERT_EQ(xcwrite(f, recordOf(r).data(), kRecord), 0) << r;
    int64_t all = int64_t{kRecords} * kRecord;
    const char* bytes = static_cast<const char*>(xcview(f, 0, all));
    EXPECT_EQ(bytes != nullptr, inMemory);
    EXPECT_EQ(xcview(f, 1, all), nullptr);
    EXPECT_EQ(xcview(f, -1, 1), nullptr);
    if (bytes != nullptr) {
        int wrong = 0;
        for (int r = 0; r < kRecords; r++) wrong += recordOf(r).compare(0, kRecord, bytes + size_t(r) * kRecord, kRecord) != 0;
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(xcview(f, 5 * kRecord, kRecord), bytes + 5 * kRecord);
        ASSERT_EQ(xcpoint(f, UTIL_POINT_START), 0);
        std::string one(kRecord, '?');
        ASSERT_EQ(xcread(f, one.data(), kRecord), 0u);
        EXPECT_EQ(xcview(f, 0, all), bytes);
    }
    ASSERT_EQ(xcpoint(f, UTIL_POINT_EMPTY), 0);
    EXPECT_EQ(xcview(f, 0, 1), nullptr);   // emptied, it holds nothing
    EXPECT_EQ(xcclose(f), 0);
}

// Reads at a position give the bytes written there, fewer at the end, from several threads at
// once, and leave the file's own position alone; the last write before them is read too, even
// while it still stands in the stream's buffer.
TEST_P(UtilFiles, ReadAtAPositionFromSeveralThreads) {
    UtilityMemory limit(GetParam());
    UtilFile* f = nullptr;
    ASSERT_EQ(xcopen(&f, nullptr), 0);
    for (int r = 0; r < kRecords; r++) ASSERT_EQ(xcwrite(f, recordOf(r).data(), kRecord), 0) << r;
    const int64_t all = int64_t{kRecords} * kRecord;
    ASSERT_EQ(xcpntd(f, 3 * kRecord), 0);

    constexpr int kThreads = 6;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            std::string one(kRecord, '?');
            for (int r = kRecords - 1 - t; r >= 0; r -= kThreads) {
                if (xcreadat(f, int64_t{r} * kRecord, one.data(), kRecord) != kRecord || one != recordOf(r)) wrong[t]++;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    EXPECT_EQ(xcnote(f), 3 * kRecord);

    std::string tail(20, '?');
    EXPECT_EQ(xcreadat(f, all - 10, tail.data(), 20), 10);
    EXPECT_EQ(tail.substr(0, 10), recordOf(kRecords - 1).substr(kRecord - 10));
    EXPECT_EQ(xcreadat(f, all, tail.data(), 20), 0);
    EXPECT_EQ(xcreadat(f, -1, tail.data(), 1), -1);

    // Reading on with the file's position goes on from where it stood.
    std::string one(kRecord, '?');
    ASSERT_EQ(xcread(f, one.data(), kRecord), 0u);
    EXPECT_EQ(one, recordOf(3));
    ASSERT_EQ(xcpntd(f, 7 * kRecord), 0);
    ASSERT_EQ(xcwrite(f, recordOf(70).data(), kRecord), 0);
    EXPECT_EQ(xcreadat(f, 7 * kRecord, one.data(), kRecord), kRecord);
    EXPECT_EQ(one, recordOf(70));
    ASSERT_EQ(xcread(f, one.data(), kRecord), 0u);
    EXPECT_EQ(one, recordOf(8));
    EXPECT_EQ(xcclose(f), 0);
}

TEST(UtilFileScratch, SpillsIntoTheScratchFolder) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qev-scratch-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ScratchFolder scratch(dir.string());
    UtilityMemory limit("0");
    EXPECT_EQ(qev::scratchFolder(), dir.string());
    UtilFile* f = nullptr;
    ASSERT_EQ(xcopen(&f, nullptr), 0);
    ASSERT_EQ(xcwrite(f, "abc", 3), 0);
    EXPECT_EQ(qev::utilFileBytesInMemory(), 0);
    ASSERT_EQ(xcpoint(f, UTIL_POINT_START), 0);
    std::string back(3, '?');
    ASSERT_EQ(xcread(f, back.data(), 3), 0u);
    EXPECT_EQ(back, "abc");
    EXPECT_EQ(xcclose(f), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir));   // the file had no name there
    std::filesystem::remove_all(dir);
}

TEST(UtilFileScratch, AFolderThatCannotBeWrittenFailsTheWrite) {
    std::string missing = "/tmp/qev-no-such-folder-" + std::to_string(getpid()) + "/inner";
    ScratchFolder scratch(missing);
    UtilityMemory limit("5M");
    std::vector<char> bytes(size_t{6} << 20, 'x');
    int64_t errorsBefore = qev::logCount(qev::LEVEL_ERROR);
    UtilFile* f = nullptr;
    ASSERT_EQ(xcopen(&f, nullptr), 0);
    ASSERT_EQ(xcwrite(f, bytes.data(), 1 << 20), 0);   // within the limit: in memory
    EXPECT_EQ(xcwrite(f, bytes.data(), static_cast<int64_t>(bytes.size())), qev::STATUS_UTIL_IO);
    EXPECT_EQ(qev::logCount(qev::LEVEL_ERROR), errorsBefore + 1);
    // What it held stays readable.
    ASSERT_EQ(xcpoint(f, UTIL_POINT_START), 0);
    std::vector<char> back(1 << 20);
    EXPECT_EQ(xcread(f, back.data(), static_cast<int64_t>(back.size())), 0u);
    EXPECT_EQ(back[0], 'x');
    EXPECT_EQ(xcclose(f), 0);
}

}  // namespace
