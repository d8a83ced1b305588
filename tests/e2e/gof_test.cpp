// Whole runs on the events/trials reference cases for goodness of fit: the deviance and Pearson
// statistics, the standard errors under SCALE=, Williams' weights, the Hosmer-Lemeshow
// partition and the OUTROC= points. Expected numbers come from the cases' independently
// computed values, or are computed here from the reference estimates and the case's data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/support/run_qev.h"

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

Json expectedOf(const std::string& name) {
    std::ifstream in(caseDir(name) + "/expected.json");
    return Json::parse(in);
}

// The case's program with its MODEL options replaced by `options` and extra text before RUN.
QevResult runWith(const std::string& name, const std::string& procOptions, const std::string& model,
                  const std::string& tag) {
    std::string dir = makeTempDir("gof-" + name + "-" + tag);
    fs::copy_file(caseDir(name) + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    return runQev({"-e", "LOGISTIC DATA=data " + procOptions + "; MODEL " + model + "; RUN;"}, dir);
}

std::string workDir(const std::string& name, const std::string& tag) {
    return (fs::temp_directory_path() / ("qev-e2e-" + std::to_string(getpid())) / ("gof-" + name + "-" + tag)).string();
}

int column(const Json& table, const std::string& name) {
    const Json& columns = table["columns"];
    for (size_t i = 0; i < columns.size(); i++)
        if (columns[i].value("name", "") == name) return static_cast<int>(i);
    return -1;
}

bool near(double got, double want, double rel) { return std::fabs(got - want) <= rel * std::fabs(want); }

// The rows of a CSV file as numbers, with its header.
std::vector<std::vector<double>> readCsv(const std::string& path, std::vector<std::string>* header) {
    std::ifstream in(path);
    std::string line;
    std::vector<std::vector<double>> rows;
    if (!std::getline(in, line)) return rows;
    std::stringstream h(line);
    for (std::string cell; std::getline(h, cell, ',');) header->push_back(cell);
    while (std::getline(in, line)) {
        std::stringstream s(line);
        std::vector<double> row;
        for (std::string cell; std::getline(s, cell, ',');) row.push_back(cell == "." ? NAN : std::stod(cell));
        rows.push_back(row);
    }
    return rows;
}

struct Obs {
    double x, e, t;
};

std::vector<Obs> beetle() {
    std::vector<std::string> header;
    std::vector<Obs> out;
    for (const auto& r : readCsv(caseDir("beetle_trials_logit") + "/data.csv", &header)) out.push_back({r[0], r[1], r[2]});
    return out;
}

double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

class GoodnessOfFitCase : public ::testing::TestWithParam<const char*> {};

// The reference cases' own statements (SCALE=NONE) print the deviance and Pearson rows.
TEST_P(GoodnessOfFitCase, DevianceAndPearsonMatchTheReference) {
    const std::string name = GetParam();
    const Json expected = expectedOf(name);
    const Json& gof = expected["values"]["goodness_of_fit"];
    const double rel = expected["tolerance"]["relative"].get<double>();
    const double abs = expected["tolerance"]["absolute"].get<double>();
    std::string dir = makeTempDir("gof-ref-" + name);
    fs::copy_file(caseDir(name) + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    QevResult r = runQev({caseDir(name) + "/program.qev"}, dir);
    ASSERT_EQ(r.status, 0) << r.log;
    auto tables = tablesNamed(r.json["runs"][0], "GoodnessOfFit");
    ASSERT_EQ(tables.size(), 1u) << r.log;
    const Json& t = tables[0];
    ASSERT_EQ(t["rows"].size(), 2u);
    const char* keys[2] = {"deviance", "pearson"};
    for (int i = 0; i < 2; i++) {
        const Json& row = t["rows"][i];
        const Json& want = gof[keys[i]];
        EXPECT_EQ(row[column(t, "DF")].get<double>(), want["df"].get<double>());
        EXPECT_TRUE(near(row[column(t, "ChiSq")].get<double>(), want["chisq"].get<double>(), rel)) << keys[i];
        EXPECT_TRUE(near(row[column(t, "ChiSqDivDF")].get<double>(), want["value_df"].get<double>(), rel)) << keys[i];
        EXPECT_NEAR(row[column(t, "ProbChiSq")].get<double>(), want["p_value"].get<double>(), abs) << keys[i];
    }
    const std::string footnotes = t["footnotes"].dump();
    EXPECT_NE(footnotes.find(std::to_string(gof["profiles"].get<int>())), std::string::npos) << footnotes;
}

INSTANTIATE_TEST_SUITE_P(EventsTrials, GoodnessOfFitCase,
                         ::testing::Values("beetle_trials_logit", "beetle_trials_probit",
                                           "beetle_trials_cloglog", "esoph_trials"));

// SCALE=DEVIANCE, PEARSON and a number multiply the variances by the scale: the standard errors
// are the reference ones times the square root of deviance/DF, Pearson/DF or the number.
TEST(GoodnessOfFit, ScaleMultipliesTheStandardErrors) {
    const Json expected = expectedOf("beetle_trials_logit");
    const Json& values = expected["values"];
    const double rel = expected["tolerance"]["relative"].get<double>();
    struct Case {
        const char* option;
        double factor;
    } cases[] = {
        {"SCALE=DEVIANCE", std::sqrt(values["goodness_of_fit"]["deviance"]["value_df"].get<double>())},
        {"SCALE=PEARSON", std::sqrt(values["goodness_of_fit"]["pearson"]["value_df"].get<double>())},
        {"SCALE=2", 2.0},
    };
    int tag = 0;
    for (const Case& c : cases) {
        QevResult r = runWith("beetle_trials_logit", "", std::string("killed/trials = dose / GCONV=1E-15 ") + c.option,
                              std::to_string(tag++));
        ASSERT_EQ(r.status, 0) << r.log;
        auto est = tablesNamed(r.json["runs"][0], "ParameterEstimates");
        ASSERT_EQ(est.size(), 1u) << c.option;
        const int se = column(est[0], "StdErr");
        for (size_t i = 0; i < values["parameters"].size(); i++) {
            const double want = values["parameters"][i]["stderr"].get<double>() * c.factor;
            EXPECT_TRUE(near(est[0]["rows"][i][se].get<double>(), want, rel))
                << c.option << " parameter " << i << ": " << est[0]["rows"][i][se] << " vs " << want;
        }
    }
}

// Williams' estimate against tests/e2e/independent/williams.py, which solves X2(phi) = DF by
// bisection with a weighted refit at every phi: the phi of the footnote and the estimates of
// the weighted fit (within what the estimate's chi-square tolerance of 1e-4 leaves), and the
// Pearson chi-square of the weighted fit equal to its degrees of freedom.
TEST(GoodnessOfFit, WilliamsMatchesTheIndependentEstimate) {
    std::ifstream in(std::string(QEV_SOURCE_DIR) + "/tests/e2e/independent/williams.json");
    const Json independent = Json::parse(in);
    const struct {
        const char* name;
        const char* link;
    } cases[] = {{"beetle_trials_logit", "LOGIT"}, {"beetle_trials_probit", "NORMIT"},
                 {"beetle_trials_cloglog", "CLOGLOG"}};
    for (const auto& c : cases) {
        const Json& want = independent[c.name];
        QevResult r = runWith(c.name, "", std::string("killed/trials = dose / GCONV=1E-15 SCALE=WILLIAMS LINK=") + c.link, "w");
        ASSERT_EQ(r.status, 0) << r.log;
        auto tables = tablesNamed(r.json["runs"][0], "GoodnessOfFit");
        ASSERT_EQ(tables.size(), 1u) << r.log;
        const Json& t = tables[0];
        const Json& pearson = t["rows"][1];
        EXPECT_EQ(pearson[column(t, "DF")].get<double>(), 6.0);
        EXPECT_NEAR(pearson[column(t, "ChiSq")].get<double>(), 6.0, 1e-3) << c.name;
        const std::string footnotes = t["footnotes"].dump();
        const size_t at = footnotes.find("1 / (1 + ");
        ASSERT_NE(at, std::string::npos) << footnotes;
        const double phi = std::stod(footnotes.substr(at + 9));
        EXPECT_TRUE(near(phi, want["phi"].get<double>(), 1e-5)) << c.name << ": " << phi;
        auto est = tablesNamed(r.json["runs"][0], "ParameterEstimates");
        ASSERT_EQ(est.size(), 1u);
        for (int i = 0; i < 2; i++)
            EXPECT_TRUE(near(est[0]["rows"][i][column(est[0], "Estimate")].get<double>(),
                             want["estimates"][i].get<double>(), 1e-5)) << c.name << " " << i;
    }
}

// OUTROC=: with one probability per dose, the rows run from the highest dose down and count the
// killed (events) and survivors (nonevents) at or above each cut-off.
TEST(GoodnessOfFit, OutrocPointsFromTheReferenceFit) {
    const Json expected = expectedOf("beetle_trials_logit");
    const Json& parms = expected["values"]["parameters"];
    const double a = parms[0]["estimate"].get<double>(), b = parms[1]["estimate"].get<double>();
    QevResult r = runWith("beetle_trials_logit", "", "killed/trials = dose / GCONV=1E-15 OUTROC=roc", "roc");
    ASSERT_EQ(r.status, 0) << r.log;
    std::vector<std::string> header;
    auto rows = readCsv(workDir("beetle_trials_logit", "roc") + "/roc.csv", &header);
    const std::vector<std::string> want = {"_PROB_", "_POS_", "_NEG_", "_FALPOS_", "_FALNEG_", "_SENSIT_", "_1MSPEC_"};
    ASSERT_EQ(header, want);
    std::vector<Obs> obs = beetle();
    std::sort(obs.begin(), obs.end(), [](const Obs& x, const Obs& y) { return x.x > y.x; });
    double E = 0, F = 0;
    for (const Obs& o : obs) E += o.e, F += o.t - o.e;
    ASSERT_EQ(rows.size(), obs.size());
    double pos = 0, falpos = 0;
    for (size_t i = 0; i < obs.size(); i++) {
        pos += obs[i].e;
        falpos += obs[i].t - obs[i].e;
        EXPECT_TRUE(near(rows[i][0], logistic(a + b * obs[i].x), 1e-6)) << i;
        EXPECT_EQ(rows[i][1], pos);
        EXPECT_EQ(rows[i][2], F - falpos);
        EXPECT_EQ(rows[i][3], falpos);
        EXPECT_EQ(rows[i][4], E - pos);
        EXPECT_DOUBLE_EQ(rows[i][5], pos / E);
        EXPECT_DOUBLE_EQ(rows[i][6], falpos / F);
    }
}

// LACKFIT: the partition computed here from the reference estimates by the grouping rules
// (N = 481 trials: target group size (N + 5) div 10 = 48, a last group of at most N div 20 = 24
// joins the one before) and its chi-square.
TEST(GoodnessOfFit, HosmerLemeshowPartitionFromTheReferenceFit) {
    const Json expected = expectedOf("beetle_trials_logit");
    const Json& parms = expected["values"]["parameters"];
    const double a = parms[0]["estimate"].get<double>(), b = parms[1]["estimate"].get<double>();
    QevResult r = runWith("beetle_trials_logit", "", "killed/trials = dose / GCONV=1E-15 LACKFIT", "hl");
    ASSERT_EQ(r.status, 0) << r.log;
    std::vector<Obs> obs = beetle();
    std::sort(obs.begin(), obs.end(), [&](const Obs& x, const Obs& y) { return x.x < y.x; });
    // Groups: a dose starts a new group when the group holds G or more, or when half its trials
    // would push the group past G.
    struct Group { double t = 0, e = 0, expected = 0; };
    std::vector<Group> groups(1);
    double N = 0;
    for (const Obs& o : obs) N += o.t;
    const double G = std::floor((std::floor(N + 0.5) + 5) / 10), S = std::floor(std::floor(N + 0.5) / 20);
    double c = 0;
    for (size_t i = 0; i < obs.size(); i++) {
        if (i > 0 && (c >= G || c + std::floor(obs[i].t / 2) > G)) groups.emplace_back(), c = 0;
        groups.back().t += obs[i].t;
        groups.back().e += obs[i].e;
        groups.back().expected += logistic(a + b * obs[i].x) * obs[i].t;
        c += obs[i].t;
    }
    if (c <= S && groups.size() > 1) {
        Group last = groups.back();
        groups.pop_back();
        groups.back().t += last.t, groups.back().e += last.e, groups.back().expected += last.expected;
    }
    double chi = 0;
    for (const Group& g : groups) {
        const double p = std::min(0.9999, std::max(0.0001, g.expected / g.t));
        chi += std::pow(g.e - g.t * p, 2) / (g.t * p * (1 - p));
    }
    auto part = tablesNamed(r.json["runs"][0], "LackFitPartition");
    auto test = tablesNamed(r.json["runs"][0], "LackFitChiSq");
    ASSERT_EQ(part.size(), 1u) << r.log;
    ASSERT_EQ(test.size(), 1u);
    ASSERT_EQ(part[0]["rows"].size(), groups.size());
    for (size_t i = 0; i < groups.size(); i++) {
        const Json& row = part[0]["rows"][i];
        EXPECT_EQ(row[column(part[0], "Total")].get<double>(), groups[i].t);
        EXPECT_EQ(row[column(part[0], "EventsObserved")].get<double>(), groups[i].e);
        EXPECT_TRUE(near(row[column(part[0], "EventsExpected")].get<double>(), groups[i].expected, 1e-6)) << i;
    }
    const Json& row = test[0]["rows"][0];
    EXPECT_TRUE(near(row[column(test[0], "ChiSq")].get<double>(), chi, 1e-5));
    EXPECT_EQ(row[column(test[0], "DF")].get<double>(), static_cast<double>(groups.size()) - 2.0);
}

}  // namespace

namespace {

// The beetle data as one binary row per insect (y = 1 killed), so that AGGREGATE forms the
// eight dose profiles again.
std::string beetleBinaryCsv() {
    std::string csv = "dose,y\n";
    for (const Obs& o : beetle()) {
        std::ostringstream dose;
        dose.precision(17);
        dose << o.x;
        for (int i = 0; i < static_cast<int>(o.t); i++) csv += dose.str() + (i < o.e ? ",1\n" : ",0\n");
    }
    return csv;
}

QevResult runProgram(const std::string& tag, const std::string& csv, const std::string& program) {
    std::string dir = makeTempDir("gof-" + tag);
    writeFile(dir + "/data.csv", csv);
    return runQev({"-e", program}, dir);
}

}  // namespace

// Binary data aggregated into profiles by the design row (AGGREGATE) or by a variable
// (AGGREGATE=(dose)) give the grouped data's deviance and Pearson statistics.
TEST(GoodnessOfFit, AggregatedBinaryDataReproduceTheGroupedReference) {
    const Json expected = expectedOf("beetle_trials_logit");
    const Json& gof = expected["values"]["goodness_of_fit"];
    const double rel = expected["tolerance"]["relative"].get<double>();
    const std::string csv = beetleBinaryCsv();
    int tag = 0;
    for (const char* aggregate : {"AGGREGATE", "AGGREGATE=(dose)"}) {
        QevResult r = runProgram("agg" + std::to_string(tag++), csv,
                                 std::string("LOGISTIC DATA=data DESCENDING; MODEL y = dose / GCONV=1E-15 SCALE=NONE ") +
                                     aggregate + "; RUN;");
        ASSERT_EQ(r.status, 0) << r.log;
        auto tables = tablesNamed(r.json["runs"][0], "GoodnessOfFit");
        ASSERT_EQ(tables.size(), 1u) << aggregate << r.log;
        const Json& t = tables[0];
        const char* keys[2] = {"deviance", "pearson"};
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(t["rows"][i][column(t, "DF")].get<double>(), gof[keys[i]]["df"].get<double>());
            EXPECT_TRUE(near(t["rows"][i][column(t, "ChiSq")].get<double>(), gof[keys[i]]["chisq"].get<double>(), rel))
                << aggregate << " " << keys[i] << " " << t["rows"][i];
        }
        EXPECT_NE(t["footnotes"].dump().find(": 8"), std::string::npos) << t["footnotes"];
    }
}

