// The exact conditional analysis end to end on the reference cases: qev runs each case's
// program, and the exact tests, estimates, limits and odds ratios it prints, and the support
// of the OUTDIST= data set, are compared with the independently computed expectations.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/support/run_qev.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

Json loadExpected(const std::string& name) {
    std::ifstream in(caseDir(name) + "/expected.json");
    return Json::parse(in);
}

// A number of the document, with the infinite limits written as strings.
double number(const Json& v) {
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        if (s == "Infinity") return INFINITY;
        if (s == "-Infinity") return -INFINITY;
        return NAN;
    }
    return v.is_number() ? v.get<double>() : NAN;
}

void near(double got, const Json& expectedValue, double relative, double absolute, const std::string& what) {
    double want = number(expectedValue);
    if (std::isinf(want)) {
        EXPECT_TRUE(std::isinf(got) || std::fabs(got) >= 1e300) << what << ": " << got;
        if (std::isinf(got) || std::fabs(got) >= 1e300) {
            EXPECT_EQ(got > 0, want > 0) << what;
        }
        return;
    }
    double tol = absolute > 0 ? absolute : relative * std::fabs(want);
    EXPECT_NEAR(got, want, tol) << what;
}

// The first table of that name in the run, or null.
Json table(const Json& run, const std::string& name) {
    std::vector<Json> t = tablesNamed(run, name);
    return t.empty() ? Json() : t.front();
}

// The cell of a row under a column name.
Json cell(const Json& t, const Json& row, const std::string& column) {
    const Json& columns = t["columns"];
    for (size_t i = 0; i < columns.size(); i++)
        if (columns[i].value("name", "") == column) return row[i];
    return Json();
}

// The case's program with OUTDIST=dist on its EXACT statement, and OUTEST=est and
// EXACTOPTIONS(OUTSUFF=suff) on its procedure statement.
std::string withOutputs(std::string program) {
    size_t at = program.find("EXACT ");
    size_t end = program.find(';', at);
    if (at == std::string::npos || end == std::string::npos) return program;
    program.insert(end, " OUTDIST=dist");
    size_t proc = program.find("DATA=data");
    if (proc != std::string::npos) program.insert(proc + 9, " OUTEST=est EXACTOPTIONS(OUTSUFF=suff)");
    return program;
}

// A CSV data set written by qev: its header and rows of cells.
struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    int column(const std::string& name) const {
        for (size_t i = 0; i < header.size(); i++)
            if (header[i] == name) return static_cast<int>(i);
        return -1;
    }
};

std::vector<std::string> splitCells(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ls(line);
    for (std::string c; std::getline(ls, c, ',');) out.push_back(c);
    return out;
}

Csv readCsv(const std::string& path) {
    Csv csv;
    std::ifstream in(path);
    std::string line;
    if (std::getline(in, line)) csv.header = splitCells(line);
    while (std::getline(in, line))
        if (!line.empty()) csv.rows.push_back(splitCells(line));
    return csv;
}

