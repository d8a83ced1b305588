// Whole runs of qev with DEBUG=DESIGN: each BY group logs one "DESIGN {...}" line with its
// levels, codings, design columns, names, skip counts and analysis records, which these tests
// compare with small fixtures worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "tests/e2e/support/run_qev.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct DesignRun {
    QevResult result;
    std::vector<json> groups;     // one per BY group, in order
};

DesignRun runDesign(const std::string& name, const std::string& csv, const std::string& program,
                    std::vector<std::string> options = {}, const std::string& schema = "") {
    std::string dir = makeTempDir("design-" + name);
    writeFile(dir + "/d.csv", csv);
    if (!schema.empty()) writeFile(dir + "/d.schema.json", schema);
    std::vector<std::string> args = {"--option", "DEBUG=DESIGN"};
    for (auto& o : options) args.push_back(o);
    args.push_back("-e");
    args.push_back(program);
    DesignRun run{runQev(args, dir), {}};
    std::istringstream log(run.result.log);
    for (std::string line; std::getline(log, line);) {
        size_t at = line.find("DESIGN {");
        if (at != std::string::npos) run.groups.push_back(json::parse(line.substr(at + 7)));
    }
    return run;
}

std::vector<std::vector<double>> matrix(const json& j) { return j.get<std::vector<std::vector<double>>>(); }

void expectMatrix(const json& got, const std::vector<std::vector<double>>& want, const std::string& what) {
    auto g = matrix(got);
    ASSERT_EQ(g.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); i++) {
        ASSERT_EQ(g[i].size(), want[i].size()) << what << " row " << i;
        for (size_t c = 0; c < want[i].size(); c++) EXPECT_NEAR(g[i][c], want[i][c], 1e-12) << what << " " << i << "," << c;
    }
}

// Record fields with p design columns and no offset: x[0..p-1], c, w, r.
double count(const json& rec, int p) { return rec[p].get<double>(); }
double weight(const json& rec, int p) { return rec[p + 1].get<double>(); }
double level(const json& rec, int p) { return rec[p + 2].get<double>(); }

const std::string kThreeLevels = "a,y\na,0\na,1\nb,0\nb,1\nc,1\nc,0\n";

// Coding matrices of a three-level character variable (levels a, b, c). Orthogonal forms:
// centre the columns, orthonormalise them in order (Gram-Schmidt), multiply by sqrt(3).
//   ORTHEFFECT (ref c): E = [1 0; 0 1; -1 -1] -> q1 = (1,0,-1)/sqrt2, q2 = (-1,2,-1)/sqrt6.
//   ORTHREF (ref c):    R = [1 0; 0 1; 0 0], centred -> q1 = (2,-1,-1)/sqrt6, q2 = (0,1,-1)/sqrt2.
//   ORTHPOLY: values (i - 1) = -1, 0, 1 and their squares; centred -> (-1,0,1)/sqrt2, (1,-2,1)/sqrt6.
//   POLYNOMIAL: the level numbers 1, 2, 3 and their squares.
struct CodingCase {
    const char* name;
    const char* options;
    std::vector<std::vector<double>> coding;
};

const double s15 = std::sqrt(1.5), h2 = std::sqrt(0.5), r2 = std::sqrt(2.0);

class Coding : public ::testing::TestWithParam<CodingCase> {};

