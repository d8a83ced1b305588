// The fitted-model report of whole runs against the reference cases: estimates, standard
// errors, Wald chi-squares and p-values, -2 log L, AIC and SC, the global tests, R-square,
// odds ratios with Wald limits, confidence limits of the parameters and the Type 3 tests, each
// compared from the JSON document with the case's own tolerances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/support/run_qev.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The reference values of a case's ordinary fit (the unconditional fit of an exact case).
Json ordinaryFitValues(const Json& expected) {
    // An exact case keeps its ordinary fit one level down, under "unconditional"; the other cases
    // have it directly in "values". The result is a copy, so it may outlive the document passed
    // in.
    const Json& v = expected["values"];
    return v.contains("unconditional") ? v["unconditional"] : v;
}

// The cases with an ordinary fit to compare (the separation cases and exact_2x2_zero have none).
std::vector<std::string> caseNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(std::string(QEV_REFERENCE_DIR) + "/cases")) {
        // Loose files beside the case folders are passed over. Each folder must hold a readable
        // expected.json, since the parse below throws otherwise, and it does so while the test
        // list is being built.
        if (!e.is_directory()) continue;
        std::ifstream in(e.path() / "expected.json");
        if (ordinaryFitValues(Json::parse(in)).contains("parameters")) names.push_back(e.path().filename().string());
    }
    // Directory order is unspecified; sorting gives the test instances a fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

