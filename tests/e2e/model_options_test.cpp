// Whole runs of model options whose effect no reference case shows by itself: WEIGHT with
// NORMALIZE, the exit codes of the run set-up and of UNITS, NOFIT, a failed fit that still
// writes its OUTEST= and OUTPUT= rows, the hat values under SCALE=WILLIAMS, and the iteration
// at which XCONV=, FCONV= and ABSFCONV= stop the fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/support/run_qev.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

Json expectedOf(const std::string& name) {
    std::ifstream in(caseDir(name) + "/expected.json");
    return Json::parse(in);
}

// Runs the program in a fresh folder holding the reference case's data as data.csv.
QevResult runOnCase(const std::string& name, const std::string& tag, const std::string& program,
                    std::string* dirOut = nullptr) {
    const std::string dir = makeTempDir("options-" + tag);
    fs::copy_file(caseDir(name) + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    if (dirOut) *dirOut = dir;
    return runQev({"-e", program}, dir);
}

Json onlyTable(const QevResult& r, const std::string& name) {
    return r.json.is_object() && !r.json["runs"].empty() ? onlyTableNamed(r.json["runs"][0], name) : Json();
}

// NORMALIZE multiplies every weight by f = (number of observations used) / (sum of weights),
// so the information is f times the unnormalized one and each standard error is the
// reference's (un-normalized weights) divided by sqrt(f); the estimates do not move. On
// offset_weight_weight f = 294 / 404.808 (the weights of the response profile), giving
// SE(Intercept) = 0.24636 / sqrt(0.72627) = 0.28908, as R's glm gives with the weights rescaled
// to sum to 294.
TEST(ModelOptions, NormalizedWeightsRescaleTheStandardErrors) {
    const Json expected = expectedOf("offset_weight_weight");
    double used = expected["model"]["observations_used"].get<double>(), weight = 0;
    for (const Json& level : expected["model"]["response_profile"]) weight += level["total_weight"].get<double>();
    const double f = used / weight;
    QevResult r = runOnCase("offset_weight_weight", "normalize",
                            "LOGISTIC DATA=data DESCENDING; WEIGHT w / NORMALIZE; MODEL y = x1 x2 x3 / GCONV=1E-15; RUN;");
    ASSERT_EQ(r.status, 0) << r.log;
    const Json estimates = onlyTable(r, "ParameterEstimates");
    ASSERT_FALSE(estimates.is_null()) << r.log;
    const Json& parms = expected["values"]["parameters"];
    ASSERT_EQ(estimates["rows"].size(), parms.size());
    for (size_t i = 0; i < parms.size(); i++) {
        const double se = parms[i]["stderr"].get<double>() / std::sqrt(f);
        const double b = parms[i]["estimate"].get<double>();
        EXPECT_NEAR(tableCell(estimates, i, "StdErr").get<double>(), se, 1e-6 * se) << "parameter " << i;
        EXPECT_NEAR(tableCell(estimates, i, "Estimate").get<double>(), b, 1e-6 * std::fabs(b)) << "parameter " << i;
    }
    EXPECT_NEAR(tableCell(estimates, 0, "StdErr").get<double>(), 0.28908, 5e-5);
}

// Set-up checks of the OFFSET= variable and of the UNITS statement: an error ends the run with
// 1012 (exit status 244) before any table; the others are logged and the run goes on.
TEST(ModelOptions, SetUpChecksOfOffsetAndUnits) {
    const struct {
        const char* statements;
        int status;
        const char* logText;
    } cases[] = {
        {"MODEL y = x1 x2 / OFFSET=x1;", 244, "OFFSET= variable x1 is also an explanatory variable"},
        {"CLASS x3; MODEL y = x1 x2 x3 / OFFSET=x3;", 0, "OFFSET= variable x3 is also a CLASS variable"},
        {"MODEL y = x1 x2; UNITS x3=1;", 244, "x3 is not a variable of the model"},
        {"CLASS x3; MODEL y = x1 x3; UNITS x3=1 x1=2;", 0, "x3 is a CLASS variable"},
        {"MODEL y = x1 / LINK=NORMIT; UNITS x1=2;", 0, "cannot be used with LINK=NORMIT"},
    };
    for (const auto& c : cases) {
        QevResult r = runOnCase("offset_weight_offset", "setup",
                                std::string("LOGISTIC DATA=data DESCENDING; ") + c.statements + " RUN;");
        EXPECT_EQ(r.status, c.status) << c.statements << "\n" << r.log;
        EXPECT_NE(r.log.find(c.logText), std::string::npos) << c.statements << "\n" << r.log;
        EXPECT_EQ(onlyTable(r, "ParameterEstimates").is_null(), c.status != 0) << c.statements;
    }
}

// NOFIT fits the intercept-only model and prints only the global score test of all slopes at
// it (the reference's score test); OUTEST= and OUTPUT= get no rows.
TEST(ModelOptions, NofitPrintsOnlyTheGlobalScoreTest) {
    const Json expected = expectedOf("birthwt_logit");
    std::string dir;
    QevResult r = runOnCase("birthwt_logit", "nofit",
                            "LOGISTIC DATA=data DESCENDING OUTEST=est; CLASS race / PARAM=REF REF=FIRST;"
                            " MODEL low = age lwt race smoke ptl ht ui / NOFIT; OUTPUT OUT=pred P=phat; RUN;",
                            &dir);
    ASSERT_EQ(r.status, 0) << r.log;
    const Json score = onlyTable(r, "GlobalScore");
    ASSERT_FALSE(score.is_null()) << r.log;
    const Json& want = expected["values"]["global_tests"]["score"];
    EXPECT_NEAR(tableCell(score, 0, "ChiSq").get<double>(), want["chisq"].get<double>(), 1e-6 * want["chisq"].get<double>());
    EXPECT_EQ(tableCell(score, 0, "DF").get<double>(), want["df"].get<double>());
    for (const char* name : {"ParameterEstimates", "FitStatistics", "GlobalTests", "ConvergenceStatus", "OddsRatios"})
        EXPECT_TRUE(tablesNamed(r.json["runs"][0], name).empty()) << name;
    for (const char* set : {"est", "pred"})
        EXPECT_LE(readCsvCells(dir + "/" + set + ".csv").size(), 1u) << set << " has rows";
}

// A fit that fails at its start values (a missing INEST= value) ends with return code 112, yet
// writes its OUTEST= row with the failed status and one OUTPUT= row per observation with the
// statistics missing.
TEST(ModelOptions, AFailedFitStillWritesOutestAndOutput) {
    const std::string dir = makeTempDir("options-failed");
    fs::copy_file(caseDir("offset_weight_weight") + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    writeFile(dir + "/start.csv", "_TYPE_,Intercept,x1,x2,x3\nPARMS,0,.,0,0\n");
    QevResult r = runQev({"-e", "LOGISTIC DATA=data DESCENDING INEST=start OUTEST=est; MODEL y = x1 x2 x3;"
                                " OUTPUT OUT=pred P=phat XBETA=eta H=h; RUN;"},
                         dir);
    EXPECT_EQ(r.status, 112) << r.log;
    const std::vector<std::string> status = csvColumn(dir + "/est.csv", "_STATUS_");
    ASSERT_EQ(status.size(), 1u) << readFile(dir + "/est.csv");
    EXPECT_EQ(status[0], "3 Failed");
    EXPECT_EQ(csvColumn(dir + "/est.csv", "_LNLIKE_"), std::vector<std::string>{"."});
    const Json expected = expectedOf("offset_weight_weight");
    for (const char* v : {"phat", "eta", "h"}) {
        const std::vector<std::string> values = csvColumn(dir + "/pred.csv", v);
        EXPECT_EQ(values.size(), expected["model"]["observations_read"].get<size_t>()) << v;
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](const std::string& s) { return s == "."; })) << v;
    }
}

