// Input that would give a wrong or silently incomplete result gets a clear message and a
// defined exit status instead: one row per kind of input, with its statements, a small data
// set, the exit status and the text the log must hold (and, where the row says so, a text it
// must not hold).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/support/run_qev.h"
#include "tests/e2e/support/utf8_text.h"

namespace {

// A binary response y on x, with character columns c and w beside it.
const char kMixed[] =
    "y,x,c,w\n"
    "0,1,a,b\n1,2,b,c\n0,3,c,d\n1,4,d,e\n1,5,e,f\n0,2,f,g\n1,3,g,h\n0,4,h,i\n";

// Twelve observations whose fit leaves seven groups for the Hosmer-Lemeshow partition.
const char kTwelve[] =
    "y,x\n0,1\n1,2\n0,3\n1,4\n1,5\n0,2\n1,6\n0,1\n1,3\n0,4\n1,7\n0,2\n";

struct InputCase {
    const char* item;
    const char* csv;          // d.csv; null: none
    const char* program;      // run with -e
    int status;
    const char* logText;      // the log holds this
    const char* notText;      // and not this (null: no such check)
};

class InputChecks : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputChecks, NameWhatIsWrong) {
    const InputCase& c = GetParam();
    std::string dir = makeTempDir(std::string("input-") + c.item);
    if (c.csv) writeFile(dir + "/d.csv", c.csv);
    QevResult r = runQev({"-e", c.program}, dir);
    EXPECT_EQ(r.status, c.status) << c.program << "\n" << r.log;
    EXPECT_NE(r.log.find(c.logText), std::string::npos) << c.program << "\n" << r.log;
    if (c.notText) {
        EXPECT_EQ(r.log.find(c.notText), std::string::npos) << c.program << "\n" << r.log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, InputChecks,
    ::testing::Values(
        // Character variables in roles that are read as numbers.
        InputCase{"offset", kMixed, "logistic data=d; model y = x / offset=c; run;", 244,
                  "The character variable c cannot be the OFFSET= variable", nullptr},
        InputCase{"weight", kMixed, "logistic data=d; model y = x; weight w; run;", 244,
                  "The character variable w cannot be the WEIGHT variable", "No valid observations"},
        InputCase{"freq", kMixed, "logistic data=d; model y = x; freq w; run;", 244,
                  "The character variable w cannot be the FREQ variable", "No valid observations"},
        InputCase{"trials", kMixed, "logistic data=d; model y / w = x; run;", 244,
                  "The character variable w cannot be the trials variable", "No valid observations"},
        // LACKFIT(n): a whole number that leaves a degree of freedom, else the default.
        InputCase{"lackfit-large", kTwelve, "logistic data=d; model y = x / lackfit(20); run;", 0,
                  "LACKFIT(20) must be a whole number that leaves at least one degree of freedom; 2 is used.",
                  nullptr},
        InputCase{"lackfit-fraction", kTwelve, "logistic data=d; model y = x / lackfit(2.5); run;", 0,
                  "LACKFIT(2.5) must be a whole number", nullptr},
        InputCase{"lackfit-huge", kTwelve, "logistic data=d; model y = x / lackfit(1e300); run;", 0,
                  "LACKFIT(1E300) must be a whole number", nullptr},
        InputCase{"lackfit-whole", kTwelve, "logistic data=d; model y = x / lackfit(3); run;", 0,
                  "return code 0.", "LACKFIT("},
        // A CLASS variable named twice.
        InputCase{"class-twice", kMixed, "logistic data=d; class c c(param=ref); model y = x c; run;", 4,
                  "The CLASS variable c is named more than once; the options written at its last mention apply",
                  nullptr},
        // NA is a missing number in a column of numbers.
        InputCase{"na-missing", "y,x\n0,1\n1,NA\n0,3\n1,2\n0,2\n1,4\n", "logistic data=d; model y = x; run;", 0,
                  "return code 0.", "character"},
        // Messages about the data set: one each, naming what is wrong.
        InputCase{"empty-file", "", "logistic data=d; model y = x; run;", 240,
                  "is empty: it has no header line", "No input data set is available"},
        InputCase{"missing-file", nullptr, "logistic data=d; model y = x; run;", 240, "cannot be found",
                  "No input data set is available"},
        InputCase{"header-only", "y,x\n", "logistic data=d; model y = x; run;", 240,
                  "There are no usable observations: no observation has a value of the variable x.",
                  "cannot be set up"},
        InputCase{"all-missing", "y,x\n0,.\n1,.\n0,.\n", "logistic data=d; model y = x; run;", 240,
                  "no observation has a value of the variable x.", nullptr},
        InputCase{"row-names", ",y,x\n\"1\",0,1\n\"2\",1,2\n\"3\",0,3\n\"4\",1,1\n",
                  "logistic data=d; model y = x; run;", 0,
                  "has no name for the variable in the first column of its header; it is named VAR1.", nullptr},
        InputCase{"inf-value", "y,x\n0,1\n1,2\n0,inf\n1,4\n", "logistic data=d; model y = x; run;", 208,
                  "reads the variable x as character, since line 4 holds \"inf\"", nullptr},
        InputCase{"overflow-value", "y,x\n0,1\n1,1e309\n0,3\n1,4\n", "logistic data=d; model y = x; run;", 208,
                  "since line 3 holds \"1e309\"", nullptr},
        // An unclosed comment is an error wherever it opens, with its line and column.
        InputCase{"comment-between", kTwelve, "logistic data=d; model y = x; /* unclosed class a; run;", 184,
                  "Line 1, column 31: The comment is not closed with */.", nullptr},
        InputCase{"comment-first", kTwelve, "/* fit the model * logistic data=d; model y = x; run;", 184,
                  "Line 1, column 1: The comment is not closed with */.", nullptr},
        InputCase{"comment-inside", kTwelve, "logistic data=d; model y = x /* oops; run;", 184,
                  "Line 1, column 30: The comment is not closed with */.", nullptr},
        // Text after the last run that is no statement is a statement error of its own.
        InputCase{"trailing-text", kTwelve, "logistic data=d; model y = x; run; foo", 244,
                  "Line 1, column 36: the statement belongs to no procedure: foo", nullptr},
        // Two outputs of one run never share a data set; replacing the input is warned about.
        InputCase{"outputs-share", kTwelve, "logistic data=d outest=a; model y = x; output out=a p=p; run;", 244,
                  "The data set WORK.A is named for two outputs, OUTEST= and OUT=", nullptr},
        InputCase{"outdist-share", kTwelve,
                  "logistic data=d; model y = x; exact x / outdist=a; exact intercept / outdist=a; run;", 244,
                  "named for two outputs, OUTDIST= and OUTDIST=", nullptr},
        InputCase{"output-is-input", kTwelve, "logistic data=d; model y = x; output out=d p=p; run;", 0,
                  "WARNING: The OUT= data set WORK.D is also the input data set", nullptr},
        InputCase{"long-name",
                  "y,x,aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n0,1,2\n",
                  "logistic data=d; model y = x; run;", 240,
                  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa..., which is longer than 32 characters",
                  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}),
    [](const ::testing::TestParamInfo<InputCase>& row) {
        std::string name;
        for (const char* s = row.param.item; *s; s++) name += *s == '-' ? '_' : *s;
        return name;
    });

// The degrees of freedom of the Hosmer-Lemeshow test are the partition's groups less LACKFIT(n).
// The twelve observations have seven distinct values of x, so seven groups of one to three
// observations: a number that would leave no degree of freedom, or that is not whole, gets the
// range message and the default 2 (7 - 2 = 5).
TEST(InputChecksLackfit, TheDegreesOfFreedomAreNeverBelowOne) {
    const struct {
        const char* option;
        double df;
        bool message;
    } cases[] = {
        {"lackfit", 5, false},      {"lackfit(0)", 7, false},   {"lackfit(3)", 4, false},
        {"lackfit(6)", 1, false},   {"lackfit(7)", 5, true},    {"lackfit(20)", 5, true},
        {"lackfit(2.5)", 5, true},  {"lackfit(1e300)", 5, true},
    };
    std::string dir = makeTempDir("input-lackfit-df");
    writeFile(dir + "/d.csv", kTwelve);
    for (const auto& c : cases) {
        QevResult r = runQev({"-e", std::string("logistic data=d; model y = x / ") + c.option + "; run;"}, dir);
        ASSERT_EQ(r.status, 0) << c.option << "\n" << r.log;
        ASSERT_EQ(tablesNamed(r.json["runs"][0], "LackFitPartition").at(0)["rows"].size(), 7u) << c.option;
        const nlohmann::json chiSq = onlyTableNamed(r.json["runs"][0], "LackFitChiSq");
        EXPECT_EQ(tableCell(chiSq, 0, "DF"), c.df) << c.option;
        EXPECT_EQ(r.log.find("at least one degree of freedom; 2 is used.") != std::string::npos, c.message)
            << c.option << "\n" << r.log;
    }
}

// A program that is a folder, or that holds a NUL byte, gets a message of its own.
TEST(InputChecksProgram, AFolderOrANulByteIsReported) {
    std::string dir = makeTempDir("input-program");
    std::filesystem::create_directories(dir + "/folder");
    QevResult folder = runQev({"folder"}, dir);
    EXPECT_EQ(folder.status, 2) << folder.log;
    EXPECT_NE(folder.log.find("cannot read the program folder: it is a folder"), std::string::npos) << folder.log;

    writeFile(dir + "/d.csv", kTwelve);
    writeFile(dir + "/p.qev", std::string("logistic data=d; model y = x;\0 run;", 35));
    QevResult nul = runQev({"p.qev"}, dir);
    EXPECT_EQ(nul.status, 184) << nul.log;
    EXPECT_NE(nul.log.find("Line 1, column 30: The character \\x00 is not part of the statement language."),
              std::string::npos) << nul.log;
}

// A character column keeps NA as a text: as a CLASS variable it is a level of its own.
TEST(InputChecksNA, ACharacterColumnKeepsNAAsText) {
    std::string dir = makeTempDir("input-na-text");
    writeFile(dir + "/d.csv", "y,g\n0,a\n1,NA\n0,b\n1,a\n0,NA\n1,b\n");
    QevResult r = runQev({"-e", "logistic data=d; class g; model y = g; run;"}, dir);
    EXPECT_EQ(r.status, 0) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    auto levels = tablesNamed(r.json["runs"][0], "ClassLevelInfo");
    ASSERT_FALSE(levels.empty()) << r.log;
    EXPECT_NE(levels[0].dump().find("\"NA\""), std::string::npos) << levels[0].dump();
}

}  // namespace