TEST_P(Coding, ThreeLevelsGiveTheirMatrixAndDesignRows) {
    const CodingCase& c = GetParam();
    DesignRun run = runDesign(std::string("coding-") + c.name, kThreeLevels,
                              std::string("logistic data=d; class ") + c.options + "; model y = a; run;");
    ASSERT_EQ(run.groups.size(), 1u) << run.result.log;
    const json& g = run.groups[0];
    const json& a = g["class"][0];
    EXPECT_EQ(a["levels"], json({"a", "b", "c"}));
    expectMatrix(a["coding"], c.coding, c.name);
    // The response is a CLASS variable too: the model's first CLASS variable is a.
    ASSERT_EQ(g["p"].get<int>(), 2);
    ASSERT_EQ(g["records"].get<double>(), 6);
    // Rows 1, 3, 5 of the data are at the levels a, b, c: their design rows are the coding rows.
    for (int row = 0; row < 3; row++) {
        const json& rec = g["analysis"][2 * row];
        for (int col = 0; col < 2; col++) EXPECT_NEAR(rec[col].get<double>(), c.coding[row][col], 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Design, Coding,
    ::testing::Values(
        CodingCase{"effect_first", "a / param=effect ref=first", {{-1, -1}, {1, 0}, {0, 1}}},
        CodingCase{"effect_last", "a / param=effect", {{1, 0}, {0, 1}, {-1, -1}}},
        CodingCase{"reference", "a / param=ref", {{1, 0}, {0, 1}, {0, 0}}},
        CodingCase{"reference_value", "a(ref='b') / param=ref", {{1, 0}, {0, 0}, {0, 1}}},
        CodingCase{"polynomial", "a / param=poly", {{1, 1}, {2, 4}, {3, 9}}},
        CodingCase{"ortheffect", "a / param=ortheffect", {{s15, -h2}, {0, r2}, {-s15, -h2}}},
        CodingCase{"orthref", "a / param=orthref", {{r2, 0}, {-h2, s15}, {-h2, -s15}}},
        CodingCase{"orthpoly", "a / param=orthpoly", {{-s15, h2}, {0, -r2}, {s15, h2}}}),
    [](const auto& param) { return std::string(param.param.name); });

// A CLASS variable that no effect uses still shows the matrix of its settings in the dump
// (ORTHREF on the levels a, b, c, as worked out above).
TEST(Design, UnusedClassVariableShowsItsCoding) {
    DesignRun run = runDesign("unused", "a,b,y\na,p,0\nb,q,1\nc,p,1\nb,q,0\n",
                              "logistic data=d; class a b / param=orthref; model y = b / nofit; run;");
    ASSERT_EQ(run.groups.size(), 1u) << run.result.log;
    const json& a = run.groups[0]["class"][0];
    EXPECT_EQ(a["levels"], json({"a", "b", "c"}));
    expectMatrix(a["coding"], {{r2, 0}, {-h2, s15}, {-h2, -s15}}, "a");
    // b: two levels, ORTHREF centred (1, 0) -> (0.5, -0.5), normalised and times sqrt(2).
    expectMatrix(run.groups[0]["class"][1]["coding"], {{1}, {-1}}, "b");
}

// ORDER=FREQ: A and C have 5 observations, B 3. Keys in text order (5, 3, 5), gap 1: the
// pair (5, 3) stays, (3, 5) is exchanged, giving A, C, B.
TEST(Design, OrderFreqBreaksTiesByTheGapSequence) {
    std::string csv = "a,y\n";
    for (int i = 0; i < 5; i++) csv += "A,0\nC,1\n";
    for (int i = 0; i < 3; i++) csv += "B,1\n";
    DesignRun run = runDesign("freq", csv, "logistic data=d; class a / order=freq; model y = a; run;");
    ASSERT_EQ(run.groups.size(), 1u) << run.result.log;
    EXPECT_EQ(run.groups[0]["class"][0]["levels"], json({"A", "C", "B"}));
}

// Numeric levels without a format order by their values even under ORDER=FORMATTED; with
// ORDER=INTERNAL always by value; DESCENDING reverses.
struct OrderCase {
    const char* name;
    const char* options;
    std::vector<std::string> levels;
};

class NumericOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NumericOrder, LevelsComeInTheirOrder) {
    const OrderCase& c = GetParam();
    DesignRun run = runDesign(std::string("order-") + c.name, "v,y\n10,0\n2,1\n-10,1\n2,0\n",
                              std::string("logistic data=d; class v / ") + c.options + "; model y = v; run;");
    ASSERT_EQ(run.groups.size(), 1u) << run.result.log;
    EXPECT_EQ(run.groups[0]["class"][0]["levels"], json(c.levels));
}

INSTANTIATE_TEST_SUITE_P(
    Design, NumericOrder,
    ::testing::Values(OrderCase{"formatted", "order=formatted", {"-10", "2", "10"}},
                      OrderCase{"internal", "order=internal", {"-10", "2", "10"}},
                      OrderCase{"data", "order=data", {"10", "2", "-10"}},
                      OrderCase{"descending", "order=internal descending", {"10", "2", "-10"}}),
    [](const auto& param) { return std::string(param.param.name); });

// A numeric variable with a format orders by its formatted text under ORDER=FORMATTED: the
// texts -10, 10, 2 in byte order.
TEST(Design, AFormattedNumericVariableOrdersByItsText) {
    const char* schema = R"({"fields":[{"name":"v","type":"number","format":"5.0"},{"name":"y","type":"number"}]})";
    DesignRun run = runDesign("order-text", "v,y\n10,0\n2,1\n-10,1\n2,0\n", "logistic data=d; class v; model y = v; run;", {},
                              schema);
    ASSERT_EQ(run.groups.size(), 1u) << run.result.log;
    EXPECT_EQ(run.groups[0]["class"][0]["levels"], json({"-10", "10", "2"}));
}

// REFERENCE coding of a (levels a b c, reference c) crossed with x and x nested in a. The row
// of an observation at a = b with x = 0.5 (raw in the records): a*x = (0, 0.5), x(a) = (0, 0.5, 0).
TEST(Design, CrossedAndNestedEffectsHaveTheirColumns) {
    DesignRun run = runDesign("crossed", "a,x,y\nb,0.5,1\na,2,0\nc,3,1\nb,1,0\n",
                              "logistic data=d; class a / param=ref; model y = a*x x(a); run;");
    ASSERT_EQ(run.groups.size(), 1u) << run.result.log;
    const json& g = run.groups[0];
    ASSERT_EQ(g["effects"].size(), 2u);
    // Effect names list the continuous variables first.
    EXPECT_EQ(g["effects"][0]["name"], "x*a");
    EXPECT_EQ(g["effects"][0]["first"], 0);
    EXPECT_EQ(g["effects"][0]["columns"], 2);
    EXPECT_EQ(g["effects"][1]["name"], "x(a)");
    EXPECT_EQ(g["effects"][1]["first"], 2);
    EXPECT_EQ(g["effects"][1]["columns"], 3);
    std::vector<double> want = {0, 0.5, 0, 0.5, 0};
    for (int j = 0; j < 5; j++) EXPECT_DOUBLE_EQ(g["analysis"][0][j].get<double>(), want[j]) << j;
    // Column names: the variable name and the level text, then the continuous name.
    EXPECT_EQ(g["names"], json({"Intercept", "aax", "abx", "aax", "abx", "acx"}));
}

// GLM coding: the cells of a*b are the combinations that occur, (1,1), (1,2), (2,1) as level
// indices (0,0), (0,1), (1,0), each one column named by its own levels.
TEST(Design, GlmCodingHasOneColumnPerCellThatOccurs) {
    DesignRun run = runDesign("glm", "a,b,y\n1,2,0\n2,1,1\n1,1,0\n1,2,1\n",
                              "logistic data=d; class a b / param=glm; model y = a*b; run;");
    ASSERT_EQ(run.groups.size(), 1u) << run.result.log;
    const json& g = run.groups[0];
    ASSERT_EQ(g["effects"].size(), 1u);
    expectMatrix(g["effects"][0]["cells"], {{0, 0}, {0, 1}, {1, 0}}, "cells");
    EXPECT_EQ(g["names"], json({"Intercept", "a1b1", "a1b2", "a2b1"}));
    // The first record is at (1,2): an indicator in the second column.
    for (int j = 0; j < 3; j++) EXPECT_EQ(g["analysis"][0][j].get<double>(), j == 1 ? 1.0 : 0.0);
}

// An ordinal response: group 1 has the levels 1, 2, 3 (intercepts Intercept and Intercept2);
// in group 2 the level 2 occurs only with FREQ=0, so it is dropped and the records at level 3
// are renumbered 2 -> 1.
TEST(Design, AResponseLevelWithoutDataIsDroppedAndRenumbered) {
    DesignRun run = runDesign("ordinal",
                              "g,y,x,f\n1,1,1,1\n1,2,2,1\n1,3,3,1\n1,3,4,2\n2,1,1,1\n2,2,2,0\n2,3,3,1\n2,3,5,1\n",
                              "logistic data=d; freq f; model y = x; by g; run;");
    ASSERT_EQ(run.groups.size(), 2u) << run.result.log;
    const json& g1 = run.groups[0];
    EXPECT_EQ(g1["k"], 2);
    EXPECT_EQ(g1["names"], json({"Intercept", "Intercept2", "x"}));
    // A one-part continuous column takes the variable's label, and x has none.
    EXPECT_EQ(g1["labels"], json({"Intercept 1", "Intercept 2", ""}));
    EXPECT_EQ(g1["levelFreq"], json({1.0, 1.0, 3.0, 5.0}));
    const json& g2 = run.groups[1];
    EXPECT_EQ(g2["k"], 1);
    EXPECT_EQ(g2["skips"]["weight"], 1);
    EXPECT_EQ(g2["levelFreq"], json({1.0, 2.0, 3.0}));
    std::vector<double> levels;
    for (const json& rec : g2["analysis"]) levels.push_back(level(rec, 1));
    EXPECT_EQ(levels, (std::vector<double>{0, 1, 1}));
    EXPECT_EQ(g2["names"], json({"Intercept", "x"}));
}

// Events/trials: e = n writes only the event record, e = 0 only the nonevent record, 0 < e < n
// the nonevent record (r = 1, c = n - e) before the event record (r = 0, c = e); e > n, e < 0
// and n = 0 are invalid.
TEST(Design, EventsTrialsRecords) {
    DesignRun run = runDesign("trials", "e,n,x\n2,2,1\n0,3,2\n1,3,3\n4,3,4\n-1,2,5\n1,0,6\n",
                              "logistic data=d; model e/n = x; run;");
    ASSERT_EQ(run.groups.size(), 1u) << run.result.log;
    const json& g = run.groups[0];
    EXPECT_EQ(g["skips"]["eventsTrials"], 3);
    EXPECT_EQ(g["used"], 3);
    ASSERT_EQ(g["records"], 4);
    std::vector<std::vector<double>> want = {{1, 2, 2, 0}, {2, 3, 3, 1}, {3, 2, 2, 1}, {3, 1, 1, 0}};
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(g["analysis"][i].get<std::vector<double>>(), want[i]) << i;
    EXPECT_EQ(g["levelFreq"], json({3.0, 5.0, 8.0}));
}

// FREQ: 2.7 counts 2; 0.7 and 0 are weight-or-frequency skips; WEIGHT multiplies the count.
TEST(Design, FrequenciesAreTruncatedAndSmallOnesSkipped) {
    DesignRun run = runDesign("freq-trunc", "y,x,f,w\n0,1,2.7,0.5\n1,2,0.7,1\n1,3,0,1\n1,4,1,3\n0,.,1,1\n",
                              "logistic data=d; freq f; weight w; model y = x; run;");
    ASSERT_EQ(run.groups.size(), 1u) << run.result.log;
    const json& g = run.groups[0];
    EXPECT_EQ(g["skips"]["weight"], 2);
    EXPECT_EQ(g["skips"]["design"], 1);
    ASSERT_EQ(g["records"], 2);
    EXPECT_EQ(count(g["analysis"][0], 1), 2);
    EXPECT_EQ(weight(g["analysis"][0], 1), 1.0);
    EXPECT_EQ(count(g["analysis"][1], 1), 1);
    EXPECT_EQ(weight(g["analysis"][1], 1), 3.0);
    EXPECT_EQ(g["totalFreq"], 3);
}

// A BY group whose weights are all zero has no usable observation: message 50 and 108, and
// the next group is still read.
TEST(Design, AGroupWithAllWeightsZeroIsUnusableAndTheRunGoesOn) {
    DesignRun run = runDesign("zero-weights", "g,y,x,w\n1,0,1,1\n1,1,2,1\n2,0,1,0\n2,1,2,0\n3,0,1,1\n3,1,3,1\n",
                              "logistic data=d; weight w; model y = x; by g; run;");
    ASSERT_EQ(run.groups.size(), 3u) << run.result.log;
    EXPECT_EQ(run.groups[0]["status"], 0);
    EXPECT_EQ(run.groups[1]["status"], 108);
    EXPECT_EQ(run.groups[1]["skips"]["weight"], 2);
    EXPECT_EQ(run.groups[2]["status"], 0);
    EXPECT_EQ(run.groups[2]["records"], 2);
    EXPECT_EQ(run.result.status, 108) << run.result.log;
    EXPECT_NE(run.result.log.find("No valid observations"), std::string::npos) << run.result.log;
}

// A BY group in which a CLASS variable has no usable value cannot be coded: the group is given
// up with 108 instead of being analysed with the arrays of an earlier group.
TEST(Design, AGroupThatCannotBeCodedIsGivenUp) {
    DesignRun run = runDesign("uncodable", "g,a,y\n1,p,0\n1,q,1\n2,,0\n2,,1\n3,p,1\n3,q,0\n",
                              "logistic data=d; class a; model y = a; by g; run;");
    ASSERT_EQ(run.groups.size(), 3u) << run.result.log;
    EXPECT_EQ(run.groups[1]["status"], -1);
    EXPECT_FALSE(run.groups[1].contains("class"));
    EXPECT_EQ(run.groups[2]["status"], 0);
    EXPECT_EQ(run.groups[2]["class"][0]["levels"], json({"p", "q"}));
    EXPECT_EQ(run.result.status, 108);
}

// A BY group missing one level of a three-level CLASS variable keeps the run-wide names of
// the other columns.
TEST(Design, AGroupMissingALevelKeepsTheRunWideNames) {
    DesignRun run = runDesign("by-names", "g,a,y\n1,p,0\n1,q,1\n1,r,0\n1,p,1\n2,p,0\n2,r,1\n2,p,1\n",
                              "logistic data=d; class a / param=ref; model y = a; by g; run;");
    ASSERT_EQ(run.groups.size(), 2u) << run.result.log;
    EXPECT_EQ(run.groups[0]["names"], json({"Intercept", "ap", "aq"}));
    EXPECT_EQ(run.groups[1]["class"][0]["levels"], json({"p", "r"}));
    EXPECT_EQ(run.groups[1]["names"], json({"Intercept", "ap"}));
}

// Names: a numeric level -0.5 becomes N0D5 inside a name; under VALIDVARNAME=V6 at most 6
// characters of a variable name lead its level text; NAMELEN= cuts effect names.
TEST(Design, NamesFollowTheNameRules) {
    std::string csv = "v,averyveryverylongname,y\n-0.5,1,0\n1,2,1\n-0.5,3,1\n";
    DesignRun plain = runDesign("names", csv, "logistic data=d; class v; model y = v averyveryverylongname; run;");
    ASSERT_EQ(plain.groups.size(), 1u) << plain.result.log;
    EXPECT_EQ(plain.groups[0]["names"], json({"Intercept", "vN0D5", "averyveryverylongname"}));

    DesignRun v6 = runDesign("names-v6", "longclass,y\nabc,0\nxyz,1\n",
                             "logistic data=d; class longclass; model y = longclass; run;",
                             {"--option", "VALIDVARNAME=V6"});
    ASSERT_EQ(v6.groups.size(), 1u) << v6.result.log;
    // W = 8: a prefix of 8 - 2 = 6 characters, and the name cut to 8.
    EXPECT_EQ(v6.groups[0]["names"], json({"Intercept", "longclab"}));

    // The pieces averyveryverylongname (21) and v: 23 characters against the limit 20; the
    // cut level falls from 20 until the long piece is 18 characters long.
    DesignRun cut = runDesign("namelen", csv,
                              "logistic data=d namelen=20; class v; model y = v*averyveryverylongname; run;");
    ASSERT_EQ(cut.groups.size(), 1u) << cut.result.log;
    EXPECT_EQ(cut.groups[0]["effects"][0]["name"], "averyveryverylongn*v");
}

// Memory stays flat over BY groups: everything a group allocates goes with its pool.
TEST(Design, MemoryIsFlatAcrossByGroups) {
    auto data = [](int groups) {
        std::string csv = "g,a,x,y\n";
        for (int g = 1; g <= groups; g++)
            for (int i = 0; i < 6; i++)
                csv += std::to_string(g) + "," + "pqr"[i % 3] + "," + std::to_string(i + g % 7) + "," + std::to_string(i % 2) + "\n";
        return csv;
    };
    const char* program = "logistic data=d; class a; model y = a x; by g; run;";
    DesignRun small = runDesign("flat-10", data(10), program);
    DesignRun large = runDesign("flat-200", data(200), program);
    ASSERT_EQ(small.groups.size(), 10u) << small.result.log;
    ASSERT_EQ(large.groups.size(), 200u) << large.result.log;
    double hw10 = small.result.json["runs"][0]["facts"]["poolHighWater"].get<double>();
    double hw200 = large.result.json["runs"][0]["facts"]["poolHighWater"].get<double>();
    // The data set of 200 groups is larger, but nothing per group accumulates.
    EXPECT_LT(hw200, hw10 * 1.05 + 4096) << hw10 << " " << hw200;
}

// The reference cases load: the analysis records, the response profile and the design columns
// agree with each case's description.
TEST(Design, ReferenceCasesLoad) {
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(QEV_REFERENCE_DIR "/cases")) {
        json expected = json::parse(readFile((entry.path() / "expected.json").string()));
        if (!expected.contains("model")) continue;
        const json& model = expected["model"];
        std::string dir = makeTempDir("reference-" + entry.path().filename().string());
        fs::copy_file(entry.path() / "data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
        QevResult r = runQev({"--option", "DEBUG=DESIGN", entry.path().string() + "/program.qev"}, dir);
        std::istringstream log(r.log);
        json g;
        for (std::string line; std::getline(log, line);)
            if (size_t at = line.find("DESIGN {"); at != std::string::npos) g = json::parse(line.substr(at + 7));
        std::string name = entry.path().filename().string();
        ASSERT_TRUE(g.is_object()) << name << "\n" << r.log;
        EXPECT_EQ(g["status"], 0) << name;
        double used = model["observations_used"].get<double>();
        EXPECT_EQ(g["used"].get<double>(), used) << name;
        const json& values = expected["values"];
        const json* parameters = values.contains("parameters") ? &values["parameters"]
                               : values.contains("unconditional") ? &values["unconditional"]["parameters"] : nullptr;
        if (parameters != nullptr && parameters->is_array()) {
            int intercepts = 0, slopes = 0;
            for (const json& p : *parameters) {
                if (p["effect"] == "Intercept") intercepts++;
                else slopes++;
            }
            EXPECT_EQ(g["k"].get<int>(), intercepts) << name;
            EXPECT_EQ(g["p"].get<int>(), slopes) << name;
        }
        if (model.contains("events")) {
            double events = model["events"].get<double>(), trials = model["trials"].get<double>();
            EXPECT_EQ(g["levelFreq"][0].get<double>(), events) << name;
            EXPECT_EQ(g["levelFreq"][1].get<double>(), trials - events) << name;
        } else {
            EXPECT_EQ(g["records"].get<double>(), used) << name;
            EXPECT_EQ(g["totalFreq"].get<double>(), model["sum_freq"].get<double>()) << name;
            const json& profile = model["response_profile"];
            for (size_t l = 0; l < profile.size(); l++) {
                EXPECT_EQ(g["levelFreq"][l].get<double>(), profile[l]["total_frequency"].get<double>()) << name << l;
                if (profile[l].contains("total_weight")) {
                    EXPECT_NEAR(g["levelWeight"][l].get<double>(), profile[l]["total_weight"].get<double>(), 1e-9) << name;
                }
            }
        }
        if (model.contains("class_levels")) {
            for (const json& cl : model["class_levels"]) {
                bool found = false;
                for (const json& c : g["class"])
                    if (c["name"] == cl["variable"]) {
                        found = true;
                        EXPECT_EQ(c["levels"], cl["levels"]) << name;
                    }
                EXPECT_TRUE(found) << name << " " << cl["variable"];
            }
        }
        checked++;
    }
    EXPECT_GE(checked, 10);
}

}  // namespace