// Data that Williams' method or the profiles cannot use: the message and the return code.
TEST(GoodnessOfFit, UnusableDataGiveTheirMessages) {
    const struct {
        const char* tag;
        const char* csv;
        const char* model;
        int status;
        const char* message;
    } cases[] = {
        // Every observation has one trial: no overdispersion can be estimated.
        {"one-trial", "x,e,t\n1,0,1\n2,1,1\n3,0,1\n4,1,1\n5,1,1\n", "e/t = x / SCALE=WILLIAMS", 112, "one trial"},
        // Two observations for two parameters.
        {"too-few", "x,e,t\n1,2,5\n2,3,5\n", "e/t = x / SCALE=WILLIAMS", 112, "not more valid observations"},
        // v = 1 holds x = 1 and x = 2: not one profile. The error leaves the run without the
        // scale it asked for, which raises the return code to 4.
        {"aggregate", "v,x,y\n1,1,0\n1,2,1\n2,3,0\n2,3,1\n3,4,1\n", "y = x / SCALE=D AGGREGATE=(v)", 4, "different design rows"},
        // A binary response without AGGREGATE has no profiles to measure the fit over.
        {"binary", "x,y\n1,0\n2,1\n3,0\n4,1\n5,1\n", "y = x / SCALE=D", 0, "No goodness-of-fit statistics"},
    };
    for (const auto& c : cases) {
        QevResult r = runProgram(c.tag, c.csv, std::string("LOGISTIC DATA=data; MODEL ") + c.model + "; RUN;");
        EXPECT_EQ(r.status, c.status) << c.tag << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << c.tag << r.log;
    }
}