namespace {

// The values of a column of a table in the JSON document, row by row.
std::vector<nlohmann::json> columnValues(const nlohmann::json& table, const std::string& name) {
    std::vector<nlohmann::json> values;
    const auto& columns = table["columns"];
    for (size_t c = 0; c < columns.size(); c++) {
        if (columns[c].value("name", "") != name) continue;
        for (const auto& row : table["rows"]) values.push_back(row[c]);
    }
    return values;
}

// " A" and "A" are one level, as they print: the CLASS variable g and the character response y
// each have two levels. With two groups the model is saturated, so the estimates are the
// logits of the group proportions: the modelled level is "no", the first in formatted order,
// with 2 of 5 in group A and 2 of 3 in group B; under effect coding the intercept is the mean
// of the two logits and the A parameter half their difference.
TEST(InputChecksLevels, ALeadingBlankMakesNoLevelOfItsOwn) {
    std::string dir = makeTempDir("input-levels");
    writeFile(dir + "/d.csv",
              "g,y\nA,yes\n\" A\",no\nA,\" yes\"\nB,no\nB,yes\nB,no\nA,no\n\" A\",\" yes\"\n");
    QevResult r = runQev({"-e", "logistic data=d; class g; model y = g / gconv=1e-14; run;"}, dir);
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("The probability modeled is y='no'"), std::string::npos) << r.log;
    const auto& run = r.json["runs"][0];
    auto info = tablesNamed(run, "ClassLevelInfo");
    ASSERT_EQ(info.size(), 1u) << r.log;
    EXPECT_EQ(info[0]["rows"].size(), 2u) << info[0].dump();
    auto profile = tablesNamed(run, "ResponseProfile");
    ASSERT_EQ(profile.size(), 1u) << r.log;
    EXPECT_EQ(profile[0]["rows"].size(), 2u) << profile[0].dump();
    auto estimates = tablesNamed(run, "ParameterEstimates");
    ASSERT_EQ(estimates.size(), 1u) << r.log;
    auto values = columnValues(estimates[0], "Estimate");
    ASSERT_EQ(values.size(), 2u) << estimates[0].dump();
    const double logitA = std::log(2.0 / 3.0), logitB = std::log(2.0 / 1.0);
    EXPECT_NEAR(values[0].get<double>(), (logitA + logitB) / 2, 1e-6);
    EXPECT_NEAR(values[1].get<double>(), (logitA - logitB) / 2, 1e-6);
}

