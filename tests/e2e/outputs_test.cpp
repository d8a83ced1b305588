// What the listing, the HTML page and the JSON document say about a run, on the small data sets
// of tests/e2e/output: every BY group is a group of its own, an OUTPUT variable name given twice
// ends the run before the data are read, no listing line is longer than the line size, the
// remark on a questionable fit is a note under the procedure's title, and the JSON document
// says what its columns are and which missing value a cell holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/support/run_qev.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kFixtures = std::string(QEV_SOURCE_DIR) + "/tests/e2e/output";

QevResult runOn(const std::string& test, const std::string& program, std::vector<std::string> options = {}) {
    std::vector<std::string> args{"--lib", "t=" + kFixtures};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-e", program});
    return runQev(args, makeTempDir(test));
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) {
        if (!l.empty() && l[0] == '\f') l.erase(0, 1);  // a page break, not a character of the line
        out.push_back(l);
    }
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Every item of the document in order, the items of groups after their group.
void flatten(const Json& items, std::vector<Json>* out) {
    for (const Json& it : items) {
        out->push_back(it);
        if (it.contains("items")) flatten(it["items"], out);
    }
}

std::vector<Json> allItems(const QevResult& r) {
    std::vector<Json> out;
    if (r.json.is_object()) flatten(r.json["runs"][0]["items"], &out);
    return out;
}

const Json& column(const Json& table, const std::string& name) {
    static const Json none;
    for (const Json& c : table["columns"])
        if (c["name"] == name) return c;
    return none;
}

// close_by.csv: three groups of g, 1.0000000000001, 1.0000000000002 and 2. The first two
// print as g=1 under the default format of at most 12 characters.
TEST(Outputs, GroupsWhoseByValuesPrintAlikeAreGroupsOfTheirOwn) {
    QevResult r = runOn("close-by", "logistic data=t.close_by; model y = x; by g; run;");
    ASSERT_EQ(r.status, 0) << r.log;
    const char* byLines[] = {" g=1.0000000000001 ", " g=1.0000000000002 ", " g=2 "};
    for (const char* by : byLines) EXPECT_GT(count(r.listing, by), 0u) << by << "\n" << r.listing;
    EXPECT_EQ(count(r.listing, " g=1 "), 0u);
    // Each group begins on a page of its own.
    size_t firstOfSecond = r.listing.find(" g=1.0000000000002 ");
    ASSERT_NE(firstOfSecond, std::string::npos);
    EXPECT_NE(r.listing.rfind('\f', firstOfSecond), std::string::npos);

    // Every item of a group carries its BY values, tables, factoids and notes alike.
    const double values[] = {1.0000000000001, 1.0000000000002, 2};
    std::vector<Json> items = allItems(r);
    size_t group = 0;
    std::vector<int> perGroup(3, 0);
    bool factoid = false;
    for (const Json& it : items) {
        if (it["kind"] == "log") continue;
        ASSERT_TRUE(it.contains("byValues")) << it.dump();
        double g = it["byValues"]["g"].get<double>();
        while (group < 2 && g != values[group]) group++;
        ASSERT_EQ(g, values[group]) << it.dump();
        perGroup[group]++;
        factoid = factoid || it["kind"] == "factoid";
        if (it["kind"] == "table") {
            EXPECT_EQ(it["templateVariables"]["ByLine"], std::string(byLines[group]).substr(1, std::string(byLines[group]).size() - 2));
        }
    }
    EXPECT_TRUE(factoid);
    EXPECT_EQ(perGroup[0], perGroup[1]);
    EXPECT_EQ(perGroup[1], perGroup[2]);
    EXPECT_GT(perGroup[0], 5);
}

struct ClashCase {
    const char* what;
    const char* output;      // the OUTPUT statement
    int status;
    std::vector<const char*> logTexts;
};

class OutputNames : public ::testing::TestWithParam<ClashCase> {};