// Under SCALE=WILLIAMS every observation's weight is divided by 1 + phi (trials - 1), and the
// hat values come from that weighted fit: h_i = W_i x_i' (X'WX)^-1 x_i with
// W_i = trials_i p_i (1 - p_i) / (1 + phi (trials_i - 1)). phi and the weighted fit's
// estimates are tests/e2e/independent/williams.json's; the hat values are formed here.
TEST(ModelOptions, WilliamsWeightsEnterTheHatValues) {
    std::ifstream in(std::string(QEV_SOURCE_DIR) + "/tests/e2e/independent/williams.json");
    const Json want = Json::parse(in)["beetle_trials_logit"];
    const double phi = want["phi"].get<double>();
    const double a = want["estimates"][0].get<double>(), b = want["estimates"][1].get<double>();
    std::string dir;
    QevResult r = runOnCase("beetle_trials_logit", "williams",
                            "LOGISTIC DATA=data; MODEL killed/trials = dose / GCONV=1E-15 SCALE=WILLIAMS;"
                            " OUTPUT OUT=diag H=h; RUN;",
                            &dir);
    ASSERT_EQ(r.status, 0) << r.log;
    const std::vector<std::string> dose = csvColumn(dir + "/diag.csv", "dose"), trials = csvColumn(dir + "/diag.csv", "trials");
    const std::vector<std::string> h = csvColumn(dir + "/diag.csv", "h");
    ASSERT_EQ(h.size(), 8u) << readFile(dir + "/diag.csv");
    std::vector<double> w(h.size()), x(h.size());
    double i00 = 0, i01 = 0, i11 = 0;
    for (size_t i = 0; i < h.size(); i++) {
        x[i] = std::stod(dose[i]);
        const double t = std::stod(trials[i]), p = 1 / (1 + std::exp(-(a + b * x[i])));
        w[i] = t * p * (1 - p) / (1 + phi * (t - 1));
        i00 += w[i], i01 += w[i] * x[i], i11 += w[i] * x[i] * x[i];
    }
    const double det = i00 * i11 - i01 * i01;
    for (size_t i = 0; i < h.size(); i++) {
        const double hat = w[i] * (i11 - 2 * i01 * x[i] + i00 * x[i] * x[i]) / det;
        EXPECT_NEAR(std::stod(h[i]), hat, 1e-4 * hat) << "observation " << i + 1;
    }
}

