// IPLOTS on the beetle events/trials case: every diagnostic of the OUTPUT data set appears as
// a '*' in its index plot at the row and column that the plot's own printed axes give (the
// value-to-cell rule: nearest cell, the first point of a cell wins), read from the listing
// lines of the JSON document.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/support/run_qev.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The printed lines of every line-printer group inside the IndexPlots group, in order.
void collectPrinted(const Json& items, bool inside, std::vector<std::vector<std::string>>& groups) {
    for (const Json& it : items) {
        if (it.value("kind", "") != "group") continue;
        const bool plots = it.value("name", "") == "IndexPlots";
        if (inside && plots) {
            std::vector<std::string> lines;
            for (const Json& l : it["items"])
                if (l.value("kind", "") == "print") lines.push_back(l.value("text", ""));
            if (!lines.empty()) groups.push_back(lines);
        }
        collectPrinted(it["items"], inside || plots, groups);
    }
}

// A frame line; the vertical axis label written downward may reach its first column.
bool frameLine(const std::string& s) { return std::regex_match(s, std::regex(R"(\S?\s+-[-+]*-\s*)")); }

struct Plot {
    std::vector<std::string> rows;   // top frame .. bottom frame
    std::string tickLabels;          // the line below the bottom frame
    size_t axisColumn;
};

std::vector<Plot> plotsOf(const std::vector<std::string>& lines) {
    std::vector<Plot> out;
    for (size_t i = 0; i < lines.size(); i++) {
        if (!frameLine(lines[i])) continue;
        size_t j = i + 1;
        while (j < lines.size() && !frameLine(lines[j])) j++;
        if (j >= lines.size()) break;
        Plot p;
        p.rows.assign(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(j) + 1);
        p.tickLabels = j + 1 < lines.size() ? lines[j + 1] : "";
        p.axisColumn = lines[i].find('-', 1);
        out.push_back(p);
        i = j;
    }
    return out;
}

char at(const Plot& p, size_t row, size_t col) {
    return row < p.rows.size() && col < p.rows[row].size() ? p.rows[row][col] : ' ';
}

// The numeric token of a line that covers column c.
double tokenAt(const std::string& s, size_t c) {
    size_t a = c, b = c;
    while (a > 0 && s[a - 1] != ' ') a--;
    while (b < s.size() && s[b] != ' ') b++;
    return std::stod(s.substr(a, b - a));
}

// Expected cell index from a tick at (cell0, value0) and the value per cell.
int cellOf(double v, double value0, double perCell) {
    return static_cast<int>(std::floor((v - value0) / perCell + 0.5 + 1.053671212772351e-08));
}

TEST(IndexPlots, PointsFollowThePrintedAxes) {
    const std::string dir = makeTempDir("iplots-beetle");
    fs::copy_file(caseDir("beetle_trials_logit") + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    QevResult r = runQev({"-e", "LOGISTIC DATA=data; MODEL killed/trials = dose / IPLOTS; OUTPUT OUT=o RESCHI=rc "
                                "RESDEV=rd H=h C=c CBAR=cb DIFDEV=dd DIFCHISQ=dc DFBETAS=_ALL_; RUN;"},
                         dir);
    ASSERT_EQ(r.status, 0) << r.log;
    const auto csv = readCsvCells(dir + "/o.csv");
    ASSERT_EQ(csv.size(), 9u);
    const std::vector<std::string> order = {"rc", "rd", "h", "DFBETA_INTERCEPT", "DFBETA_dose", "c", "cb", "dd", "dc"};

    std::vector<std::vector<std::string>> groups;
    collectPrinted(r.json["runs"][0]["items"], false, groups);
    // 9 plots, two to a page of the default 60 lines.
    ASSERT_EQ(groups.size(), 5u);
    std::vector<Plot> plots;
    for (const auto& g : groups)
        for (const Plot& p : plotsOf(g)) plots.push_back(p);
    ASSERT_EQ(plots.size(), order.size());

    for (size_t k = 0; k < order.size(); k++) {
        const Plot& p = plots[k];
        size_t column = 0;
        while (column < csv[0].size() && csv[0][column] != order[k]) column++;
        ASSERT_LT(column, csv[0].size()) << order[k];
        const size_t axis = p.axisColumn;
        // Vertical ticks: '+' on the axis column with the label left of it.
        std::vector<std::pair<size_t, double>> vt;
        for (size_t row = 1; row + 1 < p.rows.size(); row++)
            if (at(p, row, axis) == '+') vt.push_back({row, tokenAt(p.rows[row], axis - 2)});
        ASSERT_GE(vt.size(), 2u) << order[k];
        const double perRow = (vt.front().second - vt.back().second) / static_cast<double>(vt.back().first - vt.front().first);
        // Horizontal ticks: '+' on the bottom frame with the case number centred below.
        const std::string& bottom = p.rows.back();
        std::vector<std::pair<size_t, double>> ht;
        for (size_t c = axis + 1; c + 1 < bottom.size(); c++)
            if (bottom[c] == '+') ht.push_back({c, tokenAt(p.tickLabels, c)});
        ASSERT_GE(ht.size(), 2u) << order[k];
        const double perColumn = (ht.back().second - ht.front().second) / static_cast<double>(ht.back().first - ht.front().first);

        std::set<std::pair<size_t, size_t>> cells;
        for (size_t i = 1; i < csv.size(); i++) {
            const double v = std::stod(csv[i][column]);
            const double caseNumber = static_cast<double>(i);
            // Rows count downward: the lowest tick row is the reference.
            const int up = cellOf(v, vt.back().second, perRow);
            const int right = cellOf(caseNumber, ht.front().second, perColumn);
            const size_t row = vt.back().first - static_cast<size_t>(up);
            const size_t col = ht.front().first + static_cast<size_t>(right);
            EXPECT_EQ(at(p, row, col), '*') << order[k] << " case " << i << " value " << v;
            cells.insert({row, col});
        }
        int stars = 0;
        for (const std::string& s : p.rows)
            for (char ch : s) stars += ch == '*';
        EXPECT_EQ(stars, static_cast<int>(cells.size())) << order[k] << ": one mark per occupied cell";
    }
}

TEST(IndexPlots, ShortPagesPrintEachPlotAlone) {
    const std::string dir = makeTempDir("iplots-short");
    fs::copy_file(caseDir("beetle_trials_logit") + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    // A page of 40 lines leaves fewer than 42 for plots: one plot per page, each with its two
    // description lines.
    QevResult r = runQev({"--option", "PAGESIZE=40", "-e", "LOGISTIC DATA=data; MODEL killed/trials = dose / IPLOTS; RUN;"}, dir);
    ASSERT_EQ(r.status, 0) << r.log;
    std::vector<std::vector<std::string>> groups;
    collectPrinted(r.json["runs"][0]["items"], false, groups);
    ASSERT_EQ(groups.size(), 9u);
    for (const auto& g : groups) {
        EXPECT_EQ(plotsOf(g).size(), 1u);
        ASSERT_GE(g.size(), 3u);
        EXPECT_FALSE(g[0].empty());
        EXPECT_FALSE(g[1].empty());
    }
}

}  // namespace
