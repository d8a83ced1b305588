// CONTRAST and TEST statements and the GLM-coded Type 3 tests of whole runs on the birthwt
// reference data, against tests/e2e/independent/hypothesis.json (written by hypothesis.py from
// an independent refit and its covariance matrix).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/support/run_qev.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Relative tolerance that expectNear applies to the statistics. The programs below set GCONV=1E-15
// so that the fit stops much closer to the optimum than this, and a difference of 1e-6 then comes
// from the computation rather than from early stopping.
constexpr double kRelative = 1e-6;

// Parses the expected values on the first call and hands out the same object afterwards.
// Exceptions are off in the parse, so a missing or malformed file gives a value that is no object.
// Each test that reads it must check is_object() before indexing.
const Json& independent() {
    static const Json j = [] {
        std::ifstream in(std::string(QEV_SOURCE_DIR) + "/tests/e2e/independent/hypothesis.json");
        return Json::parse(in, nullptr, false);
    }();
    return j;
}

// The file name data.csv is what makes DATA=data resolve, and the run takes place in the directory
// that holds it. Programs passed in must therefore name that data set. The tag keeps the
// directories of different tests apart.
QevResult runProgram(const std::string& tag, const std::string& program) {
    const std::string dir = makeTempDir("hypothesis-" + tag);
    fs::copy_file(std::string(QEV_REFERENCE_DIR) + "/cases/birthwt_logit/data.csv", dir + "/data.csv",
                  fs::copy_options::overwrite_existing);
    writeFile(dir + "/program.qev", program);
    return runQev({"program.qev"}, dir);
}

// The cell of the table's row whose first text column is `key`.
Json cell(const Json& table, const std::string& key, const std::string& column, size_t keyColumn = 0, int nth = 0) {
    const Json& cols = table["columns"];
    // Rows are arrays in the order of the columns list, so the index found here by name also picks
    // the cell within a row.
    size_t c = 0;
    while (c < cols.size() && cols[c]["name"] != column) c++;
    if (c == cols.size()) return Json();
    // The && lets nth fall only on rows whose key matches. With nth = 1 the first match compares 1
    // with 0 and leaves 0, and the second match is returned.
    for (const Json& row : table["rows"])
        if (row[keyColumn] == key && nth-- == 0) return row[c];
    // A missing column, a missing row and an empty cell all come back as null, which expectNear
    // reports as a failure.
    return Json();
}

void expectNear(const Json& got, double want, const std::string& what) {
    // The type check comes first because get<double>() throws on null. A failed assertion leaves
    // only this helper, so the calling test goes on to its next check.
    ASSERT_TRUE(got.is_number()) << what << ": " << got;
    // The allowance scales with the expected value: for 4.0 it is about 4e-6. The added 1e-12
    // keeps it above zero when the expected value is 0.
    EXPECT_NEAR(got.get<double>(), want, kRelative * std::fabs(want) + 1e-12) << what;
}