// A BY group that is given up (its ordinal or binary response has one level) gets one OUTPUT
// row per observation with _LEVEL_ and every statistic missing, whatever the group before it
// had: group 1 writes two rows per observation (two cumulative levels), group 2 one each.
TEST(InputChecksByGroups, AGroupNotAnalysedGetsOneRowPerObservation) {
    struct Case {
        const char* csv;
        size_t groupOneRows;
    };
    const Case cases[] = {
        {"g,y,x\n1,1,1\n1,2,2\n1,3,3\n1,1,2\n1,2,1\n1,3,4\n1,2,3\n1,1,4\n2,1,1\n2,1,2\n2,1,3\n", 16},
        {"g,y,x\n1,0,1\n1,1,2\n1,0,3\n1,1,1\n1,1,4\n1,0,2\n2,1,1\n2,1,2\n2,1,3\n", 6},
    };
    for (const Case& c : cases) {
        std::string dir = makeTempDir("input-by-output");
        writeFile(dir + "/d.csv", c.csv);
        QevResult r = runQev({"-e", "logistic data=d; model y = x; by g; output out=o p=pp; run;"}, dir);
        EXPECT_EQ(r.status, 108) << r.log;
        EXPECT_EQ(r.log.find("ordinal"), std::string::npos) << r.log;
        auto cells = readCsvCells(dir + "/o.csv");
        ASSERT_FALSE(cells.empty());
        const auto& header = cells[0];
        size_t level = std::find(header.begin(), header.end(), "_LEVEL_") - header.begin();
        size_t pp = std::find(header.begin(), header.end(), "pp") - header.begin();
        ASSERT_LT(level, header.size());
        ASSERT_LT(pp, header.size());
        size_t groupOne = 0, groupTwo = 0;
        for (size_t i = 1; i < cells.size(); i++) {
            if (cells[i][0] == "1") {
                groupOne++;
                continue;
            }
            groupTwo++;
            EXPECT_EQ(cells[i][level], ".") << c.csv;
            EXPECT_EQ(cells[i][pp], ".") << c.csv;
        }
        EXPECT_EQ(groupOne, c.groupOneRows) << c.csv;
        EXPECT_EQ(groupTwo, 3u) << c.csv;
    }
}

}  // namespace

