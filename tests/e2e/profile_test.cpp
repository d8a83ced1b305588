// Profile-likelihood limits of whole runs against the reference cases, and the OUTEST= data
// set read back and used as INEST= start values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/support/run_qev.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Json::parse throws on an absent or malformed file. profileCases() calls this while the test list
// is being built, so a broken expected.json stops the whole program there instead of failing one
// test.
Json loadExpected(const std::string& name) {
    std::ifstream in(caseDir(name) + "/expected.json");
    return Json::parse(in);
}

// The cases whose parameters carry profile-likelihood limits.
std::vector<std::string> profileCases() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(std::string(QEV_REFERENCE_DIR) + "/cases")) {
        if (!e.is_directory()) continue;
        const std::string name = e.path().filename().string();
        // Copies the block out of the temporary document, which is gone after this line. A case
        // without "values" gives null here, and contains() on null is false, so the case is passed
        // over.
        const Json v = loadExpected(name)["values"];
        // One parameter with a lower limit is enough to take the case; compareLimits then skips
        // the parameters that have none.
        bool any = false;
        if (v.contains("parameters"))
            for (const auto& p : v["parameters"]) any = any || p.contains("pl_lower");
        if (any) names.push_back(name);
    }
    // directory_iterator promises no order, so sorting keeps the order of the test instances the
    // same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Finds the column by name, then uses its position in "columns" as the index into the row. An
// absent column or a row past the end gives null, which the is_number() checks of compareLimits
// turn into a failure naming the parameter.
Json cell(const Json& table, size_t row, const std::string& column) {
    const Json& cols = table["columns"];
    for (size_t c = 0; c < cols.size(); c++)
        if (cols[c]["name"] == column && row < table["rows"].size()) return table["rows"][row][c];
    return Json();
}