bool logHas(const Json& run, const std::string& level, const std::string& part) {
    for (const std::string& line : logLines(run, level))
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Gives null both when the table is absent and when there are several of that name, so one
// is_object() check in the caller covers both.
Json onlyTable(const Json& run, const std::string& name) {
    std::vector<Json> t = tablesNamed(run, name);
    return t.size() == 1 ? t[0] : Json();
}

TEST(HypothesisRun, ContrastsAndTestsUnderReferenceCoding) {
    ASSERT_TRUE(independent().is_object()) << "hypothesis.json is missing or unreadable";
    const Json& want = independent()["reference"];
    // With PARAM=REF REF=FIRST the first race level has no parameter, so the two coefficients
    // after race belong to levels 2 and 3, and "1 -1" compares those two.
    QevResult r = runProgram("reference",
        "LOGISTIC DATA=data DESCENDING;\n"
        "CLASS race / PARAM=REF REF=FIRST;\n"
        "MODEL low = age lwt race smoke ptl ht ui / GCONV=1E-15;\n"
        "CONTRAST 'race 2 vs 3' race 1 -1 / ESTIMATE=BOTH;\n"
        "CONTRAST 'race' race 1 0, race 0 1;\n"
        "CONTRAST 'dup' race 1 -1, race 1 -1;\n"
        "TEST age = lwt, smoke = 0.5;\n"
        "TEST race2 = race3 = 0;\n"
        "both: TEST age = lwt, lwt = age;\n"
        "TEST bogus = 0;\n"
        "RUN;\n");
    ASSERT_TRUE(r.json.is_object()) << r.log;
    const Json& run = r.json["runs"][0];
    EXPECT_EQ(r.status, 112) << r.log;   // the unknown parameter

    const Json tests = onlyTable(run, "ContrastTest");
    ASSERT_TRUE(tests.is_object()) << r.log;
    const Json& one = want["contrast_race2_vs_race3"];
    expectNear(cell(tests, "race 2 vs 3", "WaldChiSq"), one["test"]["chisq"], "race 2 vs 3 chi-square");
    EXPECT_EQ(cell(tests, "race 2 vs 3", "DF"), 1);
    expectNear(cell(tests, "race", "WaldChiSq"), want["contrast_race_joint"]["chisq"], "race chi-square");
    expectNear(cell(tests, "race", "ProbChiSq"), want["contrast_race_joint"]["p_value"], "race p-value");
    EXPECT_EQ(cell(tests, "race", "DF"), 2);
    // Two equal rows: rank 1, the single row's test, and a warning.
    EXPECT_EQ(cell(tests, "dup", "DF"), 1);
    expectNear(cell(tests, "dup", "WaldChiSq"), one["test"]["chisq"], "dup chi-square");
    EXPECT_TRUE(logHas(run, "WARNING", "dup")) << r.log;

    const Json est = onlyTable(run, "ContrastEstimate");
    ASSERT_TRUE(est.is_object()) << r.log;
    // ESTIMATE=BOTH: the PARM row, then the EXP row.
    ASSERT_EQ(est["rows"].size(), 2u);
    EXPECT_EQ(est["rows"][0][1], "PARM");
    EXPECT_EQ(est["rows"][1][1], "EXP");
    // Maps each table column to its key in the JSON file for the PARM and the EXP row. The
    // chi-square and p-value use the same key twice, since both rows test the same linear
    // combination and only the estimate, error and limits are exponentiated.
    const struct { const char* column; const char* parm; const char* exp; } columns[] = {
        {"Estimate", "estimate", "exp_estimate"}, {"StdErr", "stderr", "exp_stderr"},
        {"LowerLimit", "lower", "exp_lower"}, {"UpperLimit", "upper", "exp_upper"},
        {"WaldChiSq", "chisq", "chisq"}, {"ProbChiSq", "p_value", "p_value"},
    };
    for (const auto& c : columns) {
        // Both rows carry the same contrast label, so nth tells them apart: 0 is the PARM row and
        // 1 the EXP row.
        expectNear(cell(est, "race 2 vs 3", c.column, 0, 0), one[c.parm], std::string("PARM ") + c.column);
        expectNear(cell(est, "race 2 vs 3", c.column, 0, 1), one[c.exp], std::string("EXP ") + c.column);
    }

    const Json ts = onlyTable(run, "TestStmts");
    ASSERT_TRUE(ts.is_object()) << r.log;
    // The label stands in the second column here, hence key column 1. Unlabelled statements are
    // numbered by their position among all TEST statements: "both" takes the third place, so the
    // bogus one is Test 4.
    expectNear(cell(ts, "Test 1", "WaldChiSq", 1), want["test_age_eq_lwt_smoke_eq_half"]["chisq"], "Test 1");
    expectNear(cell(ts, "Test 1", "ProbChiSq", 1), want["test_age_eq_lwt_smoke_eq_half"]["p_value"], "Test 1 p");
    EXPECT_EQ(cell(ts, "Test 1", "DF", 1), 2.0);
    // The chain race2 = race3 = 0 counts as two equations, which gives 2 degrees of freedom.
    expectNear(cell(ts, "Test 2", "WaldChiSq", 1), want["test_race2_eq_race3_eq_0"]["chisq"], "Test 2 (x = y = 0)");
    EXPECT_EQ(cell(ts, "Test 2", "DF", 1), 2.0);
    // Linearly dependent equations: '*', no statistic.
    EXPECT_EQ(cell(ts, "both", "Status", 1), "*");
    EXPECT_TRUE(cell(ts, "both", "WaldChiSq", 1).is_null());
    // An unknown parameter: '#', no statistic, an error in the log.
    EXPECT_EQ(cell(ts, "Test 4", "Status", 1), "#");
    EXPECT_TRUE(cell(ts, "Test 4", "WaldChiSq", 1).is_null());
    // The search is case-sensitive, and the message shows the name in capitals although the
    // program writes it in lower case.
    EXPECT_TRUE(logHas(run, "ERROR", "BOGUS")) << r.log;
    ASSERT_EQ(ts["footnotes"].size(), 2u);
}

TEST(HypothesisRun, GlmCodedType3AndContrastFillIn) {
    ASSERT_TRUE(independent().is_object()) << "hypothesis.json is missing or unreadable";
    const Json& want = independent()["glm"];
    // GLM coding gives race one column per level, so its contrasts take three coefficients. With
    // race*smoke in the model, "1 -1 0" is estimable only if interaction coefficients are filled
    // in that sum to 1 over smoke for race 1 and to -1 for race 2.
    QevResult r = runProgram("glm",
        "LOGISTIC DATA=data DESCENDING;\n"
        "CLASS race smoke / PARAM=GLM;\n"
        "MODEL low = lwt race smoke race*smoke / GCONV=1E-15;\n"
        "CONTRAST 'r1 vs r2' race 1 -1 0 / ESTIMATE=PARM;\n"
        "CONTRAST 'level' race 1 0 0;\n"
        "RUN;\n");
    ASSERT_TRUE(r.json.is_object()) << r.log;
    const Json& run = r.json["runs"][0];
    EXPECT_EQ(r.status, 4) << r.log;   // the non-estimable contrast

    const Json t3 = onlyTable(run, "TypeIII");
    ASSERT_TRUE(t3.is_object()) << r.log;
    for (const char* effect : {"lwt", "race", "smoke", "race*smoke"}) {
        const Json& w = want["type3"][effect];
        expectNear(cell(t3, effect, "WaldChiSq"), w["chisq"], std::string("Type 3 ") + effect);
        expectNear(cell(t3, effect, "ProbChiSq"), w["p_value"], std::string("Type 3 p ") + effect);
        EXPECT_EQ(cell(t3, effect, "DF"), w["df"].get<double>()) << effect;
    }

    const Json tests = onlyTable(run, "ContrastTest");
    ASSERT_TRUE(tests.is_object()) << r.log;
    const Json& c = want["contrast_race1_vs_race2"];
    expectNear(cell(tests, "r1 vs r2", "WaldChiSq"), c["test"]["chisq"], "r1 vs r2");
    // Only the first contrast asks for ESTIMATE=, so its single PARM row is found without nth.
    const Json est = onlyTable(run, "ContrastEstimate");
    ASSERT_TRUE(est.is_object()) << r.log;
    expectNear(cell(est, "r1 vs r2", "Estimate"), c["estimate"], "r1 vs r2 estimate");
    expectNear(cell(est, "r1 vs r2", "StdErr"), c["stderr"], "r1 vs r2 stderr");
    // One level of a GLM-coded effect is not estimable: no test, a warning.
    EXPECT_EQ(cell(tests, "level", "DF"), 0);
    EXPECT_TRUE(cell(tests, "level", "WaldChiSq").is_null());
    EXPECT_TRUE(logHas(run, "WARNING", "level")) << r.log;
}

// INTERCEPT(n) of an ordinal model addresses the n-th intercept: its estimate and error are
// the reference case's.
TEST(HypothesisRun, InterceptNumberOfAnOrdinalModel) {
    // Sets up its own directory because runProgram copies the birthwt data, while this model needs
    // the housing case.
    const std::string dir = makeTempDir("hypothesis-ordinal");
    const std::string cases = std::string(QEV_REFERENCE_DIR) + "/cases/housing_ordinal";
    fs::copy_file(cases + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    writeFile(dir + "/program.qev",
              "LOGISTIC DATA=data;\n"
              "CLASS Infl Type Cont / PARAM=REF REF=FIRST;\n"
              "FREQ Freq;\n"
              "MODEL Sat = Infl Type Cont / GCONV=1E-15;\n"
              "CONTRAST 'second' INTERCEPT(2) 1 / ESTIMATE=PARM;\n"
              "CONTRAST 'first' INTERCEPT 1 / ESTIMATE=PARM;\n"
              "RUN;\n");
    QevResult r = runQev({"program.qev"}, dir);
    ASSERT_TRUE(r.json.is_object()) << r.log;
    std::ifstream in(cases + "/expected.json");
    // The intercepts stand first in the reference parameters, so entries 0 and 1 are the first and
    // second intercept.
    const Json parms = Json::parse(in)["values"]["parameters"];
    const Json est = onlyTable(r.json["runs"][0], "ContrastEstimate");
    ASSERT_TRUE(est.is_object()) << r.log;
    // A single coefficient of 1 makes the contrast equal to the parameter itself, so its estimate
    // and error can be compared directly. INTERCEPT without a number must mean the first one. Rows
    // are found by label, so the order of the CONTRAST statements does not matter.
    expectNear(cell(est, "first", "Estimate"), parms[0]["estimate"], "first intercept");
    expectNear(cell(est, "first", "StdErr"), parms[0]["stderr"], "first intercept error");
    expectNear(cell(est, "second", "Estimate"), parms[1]["estimate"], "second intercept");
    expectNear(cell(est, "second", "StdErr"), parms[1]["stderr"], "second intercept error");
}

}  // namespace
