// Whole runs of qev on the reference cases: every BY group fitted under the case's own
// statements (with COVB and ITPRINT added), and the final estimates, their standard errors,
// −2 log L of both models and the global score statistic read back from the JSON output and
// compared with the independently computed values at the case's tolerance. Also the outcomes
// that end a fit early: separation (return code 4) and start intercepts that decrease (112).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "tests/e2e/support/run_qev.h"

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

Json expectedOf(const std::string& name) {
    std::ifstream in(caseDir(name) + "/expected.json");
    return Json::parse(in);
}

// The case's statements with extra MODEL options appended.
std::string withModelOptions(const std::string& program, const std::string& options) {
    std::string out;
    size_t at = 0;
    while (at < program.size()) {
        size_t end = program.find(';', at);
        if (end == std::string::npos) end = program.size();
        std::string statement = program.substr(at, end - at);
        size_t first = statement.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && statement.compare(first, 5, "MODEL") == 0)
            statement += (statement.find('/') == std::string::npos ? " / " : " ") + options;
        out += statement;
        if (end < program.size()) out += ';';
        at = end + 1;
    }
    return out;
}

// Runs a case's statements in a folder of its own beside a copy of its data.
QevResult runCase(const std::string& name, const std::string& options,
                  const std::string& extraStatements = "") {
    std::string dir = makeTempDir("fit-" + name);
    fs::copy_file(caseDir(name) + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    std::string program = withModelOptions(readFile(caseDir(name) + "/program.qev"), options);
    if (!extraStatements.empty()) {
        size_t run = program.rfind("RUN;");
        program.insert(run == std::string::npos ? program.size() : run, extraStatements + "\n");
    }
    return runQev({"-e", program}, dir);
}

void collect(const Json& items, const std::string& kind, const std::string& name, std::vector<Json>* out) {
    for (const Json& it : items) {
        if (it.value("kind", "") == kind && it.value("name", "") == name) out->push_back(it);
        if (it.contains("items")) collect(it["items"], kind, name, out);
    }
}

const Json* one(const Json& run, const std::string& kind, const std::string& name, std::vector<Json>* keep) {
    keep->clear();
    if (run.contains("items")) collect(run["items"], kind, name, keep);
    return keep->size() == 1 ? &keep->front() : nullptr;
}

int column(const Json& table, const std::string& name) {
    const Json& columns = table["columns"];
    for (size_t i = 0; i < columns.size(); i++)
        if (columns[i].value("name", "") == name) return static_cast<int>(i);
    return -1;
}

// The row whose text column starts with `text`.
const Json* rowNamed(const Json& table, int textColumn, const std::string& text) {
    for (const Json& row : table["rows"])
        if (row[textColumn].is_string() && row[textColumn].get<std::string>().rfind(text, 0) == 0) return &row;
    return nullptr;
}

bool close(double got, double want, double rel) { return std::fabs(got - want) <= rel * std::fabs(want); }

class ReferenceRun : public ::testing::TestWithParam<const char*> {};

TEST_P(ReferenceRun, ReproducesTheReference) {
    const std::string name = GetParam();
    const Json expected = expectedOf(name);
    const Json& values = expected["values"];
    const double rel = expected["tolerance"]["relative"].get<double>();
    QevResult r = runCase(name, "COVB ITPRINT");
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    const Json& run = r.json["runs"][0];
    std::vector<Json> a, b, c, d, e;

    // −2 log L of the intercept-only model and of the fitted one.
    const Json* fit = one(run, "table", "FitStatistics", &a);
    ASSERT_NE(fit, nullptr) << r.log;
    const Json* m2 = rowNamed(*fit, column(*fit, "Criterion"), "-2 Log L");
    ASSERT_NE(m2, nullptr);
    EXPECT_TRUE(close((*m2)[1].get<double>(), values["minus2logl"]["intercept_only"].get<double>(), rel)) << (*m2)[1];
    EXPECT_TRUE(close((*m2)[2].get<double>(), values["minus2logl"]["model"].get<double>(), rel)) << (*m2)[2];

    // The global score statistic.
    const Json* global = one(run, "table", "GlobalTests", &b);
    ASSERT_NE(global, nullptr);
    const Json* score = rowNamed(*global, column(*global, "Test"), "Score");
    ASSERT_NE(score, nullptr);
    EXPECT_TRUE(close((*score)[column(*global, "ChiSq")].get<double>(),
                      values["global_tests"]["score"]["chisq"].get<double>(), rel))
        << (*score)[column(*global, "ChiSq")];

    // The final estimates: the last iteration-history row and the parameter estimates.
    const auto& parms = values["parameters"];
    const int n = static_cast<int>(parms.size());
    // With an OFFSET the intercept-only fit has a history of its own before the model's.
    c.clear();
    collect(run["items"], "table", "IterHistory", &c);
    ASSERT_EQ(c.size(), name == "offset_weight_offset" ? 2u : 1u);
    const Json* history = &c.back();
    const Json& last = (*history)["rows"].back();
    const int firstEstimate = column(*history, "LogLikelihood") + 1;
    ASSERT_EQ(static_cast<int>(last.size()), firstEstimate + n);
    const Json* estimates = one(run, "table", "ParameterEstimates", &d);
    ASSERT_NE(estimates, nullptr);
    // An OFFSET is listed after the parameters with its fixed coefficient.
    ASSERT_EQ(static_cast<int>((*estimates)["rows"].size()), n + (name == "offset_weight_offset" ? 1 : 0));
    const int estimateColumn = column(*estimates, "Estimate");
    for (int i = 0; i < n; i++) {
        const double want = parms[i]["estimate"].get<double>();
        EXPECT_TRUE(close(last[firstEstimate + i].get<double>(), want, rel)) << "history " << i;
        EXPECT_TRUE(close((*estimates)["rows"][i][estimateColumn].get<double>(), want, rel)) << "estimate " << i;
    }

    // Standard errors from the covariance matrix.
    const Json* covb = one(run, "matrix", "CovB", &e);
    ASSERT_NE(covb, nullptr);
    ASSERT_EQ(static_cast<int>((*covb)["values"].size()), n);
    for (int i = 0; i < n; i++) {
        const double se = std::sqrt((*covb)["values"][i][i].get<double>());
        EXPECT_TRUE(close(se, parms[i]["stderr"].get<double>(), rel)) << "stderr " << i << ": " << se;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceRun,
                         ::testing::Values("beetle_trials_logit", "beetle_trials_probit",
                                           "beetle_trials_cloglog", "birthwt_logit", "birthwt_probit",
                                           "birthwt_cloglog", "housing_ordinal", "housing_ordinal_probit",
                                           "esoph_trials", "offset_weight_offset", "offset_weight_weight",
                                           "offset_weight_freq"),
                         [](const auto& c) { return std::string(c.param); });

// The convergence status row of a run: [NullModel, Reason, Status].
const Json* statusRow(const Json& run, std::vector<Json>* keep) {
    const Json* t = one(run, "table", "ConvergenceStatus", keep);
    return t != nullptr && !(*t)["rows"].empty() ? &(*t)["rows"][0] : nullptr;
}

struct SeparationCase {
    const char* name;
    bool quasi;
};

class SeparationRun : public ::testing::TestWithParam<SeparationCase> {};

// Separated data stop the fit with a warning; the estimates of the stopping iteration are
// still reported and the run ends with return code 4.
TEST_P(SeparationRun, EndsWithItsWarningAndReturnCodeFour) {
    const SeparationCase& s = GetParam();
    QevResult r = runCase(s.name, "");
    EXPECT_EQ(r.status, 4) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    const Json& run = r.json["runs"][0];
    EXPECT_EQ(run["facts"]["returnCode"].get<int>(), 4);
    std::vector<Json> keep, estimates;
    const Json* row = statusRow(run, &keep);
    ASSERT_NE(row, nullptr) << r.log;
    EXPECT_EQ((*row)[2].get<int>(), 1);   // separation
    const std::string reason = (*row)[1].get<std::string>();
    EXPECT_EQ(reason.find("uasi") != std::string::npos, s.quasi) << reason;
    EXPECT_NE(reason.find("eparation"), std::string::npos) << reason;
    EXPECT_FALSE(logLines(run, "WARNING").empty()) << r.log;
    EXPECT_NE(one(run, "table", "ParameterEstimates", &estimates), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, SeparationRun,
                         ::testing::Values(SeparationCase{"separation_quasi", true},
                                           SeparationCase{"separation_complete", false}),
                         [](const auto& c) { return std::string(c.param.name); });

// Start intercepts that decrease end the fit before any iteration: the status row says so,
// the log has the error and the run ends with 112; no estimates are reported.
TEST(StartValues, DecreasingInterceptsEndWith112) {
    QevResult r = runCase("housing_ordinal", "", "INITIAL 1 0.5;");
    EXPECT_EQ(r.status, 112) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    const Json& run = r.json["runs"][0];
    EXPECT_EQ(run["facts"]["returnCode"].get<int>(), 112);
    std::vector<Json> keep, estimates;
    const Json* row = statusRow(run, &keep);
    ASSERT_NE(row, nullptr) << r.log;
    EXPECT_EQ((*row)[2].get<int>(), 3);   // failed
    EXPECT_FALSE(logLines(run, "ERROR").empty()) << r.log;
    EXPECT_EQ(one(run, "table", "ParameterEstimates", &estimates), nullptr);
}

struct InestCase {
    const char* name;
    const char* csv;
    int status;
};

const char* const HOUSING_PARMS =
    "_TYPE_,Intercept,Intercept2,InflLow,InflMedium,TypeAtrium,TypeTerrace,TypeTower,ContLow\n";

class InestRun : public ::testing::TestWithParam<InestCase> {};

// Start values from INEST=: the first PARMS row is taken; intercepts that decrease there, or a
// data set without a PARMS row, end the fit with 112; good start values reach the maximum.
TEST_P(InestRun, TakesThePARMSRow) {
    const InestCase& c = GetParam();
    std::string dir = makeTempDir(std::string("inest-") + c.name);
    fs::copy_file(caseDir("housing_ordinal") + "/data.csv", dir + "/data.csv");
    writeFile(dir + "/est.csv", std::string(HOUSING_PARMS) + c.csv);
    QevResult r = runQev({"-e", "LOGISTIC DATA=data INEST=est; CLASS Infl Type Cont / PARAM=REF REF=FIRST; "
                                "FREQ Freq; MODEL Sat = Infl Type Cont / GCONV=1E-15; RUN;"},
                         dir);
    EXPECT_EQ(r.status, c.status) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    const Json& run = r.json["runs"][0];
    std::vector<Json> keep;
    const Json* estimates = one(run, "table", "ParameterEstimates", &keep);
    if (c.status != 0) {
        EXPECT_FALSE(logLines(run, "ERROR").empty()) << r.log;
        EXPECT_EQ(estimates, nullptr);
        return;
    }
    ASSERT_NE(estimates, nullptr) << r.log;
    const Json expected = expectedOf("housing_ordinal");
    const auto& parms = expected["values"]["parameters"];
    const int at = column(*estimates, "Estimate");
    for (size_t i = 0; i < parms.size(); i++)
        EXPECT_TRUE(close((*estimates)["rows"][i][at].get<double>(), parms[i]["estimate"].get<double>(), 1e-6)) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, InestRun,
                         ::testing::Values(InestCase{"good", "COV,9,9,9,9,9,9,9,9\nPARMS,-0.5,0.7,0.5,0.4,0,0.3,0.6,0.3\n", 0},
                                           InestCase{"decreasing", "PARMS,1,0.5,0,0,0,0,0,0\n", 112},
                                           InestCase{"noParms", "COV,0,1,0,0,0,0,0,0\n", 112}),
                         [](const auto& c) { return std::string(c.param.name); });

struct StatusCase {
    const char* name;
    const char* caseName;
    const char* options;   // MODEL options added
    const char* extra;     // statements added before RUN
    int returnCode;
    int status;            // 0 converged, 2 reported with a warning
    const char* reason;    // how the status text starts
};

class StatusRow : public ::testing::TestWithParam<StatusCase> {};

// Whatever ends the loop, the fit writes its status as the one row of one ConvergenceStatus
// table, with or without ITPRINT.
TEST_P(StatusRow, IsWrittenOnce) {
    const StatusCase& c = GetParam();
    QevResult r = runCase(c.caseName, c.options, c.extra);
    EXPECT_EQ(r.status, c.returnCode) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    std::vector<Json> keep;
    collect(r.json["runs"][0]["items"], "table", "ConvergenceStatus", &keep);
    ASSERT_EQ(keep.size(), 1u) << r.log;
    ASSERT_EQ(keep[0]["rows"].size(), 1u);
    const Json& row = keep[0]["rows"][0];
    EXPECT_EQ(row[2].get<int>(), c.status);
    EXPECT_EQ(row[1].get<std::string>().rfind(c.reason, 0), 0u) << row[1];
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, StatusRow,
    ::testing::Values(
        StatusCase{"converged", "birthwt_logit", "", "", 0, 0, "Convergence criterion (GCONV"},
        StatusCase{"convergedHalving", "birthwt_logit", "RIDGING=NONE ITPRINT", "", 0, 0,
                   "Convergence criterion (GCONV"},
        StatusCase{"maxiterRidged", "beetle_trials_logit", "MAXITER=1", "", 4, 2,
                   "Maximum number of ridged iterations"},
        StatusCase{"maxiterHalving", "beetle_trials_logit", "MAXITER=2 RIDGING=NONE ITPRINT", "", 4,
                   2, "The maximum number of iterations"},
        StatusCase{"noBetter", "birthwt_logit", "", "INITIAL 1 0.1 0.1;", 4, 2,
                   "Ridging or step halving found no better"}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