// close_by.csv has the variables g, x and y.
TEST_P(OutputNames, AClashIsAStatementErrorBeforeTheData) {
    const ClashCase& c = GetParam();
    std::string program = std::string("logistic data=t.close_by; model y = x; ") + c.output + " run;";
    std::string dir = makeTempDir(std::string("names-") + c.what);
    QevResult r = runQev({"--lib", "t=" + kFixtures, "--lib", "o=" + dir, "-e", program}, dir);
    EXPECT_EQ(r.status, c.status) << r.log;
    for (const char* t : c.logTexts) EXPECT_NE(r.log.find(t), std::string::npos) << t << "\n" << r.log;
    bool refused = c.status != 0;
    EXPECT_EQ(fs::exists(dir + "/o.csv"), !refused);
    // Refused before the data are read: no table of the data.
    EXPECT_EQ(tablesNamed(r.json["runs"][0], "ModelInfo").empty(), refused);
    if (refused) {
        EXPECT_NE(r.log.find("return code 1012"), std::string::npos) << r.log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputNames,
    ::testing::Values(
        ClashCase{"input", "output out=o.o p=x xbeta=X;", 244,
                  {"ERROR: ", "the name x to PREDICTED=", "the name X to XBETA=", "input variable x"}},
        ClashCase{"twice", "output out=o.o p=phat xbeta=PHAT;", 244,
                  {"ERROR: ", "the name phat to PREDICTED=", "to XBETA= already"}},
        ClashCase{"dfbeta", "output out=o.o dfbetas=(d0 g);", 244, {"ERROR: ", "DFBETAS=", "input variable g"}},
        ClashCase{"distinct", "output out=o.o p=phat xbeta=xb;", 0, {}}),
    [](const ::testing::TestParamInfo<ClashCase>& i) { return std::string(i.param.what); });

// long_labels.csv: y on x1 to x29, each with a label of 124 characters, wider than the line
// beside the effect names.
TEST(Outputs, NoListingLineIsLongerThanTheLineSize) {
    for (int ls : {132, 100, 64}) {
        QevResult r = runOn("line-size-" + std::to_string(ls),
                            "logistic data=t.long_labels; model y = x1-x29 / covb parmlabel; run;",
                            {"--option", "LINESIZE=" + std::to_string(ls)});
        ASSERT_EQ(r.status, 0) << r.log;
        for (const std::string& l : lines(r.listing))
            ASSERT_LE(static_cast<int>(l.size()), ls) << "LINESIZE=" << ls << ":\n" << l;
        // The label is wrapped, not lost: its last word is in the listing.
        EXPECT_NE(r.listing.find(" cas\n"), std::string::npos);
    }
}

// separated.csv: y is 0 for x up to 3 and 1 above, a complete separation.
TEST(Outputs, AQuestionableFitIsANoteUnderTheProcedureTitle) {
    std::string dir = makeTempDir("questionable");
    QevResult r = runQev({"--lib", "t=" + kFixtures, "--html", dir + "/out.html", "-e",
                          "logistic data=t.separated; model y = x; run;"},
                         dir);
    ASSERT_EQ(r.status, 4) << r.log;
    const std::string remark = "The validity of the model fit is questionable.";
    // Listing: every page is headed by the procedure's title, and the remark stands as a line.
    EXPECT_EQ(count(r.listing, "The Logistic Procedure"), count(r.listing, "The Qev System"));
    bool asLine = false;
    for (const std::string& l : lines(r.listing)) asLine = asLine || l.find(remark) != std::string::npos;
    EXPECT_TRUE(asLine);
    // HTML: the page's heading is the procedure's title; the remark is a note.
    std::string html = readFile(dir + "/out.html");
    EXPECT_NE(html.find("<h1>The Logistic Procedure"), std::string::npos) << html.substr(0, 2000);
    EXPECT_NE(html.find("<p class=\"note\">" + remark + "</p>"), std::string::npos);
    // JSON: a note.
    bool note = false;
    for (const Json& it : allItems(r)) note = note || (it["kind"] == "note" && it["text"] == remark);
    EXPECT_TRUE(note);
}

// special_by.csv: groups of g = .A, .B and 1, with an exact analysis of x in each.
TEST(Outputs, JsonSaysWhatItsColumnsAndMissingValuesAre) {
    QevResult r = runOn("json-says",
                        "logistic data=t.special_by; model y = x; by g; exact x / estimate=both; run;");
    ASSERT_EQ(r.status, 0) << r.log;
    std::vector<Json> odds = tablesNamed(r.json["runs"][0], "ExactOddsRatio");
    ASSERT_EQ(odds.size(), 3u);
    // The listing heads these columns Parameter, Estimate and Alpha.
    for (const char* name : {"Parameter", "Estimate", "Alpha"}) EXPECT_EQ(column(odds[0], name)["label"], name);
    // The special missing BY values keep their letters.
    EXPECT_EQ(odds[0]["byValues"]["g"], ".A");
    EXPECT_EQ(odds[1]["byValues"]["g"], ".B");
    EXPECT_EQ(odds[2]["byValues"]["g"], 1);
    EXPECT_EQ(odds[0]["templateVariables"]["ByLine"], "g=.A");
}

}  // namespace