QevResult runCase(const std::string& name, const std::string& dir, bool outdist) {
    fs::copy_file(caseDir(name) + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    std::string program = readFile(caseDir(name) + "/program.qev");
    if (outdist) program = withOutputs(program);
    writeFile(dir + "/program.qev", program);
    return runQev({"program.qev"}, dir);
}

class ExactReference : public ::testing::TestWithParam<std::string> {};

TEST_P(ExactReference, TestsEstimatesAndLimitsMatch) {
    const std::string name = GetParam();
    Json expected = loadExpected(name);
    const Json& x = expected["values"]["exact"]["x"];
    double rel = expected["tolerance"].value("relative", 1e-6);
    double abs = expected["tolerance"].value("absolute", 1e-6);
    QevResult r = runCase(name, makeTempDir("exact-" + name), false);
    // A zero cell makes the ordinary fit warn (return code 4); the exact analysis is unaffected.
    ASSERT_LE(r.status, 4) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    const Json& run = r.json["runs"][0];
    Json tests = table(run, "ExactTests");
    ASSERT_FALSE(tests.is_null()) << "qev printed no ExactTests table: the exact engine or the exact tables are not linked in";

    ASSERT_EQ(tests["rows"].size(), 2u);
    const Json& score = tests["rows"][0];
    const Json& prob = tests["rows"][1];
    EXPECT_EQ(cell(tests, score, "Test"), "Score");
    near(number(cell(tests, score, "Statistic")), x["score_test"]["statistic"], rel, 0, name + " score");
    near(number(cell(tests, score, "ExactPValue")), x["score_test"]["exact_p_value"], rel, abs, name + " score p");
    near(number(cell(tests, score, "MidPValue")), x["score_test"]["mid_p_value"], rel, abs, name + " score mid p");
    near(number(cell(tests, prob, "Statistic")), x["point_probability"], rel, abs, name + " point probability");
    near(number(cell(tests, prob, "ExactPValue")), x["probability_test"]["exact_p_value"], rel, abs, name + " prob p");
    near(number(cell(tests, prob, "MidPValue")), x["probability_test"]["mid_p_value"], rel, abs, name + " prob mid p");

    const Json& est = x["estimate"];
    Json parm = table(run, "ExactParmEst");
    ASSERT_FALSE(parm.is_null()) << "ESTIMATE=BOTH prints the parameter estimates";
    ASSERT_EQ(parm["rows"].size(), 1u);
    const Json& p = parm["rows"][0];
    near(number(cell(parm, p, "Estimate")), est["estimate"], rel, 0, name + " estimate");
    near(number(cell(parm, p, "LowerCL")), est["lower"], rel, 0, name + " lower");
    near(number(cell(parm, p, "UpperCL")), est["upper"], rel, 0, name + " upper");
    near(number(cell(parm, p, "Alpha")), est["alpha"], rel, 0, name + " alpha");
    near(number(cell(parm, p, "PValue")), est["p_value"], rel, abs, name + " estimate p");

    Json odds = table(run, "ExactOddsRatio");
    ASSERT_FALSE(odds.is_null()) << "ESTIMATE=BOTH prints the odds ratios";
    const Json& o = odds["rows"][0];
    near(number(cell(odds, o, "Estimate")), est["odds_ratio"], rel, 0, name + " odds ratio");
    near(number(cell(odds, o, "LowerCL")), est["odds_ratio_lower"], rel, 0, name + " odds lower");
    near(number(cell(odds, o, "UpperCL")), est["odds_ratio_upper"], rel, 0, name + " odds upper");
}

// The support of the test, every value with its count, from the OUTDIST= data set; the
// observed statistic from OUTSUFF=; the exact estimate row of OUTEST=.
TEST_P(ExactReference, SupportAndCountsMatch) {
    const std::string name = GetParam();
    Json expected = loadExpected(name);
    const Json& x = expected["values"]["exact"]["x"];
    const std::string dir = makeTempDir("exact-dist-" + name);
    QevResult r = runCase(name, dir, true);
    // A zero cell makes the ordinary fit warn (return code 4); the exact analysis is unaffected.
    ASSERT_LE(r.status, 4) << r.log;
    ASSERT_TRUE(fs::exists(dir + "/dist.csv")) << "no OUTDIST= data set was written: its writer is not linked in";
    ASSERT_TRUE(fs::exists(dir + "/suff.csv")) << r.log;

    Csv dist = readCsv(dir + "/dist.csv");
    int valueAt = dist.column("x"), countAt = dist.column("Count");
    ASSERT_GE(valueAt, 0);
    ASSERT_GE(countAt, 0);
    std::vector<std::pair<double, double>> support;
    for (const auto& cells : dist.rows) {
        if (static_cast<int>(cells.size()) <= std::max(valueAt, countAt)) continue;
        support.emplace_back(std::stod(cells[static_cast<size_t>(valueAt)]), std::stod(cells[static_cast<size_t>(countAt)]));
    }
    std::sort(support.begin(), support.end());
    const Json& want = x["support"];
    ASSERT_EQ(support.size(), want.size());
    double total = 0;
    for (size_t i = 0; i < support.size(); i++) {
        EXPECT_NEAR(support[i].first, want[i]["value"].get<double>(), 1e-9) << name << " support " << i;
        EXPECT_EQ(support[i].second, want[i]["count"].get<double>()) << name << " count " << i;
        total += support[i].second;
    }
    EXPECT_EQ(total, x["total_count"].get<double>());

    // OUTSUFF=: the observed statistic of x.
    Csv suff = readCsv(dir + "/suff.csv");
    int parmAt = suff.column("Parameter"), valueCol = suff.column("Value");
    ASSERT_GE(parmAt, 0);
    ASSERT_GE(valueCol, 0);
    bool seen = false;
    for (const auto& cells : suff.rows)
        if (cells[static_cast<size_t>(parmAt)] == "x") {
            seen = true;
            EXPECT_EQ(std::stod(cells[static_cast<size_t>(valueCol)]), x["observed"].get<double>()) << name;
        }
    EXPECT_TRUE(seen) << name << ": no OUTSUFF= row for x";

    // OUTEST=: one exact row whose type follows the kind of estimate.
    Csv est = readCsv(dir + "/est.csv");
    int typeAt = est.column("_TYPE_"), xAt = est.column("x");
    ASSERT_GE(typeAt, 0);
    ASSERT_GE(xAt, 0);
    const Json& e = x["estimate"];
    std::string wantType = e["type"] == "conditional_mle" ? "EPARMMLE" : "EPARMMUE";
    int exactRows = 0;
    for (const auto& cells : est.rows) {
        const std::string& type = cells[static_cast<size_t>(typeAt)];
        if (type.rfind("EPARM", 0) != 0) continue;
        exactRows++;
        EXPECT_EQ(type, wantType) << name;
        near(std::stod(cells[static_cast<size_t>(xAt)]), e["estimate"], 1e-6, 0, name + " OUTEST= estimate");
    }
    EXPECT_EQ(exactRows, 1) << name;
}

// A joint test over the intercept and x with ESTIMATE: OUTDIST= holds the joint distribution
// (both filled; conditioning on nothing it counts all 2^20 response vectors of the 20 subjects)
// and each one-parameter distribution with the other variable missing (x given the events:
// C(20, 8) = 125970 vectors over the reference support).
TEST(ExactOutdist, JointAndOneParameterDistributionsShareTheDataSet) {
    const std::string dir = makeTempDir("exact-joint");
    fs::copy_file(caseDir("exact_enum") + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    QevResult r = runQev({"-e", "LOGISTIC DATA=data DESCENDING; MODEL y = x; EXACT INTERCEPT x / JOINT ESTIMATE OUTDIST=d;"}, dir);
    ASSERT_LE(r.status, 4) << r.log;
    ASSERT_TRUE(fs::exists(dir + "/d.csv")) << "no OUTDIST= data set was written: its writer is not linked in";
    Csv d = readCsv(dir + "/d.csv");
    int interceptAt = d.column("Intercept"), xAt = d.column("x"), countAt = d.column("Count");
    ASSERT_GE(interceptAt, 0);
    ASSERT_GE(xAt, 0);
    ASSERT_GE(countAt, 0);
    double joint = 0, xOnly = 0;
    int xRows = 0;
    for (const auto& cells : d.rows) {
        bool hasIntercept = cells[static_cast<size_t>(interceptAt)] != ".";
        bool hasX = cells[static_cast<size_t>(xAt)] != ".";
        double count = std::stod(cells[static_cast<size_t>(countAt)]);
        if (hasIntercept && hasX) joint += count;
        if (!hasIntercept && hasX) {
            xOnly += count;
            xRows++;
        }
    }
    EXPECT_EQ(joint, 1048576.0);
    EXPECT_EQ(xOnly, 125970.0);
    EXPECT_EQ(xRows, 30);
}

INSTANTIATE_TEST_SUITE_P(Exact, ExactReference,
                         ::testing::Values("exact_2x2", "exact_2x2_zero", "exact_enum", "exact_strata"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
