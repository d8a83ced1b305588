// The exact conditional analysis end to end on the reference cases: qev runs each case's
// program, and the exact tests, estimates, limits and odds ratios it prints, and the support
// of the OUTDIST= data set, are compared with the independently computed expectations.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>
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

// A network whose blocks are merged in pieces (150 subjects, three binary covariates, the
// joint test): the support points are distinct, their counts add up to the number of response
// vectors with the observed number of events, C(150, events) (every vector lands on one point),
// and one thread and four write the same data set byte for byte.
TEST(ExactOutdist, CountsOfALargeJointTestAddUpWhateverTheThreads) {
    const std::string dir = makeTempDir("exact-pieces");
    std::mt19937 rng(20261219);
    std::string csv = "y,x1,x2,x3\n";
    int events = 0;
    for (int i = 0; i < 150; i++) {
        const int y = static_cast<int>(rng() % 2);
        events += y;
        csv += std::to_string(y) + "," + std::to_string(rng() % 2) + "," + std::to_string(rng() % 2) + "," +
               std::to_string(rng() % 2) + "\n";
    }
    writeFile(dir + "/b.csv", csv);
    std::string written[2];
    for (int run = 0; run < 2; run++) {
        QevResult r = runQev({"--option", run == 0 ? "THREADS=1" : "THREADS=4", "-e",
                              "LOGISTIC DATA=b DESCENDING; MODEL y = x1 x2 x3; EXACT x1 x2 x3 / JOINTONLY OUTDIST=d;"},
                             dir);
        ASSERT_LE(r.status, 4) << r.log;
        written[run] = readFile(dir + "/d.csv");
    }
    EXPECT_EQ(written[0], written[1]);
    Csv d = readCsv(dir + "/d.csv");
    const int countAt = d.column("Count");
    ASSERT_GE(countAt, 0);
    std::set<std::vector<std::string>> points;
    long double total = 0;
    for (const auto& cells : d.rows) {
        points.insert({cells[static_cast<size_t>(d.column("x1"))], cells[static_cast<size_t>(d.column("x2"))],
                       cells[static_cast<size_t>(d.column("x3"))]});
        total += std::stold(cells[static_cast<size_t>(countAt)]);
    }
    EXPECT_EQ(points.size(), d.rows.size());
    const long double vectors = std::exp(std::lgamma(151.0L) - std::lgamma(events + 1.0L) - std::lgamma(151.0L - events));
    EXPECT_NEAR(static_cast<double>(total / vectors), 1.0, 1e-11) << static_cast<double>(total);
}

// Unsigned big integers for exact counts: little-endian 32-bit limbs.
struct BigCount {
    std::vector<uint32_t> limbs;
    void add(const BigCount& o) {
        if (limbs.size() < o.limbs.size()) limbs.resize(o.limbs.size(), 0);
        uint64_t carry = 0;
        for (size_t i = 0; i < limbs.size(); i++) {
            uint64_t s = carry + limbs[i] + (i < o.limbs.size() ? o.limbs[i] : 0);
            limbs[i] = static_cast<uint32_t>(s);
            carry = s >> 32;
        }
        if (carry) limbs.push_back(static_cast<uint32_t>(carry));
    }
    BigCount times(uint32_t f) const {
        BigCount r;
        uint64_t carry = 0;
        for (uint32_t l : limbs) {
            uint64_t p = static_cast<uint64_t>(l) * f + carry;
            r.limbs.push_back(static_cast<uint32_t>(p));
            carry = p >> 32;
        }
        if (carry) r.limbs.push_back(static_cast<uint32_t>(carry));
        return r;
    }
    BigCount over(uint32_t d) const {   // exact division
        BigCount r;
        r.limbs.assign(limbs.size(), 0);
        uint64_t rest = 0;
        for (size_t i = limbs.size(); i-- > 0;) {
            uint64_t cur = (rest << 32) | limbs[i];
            r.limbs[i] = static_cast<uint32_t>(cur / d);
            rest = cur % d;
        }
        return r;
    }
    BigCount times(const BigCount& o) const {
        BigCount r;
        for (size_t i = 0; i < o.limbs.size(); i++) {
            BigCount part = times(o.limbs[i]);
            part.limbs.insert(part.limbs.begin(), i, 0);
            r.add(part);
        }
        return r;
    }
    long double value() const {
        long double v = 0;
        for (size_t i = limbs.size(); i-- > 0;) v = v * 4294967296.0L + limbs[i];
        return v;
    }
};

