// The README's worked examples: every program of examples/ is shown in the README as it is,
// and each runs cleanly and gives the numbers of tests/e2e/independent/readme_examples.json.
// That file is written by tests/e2e/independent/readme_examples.R, which fits the same models
// with R's glm and MASS::polr from the examples' own data sets. qev stops at the default
// GCONV=1e-8, a few 1e-6 relative short of R's tightly converged fit, so the numbers compare
// to relative 1e-4.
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

const std::string kExamples = std::string(QEV_SOURCE_DIR) + "/examples";
constexpr double kRelative = 1e-4;

const Json& independent() {
    static const Json values = [] {
        std::ifstream in(std::string(QEV_SOURCE_DIR) + "/tests/e2e/independent/readme_examples.json");
        return Json::parse(in, nullptr, false);
    }();
    return values;
}

std::vector<std::string> examplePrograms() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(kExamples))
        if (e.path().extension() == ".qev") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReadmeExamples, EveryExampleProgramIsShownInTheReadmeAsItIs) {
    const std::string readme = readFile(std::string(QEV_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(readme.empty());
    const std::vector<std::string> names = examplePrograms();
    ASSERT_GE(names.size(), 5u);
    for (const std::string& name : names) {
        const std::string program = readFile(kExamples + "/" + name + ".qev");
        EXPECT_NE(readme.find("```\n" + program + "```\n"), std::string::npos)
            << "examples/" << name << ".qev differs from its block in README.md";
        EXPECT_NE(readme.find("examples/" + name + ".qev"), std::string::npos) << name;
    }
}

Json column(const Json& table, const std::string& name) {
    Json values = Json::array();
    const Json& cols = table["columns"];
    for (size_t c = 0; c < cols.size(); c++)
        if (cols[c]["name"] == name)
            for (const Json& row : table["rows"]) values.push_back(row[c]);
    return values;
}

void expectClose(const Json& got, const Json& expected, const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what << ": got " << got.dump();
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_TRUE(got[i].is_number()) << what << " " << i << ": got " << got[i].dump();
        const double e = expected[i].get<double>();
        EXPECT_LE(std::fabs(got[i].get<double>() - e), kRelative * std::fabs(e))
            << what << " " << i << ": got " << got[i].get<double>() << ", R gives " << e;
    }
}

// A column of a CSV data set, read as numbers.
Json csvNumbers(const std::string& path, const std::string& name) {
    Json values = Json::array();
    for (const std::string& cell : csvColumn(path, name)) values.push_back(std::stod(cell));
    return values;
}

class ReadmeExample : public ::testing::TestWithParam<std::string> {};

// Runs the example as the README says, with the library demo holding copies of the examples'
// data sets, so an OUTPUT data set lands in the test's own folder.
TEST_P(ReadmeExample, RunsCleanlyAndGivesRsNumbers) {
    const std::string name = GetParam();
    const std::string dir = makeTempDir("readme-" + name);
    const std::string lib = dir + "/lib";
    fs::create_directories(lib);
    for (const auto& e : fs::directory_iterator(kExamples))
        if (e.path().extension() == ".csv" || e.path().extension() == ".json")
            fs::copy_file(e.path(), lib + "/" + e.path().filename().string(), fs::copy_options::overwrite_existing);
    QevResult r = runQev({"--lib", "demo=" + lib, kExamples + "/" + name + ".qev"}, dir);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
    if (name == "demo") return;  // BY groups only: no independent numbers

    ASSERT_TRUE(independent().contains(name)) << "readme_examples.json has no " << name;
    const Json& want = independent()[name];
    const Json& run = r.json["runs"][0];
    const Json estimates = onlyTableNamed(run, "ParameterEstimates");
    ASSERT_FALSE(estimates.is_null()) << r.log;
    if (want.contains("estimate")) expectClose(column(estimates, "Estimate"), want["estimate"], name + " estimate");
    if (want.contains("stderr")) expectClose(column(estimates, "StdErr"), want["stderr"], name + " stderr");
    if (want.contains("minus2logl")) {
        const Json fit = onlyTableNamed(run, "FitStatistics");
        ASSERT_FALSE(fit.is_null());
        const Json criteria = column(fit, "Criterion");
        const auto at = std::find(criteria.begin(), criteria.end(), Json("-2 Log L"));
        ASSERT_NE(at, criteria.end()) << fit.dump();
        expectClose(Json::array({column(fit, "InterceptAndCovariates")[at - criteria.begin()]}),
                    Json::array({want["minus2logl"]}), name + " -2 log L");
    }
    if (want.contains("deviance")) {
        const Json gof = onlyTableNamed(run, "GoodnessOfFit");
        ASSERT_FALSE(gof.is_null());
        EXPECT_EQ(column(gof, "Criterion")[0], "Deviance");
        expectClose(Json::array({column(gof, "ChiSq")[0]}), Json::array({want["deviance"]}), name + " deviance");
    }
    if (want.contains("phat")) {
        ASSERT_TRUE(fs::exists(lib + "/pred.csv")) << r.log;
        for (const char* v : {"phat", "plow", "phigh"})
            expectClose(csvNumbers(lib + "/pred.csv", v), want[v], name + " " + v);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ReadmeExample, ::testing::ValuesIn(examplePrograms()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
