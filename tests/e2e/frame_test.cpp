// Whole runs of qev through the loaded module: the BY-group loop, the exit status and the
// host's answers to bad input.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/support/run_qev.h"

namespace {

const std::string kData =
    "g,x,y\n"
    "1,1.5,0\n1,2.5,1\n"
    "2,3.0,1\n2,.,0\n2,4.0,1\n"
    "3,5.0,0\n";

bool logHas(const QevResult& r, const std::string& text) { return r.log.find(text) != std::string::npos; }

TEST(Frame, WithoutByVariablesTheWholeDataSetIsGroupOne) {
    std::string dir = makeTempDir("one-group");
    writeFile(dir + "/d.csv", "x,y\n1,0\n2,1\n3,1\n");
    QevResult r = runQev({"--data", "d", "-e", "logistic; model y = x; run;"}, dir);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(logHas(r, "BY group 1: 3 observations read.")) << r.log;
    EXPECT_FALSE(logHas(r, "BY group 2")) << r.log;
    EXPECT_TRUE(logHas(r, "ended with return code 0.")) << r.log;
}

// Three BY groups: three passes of the loop, each with a pool of its own that is freed with
// the group; the analysis warns in group 2 only, so the run ends with 4.
TEST(Frame, EachByGroupIsOnePassWithItsOwnPool) {
    std::string dir = makeTempDir("by-groups");
    writeFile(dir + "/d.csv", kData);
    QevResult r = runQev({"-e", "logistic data=d; model y = x; by g; run;"}, dir);
    EXPECT_EQ(r.status, 4) << r.log;
    for (int g = 1; g <= 3; g++)
        EXPECT_TRUE(logHas(r, "BY group " + std::to_string(g) + ":")) << r.log;
    EXPECT_FALSE(logHas(r, "BY group 4")) << r.log;
    EXPECT_TRUE(logHas(r, "WARNING: BY group 2: 1 observations have missing values.")) << r.log;
    EXPECT_FALSE(logHas(r, "WARNING: BY group 1")) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    const auto& facts = r.json["runs"][0]["facts"];
    // The two run pools and one pool per group; the group pools are gone before the run ends.
    EXPECT_EQ(facts["poolsCreated"].get<int>(), 2 + 3);
    EXPECT_EQ(facts["poolsDeletedInRun"].get<int>(), 3);
    EXPECT_EQ(facts["returnCode"].get<int>(), 4);
}

TEST(Frame, AWarningInOneGroupGivesExitStatusFour) {
    std::string dir = makeTempDir("warning");
    writeFile(dir + "/d.csv", kData);
    QevResult r = runQev({"--data", "d", "-e", "logistic; model y = x; run;"}, dir);
    EXPECT_EQ(r.status, 4) << r.log;
    EXPECT_TRUE(logHas(r, "WARNING: BY group 1: 1 observations have missing values.")) << r.log;
    EXPECT_TRUE(logHas(r, "ended with return code 4.")) << r.log;
}

TEST(Frame, TwoRunsOfOneProgramEachEndWithTheirCode) {
    std::string dir = makeTempDir("two-runs");
    writeFile(dir + "/d.csv", "x,y\n1,0\n2,1\n");
    QevResult r = runQev({"--data", "d", "-e", "logistic; model y = x; run; logistic; model y = x; run;"}, dir);
    EXPECT_EQ(r.status, 0) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    EXPECT_EQ(r.json["runs"].size(), 2u);
}

struct BadInputCase {
    const char* name;
    const char* csv;       // null: no data file at all
    const char* schema;    // null: none
    int status;
    const char* logText;
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, GetsAClearMessageAndADefinedExitStatus) {
    const BadInputCase& c = GetParam();
    std::string dir = makeTempDir(std::string("bad-") + c.name);
    if (c.csv) writeFile(dir + "/d.csv", c.csv);
    if (c.schema) writeFile(dir + "/d.schema.json", c.schema);
    QevResult r = runQev({"--data", "d", "-e", "logistic; model y = x; run;"}, dir);
    EXPECT_EQ(r.status, c.status) << r.log;
    EXPECT_TRUE(logHas(r, c.logText)) << r.log;
    EXPECT_TRUE(logHas(r, "ERROR:")) << r.log;
}

INSTANTIATE_TEST_SUITE_P(
    Frame, BadInput,
    ::testing::Values(
        BadInputCase{"missing-file", nullptr, nullptr, 240, "d"},
        BadInputCase{"ragged-row", "x,y\n1,2\n3\n", nullptr, 240, "line 3"},
        BadInputCase{"not-a-number", "x,y\n1,2\nabc,3\n",
                     R"({"fields":[{"name":"x","type":"number"},{"name":"y","type":"number"}]})", 240,
                     "abc"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

TEST(Frame, ByDataOutOfOrderEndTheRunAsADataSetError) {
    std::string dir = makeTempDir("unsorted");
    writeFile(dir + "/d.csv", "g,x,y\n1,1,0\n1,2,1\n2,3,1\n1,4,0\n");
    QevResult r = runQev({"-e", "logistic data=d; model y = x; by g; run;"}, dir);
    EXPECT_EQ(r.status, 1008 % 256) << r.log;
    EXPECT_TRUE(logHas(r, "line 5")) << r.log;
    EXPECT_TRUE(logHas(r, "BY group 2:")) << r.log;
    EXPECT_TRUE(logHas(r, "return code 1008.")) << r.log;
}

TEST(Frame, AShortageOfMemoryEndsTheRunWith1016) {
    std::string dir = makeTempDir("memory");
    writeFile(dir + "/d.csv", "x,y\n1,0\n");
    QevResult r = runQev({"--option", "MEMSIZE=1", "--data", "d", "-e", "logistic; model y = x; run;"}, dir);
    EXPECT_EQ(r.status, 1016 % 256) << r.log;
    EXPECT_TRUE(logHas(r, "not enough memory")) << r.log;
    EXPECT_TRUE(logHas(r, "return code 1016.")) << r.log;
}

TEST(Frame, AModuleThatIsNotAValidImageIsRefused) {
    std::string dir = makeTempDir("bad-module");
    writeFile(dir + "/libqevlogis.so", "this is not a shared image\n");
    writeFile(dir + "/d.csv", "x,y\n1,0\n");
    std::string module = dir;
    // The module directory given last wins over the one runQev passes.
    QevResult r = runQev({"--module", module, "--data", "d", "-e", "logistic; model y = x; run;"}, dir);
    EXPECT_EQ(r.status, 3) << r.log;
    EXPECT_TRUE(logHas(r, "cannot be loaded")) << r.log;
}

TEST(Frame, AnUnreadableProgramIsAUsageError) {
    std::string dir = makeTempDir("no-program");
    QevResult r = runQev({"no-such-program.qev"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(logHas(r, "cannot read the program")) << r.log;
}

}  // namespace