// Lower case with runs of blanks folded to one, for comparing names and labels.
std::string lower(const std::string& s) {
    std::string out;
    for (char c : s) {
        // Drops a blank at the start or after another blank; the loop below removes the one that
        // may remain at the end. "  Race  2 " becomes "race 2". Only the space character counts as
        // a blank, so tabs and line ends stay.
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        // tolower is undefined for negative values other than EOF, and a plain char may be
        // negative, so the character goes through unsigned char first.
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A table's cell by column name; null when the column or row is absent.
Json cell(const Json& table, size_t row, const std::string& column) {
    const Json& cols = table["columns"];
    // The position of the name in "columns" is the index into the row. Callers rely on the null
    // result both ways: as a failure in the number checks and as the expected value for cells that
    // must be empty.
    for (size_t c = 0; c < cols.size(); c++)
        if (cols[c]["name"] == column && row < table["rows"].size()) return table["rows"][row][c];
    return Json();
}

// These defaults stand for a case that sets no tolerance of its own. ReferenceReport overwrites
// them from the case, with the same fallback values, before any comparison.
struct Tolerance {
    double relative = 1e-6, absolute = 1e-6, plRelative = 5e-5, plStderrFloor = 1e-4;
};

// The case's values, the run's JSON and the checks of one comparison.
struct Comparison {
    Tolerance tol;
    // A copy of one element of the document's "runs", so the checks and the pointers they take
    // into it do not depend on the QevResult staying alive.
    Json run;

    // The bound shrinks with the expected value: 250 at a tolerance of 1e-6 allows 2.5e-4, and an
    // expected 0 allows no difference at all. A failed ASSERT here leaves only this check, and the
    // calling comparison goes on with its next cell.
    void relative(const Json& got, double expected, const std::string& what) const {
        ASSERT_TRUE(got.is_number()) << what << ": got " << got.dump();
        EXPECT_LE(std::fabs(got.get<double>() - expected), tol.relative * std::fabs(expected))
            << what << ": got " << got.get<double>() << " expected " << expected;
    }
    // Like relative(), but the bound never falls below the tolerance times scale. It is meant for
    // values that come from a subtraction, where the result can be far smaller than the terms that
    // carry the error.
    void within(const Json& got, double expected, double scale, const std::string& what) const {
        ASSERT_TRUE(got.is_number()) << what << ": got " << got.dump();
        EXPECT_LE(std::fabs(got.get<double>() - expected), tol.relative * std::max(std::fabs(expected), scale))
            << what << ": got " << got.get<double>() << " expected " << expected;
    }
    // Uses an absolute bound, because a p-value can be tiny. For 1e-12 a relative bound of 1e-6
    // would demand agreement to 1e-18, while here anything within tol.absolute passes.
    void pValue(const Json& got, double expected, const std::string& what) const {
        ASSERT_TRUE(got.is_number()) << what << ": got " << got.dump();
        EXPECT_LE(std::fabs(got.get<double>() - expected), tol.absolute) << what;
    }
    // For degrees of freedom, which are counts and leave no room for rounding.
    void exact(const Json& got, double expected, const std::string& what) const {
        ASSERT_TRUE(got.is_number()) << what << ": got " << got.dump();
        EXPECT_EQ(got.get<double>(), expected) << what;
    }
    // A profile-likelihood limit of a parameter (scale 1) or of an odds ratio (scale |expected|).
    void profile(const Json& got, double expected, double stderr, bool oddsRatio, const std::string& what) const {
        ASSERT_TRUE(got.is_number()) << what << ": got " << got.dump();
        // The standard error is on the log scale for an odds ratio, so both terms are multiplied
        // by the limit. With the default tolerances and a standard error of 0.8, an odds ratio
        // limit of 4 may be off by max(5e-5, 8e-5) * 4 = 3.2e-4, and a parameter limit of 4 by
        // max(2e-4, 8e-5) = 2e-4.
        double bound = oddsRatio ? std::max(tol.plRelative, tol.plStderrFloor * stderr) * std::fabs(expected)
                                 : std::max(tol.plRelative * std::fabs(expected), tol.plStderrFloor * stderr);
        EXPECT_LE(std::fabs(got.get<double>() - expected), bound) << what;
    }

    const Json* table(const std::string& name) const {
        static thread_local std::vector<Json> found;
        found = tablesNamed(run, name);
        return found.empty() ? nullptr : &found.front();
    }
};

void compareParameters(const Comparison& c, const Json& expected, const std::string& offset) {
    std::vector<Json> pe = tablesNamed(c.run, "ParameterEstimates");
    ASSERT_EQ(pe.size(), 1u) << "one ParameterEstimates table";
    const Json& t = pe[0];
    // With an OFFSET= variable the last row is the offset's: estimate 1, standard error 0,
    // DF 0 and nothing else.
    size_t rows = t["rows"].size();
    if (!offset.empty()) {
        // The expected values do not list the offset, so the table must be exactly one row longer.
        // With three expected parameters there are four rows; after the decrement, rows is 3,
        // which is both the index of the offset row and the number of parameter rows checked
        // below.
        ASSERT_EQ(rows, expected.size() + 1);
        rows--;
        EXPECT_EQ(cell(t, rows, "Variable"), offset);
        EXPECT_EQ(cell(t, rows, "DF"), 0.0);
        EXPECT_EQ(cell(t, rows, "Estimate"), 1.0);
        EXPECT_EQ(cell(t, rows, "StdErr"), 0.0);
        // The offset's coefficient is fixed and not estimated, so there is no test to report. The
        // cells must be null, and a 0 would fail here.
        EXPECT_TRUE(cell(t, rows, "WaldChiSq").is_null());
        EXPECT_TRUE(cell(t, rows, "ProbChiSq").is_null());
    }
    ASSERT_EQ(rows, expected.size());
    // Both tables depend on the program's options. The Wald table is compared whenever it is
    // present, whereas the profile table must be present as soon as the case gives a profile
    // limit.
    std::vector<Json> wald = tablesNamed(c.run, "CLparmWald"), pl = tablesNamed(c.run, "ClparmPL");
    for (size_t i = 0; i < expected.size(); i++) {
        const Json& e = expected[i];
        const std::string what = "parameter " + std::to_string(i) + " (" + e["effect"].get<std::string>() +
                                 " " + e.value("level", "") + ")";
        const std::string name = cell(t, i, "Variable").get<std::string>();
        if (e["effect"] == "Intercept") {
            // rfind with position 0 tests for a prefix, so a name with something after "Intercept"
            // passes too.
            EXPECT_EQ(name.rfind("Intercept", 0), 0u) << what;
        } else {
            // Row i must hold parameter i; checking the name catches a change of order before it
            // shows up only as wrong numbers.
            EXPECT_EQ(lower(name), lower(e["effect"].get<std::string>())) << what;
            if (e.contains("level")) {
                EXPECT_EQ(cell(t, i, "ClassVal0"), e["level"]) << what;
            }
        }
        c.exact(cell(t, i, "DF"), e["df"].get<double>(), what + " DF");
        c.relative(cell(t, i, "Estimate"), e["estimate"], what + " estimate");
        c.relative(cell(t, i, "StdErr"), e["stderr"], what + " standard error");
        c.relative(cell(t, i, "WaldChiSq"), e["wald_chisq"], what + " Wald chi-square");
        c.pValue(cell(t, i, "ProbChiSq"), e["p_value"], what + " p-value");
        if (!wald.empty()) {
            c.relative(cell(wald[0], i, "Estimate"), e["estimate"], what + " CLparmWald estimate");
            // b -+ z se from a b and se within the relative tolerance: the limit's error is
            // bounded by that tolerance times |b| + z se, which matters for a limit near 0.
            const double scale = std::fabs(e["estimate"].get<double>()) + 1.959963984540054 * e["stderr"].get<double>();
            // With b = 0.5 and se = 0.25 the lower limit is about 0.010. A plain relative bound of
            // 1e-6 would allow 1e-8 there, less than the error permitted in b itself; the scale of
            // 0.99 allows about 1e-6.
            c.within(cell(wald[0], i, "LowerCL"), e["wald_lower"], scale, what + " Wald lower");
            c.within(cell(wald[0], i, "UpperCL"), e["wald_upper"], scale, what + " Wald upper");
        }
        if (e.contains("pl_lower")) {
            ASSERT_FALSE(pl.empty()) << "ClparmPL is asked for";
            c.profile(cell(pl[0], i, "LowerCL"), e["pl_lower"], e["stderr"], false, what + " PL lower");
            c.profile(cell(pl[0], i, "UpperCL"), e["pl_upper"], e["stderr"], false, what + " PL upper");
        }
    }
}

void compareFit(const Comparison& c, const Json& v) {
    // This local name hides the filesystem alias fs inside the function.
    std::vector<Json> fs = tablesNamed(c.run, "FitStatistics");
    ASSERT_EQ(fs.size(), 1u);
    const Json& t = fs[0];
    const struct { const char* key; const char* criterion; } rows[] = {
        {"aic", "AIC"}, {"sc", "SC"}, {"minus2logl", "-2 Log L"}};
    for (const auto& r : rows) {
        // A case may leave out a criterion, which is then not compared. The rows are found by
        // their label, so their order in the table does not matter.
        if (!v.contains(r.key)) continue;
        size_t i = 0;
        while (i < t["rows"].size() && cell(t, i, "Criterion") != r.criterion) i++;
        // The search stops at the row count when the label is absent, so this turns a missing row
        // into a failure before its cells are read.
        ASSERT_LT(i, t["rows"].size()) << r.criterion;
        c.relative(cell(t, i, "InterceptOnly"), v[r.key]["intercept_only"], std::string(r.key) + " intercept only");
        c.relative(cell(t, i, "InterceptAndCovariates"), v[r.key]["model"], std::string(r.key) + " model");
    }
    std::vector<Json> gt = tablesNamed(c.run, "GlobalTests");
    ASSERT_EQ(gt.size(), 1u);
    const struct { const char* key; const char* test; } tests[] = {
        {"likelihood_ratio", "Likelihood Ratio"}, {"score", "Score"}, {"wald", "Wald"}};
    for (const auto& g : tests) {
        // Unlike the fit criteria, the global tests are not optional: "global_tests" must hold all
        // three keys, because reading a missing key from a const Json is undefined.
        const Json& e = v["global_tests"][g.key];
        size_t i = 0;
        while (i < gt[0]["rows"].size() && cell(gt[0], i, "Test") != g.test) i++;
        ASSERT_LT(i, gt[0]["rows"].size()) << g.test;
        c.relative(cell(gt[0], i, "ChiSq"), e["chisq"], std::string(g.key) + " chi-square");
        c.exact(cell(gt[0], i, "DF"), e["df"], std::string(g.key) + " DF");
        c.pValue(cell(gt[0], i, "ProbChiSq"), e["p_value"], std::string(g.key) + " p-value");
    }
}

void compareType3(const Comparison& c, const Json& expected) {
    std::vector<Json> t3 = tablesNamed(c.run, "TypeIII");
    ASSERT_EQ(t3.size(), 1u);
    // Equal counts make a surplus effect fail as well as a missing one, and let the loop below
    // pair the rows by position.
    ASSERT_EQ(t3[0]["rows"].size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        const Json& e = expected[i];
        const std::string what = "Type 3 " + e["effect"].get<std::string>();
        EXPECT_EQ(lower(cell(t3[0], i, "Variable").get<std::string>()), lower(e["effect"].get<std::string>()));
        c.exact(cell(t3[0], i, "DF"), e["df"], what + " DF");
        c.relative(cell(t3[0], i, "WaldChiSq"), e["wald_chisq"], what + " chi-square");
        c.pValue(cell(t3[0], i, "ProbChiSq"), e["p_value"], what + " p-value");
    }
}

void compareOddsRatios(const Comparison& c, const Json& expected) {
    std::vector<Json> ors = tablesNamed(c.run, "OddsRatios");
    ASSERT_EQ(ors.size(), 1u);
    const Json& t = ors[0];
    ASSERT_EQ(t["rows"].size(), expected.size());
    std::vector<Json> pl = tablesNamed(c.run, "CloddsPL"), wald = tablesNamed(c.run, "CLoddsWald");
    for (size_t i = 0; i < expected.size(); i++) {
        const Json& e = expected[i];
        std::string what = "odds ratio " + e["effect"].get<std::string>() + " " + e.value("level", "");
        std::string label = lower(e["effect"].get<std::string>());
        // Only a CLASS comparison has a reference level. Effect "race" with level "2" and
        // reference "1" gives "race 2 vs 1", and a continuous effect keeps its bare name. Each
        // part is folded separately because the label as a whole is compared with folded text.
        if (e.contains("reference_level"))
            label += " " + lower(e["level"].get<std::string>()) + " vs " + lower(e["reference_level"].get<std::string>());
        EXPECT_EQ(lower(cell(t, i, "Effect").get<std::string>()), label) << what;
        c.relative(cell(t, i, "OddsRatioEst"), e["estimate"], what + " estimate");
        // A relative bound is enough for these limits. They are exponentials, so a small error in
        // b -+ z se appears as a relative error of the limit, and they cannot cancel to 0 as the
        // limits of a parameter can.
        c.relative(cell(t, i, "LowerCL"), e["wald_lower"], what + " Wald lower");
        c.relative(cell(t, i, "UpperCL"), e["wald_upper"], what + " Wald upper");
        if (!wald.empty()) {
            // The CLoddsWald rows are held to the same expected values as OddsRatios, which is
            // right only for a change of one unit. A reference program with other units would need
            // expected values of its own.
            EXPECT_EQ(cell(wald[0], i, "Unit"), 1.0) << what;
            c.relative(cell(wald[0], i, "OddsRatioEst"), e["estimate"], what + " CLoddsWald estimate");
            c.relative(cell(wald[0], i, "LowerCL"), e["wald_lower"], what + " CLoddsWald lower");
            c.relative(cell(wald[0], i, "UpperCL"), e["wald_upper"], what + " CLoddsWald upper");
        }
        if (e.contains("pl_lower")) {
            ASSERT_FALSE(pl.empty()) << "CloddsPL is asked for";
            // Passes the standard error of the log odds ratio and sets the flag, so profile()
            // scales its bound by the limit.
            c.profile(cell(pl[0], i, "LowerCL"), e["pl_lower"], e["log_stderr"], true, what + " PL lower");
            c.profile(cell(pl[0], i, "UpperCL"), e["pl_upper"], e["log_stderr"], true, what + " PL upper");
        }
    }
}

// Searches depth first, since items may be nested in groups, and returns the first match. The
// pointer refers into the tree passed in, so that tree must outlive it and must not be a
// temporary.
const Json* factoidNamed(const Json& items, const std::string& name) {
    for (const Json& it : items) {
        if (it.value("kind", "") == "factoid" && it.value("name", "") == name) return &it;
        if (it.contains("items"))
            if (const Json* f = factoidNamed(it["items"], name)) return f;
    }
    return nullptr;
}

void compareRSquare(const Comparison& c, const Json& expected) {
    const Json* f = factoidNamed(c.run["items"], "RSquare");
    ASSERT_NE(f, nullptr) << "RSquare factoid";
    // The two entries are told apart by position alone: R-square first, the max-rescaled value
    // second.
    ASSERT_EQ((*f)["entries"].size(), 2u);
    c.relative((*f)["entries"][0]["value"], expected["r2"], "R-square");
    c.relative((*f)["entries"][1]["value"], expected["max_rescaled_r2"], "max-rescaled R-square");
}

// Has no state of its own; the parameter is the name of a case directory from caseNames().
class ReferenceReport : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceReport, MatchesTheIndependentValues) {
    const std::string name = GetParam();
    std::ifstream in(caseDir(name) + "/expected.json");
    const Json expected = Json::parse(in);
    // Takes the same block that caseNames() looked at, so "parameters" is present for each case
    // that gets here. The tolerances are read from the full document, because they are outside
    // "values".
    const Json v = ordinaryFitValues(expected);

    const std::string dir = makeTempDir("report-" + name);
    // Without an overwrite option copy_file throws if the target exists, so makeTempDir must
    // deliver a folder that does not yet hold these files.
    fs::copy_file(caseDir(name) + "/data.csv", dir + "/data.csv");
    fs::copy_file(caseDir(name) + "/program.qev", dir + "/program.qev");
    QevResult r = runQev({"program.qev"}, dir);
    ASSERT_TRUE(r.json.is_object()) << r.log;
    ASSERT_FALSE(r.json["runs"].empty()) << r.log;

    Comparison c;
    const Json& tol = expected["tolerance"];
    // Each key falls back on its own, so a case may loosen one tolerance and leave the others at
    // their defaults.
    c.tol.relative = tol.value("relative", 1e-6);
    c.tol.absolute = tol.value("absolute", 1e-6);
    c.tol.plRelative = tol.value("profile_limits_relative", 5e-5);
    c.tol.plStderrFloor = tol.value("profile_limits_stderr_floor", 1e-4);
    c.run = r.json["runs"][0];

    const std::string program = readFile(dir + "/program.qev");
    const size_t at = lower(program).find("offset=");
    std::string offset;
    if (at != std::string::npos)
        for (size_t i = at + 7; i < program.size() && std::isalnum(static_cast<unsigned char>(program[i])); i++)
            offset += program[i];
    compareParameters(c, v["parameters"], offset);
    compareFit(c, v);
    // Type 3 tests, odds ratios and R-square are compared only where the case has values for them;
    // the parameters, fit statistics and global tests are compared for each case.
    if (v.contains("type3")) compareType3(c, v["type3"]);
    if (v.contains("odds_ratios")) compareOddsRatios(c, v["odds_ratios"]);
    if (v.contains("rsquare")) compareRSquare(c, v["rsquare"]);
}

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReferenceReport, ::testing::ValuesIn(caseNames()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace

namespace {

// The sample standard deviation (N - 1) of one column of a reference case's data.
double columnSd(const std::string& csvPath, const std::string& column) {
    std::ifstream in(csvPath);
    std::string line;
    std::getline(in, line);
    // The header gives the position of the column. Lines are split at every comma, so the reader
    // suits only files without commas inside quoted cells.
    int at = -1, i = 0;
    std::stringstream header(line);
    for (std::string name; std::getline(header, name, ','); i++)
        if (name == column) at = i;
    std::vector<double> x;
    while (std::getline(in, line)) {
        std::stringstream row(line);
        std::string v;
        // Reads the cells from the first up to the wanted one, each overwriting the last, so v
        // ends up with the cell at position at.
        for (int c = 0; c <= at; c++) std::getline(row, v, ',');
        // An empty cell is a missing value and counts neither in the sums nor in N.
        if (!v.empty()) x.push_back(std::stod(v));
    }
    double mean = 0, ss = 0;
    for (double v : x) mean += v / static_cast<double>(x.size());
    for (double v : x) ss += (v - mean) * (v - mean);
    // For the values 1, 2 and 3 the mean is 2 and the sum of squares 2, so the result is sqrt(2 /
    // 2) = 1. At least two values are needed for the divisor to be positive.
    return std::sqrt(ss / static_cast<double>(x.size() - 1));
}

// Units of change, ALPHA=0.1 and the standardized and exponentiated estimates on the
// birth-weight model, against values derived from the case's reference estimates and data:
// the odds ratio of u units is exp(u b) with limits exp(u (b -+ z se)), exchanged for u < 0,
// z = the 0.95 normal quantile; the standardized estimate is b sd / (pi / sqrt 3).
TEST(ReportUnits, OddsRatiosPerUnitAlphaAndStandardizedEstimates) {
    const std::string name = "birthwt_logit";
    std::ifstream in(caseDir(name) + "/expected.json");
    const Json expected = Json::parse(in);
    const Json& parms = expected["values"]["parameters"];
    // Looks a parameter up by effect and level, with an empty level for a continuous effect. It
    // returns a reference into expected, which lives to the end of the test. A pair that matches
    // nothing yields the first parameter, so the names in the rows below must agree with the case.
    auto parm = [&](const std::string& effect, const std::string& level) -> const Json& {
        for (const Json& p : parms)
            if (p["effect"] == effect && p.value("level", "") == level) return p;
        return parms[0];
    };
    const std::string dir = makeTempDir("report-units");
    fs::copy_file(caseDir(name) + "/data.csv", dir + "/data.csv");
    QevResult r = runQev({"-e", "LOGISTIC DATA=data DESCENDING; CLASS race / PARAM=REF REF=FIRST;"
                                " MODEL low = age lwt race smoke ptl ht ui / CLODDS=WALD ALPHA=0.1 STB EXPB;"
                                " UNITS age=5 -5 lwt=2*SD / DEFAULT=3; RUN;"},
                         dir);
    ASSERT_TRUE(r.json.is_object()) << r.log;
    const Json run = r.json["runs"][0];
    // ALPHA=0.1 gives two-sided 90% limits, which leave 5% in each tail.
    const double z = 1.6448536269514722;
    const double sdLwt = columnSd(dir + "/data.csv", "lwt"), sdAge = columnSd(dir + "/data.csv", "age");

    struct Row { const char* effect; const char* level; double u; };
    // The order is that of the MODEL statement, with one row per unit. The two units of age give
    // two rows, 2*SD becomes twice the sample deviation of lwt, and DEFAULT=3 reaches the
    // continuous effects not named in UNITS. The levels of race stay at 1, because a CLASS
    // comparison has no unit of change.
    const Row rows[] = {{"age", "", 5}, {"age", "", -5}, {"lwt", "", 2 * sdLwt}, {"race", "2", 1},
                        {"race", "3", 1}, {"smoke", "", 3}, {"ptl", "", 3}, {"ht", "", 3}, {"ui", "", 3}};
    std::vector<Json> clodds = tablesNamed(run, "CLoddsWald");
    ASSERT_EQ(clodds.size(), 1u) << r.log;
    const Json& t = clodds[0];
    ASSERT_EQ(t["rows"].size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++) {
        const Json& p = parm(rows[i].effect, rows[i].level);
        const double b = p["estimate"], se = p["stderr"], u = rows[i].u;
        double lo = u * (b - z * se), hi = u * (b + z * se);
        // A negative unit reverses the order. With b = 0.1, se = 0.04 and u = -5, b -+ z se is
        // about 0.034 and 0.166, and the products are -0.17 and -0.83; after the swap lo is -0.83.
        if (u < 0) std::swap(lo, hi);
        // The fit stops within about 3e-7 of the reference estimates; that error grows by |u|.
        const double rel = 1e-6 * std::max(1.0, std::fabs(u) * (std::fabs(b) + z * se));
        const std::string what = std::string(rows[i].effect) + " " + rows[i].level + " u=" + std::to_string(u);
        EXPECT_NEAR(cell(t, i, "Unit").get<double>(), u, 1e-9 * std::fabs(u)) << what;
        EXPECT_NEAR(cell(t, i, "OddsRatioEst").get<double>(), std::exp(u * b), rel * std::exp(u * b)) << what;
        EXPECT_NEAR(cell(t, i, "LowerCL").get<double>(), std::exp(lo), rel * std::exp(lo)) << what;
        EXPECT_NEAR(cell(t, i, "UpperCL").get<double>(), std::exp(hi), rel * std::exp(hi)) << what;
    }

    // The odds ratios of one unit take the same ALPHA=, and their headers say so.
    std::vector<Json> ors = tablesNamed(run, "OddsRatios");
    ASSERT_EQ(ors.size(), 1u);
    const Json& age = parm("age", "");
    const double b = age["estimate"], se = age["stderr"];
    // Row 0 is age, the first effect after the intercept. Its limits here are those of one unit,
    // although UNITS asks for 5 and -5 in the other table.
    EXPECT_NEAR(cell(ors[0], 0, "LowerCL").get<double>(), std::exp(b - z * se), 1e-6 * std::exp(b - z * se));
    EXPECT_NEAR(cell(ors[0], 0, "UpperCL").get<double>(), std::exp(b + z * se), 1e-6 * std::exp(b + z * se));
    for (const Json& col : ors[0]["columns"])
        if (col["name"] == "LowerCL" || col["name"] == "UpperCL") {
            EXPECT_NE(col["label"].get<std::string>().find("90%"), std::string::npos) << col.dump();
        }

    // The standardized estimate of an intercept is blank; that of a continuous slope b sd / k.
    std::vector<Json> pe = tablesNamed(run, "ParameterEstimates");
    ASSERT_EQ(pe.size(), 1u);
    // Rows follow the model: 0 is the intercept, 1 age, 2 lwt and 3 the first race level. The
    // intercept's cell is an empty string, while the CLASS parameter's below is null, so the two
    // kinds of empty cell are not interchangeable.
    EXPECT_EQ(cell(pe[0], 0, "StandardizedEst"), "");
    // The standard deviation of the standard logistic distribution, about 1.8138, by which the
    // slope times the deviation of its variable is divided.
    const double kappa = M_PI / std::sqrt(3.0);
    EXPECT_NEAR(cell(pe[0], 1, "StandardizedEst").get<double>(), b * sdAge / kappa, 1e-6 * std::fabs(b * sdAge / kappa));
    EXPECT_TRUE(cell(pe[0], 3, "StandardizedEst").is_null()) << "a CLASS parameter has none";
    EXPECT_NEAR(cell(pe[0], 1, "ExpEst").get<double>(), std::exp(b), 1e-6 * std::exp(b));
}

}  // namespace

namespace {

// z = 2x exactly: z is not estimable, the note and the equation z = 2 * x say so, and its row
// shows DF 0 with no standard error, test or odds ratio.
TEST(ReportDependency, ANonEstimableSlopeGetsItsEquationAndAnEmptyRow) {
    const std::string dir = makeTempDir("report-dependency");
    // Each z is twice its x, while w follows neither, so exactly one of the three slopes cannot be
    // estimated.
    writeFile(dir + "/dep.csv",
              "y,x,z,w\n0,1,2,1\n1,2,4,0\n0,3,6,1\n1,4,8,1\n1,5,10,0\n0,2,4,1\n1,6,12,0\n0,1,2,0\n1,3,6,1\n0,4,8,0\n");
    QevResult r = runQev({"-e", "LOGISTIC DATA=dep DESCENDING; MODEL y = x z w / EXPB; RUN;"}, dir);
    ASSERT_TRUE(r.json.is_object()) << r.log;
    const Json& items = r.json["runs"][0]["items"];
    // Will point into r.json, which stays unchanged for the rest of the test.
    const Json* equation = nullptr;
    bool note = false;
    for (const Json& it : items) {
        if (it.value("kind", "") == "equation" && it.value("name", "") == "Linear") equation = &it;
        // The text alone is not enough: the note must also be at level 2.
        if (it.value("kind", "") == "note" && it.value("level", 0) == 2 &&
            it.value("text", "").find("not estimable") != std::string::npos)
            note = true;
    }
    EXPECT_TRUE(note);
    ASSERT_NE(equation, nullptr);
    EXPECT_EQ((*equation)["lhs"], "z");
    // A single term means that the equation leaves out the intercept and w instead of listing them
    // with a coefficient of 0.
    ASSERT_EQ((*equation)["terms"].size(), 1u);
    EXPECT_EQ((*equation)["terms"][0]["label"], "x");
    EXPECT_NEAR((*equation)["terms"][0]["coefficient"].get<double>(), 2.0, 1e-9);

    std::vector<Json> pe = tablesNamed(r.json["runs"][0], "ParameterEstimates");
    ASSERT_EQ(pe.size(), 1u);
    // The dependent variable keeps its row, so the table has the intercept, x, z and w in rows 0
    // to 3.
    ASSERT_EQ(pe[0]["rows"].size(), 4u);
    EXPECT_EQ(cell(pe[0], 2, "Variable"), "z");
    EXPECT_EQ(cell(pe[0], 2, "DF"), 0.0);
    // Null is required here; a standard error of 0 would read as an exactly known coefficient.
    EXPECT_TRUE(cell(pe[0], 2, "StdErr").is_null());
    EXPECT_TRUE(cell(pe[0], 2, "ExpEst").is_null());
    // The row after it is its own, not a copy of the rows before.
    EXPECT_EQ(cell(pe[0], 3, "DF"), 1.0);
    EXPECT_TRUE(cell(pe[0], 3, "StdErr").is_number());
    // The global tests count the estimable slopes only.
    std::vector<Json> gt = tablesNamed(r.json["runs"][0], "GlobalTests");
    ASSERT_EQ(gt.size(), 1u);
    // The model names three slopes, but z adds nothing to x, so x and w leave 2 degrees of freedom
    // in each of the three tests.
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(cell(gt[0], i, "DF"), 2.0);
}

}  // namespace

namespace {

// Under EFFECT coding the odds ratio of a level against the last one is exp(b_level + sum b);
// the same model under reference coding against level 1 gives b2, b3 (the reference case's), so
// race 1 vs 3 is exp(-b3) with the standard error of b3, and race 2 vs 3 is exp(b2 - b3).
TEST(ReportEffectCoding, OddsRatiosAgainstTheLastLevel) {
    const std::string name = "birthwt_logit";
    std::ifstream in(caseDir(name) + "/expected.json");
    const Json expected = Json::parse(in);
    const Json& parms = expected["values"]["parameters"];
    // The case lists the intercept, age and lwt first, so race 2 and race 3 are at positions 3 and
    // 4. The check of the level below guards this order.
    const double b2 = parms[3]["estimate"], b3 = parms[4]["estimate"], se3 = parms[4]["stderr"];
    ASSERT_EQ(parms[4]["level"], "3");
    const std::string dir = makeTempDir("report-effect");
    fs::copy_file(caseDir(name) + "/data.csv", dir + "/data.csv");
    QevResult r = runQev({"-e", "LOGISTIC DATA=data DESCENDING; CLASS race / PARAM=EFFECT;"
                                " MODEL low = age lwt race smoke ptl ht ui; RUN;"},
                         dir);
    ASSERT_TRUE(r.json.is_object()) << r.log;
    std::vector<Json> ors = tablesNamed(r.json["runs"][0], "OddsRatios");
    ASSERT_EQ(ors.size(), 1u) << r.log;
    const Json& t = ors[0];
    // The odds ratio table has no intercept row, so age and lwt take rows 0 and 1 and the race
    // comparisons start at row 2.
    EXPECT_EQ(lower(cell(t, 2, "Effect").get<std::string>()), "race 1 vs 3");
    EXPECT_EQ(lower(cell(t, 3, "Effect").get<std::string>()), "race 2 vs 3");
    const double z = 1.959963984540054;
    // Level 1 has coefficient 0 under reference coding, so its log odds against level 3 are 0 -
    // b3. If b2 were 1.2 and b3 0.8, the two ratios would be exp(-0.8) = 0.449 and exp(0.4) =
    // 1.492.
    EXPECT_NEAR(cell(t, 2, "OddsRatioEst").get<double>(), std::exp(-b3), 1e-6 * std::exp(-b3));
    // Changing the sign of an estimate leaves its standard error as it is, so se3 serves for -b3.
    EXPECT_NEAR(cell(t, 2, "LowerCL").get<double>(), std::exp(-b3 - z * se3), 2e-6 * std::exp(-b3 - z * se3));
    EXPECT_NEAR(cell(t, 2, "UpperCL").get<double>(), std::exp(-b3 + z * se3), 2e-6 * std::exp(-b3 + z * se3));
    // Only the estimate is compared. Limits for b2 - b3 would also need the covariance of the two
    // estimates, which is not among the values read above.
    EXPECT_NEAR(cell(t, 3, "OddsRatioEst").get<double>(), std::exp(b2 - b3), 2e-6 * std::exp(b2 - b3));
}

}  // namespace
