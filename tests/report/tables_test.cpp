// The table definitions on the host's real output manager: every table is defined once, an
// instance is opened with its template path and a row is emitted; the JSON document must carry
// the object's name, the path, and the columns with their types, and the document the widths
// of the text columns.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/reportout.h"
#include "core/requests.h"
#include "core/tabledef.h"
#include "design/levmodel.h"
#include "host/outobj.h"
#include "qev/output/document.h"
#include "qev/output/render.h"
#include "report/tables.h"
#include "tests/report/report_fixture.h"

namespace {

using Json = nlohmann::json;

// A column as the test expects it: name, JSON type, and for text columns the width.
struct ExpectedColumn {
    const char* name;
    const char* type;
    int width;
};

struct TableCase {
    const char* name;
    const char* path;
    std::function<void*(ReportFixture&)> define;
    std::vector<ExpectedColumn> columns;
    const char* titleHas = "";           // a piece of the title, when the case checks one
    const char* labelHas = "";           // a piece of the label of the last column
};

constexpr const char* D = "double";
constexpr const char* I = "int";
constexpr const char* T = "text";

// The last table item of the run with this object name.
const qev::OutItem* lastTable(const std::string& name) {
    const auto& items = qev::currentRun().items;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if ((*it)->kind == qev::ITEM_TABLE && (*it)->name == name) return it->get();
    return nullptr;
}

const Json* lastJsonTable(const Json& doc, const std::string& name) {
    const Json& items = doc["runs"].back()["items"];
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if ((*it)["kind"] == "table" && (*it)["name"] == name) return &*it;
    return nullptr;
}

void* openEmitClose(ReportFixture& f, void* table, const char* path) {
    void* inst = openReportInstance(&f.ctl, table, path);
    emitReportRow(inst);
    closeReportInstance(&f.ctl, inst);
    return inst;
}

// The fixture's model: effects Intercept, x (continuous, label "dose") and group (CLASS with
// levels a and bb); a binary numeric response y without a format, labelled "outcome".
std::vector<TableCase> cases() {
    return {
        {"ModelInfo", "Plov.Logistic.ModelInfo",
         [](ReportFixture& f) { logip14(&f.ctl); return f.ctl.modelInfoTable; },
         // v = max(16, 9 for WORK.TINY, 1 for y) = 16; l = 7 for "outcome"; 25 + 16 + 7 <= 60.
         {{"Description", T, 25}, {"Value", T, 16}, {"Label", T, 7}}},
        {"ResponseProfile", "Plov.Logistic.ResponseProfile",
         [](ReportFixture& f) { logip15(&f.ctl); return f.ctl.responseProfileTable; },
         {{"OrderedValue", I, 0}, {"Outcome", T, 8}, {"Count", D, 0}}, "", "Total Frequency"},
        {"SimpleStatistics", "Plov.Logistic.SimpleStatistics",
         [](ReportFixture& f) { logipr9(&f.ctl); return f.ctl.simpleStatsTable; },
         // Variable: "x"; ResponseValue: the display width 12; Label: "dose".
         {{"Variable", T, 1}, {"ResponseValue", T, 12}, {"Mean", D, 0}, {"StdDev", D, 0},
          {"Minimum", D, 0}, {"Maximum", D, 0}, {"Label", T, 4}}},
        {"ConvergenceStatus", "Plov.Logistic.ConvergenceStatus",
         [](ReportFixture& f) { logip16(&f.ctl); return f.ctl.convergenceTable; },
         {{"NullModel", I, 0}, {"Reason", T, 64}, {"Status", I, 0}}},
        {"ClassLevelInfo", "Plov.Logistic.ClassLevelInfo",
         [](ReportFixture& f) { logip17(&f.ctl); return f.ctl.classInfo->classLevelTable; },
         // Two levels under full-rank coding: one design column.
         {{"Class", T, 5}, {"Value", T, 2}, {"X1", D, 0}}, "Class Level Information"},
        {"FitStatistics", "Plov.Logistic.FitStatistics",
         [](ReportFixture& f) { Fitting(&f.ctl); return f.ctl.fitStatsTable; },
         {{"Criterion", T, 8}, {"InterceptOnly", D, 0}, {"InterceptAndCovariates", D, 0}}},
        {"GlobalTests", "Plov.Logistic.GlobalTests",
         [](ReportFixture& f) { Global(&f.ctl); return f.ctl.globalTestsTable; },
         {{"Test", T, 16}, {"ChiSq", D, 0}, {"DF", D, 0}, {"ProbChiSq", D, 0}}},
        {"GlobalScore", "Plov.Logistic.GlobalScore",
         [](ReportFixture& f) {
             logicst(&f.ctl, "GlobalScore", 11, 42, f.ctl.rowBuffer, nullptr, 0);
             return f.ctl.globalScoreTable;
         },
         {{"ChiSq", D, 0}, {"DF", D, 0}, {"ProbChiSq", D, 0}}},
        {"ResidualChiSq", "Plov.Logistic.ResidualChiSq",
         [](ReportFixture& f) {
             logicst(&f.ctl, "ResidualChiSq", 13, 535, f.ctl.rowBuffer, f.ctl.textBuffer, f.ctl.maxEffectNameLen);
             return f.ctl.residualChiSqTable;
         },
         {{"EffectRemoved", T, 5}, {"ChiSq", D, 0}, {"DF", D, 0}, {"ProbChiSq", D, 0}}},
        {"TypeIII", "Plov.Logistic.Type3Analysis",
         [](ReportFixture& f) { logipr2(&f.ctl, EFFECT_TEST_TYPE3); return f.ctl.type3Table; },
         {{"Variable", T, 5}, {"DF", D, 0}, {"WaldChiSq", D, 0}, {"ProbChiSq", D, 0}}},
        {"EffectNotInModel", "Plov.Logistic.EffectNotInModel",
         [](ReportFixture& f) { logipr2(&f.ctl, EFFECT_TEST_NOT_IN_MODEL); return f.ctl.effectNotInModelTable; },
         {{"Variable", T, 5}, {"DF", D, 0}, {"ScoreChiSq", D, 0}, {"ProbChiSq", D, 0}}},
        {"GoodnessOfFit", "Plov.Logistic.GoodnessOfFit",
         [](ReportFixture& f) { return logip12(&f.ctl); },
         {{"Criterion", T, 8}, {"DF", D, 0}, {"ChiSq", D, 0}, {"ChiSqDivDF", D, 0}, {"ProbChiSq", D, 0}}},
        {"FastElimination", "Plov.Logistic.FastElimination",
         [](ReportFixture& f) { logipr3(&f.ctl); return f.ctl.fastElimTable; },
         {{"Variable", T, 5}, {"ChiSq", D, 0}, {"ProbChiSq", D, 0}, {"ResidualChiSq", D, 0}, {"DF", D, 0},
          {"ProbResidualChiSq", D, 0}}},
        {"ModelBuildingSummary", "Plov.Logistic.StepwiseSummary",
         [](ReportFixture& f) {
             f.ctl.selection = SEL_STEPWISE;
             logipr6(&f.ctl);
             return f.ctl.buildSummaryTable;
         },
         // The Label column is as wide as "dose", the label of the one-variable effect x.
         {{"Step", I, 0}, {"EffectEntered", T, 5}, {"EffectRemoved", T, 5}, {"DF", I, 0},
          {"NumberInModel", I, 0}, {"ScoreChiSq", D, 0}, {"WaldChiSq", D, 0}, {"ProbChiSq", D, 0},
          {"Label", T, 4}}},
        {"TestStmts", "Plov.Logistic.TestStmts",
         [](ReportFixture& f) { logip13(&f.ctl, 8, 0); return f.ctl.testStmtsTable; },
         {{"Status", T, 1}, {"Label", T, 8}, {"WaldChiSq", D, 0}, {"DF", D, 0}, {"ProbChiSq", D, 0}}},
        {"Classification", "Plov.Logistic.Classification",
         [](ReportFixture& f) { logipr8(&f.ctl); return f.ctl.classificationTable; },
         {{"ProbEvent", D, 0}, {"ProbLevel", D, 0}, {"CorrectEvents", D, 0}, {"CorrectNonevents", D, 0},
          {"IncorrectEvents", D, 0}, {"IncorrectNonevents", D, 0}, {"Correct", D, 0}, {"Sensitivity", D, 0},
          {"Specificity", D, 0}, {"FalsePositive", D, 0}, {"FalseNegative", D, 0}}},
        {"ClassFreq", "Plov.Logistic.ClassLevelFreq",
         [](ReportFixture& f) {
             logip17(&f.ctl);
             logip18(&f.ctl, CLASS_SIMPLE_FREQ);
             return f.ctl.classInfo->frequencyTable;
         },
         {{"Class", T, 5}, {"Value", T, 2}, {"_0_", D, 0}, {"_1_", D, 0}, {"Total", D, 0}}, "Class Level Frequency"},
        {"ParameterEstimates", "Plov.Logistic.ParameterEstimates",
         [](ReportFixture& f) { logipr1(&f.ctl); return f.ctl.estimateBlock.estimatesTable; },
         // "Intercept" is 9 wide; the class-value column is as wide as "bb"; Label as the longest
         // parameter label.
         {{"Variable", T, 9}, {"ClassVal0", T, 2}, {"DF", D, 0}, {"Estimate", D, 0}, {"StdErr", D, 0},
          {"WaldChiSq", D, 0}, {"ProbChiSq", D, 0}, {"StandardizedEst", D, 0}, {"ExpEst", D, 0},
          {"Label", T, 10}}},
        {"OddsRatios", "Plov.Logistic.OddsRatios",
         [](ReportFixture& f) { logipr1(&f.ctl); return f.ctl.estimateBlock.oddsTable; },
         // group with levels a and bb: 5 + 2 x 2 + 5 = 14; ALPHA=0.1 gives 90% limits.
         {{"Effect", T, 14}, {"OddsRatioEst", D, 0}, {"LowerCL", D, 0}, {"UpperCL", D, 0}}, "",
         "Upper 90% Confidence Limit"},
        {"ClparmPL", "Plov.Logistic.ClparmPL",
         [](ReportFixture& f) { logipr1(&f.ctl); return DefineParmLimits(&f.ctl, 1, 0.05, f.ctl.rowBuffer); },
         {{"Parameter", T, 9}, {"ClassVal0", T, 2}, {"Estimate", D, 0}, {"LowerCL", D, 0}, {"UpperCL", D, 0}},
         "(95%)", "95% Upper"},
        {"CLparmWald", "Plov.Logistic.ClparmWald",
         [](ReportFixture& f) { logipr1(&f.ctl); return DefineParmLimits(&f.ctl, 0, 0.01, f.ctl.rowBuffer); },
         {{"Parameter", T, 9}, {"ClassVal0", T, 2}, {"Estimate", D, 0}, {"LowerCL", D, 0}, {"UpperCL", D, 0}},
         "Wald Confidence Interval for Parameters (99%)"},
        {"OddsEst", "Plov.Logistic.OddsEst",
         [](ReportFixture& f) { logipr1(&f.ctl); return DefineOddsLimits(&f.ctl, 0, 1, 0.05, f.ctl.rowBuffer); },
         {{"Effect", T, 5}, {"Unit", D, 0}, {"OddsRatioEst", D, 0}}},
        {"CloddsPL", "Plov.Logistic.CloddsPL",
         [](ReportFixture& f) { logipr1(&f.ctl); return DefineOddsLimits(&f.ctl, 1, 0, 0.05, f.ctl.rowBuffer); },
         {{"Effect", T, 14}, {"Unit", D, 0}, {"OddsRatioEst", D, 0}, {"LowerCL", D, 0}, {"UpperCL", D, 0}}},
        {"CLoddsWald", "Plov.Logistic.CloddsWald",
         [](ReportFixture& f) { logipr1(&f.ctl); return DefineOddsLimits(&f.ctl, 0, 0, 0.05, f.ctl.rowBuffer); },
         {{"Effect", T, 14}, {"Unit", D, 0}, {"OddsRatioEst", D, 0}, {"LowerCL", D, 0}, {"UpperCL", D, 0}}},
    };
}

TEST(TableDefinitions, EveryTableCarriesItsNamePathColumnsAndWidths) {
    for (const TableCase& c : cases()) {
        SCOPED_TRACE(c.name);
        ReportFixture f;
        void* table = c.define(f);
        ASSERT_NE(table, nullptr);
        ASSERT_NE(openEmitClose(f, table, c.path), nullptr);

        Json doc = Json::parse(qev::jsonDocument());
        const Json* t = lastJsonTable(doc, c.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ((*t)["path"], c.path);
        EXPECT_NE((*t)["title"].get<std::string>().find(c.titleHas), std::string::npos) << (*t)["title"];
        const Json& cols = (*t)["columns"];
        ASSERT_EQ(cols.size(), c.columns.size()) << cols.dump();
        for (size_t i = 0; i < c.columns.size(); i++) {
            EXPECT_EQ(cols[i]["name"], c.columns[i].name);
            EXPECT_EQ(cols[i]["type"], c.columns[i].type) << c.columns[i].name;
        }
        EXPECT_NE(cols.back()["label"].get<std::string>().find(c.labelHas), std::string::npos) << cols.back();
        ASSERT_EQ((*t)["rows"].size(), 1u);

        const qev::OutItem* item = lastTable(c.name);
        ASSERT_NE(item, nullptr);
        size_t k = 0;
        for (const qev::Column& col : item->columns) {
            if (col.type == qev::COLUMN_CONTROL) continue;
            if (col.type == qev::COLUMN_TEXT) {
                EXPECT_EQ(col.textWidth, c.columns[k].width) << col.name;
            }
            k++;
        }
    }
}

// The outcome label of a numeric response without a format is its name right-aligned in eight
// characters; the label of an unlabelled continuous variable leaves no Label column.
TEST(TableDefinitions, OutcomeLabelIsTheNameRightAlignedInEight) {
    ReportFixture f;
    logip15(&f.ctl);
    openEmitClose(f, f.ctl.responseProfileTable, "Plov.Logistic.ResponseProfile");
    const qev::OutItem* item = lastTable("ResponseProfile");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->columns[1].label, "       y");
}

// The widths of ModelInfo fitted to a 60-character line.
TEST(TableDefinitions, ModelInfoWidthsFitSixtyCharacters) {
    struct Case {
        int d, v, l, fittedV, fittedL;
    };
    const Case cases[] = {
        {25, 40, 30, 17, 17},  // h = 17: both above it
        {25, 12, 40, 12, 23},  // v <= h: the label takes the rest
        {25, 30, 10, 25, 10},  // l <= h: the value takes the rest
        {26, 40, 0, 33, 0},    // no label: 59 - 26
        {25, 16, 7, 16, 7},    // fits as it is
    };
    for (const Case& c : cases) {
        int v = c.v, l = c.l;
        FitModelInfoWidths(c.d, &v, &l);
        EXPECT_EQ(v, c.fittedV) << c.d << " " << c.v << " " << c.l;
        EXPECT_EQ(l, c.fittedL) << c.d << " " << c.v << " " << c.l;
    }
}

// ModelInfo's Value column under LINK=CLOGLOG is at least 21 wide; twelve response levels give
// the estimate's name column 11 (k = 11 intercepts).
TEST(TableDefinitions, WidthRulesOfLinkAndIntercepts) {
    ReportFixture f;
    f.ctl.link = LINK_CLOGLOG;
    logip14(&f.ctl);
    EXPECT_EQ(f.ctl.modelInfoValueWidthMax, 21);
    f.ctl.responseLevels = 12;
    f.ctl.nIntercepts = 11;
    logipr1(&f.ctl);
    EXPECT_EQ(f.ctl.estimateBlock.nameWidth, 11);
    // No odds ratios, and so no OddsRatios table, under CLOGLOG.
    EXPECT_EQ(f.ctl.estimateBlock.oddsTable, nullptr);
}

// The bound cells: a row of ParameterEstimates carries the values at full precision, and the
// special doubles in the shared row buffer come out as missing, blank and the infinite limits.
// The TEST status mark has its own cell, so storing a double in the row buffer leaves it alone.
TEST(TableDefinitions, BoundCellsAndSpecialDoublesReachTheDocument) {
    ReportFixture f;
    logipr1(&f.ctl);
    logip13(&f.ctl, 8, 0);
    double* rb = f.ctl.rowBuffer->values;
    EstimateTableBlock& b = f.ctl.estimateBlock;
    std::memset(b.rowText, ' ', static_cast<size_t>(b.nameWidth + 16 * b.nClassColumns));
    std::memcpy(b.rowText, "group", 5);
    std::memcpy(b.rowText + b.nameWidth, "bb", 2);
    rb[5] = 1;
    rb[0] = 0.1 + 0.2;
    rb[1] = hostMissing();
    rb[2] = hostSpecial(SPECIAL_BLANK);
    rb[3] = hostSpecial(SPECIAL_LARGEST);
    rb[4] = hostSpecial(SPECIAL_LOWER_INF);
    f.ctl.oddsRow[0] = 2.5;
    std::memset(f.ctl.textBuffer, ' ', sizeof f.ctl.textBuffer);
    std::memcpy(f.ctl.textBuffer, "group bb", 8);
    openEmitClose(f, b.estimatesTable, "Plov.Logistic.ParameterEstimates");

    f.ctl.testStatus = '*';
    rb[0] = 3.0;  // a double stored where the status byte used to live
    std::memcpy(f.ctl.textBuffer, "t1      ", 8);
    openEmitClose(f, f.ctl.testStmtsTable, "Plov.Logistic.TestStmts");

    Json doc = Json::parse(qev::jsonDocument());
    const Json* est = lastJsonTable(doc, "ParameterEstimates");
    ASSERT_NE(est, nullptr);
    Json expected = Json::array({"group", "bb", 1, 0.1 + 0.2, nullptr, "", "Infinity", "-Infinity", 2.5, "group bb"});
    EXPECT_EQ((*est)["rows"][0], expected);
    const Json* tests = lastJsonTable(doc, "TestStmts");
    ASSERT_NE(tests, nullptr);
    EXPECT_EQ((*tests)["rows"][0][0], "*");
}

// A refused definition is logged and the definer goes on: without a manager nothing is made.
TEST(TableDefinitions, NoManagerDefinesNothing) {
    ReportFixture f;
    f.ctl.outputManager = nullptr;
    logip14(&f.ctl);
    logipr1(&f.ctl);
    EXPECT_EQ(f.ctl.modelInfoTable, nullptr);
    EXPECT_EQ(f.ctl.estimateBlock.estimatesTable, nullptr);
}

}  // namespace
