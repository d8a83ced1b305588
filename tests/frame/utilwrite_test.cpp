// A write to a utility file that fails ends the run with the data-set return code, whichever
// utility file the records go to: the host's vector is given a write routine that refuses
// every call once the given number of writes has gone through. A read that fails other than at
// the end of a file ends the run the same way: the read routine given to the host's vector
// refuses every read from a file once that file has been positioned at a noted offset (the way
// the exact distribution records are read back for OUTDIST=).
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/hostcalls.h"
#include "qev/datasets/datasets.h"
#include "qev/output/output.h"
#include "qev/runtime/runtime.h"
#include "qev/syntax/syntax.h"

int qevlogis();

namespace {

int64_t writesLeft = 0;
int32_t (*realWrite)(UtilFile*, const void*, int64_t) = nullptr;

int32_t failingWrite(UtilFile* file, const void* buffer, int64_t length) {
    if (writesLeft-- <= 0) return 2;
    return realWrite(file, buffer, length);
}

UtilFile* positionedFile = nullptr;
uint32_t (*realRead)(UtilFile*, void*, int64_t) = nullptr;
int32_t (*realPosition)(UtilFile*, int64_t) = nullptr;

int32_t notingPosition(UtilFile* file, int64_t offset) {
    positionedFile = file;
    return realPosition(file, offset);
}

uint32_t failingPositionedRead(UtilFile* file, void* buffer, int64_t length) {
    if (file == positionedFile) return 2;
    return realRead(file, buffer, length);
}

// One whole run of the procedure in this process with the host's vector changed by `fake`;
// its return code, or the exit code that ended it.
template <typename Fake>
int runWithFakeVector(const std::string& statements, Fake fake) {
    HostVector* saved = const_cast<HostVector*>(v_global_gcb_anchor->vector);
    HostVector changed = *saved;
    fake(*saved, &changed);
    qev::endRun();
    qev::beginRun();
    qev::beginRunOutput("LOGISTIC", 1);
    qev::setRunText(statements, 1, 1);
    v_global_gcb_anchor->vector = &changed;
    int code;
    try {
        code = qevlogis();
    } catch (const qev::RunExit& e) {
        code = e.code;
    }
    v_global_gcb_anchor->vector = saved;
    qev::endRunOutput();
    qev::endRun();
    qev::beginRun();
    return code;
}

// The utility-file writes failing after `writes` of them. Room in memory is refused too, so
// that every record goes through the write routine.
int runWithFailingWrites(const std::string& statements, int64_t writes) {
    return runWithFakeVector(statements, [writes](const HostVector& real, HostVector* changed) {
        realWrite = real.xcwrite;
        changed->xcwrite = failingWrite;
        changed->xcreserve = [](UtilFile*, int64_t) -> void* { return nullptr; };
        writesLeft = writes;
    });
}

// The reads from a positioned utility file failing (`fail`), or every read going through.
int runWithFailingPositionedReads(const std::string& statements, bool fail) {
    return runWithFakeVector(statements, [fail](const HostVector& real, HostVector* changed) {
        realRead = real.xcread;
        realPosition = real.xcpntd;
        positionedFile = nullptr;
        changed->xcpntd = notingPosition;
        if (fail) changed->xcread = failingPositionedRead;
    });
}

class FailingUtilityWrite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = (std::filesystem::temp_directory_path() / ("qev_utilwrite_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(dir);
        std::ofstream out(dir + "/d.csv");
        out << "y,x,a\n";
        for (int i = 0; i < 40; i++) out << (i * 7 % 3 == 0) << "," << i % 9 << "," << i % 4 << "\n";
        out.close();
        // Records enough to be written in several pieces.
        std::ofstream big(dir + "/big.csv");
        big << "y,x\n";
        for (int i = 0; i < 5000; i++) big << (i * 7 % 3 == 0) << "," << i % 9 << "\n";
        big.close();
        ASSERT_EQ(qev::setLibrary("u", dir), "");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
    static inline std::string dir;
};

struct WriteCase {
    const char* statements;
    int64_t writes;   // writes that go through before the first refusal
};

TEST_F(FailingUtilityWrite, EndsTheRunWithTheDataSetCode) {
    const WriteCase cases[] = {
        {"logistic data=u.d noprint; model y = x;", 0},                                  // the first record
        {"logistic data=u.big noprint; model y = x;", 1},                                // in the middle
        {"logistic data=u.big noprint; model y = x / nofit;", 2},                        // the last piece
        {"logistic data=u.d noprint; class a; model y = x a / aggregate=(a) scale=d;", 0},
        {"logistic data=u.d; model y = x / influence;", 40},                     // after the records
        {"logistic data=u.d noprint; model y = x / ctable;", 40},                // the classification records
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(runWithFailingWrites(c.statements, c.writes), 1008) << c.statements << " after " << c.writes;
        EXPECT_EQ(runWithFailingWrites(c.statements, 1 << 30), 0) << c.statements;
    }
}

// The exact distribution records read back for the OUTDIST= data set: a failed read is not
// taken for the end of the records.
TEST_F(FailingUtilityWrite, AFailedReadOfTheExactDistributionEndsTheRun) {
    const char* statements = "logistic data=u.d descending; model y = x; exact x / outdist=u.dist;";
    EXPECT_EQ(runWithFailingPositionedReads(statements, true), 1008);
    EXPECT_EQ(runWithFailingPositionedReads(statements, false), 0);
}

}  // namespace