// A joint test of three covariates over 200 subjects, one of them in tenths (0 or 0.7), with
// NOFREQLIMIT since a pattern of 139 subjects has coefficients past 2^53: every
// OUTDIST= count equals the number of response vectors with that statistic and the observed
// number of events, counted with big integers over the covariate patterns, and every value is
// the exact sum of the data's values.
TEST(ExactOutdist, JointCountsOfThreeCovariatesMatchBigIntegerCounts) {
    const std::string dir = makeTempDir("exact-joint3");
    std::mt19937 gen(20261219);
    std::string csv = "y,x1,x2,x3\n";
    std::map<std::array<int, 3>, std::pair<int, int>> patterns;   // subjects and events
    int events = 0;
    for (int i = 0; i < 200; i++) {
        std::array<int, 3> x{gen() % 12 == 0 ? 1 : 0, gen() % 10 == 0 ? 1 : 0, gen() % 14 == 0 ? 1 : 0};
        int y = gen() % 3 == 0 ? 1 : 0;
        patterns[x].first++;
        patterns[x].second += y;
        events += y;
        csv += std::to_string(y) + "," + std::to_string(x[0]) + "," + std::to_string(x[1]) + "," +
               (x[2] ? "0.7" : "0") + "\n";
    }
    writeFile(dir + "/data.csv", csv);
    QevResult r = runQev({"-e", "LOGISTIC DATA=data DESCENDING EXACTOPTIONS(NOFREQLIMIT); MODEL y = x1 x2 x3; EXACT x1 x2 x3 / JOINTONLY OUTDIST=d;"}, dir);
    ASSERT_LE(r.status, 4) << r.log;

    // The oracle: (events so far, s1, s2, s3) -> count, pattern by pattern, kept to states that
    // can still reach the observed number of events.
    std::map<std::array<int, 4>, BigCount> states{{{0, 0, 0, 0}, BigCount{{1}}}};
    int remaining = 200;
    for (const auto& [x, my] : patterns) {
        const int m = my.first;
        remaining -= m;
        std::vector<BigCount> choose{BigCount{{1}}};
        for (int y = 1; y <= m; y++) choose.push_back(choose.back().times(static_cast<uint32_t>(m - y + 1)).over(static_cast<uint32_t>(y)));
        std::map<std::array<int, 4>, BigCount> next;
        for (const auto& [key, count] : states)
            for (int y = 0; y <= m; y++) {
                if (key[0] + y > events || key[0] + y + remaining < events) continue;
                next[{key[0] + y, key[1] + y * x[0], key[2] + y * x[1], key[3] + y * x[2]}].add(count.times(choose[y]));
            }
        states = std::move(next);
    }
    std::vector<std::vector<std::string>> cells = readCsvCells(dir + "/d.csv");
    ASSERT_FALSE(cells.empty());
    auto at = [&](const std::string& name) {
        for (size_t i = 0; i < cells[0].size(); i++)
            if (cells[0][i] == name) return i;
        ADD_FAILURE() << "no column " << name;
        return size_t{0};
    };
    const size_t c1 = at("x1"), c2 = at("x2"), c3 = at("x3"), cc = at("Count");
    EXPECT_EQ(cells.size() - 1, states.size());
    for (size_t i = 1; i < cells.size(); i++) {
        const int s1 = std::stoi(cells[i][c1]), s2 = std::stoi(cells[i][c2]);
        const double v3 = std::stod(cells[i][c3]);
        const int s3 = static_cast<int>(std::lround(v3 / 0.7));
        EXPECT_EQ(v3, static_cast<double>(7 * s3) / 10) << cells[i][c3];
        auto found = states.find({events, s1, s2, s3});
        ASSERT_NE(found, states.end()) << s1 << " " << s2 << " " << s3;
        const long double want = found->second.value();
        EXPECT_NEAR(std::stod(cells[i][cc]), static_cast<double>(want), 1e-13 * static_cast<double>(want));
    }
}

// Two individual tests under NOINT, each its own network. The pattern x1 = 0, x2 = 1 has 60
// subjects: given x1 every number of its events stays feasible, so the network of x2 reaches
// C(60, 30) > 2^53 and stops (message 841), while given x2 = 3 the network of x1 never passes
// C(60, 4). Whatever the MODEL order, x1 prints in full and x2 with missing values and the mark
// of a test that was not computed; the run ends with return code 4.
std::string twoNetworkData() {
    std::string csv = "y,x1,x2\n";
    auto add = [&](int x1, int x2, int m, int y) {
        for (int i = 0; i < m; i++) csv += std::to_string(i < y ? 1 : 0) + "," + std::to_string(x1) + "," + std::to_string(x2) + "\n";
    };
    add(0, 1, 60, 2);
    add(1, 0, 5, 3);
    add(1, 1, 5, 1);
    return csv;
}