namespace {

// When ridging finds no better likelihood, the covariance reported is the inverse of the
// unridged information at the final estimates, as after step halving. The standard errors are
// checked against that inverse computed here from the data (MASS::Pima.tr, written by
// tests/e2e/independent/pima_tr.R): I = X' W X with W = p (1 - p) at the reported estimates.
TEST(InputChecksRidging, AFailedRidgedFitReportsTheUnridgedCovariance) {
    std::string dir = makeTempDir("input-ridging");
    std::filesystem::copy_file(std::string(QEV_SOURCE_DIR) + "/tests/e2e/input_checks/pima_tr.csv", dir + "/pima.csv",
                               std::filesystem::copy_options::overwrite_existing);
    QevResult r = runQev({"-e", "logistic data=pima descending; model y = glu bmi; initial -1 0.1 -0.05; run;"}, dir);
    ASSERT_EQ(r.status, 4) << r.log;
    EXPECT_NE(r.log.find("Ridging or step halving found no better likelihood"), std::string::npos) << r.log;
    auto estimates = tablesNamed(r.json["runs"][0], "ParameterEstimates");
    ASSERT_EQ(estimates.size(), 1u) << r.log;
    auto b = columnValues(estimates[0], "Estimate");
    auto se = columnValues(estimates[0], "StdErr");
    ASSERT_EQ(b.size(), 3u);
    ASSERT_EQ(se.size(), 3u);

    double info[3][3] = {};
    auto cells = readCsvCells(dir + "/pima.csv");
    for (size_t i = 1; i < cells.size(); i++) {
        const double x[3] = {1.0, std::stod(cells[i][1]), std::stod(cells[i][2])};
        double eta = 0;
        for (int j = 0; j < 3; j++) eta += b[j].get<double>() * x[j];
        const double p = 1.0 / (1.0 + std::exp(-eta));
        for (int j = 0; j < 3; j++)
            for (int l = 0; l < 3; l++) info[j][l] += p * (1 - p) * x[j] * x[l];
    }
    // The diagonal of the inverse by cofactors.
    auto minor = [&](int j) {
        int a = (j + 1) % 3, c = (j + 2) % 3;
        return info[a][a] * info[c][c] - info[a][c] * info[c][a];
    };
    const double det = info[0][0] * minor(0) - info[0][1] * (info[1][0] * info[2][2] - info[1][2] * info[2][0]) +
                       info[0][2] * (info[1][0] * info[2][1] - info[1][1] * info[2][0]);
    for (int j = 0; j < 3; j++) {
        const double want = std::sqrt(minor(j) / det);
        EXPECT_NEAR(se[j].get<double>(), want, 1e-6 * want) << "parameter " << j;
    }
}

}  // namespace

