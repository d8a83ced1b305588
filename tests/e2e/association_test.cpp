// The association of predicted probabilities and observed responses, and the score test of
// proportional odds, of every reference case against tests/e2e/independent/association.json.
// That file is written by tests/e2e/independent/association.py, which refits each case's model
// on its own (Newton-Raphson in numpy), bins the predicted probabilities into 500 bins, counts
// concordant, discordant and tied pairs and forms the equal-slopes score test from its own
// derivatives; rerun it (/usr/bin/python3 tests/e2e/independent/association.py) when a case
// is added. Counts compare exactly, other values to relative 1e-6, p-values to absolute 1e-6.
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

const Json& independent() {
    static const Json values = [] {
        std::ifstream in(std::string(QEV_SOURCE_DIR) + "/tests/e2e/independent/association.json");
        return Json::parse(in, nullptr, false);
    }();
    return values;
}

std::vector<std::string> referenceCases() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(std::string(QEV_REFERENCE_DIR) + "/cases"))
        if (fs::exists(e.path() / "program.qev")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void expectRelative(const Json& got, double expected, const std::string& what) {
    ASSERT_TRUE(got.is_number()) << what << ": got " << got.dump();
    EXPECT_LE(std::fabs(got.get<double>() - expected), 1e-6 * std::fabs(expected))
        << what << ": got " << got.get<double>() << " expected " << expected;
}

TEST(AssociationValues, CoverEveryReferenceCase) {
    ASSERT_TRUE(independent().is_object()) << "association.json is missing or unreadable";
    std::vector<std::string> covered;
    for (const auto& [name, value] : independent()["cases"].items()) covered.push_back(name);
    EXPECT_EQ(covered, referenceCases()) << "rerun tests/e2e/independent/association.py";
}

class ReferenceAssociation : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceAssociation, MatchesTheIndependentComputation) {
    const std::string name = GetParam();
    ASSERT_TRUE(independent()["cases"].contains(name)) << "rerun tests/e2e/independent/association.py";
    const Json& expected = independent()["cases"][name];
    const std::string cases = std::string(QEV_REFERENCE_DIR) + "/cases/" + name;
    const std::string dir = makeTempDir("association-" + name);
    fs::copy_file(cases + "/data.csv", dir + "/data.csv");
    fs::copy_file(cases + "/program.qev", dir + "/program.qev");
    QevResult r = runQev({"program.qev"}, dir);
    ASSERT_TRUE(r.json.is_object()) << r.log;
    const Json& run = r.json["runs"][0];

    const Json* factoid = nullptr;
    for (const Json& item : run["items"])
        if (item.value("kind", "") == "factoid" && item.value("name", "") == "Association") factoid = &item;
    ASSERT_NE(factoid, nullptr) << "no Association factoid\n" << r.log;
    EXPECT_EQ((*factoid)["path"], "Plov.Logistic.Association");
    struct Entry { const char* label; const char* key; };
    const Entry entries[] = {{"Percent Concordant", "percent_concordant"},
                             {"Percent Discordant", "percent_discordant"},
                             {"Percent Tied", "percent_tied"}, {"Pairs", "pairs"},
                             {"Somers' D", "somers_d"}, {"Gamma", "gamma"},
                             {"Tau-a", "tau_a"}, {"c", "c"}};
    const Json& a = expected["association"];
    ASSERT_EQ((*factoid)["entries"].size(), std::size(entries));
    for (size_t i = 0; i < std::size(entries); i++) {
        const Json& e = (*factoid)["entries"][i];
        EXPECT_EQ(e["label"], entries[i].label);
        const double want = a[entries[i].key];
        if (std::string(entries[i].key) == "pairs") {
            ASSERT_TRUE(e["value"].is_number()) << e.dump();
            EXPECT_EQ(e["value"].get<double>(), want) << "Pairs";
        } else {
            expectRelative(e["value"], want, entries[i].label);
        }
    }

    // The ordinal models, and only those, carry the score test of proportional odds.
    std::vector<Json> po = tablesNamed(run, "CumulativeModelTest");
    if (!expected.contains("proportional_odds")) {
        EXPECT_TRUE(po.empty());
        return;
    }
    ASSERT_EQ(po.size(), 1u) << r.log;
    EXPECT_EQ(po[0]["path"], expected["link"] == "LOGIT" ? "Plov.Logistic.ProportionalOdds"
                                                         : "Plov.Logistic.EqualSlopes");
    ASSERT_EQ(po[0]["rows"].size(), 1u);
    const Json& row = po[0]["rows"][0];
    const Json& t = expected["proportional_odds"];
    expectRelative(row[0], t["chisq"], "score chi-square");
    EXPECT_EQ(row[1], t["df"].get<double>());
    ASSERT_TRUE(row[2].is_number());
    EXPECT_NEAR(row[2].get<double>(), t["p_value"].get<double>(), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceAssociation, ::testing::ValuesIn(referenceCases()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
