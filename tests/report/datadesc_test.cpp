// The data description of a BY group on a small fixture whose counts and statistics are worked
// out by hand in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "qev/output/document.h"
#include "qev/output/render.h"
#include "report/tables.h"
#include "tests/report/report_fixture.h"

namespace {

using Json = nlohmann::json;

// Five observations (y, x, group): (0, 1, a), (0, 2, bb), (1, 3, a), (1, 5, bb), (1, 7, bb),
// read as three response levels of which the middle one received nothing and was dropped
// (map 0 -> 0, 1 -> -1, 2 -> 1). The centre of x is (1 + 7) / 2 = 4, so d = -3, -2 at y = 0 and
// -1, 1, 3 at y = 1: sums of d -5 and 3, of d^2 13 and 11.
struct DescriptionFixture : ReportFixture {
    int32_t map[3] = {0, -1, 1};
    double freq[3] = {2, 3, 5};
    double weight[3] = {2, 3, 5};
    double columnStats[4] = {4, 0, 0, 0};
    // Old levels 0, 1 (dropped, its sums must not count) and 2.
    double sums[12] = {-5, 13, -3, -2, 99, 99, -99, 99, 3, 11, -1, 3};
    // group: a at y = 0 and y = 1; bb once at y = 0, twice at y = 1.
    double groupTable[8] = {1, 0, 1, 2, 1, 0, 2, 3};
    double* classTables[2] = {groupTable, nullptr};

    DescriptionFixture() {
        ctl.simple = 1;
        ctl.levelMap = map;
        ctl.levelsBeforeDrop = 3;
        ctl.levelFreq = freq;
        ctl.levelWeight = weight;
        ctl.weightFactor = 1.0;
        ctl.nRecords = 5;
        ctl.totalFreq = 5;
        ctl.columnStats = columnStats;
        ctl.contLevelSums = sums;
        ctl.classFreq = classTables;
        ctl.skipDesign = 1;
        ctl.skipWeight = 2;
        logip14(&ctl);
        logip15(&ctl);
        logipr9(&ctl);
        logip17(&ctl);
    }
};

const Json* lastTable(const Json& items, const std::string& name) {
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if ((*it)["kind"] == "table" && (*it)["name"] == name) return &*it;
    return nullptr;
}

TEST(DataDescription, TablesNotesAndStatisticsOfASmallGroup) {
    DescriptionFixture f;
    PrintDataDescription(&f.ctl);
    ModeledLevelMessage(&f.ctl);
    PrintClassInfo(&f.ctl);
    logisim(&f.ctl);
    logisim2(&f.ctl);

    Json items = Json::parse(qev::jsonDocument())["runs"].back()["items"];
    const Json* info = lastTable(items, "ModelInfo");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ((*info)["rows"], Json::parse(R"([
        ["Data Set", "WORK.TINY", ""],
        ["Response Variable", "y", "outcome"],
        ["Number of Response Levels", "2", ""],
        ["Number of Observations", "5", ""],
        ["Model", "logit", ""],
        ["Optimization Technique", "Fisher's scoring", ""]])"));
    EXPECT_EQ((*info)["templateVariables"]["valwidth"], 16);

    const Json* profile = lastTable(items, "ResponseProfile");
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ((*profile)["rows"], Json::parse(R"([[1, "0", 2], [2, "1", 3]])"));

    // One design skip (the singular note), two weight skips (the plural one).
    std::vector<std::string> notes;
    bool modeled = false;
    for (const Json& it : items) {
        if (it["kind"] == "note") notes.push_back(it["text"]);
        if (it["kind"] == "log" && it["text"].get<std::string>().find("modeled is y=0; the other level is y=1") != std::string::npos)
            modeled = true;
    }
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[notes.size() - 2].find("1 observation was not used"), 0u);
    EXPECT_EQ(notes.back().find("2 observations were not used because their weight"), 0u);
    EXPECT_TRUE(modeled);

    // Effect coding of group: a = 1, bb = -1.
    const Json* levels = lastTable(items, "ClassLevelInfo");
    ASSERT_NE(levels, nullptr);
    EXPECT_EQ((*levels)["rows"], Json::parse(R"([["group", "a", 1], ["", "bb", -1]])"));
    EXPECT_EQ((*levels)["templateVariables"]["designfmt"], "2.0");

    // y = 0: mean -5/2 + 4 = 1.5, css 13 - (-5)(1.5 - 4) = 0.5, sd sqrt(0.5 / 1);
    // y = 1: mean 3/3 + 4 = 5, css 11 - 3 (5 - 4) = 8, sd sqrt(8 / 2) = 2;
    // all:   mean -2/5 + 4 = 3.6, css 24 - (-2)(3.6 - 4) = 23.2, sd sqrt(23.2 / 4).
    const Json* simple = lastTable(items, "SimpleStatistics");
    ASSERT_NE(simple, nullptr);
    const Json& rows = (*simple)["rows"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "x");
    EXPECT_EQ(rows[0][1], "0");
    EXPECT_EQ(rows[2][1], "Total");
    const double expected[3][4] = {{1.5, std::sqrt(0.5), 1, 2}, {5, 2, 3, 7}, {3.6, std::sqrt(5.8), 1, 7}};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) EXPECT_NEAR(rows[r][2 + c].get<double>(), expected[r][c], 1e-12) << r << c;
    EXPECT_EQ(rows[0][6], "dose");
    EXPECT_NEAR(f.columnStats[0], std::sqrt(5.8), 1e-12);

    const Json* freq = lastTable(items, "ClassFreq");
    ASSERT_NE(freq, nullptr);
    EXPECT_EQ((*freq)["path"], "Plov.Logistic.ClassLevelFreq");
    EXPECT_EQ((*freq)["rows"], Json::parse(R"([["group", "a", 1, 1, 2], ["", "bb", 1, 2, 3]])"));
    EXPECT_EQ((*freq)["templateVariables"]["Response"], "y");
}

// A group where every observation was usable prints no skip note.
TEST(DataDescription, NoSkipsNoNotes) {
    DescriptionFixture f;
    f.ctl.skipDesign = 0;
    f.ctl.skipWeight = 0;
    size_t before = qev::currentRun().items.size();
    PrintDataDescription(&f.ctl);
    const auto& items = qev::currentRun().items;
    for (size_t i = before; i < items.size(); i++) EXPECT_NE(items[i]->kind, qev::ITEM_NOTE) << items[i]->text;
}

}  // namespace