namespace {

// The 16-byte level texts are cut at a character boundary ("aéééééééé" is 17 bytes: 'a' and
// seven é fit), a line end in a value prints as a blank, and the listing pads by characters, so
// the rows of the Class Level Information end in the same column.
TEST(InputChecksLevelTexts, AreCutAtCharactersAndPrintOnOneLine) {
    std::string dir = makeTempDir("input-level-texts");
    writeFile(dir + "/d.csv",
              "y,g\n0,aéééééééé\n1,aéééééééé\n0,b\n1,b\n0,\"x\ny\"\n1,\"x\ny\"\n0,ü\n1,ü\n0,b\n");
    QevResult r = runQev({"-e", "logistic data=d; class g; model y = g; run;"}, dir);
    ASSERT_EQ(r.status, 0) << r.log;
    auto info = tablesNamed(r.json["runs"][0], "ClassLevelInfo");
    ASSERT_EQ(info.size(), 1u) << r.log;
    const std::string dump = info[0].dump();
    EXPECT_NE(dump.find("\"aééééééé\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"x y\""), std::string::npos) << dump;
    // The table's lines, from its title to the next table's.
    size_t from = r.listing.find("Class Level Information");
    size_t to = r.listing.find("Convergence Status", from);
    ASSERT_NE(from, std::string::npos) << r.listing;
    const std::string table = r.listing.substr(from, to - from);
    std::vector<size_t> ends;
    for (size_t at = 0, next; at < table.size(); at = next + 1) {
        next = table.find('\n', at);
        if (next == std::string::npos) next = table.size();
        std::string line = table.substr(at, next - at);
        for (const char* level : {"aééééééé ", " b ", " x y ", " ü "})
            if (line.find(level) != std::string::npos) ends.push_back(charactersOf(line));
    }
    ASSERT_EQ(ends.size(), 4u) << r.listing;
    for (size_t e : ends) EXPECT_EQ(e, ends[0]) << r.listing;
}

}  // namespace

