// A write to a utility file that fails ends the run with the data-set return code, whichever
// utility file the records go to: the host's vector is given a write routine that refuses
// every call once the given number of writes has gone through.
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

// One whole run of the procedure in this process, with the utility-file writes failing after
// `writes` of them; its return code, or the exit code that ended it.
int runWithFailingWrites(const std::string& statements, int64_t writes) {
    HostVector* saved = const_cast<HostVector*>(v_global_gcb_anchor->vector);
    HostVector fake = *saved;
    realWrite = saved->xcwrite;
    fake.xcwrite = failingWrite;
    writesLeft = writes;
    qev::endRun();
    qev::beginRun();
    qev::beginRunOutput("LOGISTIC", 1);
    qev::setRunText(statements, 1, 1);
    v_global_gcb_anchor->vector = &fake;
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

class FailingUtilityWrite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = (std::filesystem::temp_directory_path() / ("qev_utilwrite_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(dir);
        std::ofstream out(dir + "/d.csv");
        out << "y,x,a\n";
        for (int i = 0; i < 40; i++) out << (i * 7 % 3 == 0) << "," << i % 9 << "," << i % 4 << "\n";
        out.close();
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
        {"logistic data=u.d noprint; model y = x;", 25},                                 // one in the middle
        {"logistic data=u.d noprint; class a; model y = x a / aggregate=(a) scale=d;", 0},
        {"logistic data=u.d; model y = x / influence;", 40},                     // after the records
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(runWithFailingWrites(c.statements, c.writes), 1008) << c.statements << " after " << c.writes;
        EXPECT_EQ(runWithFailingWrites(c.statements, 1 << 30), 0) << c.statements;
    }
}

}  // namespace
