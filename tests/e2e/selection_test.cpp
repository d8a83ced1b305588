// Forward, backward, stepwise and best-subset score selection on the birthwt reference data,
// against tests/e2e/independent/selection.json. That file is written by
// tests/e2e/independent/selection.py, which fits every candidate model itself (Newton-Raphson
// in numpy) and forms the score and Wald statistics from its own derivatives; rerun it with
// /usr/bin/python3 when a scenario is added. The script iterates each fit to its exact
// maximum, while qev stops at the default GCONV=1e-8, so the statistics of a step after the
// first differ from the script's by a few 1e-5 relative: they compare to relative 1e-4,
// p-values to absolute 1e-5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "tests/e2e/support/run_qev.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const Json& independent() {
    static const Json values = [] {
        std::ifstream in(std::string(QEV_SOURCE_DIR) + "/tests/e2e/independent/selection.json");
        return Json::parse(in, nullptr, false);
    }();
    return values;
}

// Runs the model on the birthwt reference data, or on another data set given by its path.
QevResult runModel(const std::string& tag, const std::string& classStatement, const std::string& model,
                   const std::string& data = std::string(QEV_REFERENCE_DIR) + "/cases/birthwt_logit/data.csv") {
    const std::string dir = makeTempDir("selection-" + tag);
    fs::copy_file(data, dir + "/data.csv", fs::copy_options::overwrite_existing);
    std::string program = "LOGISTIC DATA=data DESCENDING;\n" + classStatement + "MODEL " + model + ";\nRUN;\n";
    return runQev({"-e", program}, dir);
}

const std::string kClass = "CLASS race / PARAM=REF REF=FIRST;\n";
const std::string kEffects = "low = age lwt race smoke ptl ht ui";

int columnOf(const Json& table, const std::string& name) {
    const Json& cols = table["columns"];
    for (size_t i = 0; i < cols.size(); i++)
        if (cols[i]["name"] == name) return static_cast<int>(i);
    return -1;
}

void expectClose(const Json& got, double expected, double rel, double abs, const std::string& what) {
    ASSERT_TRUE(got.is_number()) << what << ": got " << got.dump();
    EXPECT_LE(std::fabs(got.get<double>() - expected), std::max(abs, rel * std::fabs(expected)))
        << what << ": got " << got.get<double>() << " expected " << expected;
}

// The summary table's rows against the independent steps.
void expectSummary(const QevResult& r, const Json& steps, const std::string& path) {
    ASSERT_TRUE(r.json.is_object()) << r.log;
    auto tables = tablesNamed(r.json["runs"][0], "ModelBuildingSummary");
    ASSERT_EQ(tables.size(), 1u) << r.log;
    const Json& t = tables[0];
    EXPECT_EQ(t["path"], path);
    EXPECT_EQ(t["templateVariables"]["nsteps"], static_cast<int>(steps.size()) + 1);
    ASSERT_EQ(t["rows"].size(), steps.size()) << t.dump();
    const int cEntered = columnOf(t, "EffectEntered"), cRemoved = columnOf(t, "EffectRemoved");
    const int cScore = columnOf(t, "ScoreChiSq"), cWald = columnOf(t, "WaldChiSq");
    const int cP = columnOf(t, "ProbChiSq"), cDf = columnOf(t, "DF"), cIn = columnOf(t, "NumberInModel");
    const int cStep = columnOf(t, "Step");
    for (size_t i = 0; i < steps.size(); i++) {
        const Json& row = t["rows"][i];
        const Json& s = steps[i];
        const std::string what = path + " step " + std::to_string(i + 1);
        EXPECT_EQ(row[cStep], s.contains("step") ? s["step"].get<int>() : static_cast<int>(i) + 1) << what;
        if (s.contains("entered")) {
            ASSERT_GE(cEntered, 0);
            EXPECT_EQ(row[cEntered], s["entered"]) << what;
            expectClose(row[cScore], s["score"], 1e-4, 0, what + " score");
        } else {
            ASSERT_GE(cRemoved, 0);
            EXPECT_EQ(row[cRemoved], s["removed"]) << what;
            expectClose(row[cWald], s["wald"], 1e-4, 0, what + " Wald");
        }
        expectClose(row[cP], s["p"], 0, 1e-5, what + " p");
        EXPECT_EQ(row[cDf], s["df"]) << what;
        EXPECT_EQ(row[cIn], s["inModel"]) << what;
    }
}

TEST(Selection, IndependentValuesAreReadable) { ASSERT_TRUE(independent().is_object()); }