// As many profiles as parameters: DF = 0, the ratios and p-values are missing, and
// SCALE=DEVIANCE leaves the covariance matrix unscaled (no note).
TEST(GoodnessOfFit, NoDegreesOfFreedomLeaveTheCovarianceUnscaled) {
    QevResult r = runProgram("df0", "x,e,t\n1,2,5\n2,3,5\n", "LOGISTIC DATA=data; MODEL e/t = x / SCALE=D; RUN;");
    ASSERT_EQ(r.status, 0) << r.log;
    auto tables = tablesNamed(r.json["runs"][0], "GoodnessOfFit");
    ASSERT_EQ(tables.size(), 1u);
    for (const Json& row : tables[0]["rows"]) {
        EXPECT_EQ(row[column(tables[0], "DF")].get<double>(), 0.0);
        EXPECT_TRUE(row[column(tables[0], "ChiSqDivDF")].is_null());
        EXPECT_TRUE(row[column(tables[0], "ProbChiSq")].is_null());
    }
    EXPECT_EQ(r.listing.find("heterogeneity"), std::string::npos);
    // Hand derivation: the saturated fit of two binomials has var(b) = 1/(5·.4·.6) + 1/(5·.6·.4).
    auto est = tablesNamed(r.json["runs"][0], "ParameterEstimates");
    ASSERT_EQ(est.size(), 1u);
    EXPECT_NEAR(est[0]["rows"][1][column(est[0], "StdErr")].get<double>(), std::sqrt(2.0 / 1.2), 1e-6);
}
