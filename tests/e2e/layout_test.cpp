// How whole runs read in the listing and on the HTML page: headers over the columns they
// describe, nothing empty or twice, the log after the tables, missing p-values where nothing
// is tested. Each run is a small model on the birth-weight reference data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/support/run_qev.h"
#include "tests/e2e/support/utf8_text.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct PageRun {
    QevResult result;
    std::string page;   // the HTML page
};

// Runs a program on the birth-weight data (as data set birthwt) with an HTML page.
PageRun runOnBirthWeight(const std::string& name, const std::string& program) {
    const std::string dir = makeTempDir("layout-" + name);
    fs::copy_file(caseDir("birthwt_logit") + "/data.csv", dir + "/birthwt.csv");
    writeFile(dir + "/" + name + ".qev", program);
    PageRun r;
    r.result = runQev({"--option", "LINESIZE=132", "--html", "page.html", name + ".qev"}, dir);
    r.page = readFile(dir + "/page.html");
    return r;
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) n++;
    return n;
}

struct HeaderCase {
    const char* name;
    const char* program;
    std::vector<const char*> inListing;   // texts the listing shows
    std::vector<const char*> onPage;      // markup the page holds
};

class Headers : public ::testing::TestWithParam<HeaderCase> {};

// The partition of the Hosmer-Lemeshow test shows its event and nonevent headings over the
// Observed/Expected pairs; the class-level table "Design Variables" over its design columns;
// on the page the Effect header of the estimates reaches over the class-level column.
TEST_P(Headers, StandOverTheirColumns) {
    const HeaderCase& c = GetParam();
    PageRun r = runOnBirthWeight(c.name, c.program);
    ASSERT_EQ(r.result.status, 0) << r.result.log;
    for (const char* t : c.inListing) EXPECT_NE(r.result.listing.find(t), std::string::npos) << t << "\n" << r.result.listing;
    for (const char* t : c.onPage) EXPECT_NE(r.page.find(t), std::string::npos) << t;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Headers,
    ::testing::Values(
        HeaderCase{"lackfit",
                   "LOGISTIC DATA=birthwt DESCENDING; MODEL low = age lwt smoke ht / LACKFIT; RUN;",
                   {"----- low = 1 ------    ----- low = 0 ------"},
                   {"<th class=\"span\" colspan=\"2\">low = 1</th><th class=\"span\" colspan=\"2\">low = 0</th>",
                    "<th>Observed</th><th>Expected</th><th>Observed</th><th>Expected</th>"}},
        HeaderCase{"classlevels",
                   "LOGISTIC DATA=birthwt DESCENDING; CLASS race / PARAM=REF; MODEL low = race lwt; RUN;",
                   {"Design", "Variables"},
                   {"<th class=\"span\" colspan=\"2\">Design Variables</th>",
                    "<th colspan=\"2\">Effect</th>"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The class-level column of the estimates has no header of its own on the page.
TEST(Headers, NoEmptyHeaderCellOnThePage) {
    PageRun r = runOnBirthWeight("noempty", "LOGISTIC DATA=birthwt DESCENDING; CLASS race; MODEL low = race; RUN;");
    ASSERT_EQ(r.result.status, 0) << r.result.log;
    EXPECT_EQ(r.page.find("<th></th>"), std::string::npos);
}

// A model whose only main effect is contained in a crossing has no odds ratios: no table of
// them, neither in the listing nor on the page.
TEST(NothingEmpty, NoOddsRatioTableWithoutRows) {
    PageRun r = runOnBirthWeight("noodds", "LOGISTIC DATA=birthwt DESCENDING; MODEL low = age age*lwt; RUN;");
    ASSERT_EQ(r.result.status, 0) << r.result.log;
    EXPECT_EQ(r.result.listing.find("Odds Ratio Estimates"), std::string::npos) << r.result.listing;
    EXPECT_EQ(r.page.find("Odds Ratio Estimates"), std::string::npos);
}

// Under ITPRINT the iteration history's group and its table share one title, shown once.
TEST(NothingEmpty, IterationHistoryTitledOnce) {
    PageRun r = runOnBirthWeight("itprint", "LOGISTIC DATA=birthwt DESCENDING; MODEL low = lwt / ITPRINT; RUN;");
    ASSERT_EQ(r.result.status, 0) << r.result.log;
    EXPECT_EQ(count(r.result.listing, "Iteration History"), 1u) << r.result.listing;
    EXPECT_EQ(count(r.page, "Iteration History"), 1u);
}

// A residual chi-square with nothing left to test (the one candidate left depends on the
// model) has DF 0 and a missing p-value.
TEST(Numbers, ResidualChiSquareWithoutDegreesOfFreedomHasNoPValue) {
    const std::string dir = makeTempDir("layout-residual");
    std::vector<std::vector<std::string>> cells = readCsvCells(caseDir("birthwt_logit") + "/data.csv");
    std::string csv = "low,age,age2\n";
    for (size_t i = 1; i < cells.size(); i++)
        csv += cells[i][0] + "," + cells[i][1] + "," + std::to_string(2 * std::stoi(cells[i][1])) + "\n";
    writeFile(dir + "/twice.csv", csv);
    QevResult r = runQev({"-e", "LOGISTIC DATA=twice DESCENDING; MODEL low = age age2 / SELECTION=FORWARD "
                                "SLENTRY=1 DETAILS; RUN;"},
                         dir);
    ASSERT_EQ(r.status, 0) << r.log;
    std::vector<Json> residual = tablesNamed(r.json["runs"][0], "ResidualChiSq");
    ASSERT_EQ(residual.size(), 2u);
    const Json& row = residual[1]["rows"][0];
    EXPECT_EQ(row[1], 0);
    EXPECT_TRUE(row[2].is_null()) << row;
    EXPECT_NE(r.listing.find("0.0000     0             ."), std::string::npos) << r.listing;
}

// The page is titled by the program; the log of a run stands after its tables, each line a
// note, warning or error, and none among the tables.
TEST(Page, TitledByTheProgramWithTheLogAfterTheTables) {
    PageRun r = runOnBirthWeight("titled", "LOGISTIC DATA=birthwt DESCENDING; MODEL low = lwt; RUN;");
    ASSERT_EQ(r.result.status, 0) << r.result.log;
    EXPECT_NE(r.page.find("<title>qev: titled.qev</title>"), std::string::npos);
    const size_t log = r.page.find("<section class=\"log\">");
    ASSERT_NE(log, std::string::npos);
    EXPECT_GT(log, r.page.rfind("<table"));
    EXPECT_NE(r.page.find("<span class=\"level\">Note:</span> The probability modeled is low=1.", log),
              std::string::npos);
    EXPECT_EQ(r.page.find("class=\"log"), log + std::string("<section ").size());
}

}  // namespace

namespace {

// Whether some page of the listing ends with the given title: nothing but blank lines after
// it on its page.
bool titleEndsAPage(const std::string& listing, const std::string& title) {
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\f', start);
        std::string page = listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t at = page.rfind(title);
        if (at != std::string::npos && page.find_first_not_of(" \n", at + title.size()) == std::string::npos) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// A group's title never ends a page: whatever the page size, it stands on the page of the
// first table or plot of its group.
TEST(NothingStranded, GroupTitlesKeepWithWhatFollows) {
    const std::string dir = makeTempDir("layout-stranded");
    fs::copy_file(caseDir("birthwt_logit") + "/data.csv", dir + "/birthwt.csv");
    fs::copy_file(caseDir("beetle_trials_logit") + "/data.csv", dir + "/beetle.csv");
    const struct {
        const char* program;
        const char* title;
    } groups[] = {
        {"LOGISTIC DATA=birthwt DESCENDING; MODEL low = age lwt smoke ht / LACKFIT; RUN;",
         "Hosmer and Lemeshow Goodness-of-Fit Test"},
        {"LOGISTIC DATA=beetle; MODEL killed/trials = dose / IPLOTS; RUN;", "Index Plots of the Regression Diagnostics"},
    };
    for (const auto& g : groups)
        for (int pageSize = 20; pageSize <= 70; pageSize++) {
            QevResult r = runQev({"--option", "LINESIZE=80", "--option", "PAGESIZE=" + std::to_string(pageSize), "-e", g.program}, dir);
            ASSERT_EQ(r.status, 0) << r.log;
            EXPECT_FALSE(titleEndsAPage(r.listing, g.title)) << g.title << " at PAGESIZE=" << pageSize;
        }
}

}  // namespace

namespace {

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

struct WideTextCase {
    const char* name;
    std::string xTitle;    // the schema title of x, shown by PARMLABEL
    std::string gTitle;    // the schema title of the CLASS variable g
    size_t fullLines;      // label lines that reach the end of the line
};

void PrintTo(const WideTextCase& c, std::ostream* os) { *os << c.name; }

class WideText : public ::testing::TestWithParam<WideTextCase> {};

// Labels of two- and three-byte characters, one long word or many words, wrap in a 64-column
// listing at character boundaries: the listing stays UTF-8, no line is longer than the line, and
// a label cut across lines fills its column. In the table of labels, Effect ("Intercept", 9),
// the level column (1) and two gaps of 2 leave the label 50 columns; a label keeps 256 bytes.
TEST_P(WideText, WrapsByCharactersWithinTheLine) {
    const WideTextCase& c = GetParam();
    const std::string dir = makeTempDir("layout-wide-" + std::string(c.name));
    writeFile(dir + "/d.csv", "x,g,y\n1,é,0\n2,ü,1\n3,é,0\n4,ü,1\n5,é,1\n6,ü,0\n7,é,1\n8,ü,1\n");
    writeFile(dir + "/d.schema.json",
              "{\"fields\":[{\"name\":\"x\",\"type\":\"number\",\"title\":\"" + c.xTitle +
                  "\"},{\"name\":\"g\",\"type\":\"string\",\"title\":\"" + c.gTitle +
                  "\"},{\"name\":\"y\",\"type\":\"number\"}]}");
    QevResult r = runQev({"--option", "LINESIZE=64", "-e", "logistic data=d; class g; model y = x g / parmlabel; run;"}, dir);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_NE(r.listing.find("Label"), std::string::npos) << r.listing;
    EXPECT_TRUE(wellFormedUtf8(r.listing)) << r.listing;
    std::istringstream in(r.listing);
    size_t full = 0;
    for (std::string line; std::getline(in, line);) {
        line.erase(std::remove(line.begin(), line.end(), '\f'), line.end());
        EXPECT_LE(charactersOf(line), 64u) << line;
        if (charactersOf(line) == 64 && charactersOf(line) < line.size()) full++;
    }
    EXPECT_EQ(full, c.fullLines) << r.listing;
}

INSTANTIATE_TEST_SUITE_P(
    Labels, WideText,
    ::testing::Values(
        // 128 of the 150 characters fit in 256 bytes: lines of 50, 50 and 28.
        WideTextCase{"long_word", repeated("é", 150), "g", 2},
        // x: 'a' and 85 of the euro signs (86 characters: 50 and 36); g's label "b" + 99 é, a
        // blank and the level é: 50, 50 and the level on a line of its own.
        WideTextCase{"odd_start", "a" + repeated("€", 149), "b" + repeated("é", 99), 3},
        // x: two words of 17 and 5 characters twice (47) to a line; g: 17 of the 2-character
        // words (50) to a line, twice, and the 6 left with the level.
        WideTextCase{"many_words", repeated("Dürchschnittliche Größe ", 8), repeated("€é ", 40), 2},
        // The 256 bytes end inside a euro sign, which is left out: "ab" and 84 of them (50, 36).
        WideTextCase{"cut_label", "ab" + repeated("€", 149), "g", 1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
