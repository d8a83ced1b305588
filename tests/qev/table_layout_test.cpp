// How the host's templates lay out tables in the listing: the number format of each column by
// its table and name, the blank line where a block of rows ends, spanning headers, tables
// without rows. The tables are built as the output objects leave them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qev/output/cells.h"
#include "qev/output/document.h"
#include "qev/output/listing.h"
#include "qev/output/templates.h"

namespace {

using qev::Cell;
using qev::Column;
using qev::OutItem;

Column column(qev::ColumnType type, const char* name, const char* label, int textWidth,
              const char* columnTemplate) {
    Column c;
    c.type = type;
    c.name = name;
    c.label = label;
    c.hasLabel = true;
    c.textWidth = textWidth;
    c.columnTemplate = columnTemplate;
    return c;
}

Column doubleColumn(const char* name, const char* label, const char* columnTemplate = "") {
    return column(qev::COLUMN_DOUBLE, name, label, 0, columnTemplate);
}

Column textColumn(const char* name, const char* label, int width) {
    return column(qev::COLUMN_TEXT, name, label, width, "");
}

Column controlColumn() {
    Column c;
    c.type = qev::COLUMN_CONTROL;
    c.name = "control_var";
    return c;
}

Cell number(double x) {
    Cell c;
    c.d = x;
    return c;
}

Cell text(const char* s) {
    Cell c;
    c.text = s;
    return c;
}

OutItem table(const char* path, std::vector<Column> columns) {
    OutItem t;
    t.kind = qev::ITEM_TABLE;
    t.path = path;
    t.columns = std::move(columns);
    return t;
}

// The text of one cell of a one-row table of the given template path and column.
std::string shown(const char* path, const char* column, double x) {
    OutItem t = table(path, {doubleColumn(column, column)});
    t.rows.push_back({number(x)});
    return qev::formatNumber(x, qev::columnFormat(t, 0));
}

std::vector<std::string> linesOf(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(s.substr(start, nl - start));
    return out;
}

struct FormatCase {
    const char* path;
    const char* column;
    double value;
    const char* text;
};

// Each column's decimals come from its table's template, never from the values: a whole
// percentage keeps its decimal, a cut-point of 0 is a number and not a p-value, zero has no
// sign, and an estimate too small for four decimals, or too wide for 12 characters with them,
// is shown in exponent form (a chi-square is not).
TEST(TableLayout, ColumnsTakeTheirTemplatesFormat) {
    const FormatCase cases[] = {
        {"Plov.Logistic.Classification", "Correct", 40, "40.0"},
        {"Plov.Logistic.Classification", "Correct", 56.7155, "56.7"},
        {"Plov.Logistic.Classification", "Sensitivity", 100, "100.0"},
        {"Plov.Logistic.Classification", "ProbLevel", 0, "0.000"},
        {"Plov.Logistic.Classification", "ProbLevel", 0.02, "0.020"},
        {"Plov.Logistic.Classification", "ProbEvent", 0.3, "0.300"},
        {"Plov.Logistic.Classification", "CorrectEvents", 51, "51"},
        {"Plov.Logistic.GlobalTests", "ChiSq", -0.0, "0.0000"},
        {"Plov.Logistic.GlobalTests", "ChiSq", -0.00001, "0.0000"},
        {"Plov.Logistic.GlobalTests", "ChiSq", 12, "12.0000"},
        {"Plov.Logistic.GlobalTests", "DF", 4, "4"},
        {"Plov.Logistic.GlobalTests", "ProbChiSq", 0.00002, "<.0001"},
        {"Plov.Logistic.ParameterEstimates", "Estimate", 2, "2.0000"},
        {"Plov.Logistic.ParameterEstimates", "Estimate", 0.00001234, "1.2340E-05"},
        {"Plov.Logistic.ParameterEstimates", "Estimate", -123456.5, "-123456.5000"},
        {"Plov.Logistic.OddsRatios", "OddsRatioEst", 761925969606594.0, "7.6193E+14"},
        {"Plov.Logistic.OddsRatios", "LowerCL", 12345678.25, "1.2346E+07"},
        {"Plov.Logistic.OddsEst", "Unit", 10, "10"},
        {"Plov.Logistic.OddsEst", "Unit", 0.5, "0.5"},
        {"Plov.Logistic.LackFitPartition", "EventsObserved", 9, "9"},
        {"Plov.Logistic.LackFitPartition", "EventsExpected", 9, "9.0000"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(shown(c.path, c.column, c.value), c.text) << c.path << " " << c.column << " " << c.value;
}

// A column or factoid entry with decimals 99 gets the best text within its width; otherwise
// the decimals it gives hold, without switching to exponent form.
TEST(TableLayout, DecimalsNinetyNineMeanTheBestTextInTheWidth) {
    qev::FactoidEntry change;
    change.value = 0.000029163967667500401;
    change.width = 12;
    change.decimals = qev::kBestDecimals;
    EXPECT_EQ(qev::formatNumber(change.value, qev::entryFormat(change)), "2.916397E-05");
    change.value = 3.5;
    EXPECT_EQ(qev::formatNumber(change.value, qev::entryFormat(change)), std::string(9, ' ') + "3.5");
    qev::FactoidEntry tied;
    tied.value = 0.01;
    tied.decimals = 1;
    EXPECT_EQ(qev::formatNumber(tied.value, qev::entryFormat(tied)), "0.0");
    tied.value = -0.01;
    EXPECT_EQ(qev::formatNumber(tied.value, qev::entryFormat(tied)), "0.0");
}

// The class-level table marks a block's last row with '1', the classification table a
// block's first row: either way the blank line falls between the blocks, and none after the
// last row.
TEST(TableLayout, BlocksAreSeparatedWhereTheyEnd) {
    OutItem levels = table("Plov.Logistic.ClassLevelInfo",
                           {textColumn("Class", "Class", 4), controlColumn(), textColumn("Value", "Value", 1)});
    for (auto r : {std::vector<const char*>{"a", "0", "1"}, {"", "1", "2"}, {"b", "0", "x"}, {"", "1", "y"}})
        levels.rows.push_back({text(r[0]), text(r[1]), text(r[2])});
    OutItem ctable = table("Plov.Logistic.Classification",
                           {doubleColumn("ProbEvent", "Prior"), controlColumn(), doubleColumn("ProbLevel", "Level")});
    for (auto r : {std::pair<double, const char*>{0.1, "0"}, {0.1, "0"}, {0.3, "1"}, {0.3, "0"}})
        ctable.rows.push_back({number(r.first), text(r.second), number(0.5)});
    struct Case {
        const OutItem* t;
        std::vector<size_t> blankAfterBody;   // body lines (from 0) followed by a blank line
    } cases[] = {{&levels, {1}}, {&ctable, {1}}};
    for (const Case& c : cases) {
        std::vector<std::string> lines = linesOf(qev::listingText(*c.t, 60));
        // The header is one line; the body follows it.
        std::vector<size_t> blanks;
        for (size_t i = 1; i < lines.size(); i++)
            if (lines[i].empty()) blanks.push_back(i - 1);
        EXPECT_EQ(blanks, std::vector<size_t>{2}) << c.t->path << "\n" << qev::listingText(*c.t, 60);
    }
}

// The partition of the goodness-of-fit test shows its event and nonevent headings over the
// pairs of observed and expected counts; the class-level table "Design Variables" over its
// design columns.
TEST(TableLayout, SpanningHeadersStandOverTheirColumns) {
    OutItem partition = table("Plov.Logistic.LackFitPartition",
                              {doubleColumn("Group", "Group"), doubleColumn("EventsObserved", "Observed"),
                               doubleColumn("EventsExpected", "Expected"), doubleColumn("NoneventsObserved", "Observed"),
                               doubleColumn("NoneventsExpected", "Expected")});
    qev::TemplateValue e, n;
    e.text = "y = 1";
    n.text = "y = 0";
    partition.templateVariables = {{"E_Heading", e}, {"N_Heading", n}};
    partition.rows.push_back({number(1), number(2), number(1.5), number(3), number(3.5)});
    std::vector<std::string> lines = linesOf(qev::listingText(partition, 80));
    ASSERT_GE(lines.size(), 3u);
    // Group 5, Observed 8, Expected 8, gaps of 4: the pairs begin at 9 and 33 of the panel.
    const std::string& span = lines[0];
    const std::string& head = lines[1];
    size_t first = head.find("Observed"), second = head.find("Observed", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(span.substr(first, 20), "------ y = 1 -------");
    EXPECT_EQ(span.substr(second, 20), "------ y = 0 -------");

    OutItem levels = table("Plov.Logistic.ClassLevelInfo",
                           {textColumn("Class", "Class", 4), textColumn("Value", "Value", 1),
                            doubleColumn("X1", "1", "designvar"), doubleColumn("X2", "2", "designvar")});
    levels.rows.push_back({text("a"), text("1"), number(1), number(0)});
    std::string listing = qev::listingText(levels, 80);
    EXPECT_NE(listing.find("Design"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Variables"), std::string::npos) << listing;
    // The spanning header stands over the design columns, to the right of "Value".
    lines = linesOf(listing);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_GT(lines[0].find("Design"), lines[1].find("Value")) << listing;
}

// A table that received no rows shows nothing, neither its title nor its header.
TEST(TableLayout, ATableWithoutRowsShowsNothing) {
    OutItem odds = table("Plov.Logistic.OddsRatios", {textColumn("Effect", "Effect", 8),
                                                      doubleColumn("OddsRatioEst", "Estimate")});
    odds.title = "Odds Ratio Estimates";
    EXPECT_EQ(qev::listingText(odds, 80), "");
}

}  // namespace

namespace {

// A class-level table whose variable name and level are too wide for a narrow line: its panel
// is narrowed (the name column gives way), and "Design Variables" still stands over the one
// design column, which ends where the line does.
TEST(TableLayout, SpanningHeadersFollowANarrowedPanel) {
    OutItem levels = table("Plov.Logistic.ClassLevelInfo",
                           {textColumn("Class", "Class", 24), textColumn("Value", "Value", 16),
                            doubleColumn("X1", "1", "designvar")});
    levels.rows.push_back({text("a_rather_long_class_name"), text("first_level_text"), number(1)});
    levels.rows.push_back({text("a_rather_long_class_name"), text("other_level_text"), number(-1)});
    for (int lineSize : {30, 36, 44}) {
        const std::string listing = qev::listingText(levels, lineSize);
        std::vector<std::string> lines = linesOf(listing);
        ASSERT_GE(lines.size(), 3u) << listing;
        for (const std::string& l : lines) EXPECT_LE(l.size(), static_cast<size_t>(lineSize)) << l << "\n" << listing;
        // The design column is as wide as "Variables" and takes the last 9 columns of the line.
        EXPECT_EQ(lines[0].find("Design"), static_cast<size_t>(lineSize - 9 + 1)) << listing;
        EXPECT_EQ(lines[1].find("Variables"), static_cast<size_t>(lineSize - 9)) << listing;
    }
}

}  // namespace