struct Scenario {
    const char* key;
    const char* options;
    const char* path;
    bool withClass;
    const char* effects;
    const char* endingNote = nullptr;  // the note that ends the selection, when it is asked
    const char* data = nullptr;        // a data set of tests/e2e/independent/ instead of birthwt
};

class SelectionScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(SelectionScenario, MatchesTheIndependentSelection) {
    const Scenario& s = GetParam();
    QevResult r = s.data ? runModel(s.key, "", std::string(s.effects) + " / " + s.options,
                                    std::string(QEV_SOURCE_DIR) + "/tests/e2e/independent/" + s.data)
                         : runModel(s.key, s.withClass ? kClass : "", std::string(s.effects) + " / " + s.options);
    ASSERT_EQ(r.status, 0) << r.log;
    expectSummary(r, independent()[s.key]["steps"], s.path);
    if (s.endingNote) {
        EXPECT_NE(r.listing.find(s.endingNote), std::string::npos) << s.endingNote;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Birthwt, SelectionScenario,
    ::testing::Values(
        Scenario{"forward", "SELECTION=FORWARD", "Plov.Logistic.ForwardSummary", true, kEffects.c_str()},
        Scenario{"forward_include_start_stop", "SELECTION=FORWARD INCLUDE=1 START=2 STOP=4",
                 "Plov.Logistic.ForwardSummary", true, kEffects.c_str()},
        Scenario{"backward", "SELECTION=BACKWARD", "Plov.Logistic.BackwardSummary", true, kEffects.c_str()},
        Scenario{"backward_slstay", "SELECTION=BACKWARD SLSTAY=0.2", "Plov.Logistic.BackwardSummary", true,
                 kEffects.c_str()},
        Scenario{"backward_stopres", "SELECTION=BACKWARD STOPRES SLSTAY=0.05", "Plov.Logistic.BackwardSummary", true,
                 kEffects.c_str()},
        Scenario{"stepwise", "SELECTION=STEPWISE SLENTRY=0.3 SLSTAY=0.2", "Plov.Logistic.StepwiseSummary", true,
                 kEffects.c_str()},
        Scenario{"forward_sequential", "SELECTION=FORWARD SEQUENTIAL SLENTRY=0.1", "Plov.Logistic.ForwardSummary",
                 true, "low = lwt ht race age ui"},
        Scenario{"backward_fast", "SELECTION=BACKWARD FAST", "Plov.Logistic.BackwardSummary", true,
                 kEffects.c_str()},
        Scenario{"stepwise_removal", "SELECTION=STEPWISE SLENTRY=0.2 SLSTAY=0.1", "Plov.Logistic.StepwiseSummary",
                 true, kEffects.c_str()},
        Scenario{"hierarchy_single", "SELECTION=FORWARD SLENTRY=1 HIERARCHY=SINGLE", "Plov.Logistic.ForwardSummary",
                 true, "low = lwt*race race lwt"},
        Scenario{"hierarchy_multiple", "SELECTION=FORWARD SLENTRY=1 HIERARCHY=MULTIPLE",
                 "Plov.Logistic.ForwardSummary", false, "low = age*ht age ht"},
        Scenario{"hierarchy_none", "SELECTION=FORWARD SLENTRY=1 HIERARCHY=NONE", "Plov.Logistic.ForwardSummary",
                 true, "low = lwt*race race lwt"},
        Scenario{"stepwise_maxstep1", "SELECTION=STEPWISE SLENTRY=0.2 SLSTAY=0.1 MAXSTEP=1",
                 "Plov.Logistic.StepwiseSummary", true, kEffects.c_str(),
                 "The maximum number of steps (MAXSTEP=1) has been reached."},
        // The seventh step is a removal: the limit is met inside a backward phase.
        Scenario{"stepwise_maxstep", "SELECTION=STEPWISE SLENTRY=0.2 SLSTAY=0.1 MAXSTEP=7",
                 "Plov.Logistic.StepwiseSummary", true, kEffects.c_str(),
                 "The maximum number of steps (MAXSTEP=7) has been reached."},
        Scenario{"backward_stop", "SELECTION=BACKWARD STOP=6", "Plov.Logistic.BackwardSummary", true,
                 kEffects.c_str(), "The number of effects in the model has reached STOP=6."},
        // age and race enter after ptl, then leave in one backward phase: the model of step 1
        // again.
        Scenario{"stepwise_earlier_model", "SELECTION=STEPWISE SLENTRY=0.3 SLSTAY=0.07",
                 "Plov.Logistic.StepwiseSummary", true, "low = age race ptl",
                 "The model of this step equals the model of an earlier step: the selection ends."},
        Scenario{"stepwise_fast_cycle", "SELECTION=STEPWISE SLENTRY=0.3 SLSTAY=0.07 FAST",
                 "Plov.Logistic.StepwiseSummary", true, "low = age race ptl",
                 "Fast elimination removed exactly the effects entered in the steps before: the selection ends."},
        // The interaction alone is significant (p 0.022), the group of a*b, a and b is not
        // (p 0.145): the three leave together, as one step of 3 DF.
        Scenario{"backward_multiple", "SELECTION=BACKWARD HIERARCHY=MULTIPLE GCONV=1E-15",
                 "Plov.Logistic.BackwardSummary", false, "y = a*b a b", nullptr, "interaction.csv"}),
    [](const ::testing::TestParamInfo<Scenario>& param) {
        std::string n = std::string(param.param.key) + "_" + std::to_string(param.index);
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// The residual chi-square of the starting model: every effect outside it at once.
TEST(Selection, ResidualChiSquareOfTheStartingModel) {
    QevResult r = runModel("residual", kClass, kEffects + " / SELECTION=FORWARD");
    ASSERT_TRUE(r.json.is_object()) << r.log;
    auto tables = tablesNamed(r.json["runs"][0], "ResidualChiSq");
    ASSERT_FALSE(tables.empty()) << r.log;
    const Json& row = tables[0]["rows"][0];
    const Json& e = independent()["forward"]["residuals"][0];
    const Json& t = tables[0];
    expectClose(row[columnOf(t, "ChiSq")], e[0], 1e-6, 0, "residual chi-square");
    EXPECT_EQ(row[columnOf(t, "DF")], e[1]);
    expectClose(row[columnOf(t, "ProbChiSq")], e[2], 0, 1e-7, "residual p");
}

// Under NOPRINT every method still runs to its end (the per-model report computes the Type 3
// results that backward elimination reads) and prints nothing.
TEST(Selection, RunsUnderNoprint) {
    for (const char* method : {"FORWARD", "BACKWARD", "BACKWARD FAST", "BACKWARD STOPRES", "STEPWISE"}) {
        const std::string dir = makeTempDir(std::string("selection-noprint-") + method);
        fs::copy_file(std::string(QEV_REFERENCE_DIR) + "/cases/birthwt_logit/data.csv", dir + "/data.csv",
                      fs::copy_options::overwrite_existing);
        QevResult r = runQev({"-e", "LOGISTIC DATA=data DESCENDING NOPRINT;\n" + kClass + "MODEL " + kEffects +
                                        " / SELECTION=" + method + ";\nRUN;\n"},
                             dir);
        EXPECT_EQ(r.status, 0) << method << "\n" << r.log;
        ASSERT_TRUE(r.json.is_object()) << method << "\n" << r.log;
        EXPECT_TRUE(tablesNamed(r.json["runs"][0], "ModelBuildingSummary").empty()) << method;
        EXPECT_TRUE(tablesNamed(r.json["runs"][0], "ParameterEstimates").empty()) << method;
    }
}

// A removal that STOPRES rejects restores the model before it: the OUTEST= row carries that
// model's log likelihood, not the one of the refit without the rejected effect.
TEST(Selection, RejectedRemovalRestoresTheFitStatistics) {
    const std::string dir = makeTempDir("selection-stopres-outest");
    fs::copy_file(std::string(QEV_REFERENCE_DIR) + "/cases/birthwt_logit/data.csv", dir + "/data.csv",
                  fs::copy_options::overwrite_existing);
    QevResult r = runQev({"-e", "LOGISTIC DATA=data DESCENDING OUTEST=est;\n" + kClass + "MODEL " + kEffects +
                                    " / SELECTION=BACKWARD STOPRES;\nRUN;\n"},
                         dir);
    ASSERT_EQ(r.status, 0) << r.log;
    std::ifstream in(dir + "/est.csv");
    std::string header, row;
    ASSERT_TRUE(std::getline(in, header) && std::getline(in, row));
    std::vector<std::string> names, cells;
    for (auto [text, out] : {std::pair{&header, &names}, std::pair{&row, &cells}}) {
        std::stringstream s(*text);
        for (std::string c; std::getline(s, c, ',');) out->push_back(c);
    }
    const auto at = std::find(names.begin(), names.end(), "_LNLIKE_");
    ASSERT_NE(at, names.end()) << header;
    const double m2ll = independent()["backward_stopres"]["minus2logl"];
    EXPECT_NEAR(std::stod(cells[static_cast<size_t>(at - names.begin())]), -0.5 * m2ll, 1e-6 * m2ll);
}

// Best subsets by the score criterion: for each size the two largest score chi-squares.
// With INCLUDE=1 every subset holds age, the first effect, from the size of one on.
TEST(Selection, BestSubsetsByScore) {
    for (const auto& [options, key] : {std::pair{"SELECTION=SCORE BEST=2", "score_best2"},
                                       std::pair{"SELECTION=SCORE INCLUDE=1 BEST=2", "score_include_best2"}}) {
        QevResult r = runModel(key, "", std::string("low = age lwt smoke ptl ht ui / ") + options);
        ASSERT_EQ(r.status, 0) << r.log;
        auto tables = tablesNamed(r.json["runs"][0], "BestSubsets");
        ASSERT_EQ(tables.size(), 1u) << r.log;
        const Json& t = tables[0];
        EXPECT_EQ(t["path"], "plov.Tlogistic.BestSubsets");
        std::vector<Json> expected;
        for (const Json& size : independent()[key])
            for (const Json& e : size) expected.push_back(e);
        ASSERT_EQ(t["rows"].size(), expected.size()) << options << "\n" << t.dump();
        const int cN = columnOf(t, "NumberOfVariables"), cS = columnOf(t, "ScoreChiSq");
        const int cV = columnOf(t, "VariablesInModel");
        for (size_t i = 0; i < expected.size(); i++) {
            const Json& row = t["rows"][i];
            const std::string names = expected[i][1];
            EXPECT_EQ(row[cV], names) << options << " " << i;
            EXPECT_EQ(row[cN], static_cast<int>(std::count(names.begin(), names.end(), ' ')) + 1) << i;
            expectClose(row[cS], expected[i][0], 1e-6, 0, std::string(options) + " score " + names);
        }
    }
}

// A candidate whose column repeats one in the model (ptl2 is a copy of ptl) has no degrees of
// freedom: its row shows DF 0 and no statistics, and it never enters, so the selection is the
// one without it.
TEST(Selection, ACandidateWithoutDegreesOfFreedomNeverEnters) {
    const std::string data = makeTempDir("selection-df0-data") + "/data.csv";
    {
        const auto cells = readCsvCells(std::string(QEV_REFERENCE_DIR) + "/cases/birthwt_logit/data.csv");
        const size_t ptl = static_cast<size_t>(std::find(cells[0].begin(), cells[0].end(), "ptl") - cells[0].begin());
        std::ofstream out(data);
        for (size_t i = 0; i < cells.size(); i++) {
            for (const std::string& c : cells[i]) out << c << ",";
            out << (i == 0 ? "ptl2" : cells[i].at(ptl)) << "\n";
        }
    }
    QevResult r = runModel("df0", kClass, kEffects + " ptl2 / SELECTION=FORWARD DETAILS", data);
    ASSERT_EQ(r.status, 0) << r.log;
    expectSummary(r, independent()["forward"]["steps"], "Plov.Logistic.ForwardSummary");
    const std::vector<Json> candidates = tablesNamed(r.json["runs"][0], "EffectNotInModel");
    ASSERT_GE(candidates.size(), 2u) << r.log;
    for (size_t step = 1; step < candidates.size(); step++) {
        const Json& t = candidates[step];
        const Json& rows = t["rows"];
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const Json& x) { return x[0] == "ptl2"; });
        ASSERT_NE(row, rows.end()) << t.dump();
        EXPECT_EQ((*row)[columnOf(t, "DF")], 0) << "step " << step;
        EXPECT_TRUE((*row)[columnOf(t, "ScoreChiSq")].is_null()) << "step " << step << ": " << row->dump();
        EXPECT_TRUE((*row)[columnOf(t, "ProbChiSq")].is_null()) << "step " << step << ": " << row->dump();
    }
}

// START= and STOP= with SCORE: only the sizes 2 and 3 are shown.
TEST(Selection, BestSubsetsBetweenStartAndStop) {
    QevResult r = runModel("score-range", "", "low = age lwt smoke ptl ht ui / SELECTION=SCORE BEST=2 START=2 STOP=3");
    ASSERT_EQ(r.status, 0) << r.log;
    auto tables = tablesNamed(r.json["runs"][0], "BestSubsets");
    ASSERT_EQ(tables.size(), 1u) << r.log;
    const Json& t = tables[0];
    ASSERT_EQ(t["rows"].size(), 4u) << t.dump();
    const int cN = columnOf(t, "NumberOfVariables");
    const int cV = columnOf(t, "VariablesInModel");
    const Json& e = independent()["score_best2"];
    EXPECT_EQ(t["rows"][0][cN], 2);
    EXPECT_EQ(t["rows"][0][cV], e[1][0][1]);
    EXPECT_EQ(t["rows"][3][cN], 3);
    EXPECT_EQ(t["rows"][3][cV], e[2][1][1]);
}

}  // namespace