namespace {

// Limits get their own messages: a variable numbered above 32,767 (a data set of 33,000
// variables) and a bar expansion past 32,767 effects (16 variables give 65,535), which are
// never cut short silently.
TEST(InputChecksLimits, VariablesAndEffectsPastTheLimitAreErrors) {
    std::string dir = makeTempDir("input-limits");
    std::string header = "y", one = "0", two = "1";
    for (int i = 1; i < 33000; i++) {
        header += ",v" + std::to_string(i);
        one += ",1";
        two += ",2";
    }
    writeFile(dir + "/wide.csv", header + "\n" + one + "\n" + two + "\n" + one + "\n" + two + "\n");
    std::string bar = "v1";
    for (int i = 2; i <= 16; i++) bar += "|v" + std::to_string(i);
    std::string narrow = "y";
    for (int i = 1; i <= 16; i++) narrow += ",v" + std::to_string(i);
    writeFile(dir + "/narrow.csv", narrow + "\n" + one.substr(0, 33) + "\n" + two.substr(0, 33) + "\n" +
                                       one.substr(0, 33) + "\n" + two.substr(0, 33) + "\n");
    struct Case {
        std::string program;
        int status;
        const char* logText;
    };
    const Case cases[] = {
        {"logistic data=wide; model y = v32999; run;", 208,
         "The variable v32999 is number 33000 of the data set, which has more variables than the procedure can "
         "address (at most 32767)."},
        {"logistic data=wide; class v32999; model y = v1; run;", 184,
         "Line 1, column 27: the variable v32999 is number 33000 of the data set"},
        {"logistic data=narrow; class v1-v16; model y = " + bar + "; run;", 208,
         "The effects of the statement would be more than 32767"},
        {"logistic data=narrow; class v1-v16; model y = " + bar + " @2; run;", 4, "return code 4."},
    };
    for (const Case& c : cases) {
        QevResult r = runQev({"-e", c.program}, dir);
        EXPECT_EQ(r.status, c.status) << c.program << "\n" << r.log;
        EXPECT_NE(r.log.find(c.logText), std::string::npos) << c.program << "\n" << r.log;
    }
}

}  // namespace

// A file large enough to be read in several parts: the numbers of x stand in the first rows
// only, and the value that makes x character comes near the end, after a long run of missing
// values. The note that names it must not depend on where the parts begin.
TEST(InputChecksLargeFile, TheNoteOnACharacterColumnComesFromEveryPart) {
    const int rows = 1500000;   // about 9 MB
    std::string text = "y,z,x\n";
    text.reserve(static_cast<size_t>(rows) * 12);
    for (int r = 0; r < rows; r++) {
        const char* x = r < 5 ? "1" : r == rows - 3 ? "abc" : ".";
        text += std::to_string(r % 2) + "," + std::to_string(r % 7) + "," + x + "\n";
    }
    std::string dir = makeTempDir("input-large-turned");
    writeFile(dir + "/d.csv", text);
    QevResult r = runQev({"-e", "logistic data=d; model y = z / nofit; run;"}, dir);
    EXPECT_EQ(r.status, 0) << r.log;
    // One header line, then row r on line r + 2.
    const std::string note = "reads the variable x as character, since line " + std::to_string(rows - 3 + 2) +
                             " holds \"abc\"";
    EXPECT_NE(r.log.find(note), std::string::npos) << r.log;
}