// Runs the case's program, with `extraOptions` added to the MODEL statement's options.
QevResult runCase(const std::string& name, const std::string& extraOptions, const std::string& tag) {
    // The tag keeps the two runs of one case in folders of different names, as in
    // profile-default-X and profile-tight-X.
    const std::string dir = makeTempDir("profile-" + tag + "-" + name);
    fs::copy_file(caseDir(name) + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    std::string program = readFile(caseDir(name) + "/program.qev");
    if (!extraOptions.empty()) {
        // The search is case-sensitive and takes the first match, so the program must write MODEL
        // in capitals, with a semicolon closing the statement. Without MODEL, the substr call
        // below throws.
        const size_t model = program.find("MODEL");
        const size_t end = program.find(';', model);
        const bool hasSlash = program.substr(model, end - model).find('/') != std::string::npos;
        // The options go in just before the semicolon, and a slash is added only if the statement
        // has none. "MODEL y = x;" becomes "MODEL y = x / PLCONV=1E-10;", while "MODEL y = x /
        // CLPARM=PL;" becomes "MODEL y = x / CLPARM=PL PLCONV=1E-10;".
        program.insert(end, (hasSlash ? " " : " / ") + extraOptions);
    }
    writeFile(dir + "/program.qev", program);
    return runQev({"program.qev"}, dir);
}

// Every profile limit of the parameters and odds ratios against the case, with the bound the
// case's tolerance gives (parameter: max(rel·|x|, floor·se); odds ratio: the same times |x|).
void compareLimits(const QevResult& r, const Json& expected, double relative, double floor) {
    // The ASSERT macros leave only this function. Here that ends the test as well, because each
    // caller makes this call its last step.
    ASSERT_TRUE(r.json.is_object()) << r.log;
    ASSERT_FALSE(r.json["runs"].empty()) << r.log;
    const Json& run = r.json["runs"][0];
    const Json& v = expected["values"];
    std::vector<Json> parms = tablesNamed(run, "ClparmPL");
    ASSERT_EQ(parms.size(), 1u) << r.log;
    // The index i serves both lists: row i of ClparmPL must belong to parameter i of the case.
    // Skipped parameters still use up their row number.
    for (size_t i = 0; i < v["parameters"].size(); i++) {
        const Json& e = v["parameters"][i];
        if (!e.contains("pl_lower")) continue;
        const double se = e["stderr"];
        const std::string what = e["effect"].get<std::string>() + " " + e.value("level", "");
        for (const char* side : {"lower", "upper"}) {
            const double want = e[std::string("pl_") + side];
            const Json got = cell(parms[0], i, side == std::string("lower") ? "LowerCL" : "UpperCL");
            ASSERT_TRUE(got.is_number()) << what << " " << side;
            // The standard error term keeps the bound from vanishing for a limit near 0. With
            // relative 5e-5, floor 1e-4, a limit of 2.0 and a standard error of 0.5, the bound is
            // max(1e-4, 5e-5) = 1e-4.
            EXPECT_LE(std::fabs(got.get<double>() - want), std::max(relative * std::fabs(want), floor * se))
                << what << " " << side << ": got " << got.get<double>() << " expected " << want;
        }
    }
    if (!v.contains("odds_ratios")) return;
    std::vector<Json> odds = tablesNamed(run, "CloddsPL");
    ASSERT_EQ(odds.size(), 1u) << r.log;
    for (size_t i = 0; i < v["odds_ratios"].size(); i++) {
        const Json& e = v["odds_ratios"][i];
        if (!e.contains("pl_lower")) continue;
        // The standard error is that of the log odds ratio. A small error d in the log limit
        // changes the limit itself by about d times its value, hence the factor |want| in the
        // bound below.
        const double se = e["log_stderr"];
        for (const char* side : {"lower", "upper"}) {
            const double want = e[std::string("pl_") + side];
            const Json got = cell(odds[0], i, side == std::string("lower") ? "LowerCL" : "UpperCL");
            ASSERT_TRUE(got.is_number()) << e["effect"] << " " << side;
            // For a limit of 4 with a log standard error of 0.8, relative 5e-5 and floor 1e-4, the
            // bound is max(5e-5, 8e-5) * 4 = 3.2e-4.
            EXPECT_LE(std::fabs(got.get<double>() - want), std::max(relative, floor * se) * std::fabs(want))
                << e["effect"] << " " << e.value("level", "") << " " << side << ": got " << got.get<double>()
                << " expected " << want;
        }
    }
}

// Carries only the case name. Both tests below take it, so each case is run twice, once as written
// and once with the tight criterion.
class ProfileLimits : public ::testing::TestWithParam<std::string> {};

// The program as the case gives it (PLCONV=1E-4) with the case's profile tolerance.
TEST_P(ProfileLimits, MatchTheReferenceWithinTheCaseTolerance) {
    const Json expected = loadExpected(GetParam());
    const Json& tol = expected["tolerance"];
    // The fallbacks apply to keys missing from "tolerance"; the "tolerance" object itself has to
    // be there.
    compareLimits(runCase(GetParam(), "", "default"), expected,
                  tol.value("profile_limits_relative", 5e-5), tol.value("profile_limits_stderr_floor", 1e-4));
}

// With PLCONV=1E-10 the search must land on the root itself: within 1e-6 standard errors.
TEST_P(ProfileLimits, ReachTheRootUnderATightCriterion) {
    const Json expected = loadExpected(GetParam());
    // A relative part of 0 leaves only the standard error term. A parameter with standard error
    // 0.5 must then come within 5e-7 of its limit, however large the limit is.
    compareLimits(runCase(GetParam(), "PLCONV=1E-10", "tight"), expected, 0.0, 1e-6);
}

// The directory name becomes the end of the test name. GoogleTest accepts only letters, digits and
// underscores there, so case directories must be named accordingly.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileLimits, ::testing::ValuesIn(profileCases()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// ---------------------------------------------------------------------------------------
// OUTEST= read back as CSV, then INEST=.

TEST(Outest, ParmsAndCovRowsReadBackAndRestartAFitAtItsSolution) {
    const std::string name = "birthwt_logit";
    const Json expected = loadExpected(name);
    const Json& parms = expected["values"]["parameters"];
    const std::string dir = makeTempDir("outest-" + name);
    fs::copy_file(caseDir(name) + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    QevResult first = runQev({"-e", "LOGISTIC DATA=data DESCENDING OUTEST=est COVOUT; CLASS race / PARAM=REF "
                                    "REF=FIRST; MODEL low = age lwt race smoke ptl ht ui; RUN;"}, dir);
    ASSERT_EQ(first.status, 0) << first.log;

    const auto rows = readCsvCells(dir + "/est.csv");
    // Four text columns, nine parameters and the log likelihood make 14 columns. The checks below
    // count on this layout: parameter j is in column 4 + j and _LNLIKE_ in column 13.
    const std::vector<std::string> header = {"_LINK_", "_TYPE_", "_STATUS_", "_NAME_", "Intercept", "age",
                                             "lwt", "race2", "race3", "smoke", "ptl", "ht", "ui", "_LNLIKE_"};
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], header);
    // With nine parameters this is 11 rows: the header in row 0, PARMS in row 1, and the COV row
    // of parameter j in row 2 + j.
    ASSERT_EQ(rows.size(), 1u + 1u + parms.size()) << "one PARMS row and one COV row per parameter";

    std::ifstream schemaIn(dir + "/est.schema.json");
    const Json schema = Json::parse(schemaIn);
    EXPECT_EQ(schema["type"], "EST");
    ASSERT_EQ(schema["fields"].size(), header.size());
    for (size_t c = 0; c < header.size(); c++) {
        const bool text = c < 4;
        EXPECT_EQ(schema["fields"][c]["type"], text ? "string" : "number") << header[c];
    }
    EXPECT_EQ(schema["fields"][1]["length"], 8);
    EXPECT_EQ(schema["fields"][2]["length"], 11);

    const double m2ll = expected["values"]["minus2logl"]["model"];
    const auto& p = rows[1];
    EXPECT_EQ(p[0], "LOGIT");
    EXPECT_EQ(p[1], "PARMS");
    EXPECT_EQ(p[3], "low");
    // The data set holds the log likelihood and the case holds -2 log L, so a case value of 200
    // must read back as -100, within 2e-4.
    EXPECT_NEAR(std::stod(p[13]), -0.5 * m2ll, 1e-6 * m2ll);
    for (size_t j = 0; j < parms.size(); j++) {
        const double b = parms[j]["estimate"], se = parms[j]["stderr"];
        EXPECT_NEAR(std::stod(p[4 + j]), b, 1e-6 * std::fabs(b)) << header[4 + j];
        const auto& cov = rows[2 + j];
        EXPECT_EQ(cov[1], "COV");
        EXPECT_EQ(cov[3], header[4 + j]) << "each COV row is named like its variable";
        // The diagonal holds the variance. Squaring doubles a small relative error, so the bound
        // is 2e-6 where the estimates have 1e-6.
        EXPECT_NEAR(std::stod(cov[4 + j]), se * se, 2e-6 * se * se) << header[4 + j];
        // Compares the cells as text, so both halves of the matrix must be written with the same
        // digits, not merely close values.
        for (size_t i = 0; i < parms.size(); i++)   // symmetric
            EXPECT_EQ(cov[4 + i], rows[2 + i][4 + j]);
    }

    // Runs in the same folder, where the first run left est.csv and its schema; INEST=est depends
    // on both the folder and the order of the two runs.
    QevResult refit = runQev({"-e", "LOGISTIC DATA=data DESCENDING INEST=est; CLASS race / PARAM=REF "
                                    "REF=FIRST; MODEL low = age lwt race smoke ptl ht ui / ITPRINT; RUN;"}, dir);
    ASSERT_EQ(refit.status, 0) << refit.log;
    std::vector<Json> history = tablesNamed(refit.json["runs"][0], "IterHistory");
    ASSERT_EQ(history.size(), 1u) << refit.log;
    // Starting at the solution, the fit has nothing left to move. More rows would mean that the
    // start values were not taken up or lost precision in the file.
    EXPECT_EQ(history[0]["rows"].size(), 1u) << "converged at its first iteration";
    EXPECT_NE(refit.log.find("Convergence criterion"), std::string::npos) << refit.log;
}

}  // namespace