// The iteration at which each criterion stops the fit, against the replay of
// tests/e2e/independent/convergence.py (its "values" show each threshold far from the
// criterion's values around the stop): the IterHistory rows run from 0 to that iteration,
// the status names the criterion and -2 log L is the replay's at that iteration.
TEST(ModelOptions, ConvergenceCriteriaStopAtTheirIteration) {
    std::ifstream in(std::string(QEV_SOURCE_DIR) + "/tests/e2e/independent/convergence.json");
    const Json scenarios = Json::parse(in);
    ASSERT_GE(scenarios.size(), 6u);
    for (const auto& [option, want] : scenarios.items()) {
        QevResult r = runOnCase("birthwt_logit", "convergence",
                                "LOGISTIC DATA=data DESCENDING; CLASS race / PARAM=REF REF=FIRST;"
                                " MODEL low = age lwt race smoke ptl ht ui / ITPRINT " + option + "; RUN;");
        ASSERT_EQ(r.status, 0) << option << "\n" << r.log;
        const Json history = onlyTable(r, "IterHistory");
        ASSERT_FALSE(history.is_null()) << option;
        const size_t last = history["rows"].size() - 1;
        EXPECT_EQ(last, want["iteration"].get<size_t>()) << option;
        EXPECT_EQ(tableCell(history, last, "Iteration").get<double>(), want["iteration"].get<double>()) << option;
        const double m2ll = want["minus2logl"].get<double>();
        EXPECT_NEAR(tableCell(history, last, "LogLikelihood").get<double>(), m2ll, 1e-9 * m2ll) << option;
        const Json status = onlyTable(r, "ConvergenceStatus");
        ASSERT_FALSE(status.is_null()) << option;
        EXPECT_NE(tableCell(status, 0, "Reason").get<std::string>().find(want["criterion"].get<std::string>() + "="),
                  std::string::npos)
            << option << ": " << tableCell(status, 0, "Reason");
    }
}

}  // namespace