struct ExactRow {
    std::string effect;
    double statistic;
};

// The rows of the ExactTests and ExactParmEst tables by effect or parameter name.
std::map<std::string, ExactRow> exactRows(const Json& t, const std::string& nameColumn, const std::string& valueColumn) {
    std::map<std::string, ExactRow> out;
    if (t.is_null()) return out;
    for (const Json& row : t["rows"]) {
        std::string name = cell(t, row, nameColumn).get<std::string>();
        out[name + "/" + (nameColumn == "Effect" ? cell(t, row, "Test").get<std::string>() : "")] =
            ExactRow{name, number(cell(t, row, valueColumn))};
    }
    return out;
}

// Whether the listing has a row that starts with `name`, holds `word` and carries `mark` as a
// cell of its own.
bool listingHasMarkedRow(const std::string& listing, const std::string& name, const std::string& word,
                         const std::string& mark) {
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::istringstream cells(line);
        std::vector<std::string> tokens;
        for (std::string t; cells >> t;) tokens.push_back(t);
        if (tokens.empty() || tokens[0] != name) continue;
        if (std::find(tokens.begin(), tokens.end(), word) == tokens.end()) continue;
        if (std::find(tokens.begin(), tokens.end(), mark) != tokens.end()) return true;
    }
    return false;
}

// The mark of the Note column shows in the listing and the JSON beside its footnote, on small
// data where the rule of the mark holds by hand:
//   - degenerate: every event has x2 = 1, so given the events (2) and t2 = 2 no event is left
//     for the rows with x2 = 0, and t1 is the events among x1 = 1, x2 = 1 rows, always 2: a
//     one-point distribution, mark '#' on the tests and the estimate of x1;
//   - median unbiased: the three subjects with x = 1 all have the event; given 4 events the
//     support of t = sum x·y is 0..3 and t = 3 is its upper end, so the conditional MLE is
//     infinite and the estimate is the median unbiased one, mark '*'.
struct MarkCase {
    const char* name;
    const char* data;
    const char* model;
    const char* table;
    const char* column;   // the row's name column
    const char* row;      // its name
    const char* word;     // a word on the row's listing line ("" the name alone)
    const char* mark;
    const char* footnote;
};

class ExactMarks : public ::testing::TestWithParam<MarkCase> {};

TEST_P(ExactMarks, MarkShowsInTheListingAndTheJson) {
    const MarkCase& c = GetParam();
    const std::string dir = makeTempDir(std::string("exact-mark-") + c.name);
    writeFile(dir + "/d.csv", c.data);
    QevResult r = runQev({"-e", std::string("LOGISTIC DATA=d DESCENDING; ") + c.model}, dir);
    EXPECT_LE(r.status, 4) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    Json t = table(r.json["runs"][0], c.table);
    ASSERT_FALSE(t.is_null()) << r.listing;
    int marked = 0;
    for (const Json& row : t["rows"])
        if (cell(t, row, c.column) == c.row) {
            EXPECT_EQ(cell(t, row, "Note"), c.mark) << t.dump();
            marked++;
        }
    EXPECT_GT(marked, 0) << t.dump();
    EXPECT_NE(t["footnotes"].dump().find(c.footnote), std::string::npos) << t.dump();
    EXPECT_TRUE(listingHasMarkedRow(r.listing, c.row, *c.word ? c.word : c.row, c.mark)) << r.listing;
    EXPECT_NE(r.listing.find(c.footnote), std::string::npos) << r.listing;
}

const char* const kDegenerateData = "y,x1,x2\n1,1,1\n1,1,1\n0,1,1\n0,1,0\n0,1,0\n0,0,0\n0,0,0\n0,0,0\n";
const char* const kSeparatedData = "y,x\n1,1\n1,1\n1,1\n1,0\n0,0\n0,0\n0,0\n";

INSTANTIATE_TEST_SUITE_P(
    Exact, ExactMarks,
    ::testing::Values(
        MarkCase{"degenerate_tests", kDegenerateData, "MODEL y = x1 x2; EXACT x1 / ESTIMATE;", "ExactTests", "Effect",
                 "x1", "Score", "#", "degenerate distribution"},
        MarkCase{"degenerate_estimate", kDegenerateData, "MODEL y = x1 x2; EXACT x1 / ESTIMATE;", "ExactParmEst",
                 "Parameter", "x1", "", "#", "degenerate distribution"},
        MarkCase{"median_unbiased", kSeparatedData, "MODEL y = x; EXACT x / ESTIMATE;", "ExactParmEst", "Parameter", "x",
                 "", "*", "median unbiased"}),
    [](const ::testing::TestParamInfo<MarkCase>& p) { return std::string(p.param.name); });

