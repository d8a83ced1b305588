// Whole runs of qev through the loaded module: the BY-group loop, the exit status and the
// host's answers to bad input.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/support/run_qev.h"

namespace {

// Three BY groups of a binary response; in group 2 the response separates completely on x,
// which ends that group's fit with a warning.
const std::string kData =
    "g,x,y\n"
    "1,1.5,0\n1,2.5,1\n1,3,0\n1,0.5,1\n"
    "2,3.0,1\n2,1,0\n2,4.0,1\n2,0.5,0\n"
    "3,5.0,0\n3,1,1\n3,2,0\n3,4,1\n";

bool logHas(const QevResult& r, const std::string& text) { return r.log.find(text) != std::string::npos; }

// The BY groups a run analysed, from the design trace (one line per group).
std::vector<int> groupsTraced(const QevResult& r) {
    std::vector<int> groups;
    size_t at = 0;
    const std::string mark = "DESIGN {\"group\":";
    while ((at = r.log.find(mark, at)) != std::string::npos) {
        at += mark.size();
        groups.push_back(std::atoi(r.log.c_str() + at));
    }
    return groups;
}

TEST(Frame, WithoutByVariablesTheWholeDataSetIsGroupOne) {
    std::string dir = makeTempDir("one-group");
    writeFile(dir + "/d.csv", "x,y\n1,0\n2,1\n3,0\n4,1\n");
    QevResult r = runQev({"--option", "DEBUG=DESIGN", "--data", "d", "-e", "logistic; model y = x; run;"}, dir);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(groupsTraced(r), std::vector<int>({1})) << r.log;
    EXPECT_TRUE(logHas(r, "ended with return code 0.")) << r.log;
}

// Three passes of the loop, each with a pool of its own that is gone before the next group;
// the warning of group 2 does not stop group 3, and the run ends with 4.
TEST(Frame, EachByGroupIsOnePassWithItsOwnPool) {
    std::string dir = makeTempDir("by-groups");
    writeFile(dir + "/d.csv", kData);
    QevResult r = runQev({"--option", "DEBUG=DESIGN", "-e", "logistic data=d; model y = x; by g; run;"}, dir);
    EXPECT_EQ(r.status, 4) << r.log;
    EXPECT_EQ(groupsTraced(r), std::vector<int>({1, 2, 3})) << r.log;
    EXPECT_TRUE(logHas(r, "WARNING: There is complete separation")) << r.log;
    EXPECT_TRUE(logHas(r, "ended with return code 4.")) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    const auto& facts = r.json["runs"][0]["facts"];
    EXPECT_EQ(facts["groupPoolsCreated"].get<int>(), 3);
    EXPECT_EQ(facts["groupPoolsDeleted"].get<int>(), 3);
    EXPECT_EQ(facts["returnCode"].get<int>(), 4);
    // Every group printed its estimates.
    EXPECT_EQ(tablesNamed(r.json["runs"][0], "ParameterEstimates").size(), 3u);
}

TEST(Frame, TwoRunsOfOneProgramEachEndWithTheirCode) {
    std::string dir = makeTempDir("two-runs");
    writeFile(dir + "/d.csv", kData);
    QevResult r = runQev({"-e", "logistic data=d; model y = x; run; logistic data=d; model y = x; by g; run;"}, dir);
    EXPECT_EQ(r.status, 4) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    ASSERT_EQ(r.json["runs"].size(), 2u);
    EXPECT_EQ(r.json["runs"][0]["facts"]["returnCode"].get<int>(), 0);
    EXPECT_EQ(r.json["runs"][1]["facts"]["returnCode"].get<int>(), 4);
}

// A statement error ends the run before any data are read: no tables, the defined code.
// An error the syntax processor finds is flagged by the statement check (3000); one that the
// option reading finds is a statement error (1012).
TEST(Frame, AStatementErrorEndsTheRunBeforeAnyData) {
    struct Case {
        const char* program;
        int code;
    };
    const Case cases[] = {
        {"logistic data=d; model y = x; model y = x; run;", 1012},
        {"logistic data=d; run;", 1012},
        {"logistic data=d; model y = x / maxiter=-1; run;", 3000},
        {"logistic data=d; model y = x / link=foo; run;", 3000},
    };
    std::string dir = makeTempDir("statement-error");
    writeFile(dir + "/d.csv", kData);
    for (const Case& c : cases) {
        QevResult r = runQev({"-e", c.program}, dir);
        EXPECT_EQ(r.status, c.code % 256) << c.program << "\n" << r.log;
        EXPECT_TRUE(logHas(r, "return code " + std::to_string(c.code) + ".")) << r.log;
        ASSERT_TRUE(r.json.is_object());
        EXPECT_TRUE(tablesNamed(r.json["runs"][0], "ModelInfo").empty()) << c.program;
    }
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
    [](const ::testing::TestParamInfo<BadInputCase>& testInfo) {
        std::string n = testInfo.param.name;
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

TEST(Frame, ByDataOutOfOrderEndTheRunAsADataSetError) {
    std::string dir = makeTempDir("unsorted");
    writeFile(dir + "/d.csv", "g,x,y\n1,1,0\n1,2,1\n1,3,0\n1,4,1\n2,3,1\n2,1,0\n2,2,1\n2,5,0\n1,4,0\n");
    QevResult r = runQev({"--option", "DEBUG=DESIGN", "-e", "logistic data=d; model y = x; by g; run;"}, dir);
    EXPECT_EQ(r.status, 1008 % 256) << r.log;
    EXPECT_TRUE(logHas(r, "line 10")) << r.log;
    EXPECT_EQ(groupsTraced(r), std::vector<int>({1, 2})) << r.log;
    EXPECT_TRUE(logHas(r, "return code 1008.")) << r.log;
}

TEST(Frame, AShortageOfMemoryEndsTheRunWith1016) {
    std::string dir = makeTempDir("memory");
    writeFile(dir + "/d.csv", "x,y\n1,0\n2,1\n");
    QevResult r = runQev({"--option", "MEMSIZE=1", "--data", "d", "-e", "logistic; model y = x; run;"}, dir);
    EXPECT_EQ(r.status, 1016 % 256) << r.log;
    EXPECT_TRUE(logHas(r, "not enough memory")) << r.log;
    EXPECT_TRUE(logHas(r, "return code 1016.")) << r.log;
}

TEST(Frame, AModuleThatIsNotAValidImageIsRefused) {
    std::string dir = makeTempDir("bad-module");
    writeFile(dir + "/libqevlogis.so", "this is not a shared image\n");
    writeFile(dir + "/d.csv", "x,y\n1,0\n2,1\n");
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