class ExactTwoNetworks : public ::testing::TestWithParam<std::string> {};

TEST_P(ExactTwoNetworks, FailedNetworkPrintsMissingRowsBesideTheComputedOne) {
    const std::string dir = makeTempDir("exact-two-networks");
    writeFile(dir + "/two.csv", twoNetworkData());
    QevResult r = runQev({"-e", "LOGISTIC DATA=two DESCENDING; MODEL y = " + GetParam() + " / NOINT; EXACT x1 x2 / ESTIMATE;"}, dir);
    EXPECT_EQ(r.status, 4) << r.log;
    EXPECT_NE(r.log.find("ERROR: The binomial coefficient for 60 trials"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("return code 4."), std::string::npos) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    const Json& run = r.json["runs"][0];
    Json tests = table(run, "ExactTests");
    ASSERT_FALSE(tests.is_null()) << r.listing;
    std::map<std::string, ExactRow> rows = exactRows(tests, "Effect", "ExactPValue");
    ASSERT_EQ(rows.size(), 4u);
    for (const char* test : {"/Score", "/Probability"}) {
        EXPECT_TRUE(std::isfinite(rows[std::string("x1") + test].statistic)) << test;
        EXPECT_TRUE(std::isnan(rows[std::string("x2") + test].statistic)) << test;
    }
    EXPECT_NE(tests["footnotes"].dump().find("not computed"), std::string::npos) << tests.dump();
    Json parm = table(run, "ExactParmEst");
    std::map<std::string, ExactRow> est = exactRows(parm, "Parameter", "Estimate");
    ASSERT_EQ(est.size(), 2u) << parm.dump();
    EXPECT_TRUE(std::isfinite(est["x1/"].statistic));
    EXPECT_TRUE(std::isnan(est["x2/"].statistic));
    EXPECT_NE(parm["footnotes"].dump().find("not computed"), std::string::npos) << parm.dump();
}

INSTANTIATE_TEST_SUITE_P(Exact, ExactTwoNetworks, ::testing::Values("x1 x2", "x2 x1"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param == "x1 x2" ? "x1first" : "x2first"; });

// Each failure of the exact engine logs its ERROR and raises the return code to 4; the run
// goes on and prints the failed test with missing values (the network of x2 above).
struct ExactFailure {
    const char* name;
    std::vector<std::string> options;
    const char* exactOptions;
    const char* message;
};

class ExactFailures : public ::testing::TestWithParam<ExactFailure> {};

TEST_P(ExactFailures, ErrorComesWithReturnCodeFour) {
    const ExactFailure& f = GetParam();
    const std::string dir = makeTempDir(std::string("exact-failure-") + f.name);
    writeFile(dir + "/two.csv", twoNetworkData());
    std::vector<std::string> args = f.options;
    args.push_back("-e");
    args.push_back(std::string("LOGISTIC DATA=two DESCENDING ") + f.exactOptions + "; MODEL y = x1 x2 / NOINT; EXACT x2 / ESTIMATE;");
    QevResult r = runQev(args, dir);
    EXPECT_EQ(r.status, 4) << r.log;
    EXPECT_NE(r.log.find(std::string("ERROR: ") + f.message), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("return code 4."), std::string::npos) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    Json tests = table(r.json["runs"][0], "ExactTests");
    std::map<std::string, ExactRow> rows = exactRows(tests, "Effect", "ExactPValue");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(std::isnan(rows["x2/Score"].statistic));
    // Both rows of the failed test carry the failure mark (message 854, '!').
    for (const Json& row : tests["rows"]) EXPECT_EQ(cell(tests, row, "Note"), "!") << tests.dump();
    EXPECT_TRUE(listingHasMarkedRow(r.listing, "x2", "Score", "!")) << r.listing;
    EXPECT_TRUE(listingHasMarkedRow(r.listing, "x2", "Probability", "!")) << r.listing;
}

INSTANTIATE_TEST_SUITE_P(
    Exact, ExactFailures,
    ::testing::Values(ExactFailure{"memory", {"--option", "EXACTMEM=1"}, "", "There is not enough memory"},
                      ExactFailure{"memory_in_k", {"--option", "EXACTMEM=1K"}, "", "There is not enough memory"},
                      ExactFailure{"binomial", {}, "", "The binomial coefficient for 60 trials"},
                      ExactFailure{"time", {}, "EXACTOPTIONS(MAXTIME=0)", "The exact computation stopped"}),
    [](const ::testing::TestParamInfo<ExactFailure>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Exact, ExactReference,
                         ::testing::Values("exact_2x2", "exact_2x2_zero", "exact_enum", "exact_strata"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
