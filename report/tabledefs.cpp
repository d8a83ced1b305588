// Definitions of the tables that do not show parameters: model information, response profile,
// class levels and class-level counts, simple statistics, convergence status, fit statistics,
// global tests, goodness of fit, the chi-square test tables, the effect tests, fast
// elimination, the model-building summary, TEST results and the classification table.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/logicontrol.h"
#include "core/requests.h"
#include "core/tabledef.h"
#include "design/levmodel.h"
#include "host/helpers.h"
#include "report/tables.h"

namespace {

// Titles and labels of the procedure's catalogue.
enum TableMessage : int32_t {
    // Some numbers label columns in more than one table, so a new value here changes each of them:
    // MSG_WALD heads WaldChiSq in both the building summary and TestStmts, and MSG_EFFECT_DF heads
    // DF in the effect tests and in GoodnessOfFit.
    MSG_TEST = 56, MSG_CHISQ = 57, MSG_DF = 58, MSG_PROB = 59,
    MSG_GOF_CHISQ = 79, MSG_EFFECT_DF = 81, MSG_GOF_PROB = 85, MSG_LABEL = 86,
    MSG_EFFECT = 87, MSG_EFFECT_PROB = 89, MSG_FAST_EFFECT = 91, MSG_FAST_CHISQ = 92,
    MSG_FAST_PROB = 93, MSG_FAST_RESIDUAL = 94, MSG_FAST_DF = 95, MSG_FAST_RESIDUAL_PROB = 96,
    MSG_ORDERED_VALUE = 111, MSG_COUNT = 112, MSG_TOTAL_WEIGHT = 113, MSG_RESPONSE_PROFILE = 114,
    MSG_SIMPLE_VARIABLE = 115, MSG_MEAN = 116, MSG_STDDEV = 117, MSG_MINIMUM = 118,
    MSG_MAXIMUM = 119, MSG_SIMPLE_STATISTICS = 120, MSG_FAST_ELIMINATION = 152,
    MSG_STEP = 161, MSG_ENTERED = 162, MSG_REMOVED = 163, MSG_NUMBER_IN = 164,
    MSG_SUMMARY_SCORE = 165, MSG_WALD = 166, MSG_SUMMARY_PROB = 167, MSG_BINARY_OUTCOME = 175,
    MSG_CRITERION = 182, MSG_WITHOUT_COVARIATES = 183, MSG_WITH_COVARIATES = 184,
    MSG_FIT_STATISTICS = 185, MSG_GLOBAL_TESTS = 187, MSG_SUMMARY = 190,
    MSG_INTERCEPT_ONLY = 247, MSG_INTERCEPT_AND_COVARIATES = 248,
    MSG_PROB_LEVEL = 290, MSG_CORRECT_EVENTS = 291, MSG_CORRECT_NONEVENTS = 292,
    MSG_INCORRECT_EVENTS = 293, MSG_INCORRECT_NONEVENTS = 294, MSG_CORRECT = 295,
    MSG_SENSITIVITY = 296, MSG_SPECIFICITY = 297, MSG_FALSE_POSITIVE = 298,
    MSG_FALSE_NEGATIVE = 299, MSG_CLASSIFICATION = 300, MSG_RATIO = 329,
    MSG_GOODNESS_OF_FIT = 330, MSG_TESTS = 355, MSG_PROB_EVENT = 356, MSG_TESTS_PRINT = 357,
    MSG_NULL_MODEL = 423, MSG_TEST_LABEL = 440, MSG_MODEL_INFO = 501, MSG_CONVERGENCE = 509,
    MSG_NOT_IN_MODEL = 611, MSG_IN_MODEL = 613, MSG_TYPE3 = 615,
    MSG_SCORE_CHISQ = 617, MSG_WALD_CHISQ = 619,
};

// The label of the summary's Label column. The catalogue's message 229 already says that
// STOPRES does not apply, so the column has a literal label.
constexpr const char* SUMMARY_LABEL = "Variable Label";

// The budget for the description, value and label widths together; FitModelInfoWidths shares it
// out and leaves one character unused when there is no label.
constexpr int32_t MODEL_INFO_LINE = 60;
// Also the size of the blank-padded name field in logip15, so its buffer and its right alignment
// both follow this value.
constexpr int32_t GENERIC_WIDTH = 8;
// The upper limit of the Outcome column of ResponseProfile, applied there whatever the response's
// own format asks for.
constexpr int32_t LEVEL_TEXT_WIDTH = 16;

// The row buffer's values, and cell i of them; null when there is no row buffer.
double* rowBuffer(LogiControl* ctl) { return ctl->rowBuffer ? ctl->rowBuffer->values : nullptr; }
// Gives an address, not a value, because a column is defined with the place its values come from.
// A cell has no fixed meaning: cell 0 is the mean in SimpleStatistics and the chi-square in
// FastElimination, so the code that fills a row must follow the cell numbers of that table's
// definition. The index must lie within the row buffer.
double* rowCell(LogiControl* ctl, int i) {
    double* rb = rowBuffer(ctl);
    return rb ? rb + i : nullptr;
}

// The group's levelized model, or the parse-time model before the group has one.
LevModel* currentModel(LogiControl* ctl) {
    // The result can still be null when neither model exists, so callers test it before reading
    // effects or variables.
    return ctl->design.model ? ctl->design.model : ctl->parseModels;
}

// True when SCALE=WILLIAMS was given.
bool williamsScale(const LogiControl* ctl) {
    // The order of the tests matters: the request is read only once it is known to exist.
    return ctl->scaleGiven && ctl->scaleRequest && ctl->scaleRequest->method == SCALE_WILLIAMS;
}

// The width of the response's formatted values: the format's width, else the host's display
// width; never narrower than the widest level found, so that no level text is cut.
int32_t responseFormatWidth(const LogiControl* ctl) {
    const VarDesc* v = responseVarDesc(ctl);
    int32_t w = 0;
    // The first positive width wins. A format width of 0 with a formatted width of 12 gives 12;
    // with both at 0 the variable's stored length is used. Without a descriptor the width stays 0
    // and the level texts alone decide.
    if (v) w = v->formatWidth > 0 ? v->formatWidth : (v->formattedWidth > 0 ? v->formattedWidth : v->length);
    w = std::max(w, widestLevelText(ctl->responseVar));
    // The clamp comes last, so TEXT_CELL limits even the widest level text, and a response with no
    // known width still gets one character.
    return std::clamp(w, 1, TEXT_CELL);
}

// Raises the width *w to at least value.
void raiseTo(int32_t* w, int32_t value) { *w = std::max(*w, value); }

}  // namespace

// Fits the Value and Label widths of ModelInfo to a 60-character line.
void FitModelInfoWidths(int32_t d, int32_t* valueWidth, int32_t* labelWidth) {
    // The widths come in as wished and go out as fitted; a set that fills the line exactly, such
    // as 25 + 20 + 15 = 60, is left alone. The description width d is fixed and is never reduced.
    int32_t v = *valueWidth, l = *labelWidth;
    if (l > 0 && d + v + l > MODEL_INFO_LINE) {
        // Half of what the description leaves over, rounded down: (60 - 25) / 2 = 17. A column
        // that needs no more than its half keeps its width and the other takes the rest. With d =
        // 25, widths 10 and 40 become 10 and 25, widths 40 and 10 become 25 and 10, and widths 40
        // and 30 both become 17.
        int32_t h = (MODEL_INFO_LINE - d) / 2;
        if (v <= h) l = MODEL_INFO_LINE - d - v;
        else if (l > h) v = l = h;
        else v = MODEL_INFO_LINE - d - l;
    } else if (l == 0 && d + v > MODEL_INFO_LINE - 1) {
        // Without labels the value may take 59 - d characters, which is 34 for a description of
        // 25.
        v = MODEL_INFO_LINE - 1 - d;
    }
    *valueWidth = v;
    *labelWidth = l;
}

// ModelInfo: the description, value and label columns, widths from the data set and the
// variables of the model's response side.
void logip14(LogiControl* ctl) {
    int32_t v = std::max<int32_t>(16, ctl->dataSetNameLength);
    int32_t d = ctl->eventsTrials ? 26 : 25;
    // Stays 0 when none of the variables below has a label, and the Label column is then left out.
    int32_t l = 0;
    // Both widths grow together, so each variable passed here has room for its name in the Value
    // column and for its label in the Label column.
    auto raise = [&](const VarDesc* var) {
        raiseTo(&v, varNameLength(var));
        raiseTo(&l, varLabelLength(var));
    };
    if (ctl->eventsTrials) {
        raise(eventsVarDesc(ctl));
        raise(trialsVarDesc(ctl));
    } else {
        raise(responseVarDesc(ctl));
    }
    if (const VarDesc* o = offsetVarDesc(ctl)) raise(o);
    if (ctl->design.freqVar) raise(ctl->design.freqVar->var);
    if (ctl->design.weightVar) raise(ctl->design.weightVar->var);
    // Under events/trials with SCALE=WILLIAMS the value must hold a longer text built around the
    // variable names. A trials name of 5 characters asks for 5 + 29 = 34, and a weight name of 6
    // adds 5 more, giving 39.
    if (ctl->eventsTrials && williamsScale(ctl)) {
        int32_t w = varNameLength(trialsVarDesc(ctl)) + 29;
        if (ctl->design.weightVar) w += varNameLength(ctl->design.weightVar->var) - 1;
        raiseTo(&v, w);
    }
    v = std::max(v, 12);
    if (ctl->link == LINK_CLOGLOG) v = std::max(v, 21);
    v = std::min(v, TEXT_CELL);
    l = std::min(l, TEXT_CELL);
    // Two pairs of widths are kept. This one, limited only by TEXT_CELL, goes into the column
    // definitions below; the pair stored after the fitting is what the 60-character line allows.
    // They must be saved before FitModelInfoWidths, which overwrites v and l.
    ctl->modelInfoValueWidthMax = v;
    ctl->modelInfoLabelWidthMax = l;
    FitModelInfoWidths(d, &v, &l);
    ctl->modelInfoValueWidth = v;
    ctl->modelInfoLabelWidth = l;

    void* t = createDataObject(ctl->outputManager, "ModelInfo", msgText(MSG_MODEL_INFO));
    addColumn(t, COL_TEXT, "Description", nullptr, d, ctl->nameText);
    addColumn(t, COL_TEXT, "Value", nullptr, ctl->modelInfoValueWidthMax, ctl->textBuffer);
    // The test uses the fitted l, but fitting never brings a positive label width down to 0, so it
    // still asks whether there is a label to show. The column itself is defined with the unfitted
    // width.
    if (l > 0) addColumn(t, COL_TEXT, "Label", nullptr, ctl->modelInfoLabelWidthMax, ctl->varLabelText);
    ctl->modelInfoTable = endDefinition(t);
}

// ResponseProfile: ordered value, outcome, count and, with weights, the total weight.
void logip15(LogiControl* ctl) {
    const TextHandle* outcomeLabel;
    int32_t width = GENERIC_WIDTH;
    // The last byte is never filled: the text is handed to ruxtxt with an explicit length of 8, so
    // it needs no terminator.
    char padded[GENERIC_WIDTH + 1];
    if (ctl->eventsTrials) {
        outcomeLabel = msgText(MSG_BINARY_OUTCOME);
    } else {
        const VarDesc* r = responseVarDesc(ctl);
        int32_t n = varNameLength(r);
        if (numericWithoutFormat(r)) {
            // The name right-aligned over an 8-character field of numbers.
            if (n <= GENERIC_WIDTH) {
                std::memset(padded, ' ', GENERIC_WIDTH);
                // The name ends at the last position of the field: a name of 3 characters is
                // copied to offset 5, after five blanks. The length test above keeps the offset
                // from going negative.
                std::memcpy(padded + GENERIC_WIDTH - n, r->name, static_cast<size_t>(n));
                outcomeLabel = ruxtxt(padded, GENERIC_WIDTH);
            } else {
                outcomeLabel = ruxtxt(r->name, n);
            }
            width = std::max(width, widestLevelText(ctl->responseVar));
        } else {
            outcomeLabel = r ? ruxtxt(r->name, n) : literalText("");
            // Unlike the numeric branch, this one does not start from 8, so a response with
            // one-character levels gets a column one character wide.
            width = std::min(LEVEL_TEXT_WIDTH, responseFormatWidth(ctl));
        }
    }
    // This matters for numeric responses, whose width was raised to the widest level without a
    // limit; the other branches are already at 16 or below.
    width = std::min(width, LEVEL_TEXT_WIDTH);
    void* t = createDataObject(ctl->outputManager, "ResponseProfile", msgText(MSG_RESPONSE_PROFILE));
    addColumn(t, COL_INT, "OrderedValue", msgText(MSG_ORDERED_VALUE), 0, &ctl->profileOrderedValue);
    addColumn(t, COL_TEXT, "Outcome", outcomeLabel, width, ctl->profileOutcome);
    addColumn(t, COL_DOUBLE, "Count", msgText(MSG_COUNT), 0, &ctl->profileCount);
    // Williams scaling brings in the weight column even when no weight variable was given.
    if (ctl->design.weightVar || williamsScale(ctl))
        addColumn(t, COL_DOUBLE, "TotalWeight", msgText(MSG_TOTAL_WEIGHT), 0, &ctl->profileWeight);
    ctl->responseProfileTable = endDefinition(t);
}

// SimpleStatistics: per continuous variable (and the offset) and response level.
void logipr9(LogiControl* ctl) {
    LevModel* m = currentModel(ctl);
    int32_t nameWidth = 0;
    int32_t labelWidth = 0;
    // The null test belongs to the loop condition, so without a model the loop is skipped and the
    // offset variable can still set the widths.
    for (int32_t i = 0; m && i < m->nCont; i++) {
        raiseTo(&nameWidth, varNameLength(m->contVars[i].var));
        raiseTo(&labelWidth, varLabelLength(m->contVars[i].var));
    }
    if (const VarDesc* o = offsetVarDesc(ctl)) {
        raiseTo(&nameWidth, varNameLength(o));
        raiseTo(&labelWidth, varLabelLength(o));
    }
    // A length that is already set is kept, and the labels measured here count only when it is 0.
    // The stored value then decides below whether the table has a Label column, so it must be
    // settled before the columns are added.
    if (ctl->maxVarLabelLen == 0) ctl->maxVarLabelLen = static_cast<uint32_t>(labelWidth);
    void* t = createDataObject(ctl->outputManager, "SimpleStatistics", msgText(MSG_SIMPLE_STATISTICS));
    addColumn(t, COL_TEXT, "Variable", msgText(MSG_SIMPLE_VARIABLE), std::min(nameWidth, 32), ctl->nameText);
    addColumn(t, COL_CONTROL, "control_var", nullptr, 0, &ctl->simpleControl);
    if (ctl->eventsTrials) {
        addColumn(t, COL_TEXT, "BinaryOutcome", msgText(MSG_BINARY_OUTCOME), GENERIC_WIDTH, ctl->outcomeText);
    } else {
        const VarDesc* r = responseVarDesc(ctl);
        addColumn(t, COL_TEXT, "ResponseValue", r ? ruxtxt(r->name, varNameLength(r)) : literalText(""),
                  responseFormatWidth(ctl), ctl->responseValueText, "cname2");
    }
    // The four statistics take cells 0 to 3 in column order; the code that fills a row must store
    // mean, standard deviation, minimum and maximum in that order.
    addColumn(t, COL_DOUBLE, "Mean", msgText(MSG_MEAN), 0, rowCell(ctl, 0));
    addColumn(t, COL_DOUBLE, "StdDev", msgText(MSG_STDDEV), 0, rowCell(ctl, 1));
    addColumn(t, COL_DOUBLE, "Minimum", msgText(MSG_MINIMUM), 0, rowCell(ctl, 2));
    addColumn(t, COL_DOUBLE, "Maximum", msgText(MSG_MAXIMUM), 0, rowCell(ctl, 3));
    if (ctl->maxVarLabelLen > 0)
        addColumn(t, COL_TEXT, "Label", msgText(MSG_LABEL),
                  std::min<int32_t>(static_cast<int32_t>(ctl->maxVarLabelLen), TEXT_CELL), ctl->textBuffer);
    ctl->simpleStatsTable = endDefinition(t);
}

// ConvergenceStatus: the null-model switch, the reason text and the status class.
void logip16(LogiControl* ctl) {
    void* t = createDataObject(ctl->outputManager, "ConvergenceStatus", msgText(MSG_CONVERGENCE));
    // NullModel and Status are tied directly to the control block's fitMode and fitClass, so these
    // fields must hold the fit's outcome when the row is written; there is no separate row copy to
    // fill.
    addColumn(t, COL_INT, "NullModel", msgText(MSG_NULL_MODEL), 0, &ctl->fitMode);
    addColumn(t, COL_TEXT, "Reason", nullptr, 64, ctl->textBuffer);
    addColumn(t, COL_INT, "Status", nullptr, 0, &ctl->fitClass);
    ctl->convergenceTable = endDefinition(t);
}

// ClassLevelInfo and its ClassInfoBlock, for the listed CLASS variables.
void logip17(LogiControl* ctl) {
    // Without an explicit selection the CLASS variables in use are listed. The choice is stored
    // back in the control block, so later readers see the same selection as this table.
    if (!ctl->classInfoSelect) ctl->classInfoSelect = ctl->classUsed;
    LevModel* m = currentModel(ctl);
    if (!ctl->classInfoSelect || !m) return;
    // The widths in this block are raised from whatever they hold and never set first, so the code
    // relies on requestAlloc handing out zero-filled memory.
    ClassInfoBlock* b = static_cast<ClassInfoBlock*>(requestAlloc(ctl, sizeof(ClassInfoBlock)));
    b->selection = ctl->classInfoSelect;
    b->controlValue = '0';
    int32_t maxLevels = 0;
    bool decimalCoding = false;
    for (int32_t i = 0; i < m->nClass; i++) {
        // The selection is indexed by the position of the CLASS variable in the model; variables
        // not listed affect neither the widths nor the number of design columns.
        if (!b->selection[i]) continue;
        const LevVar& v = m->classVars[i];
        raiseTo(&b->classWidth, varNameLength(v.var));
        raiseTo(&b->valueWidth, widestLevelText(&v));
        raiseTo(&maxLevels, v.nLevels);
        // A single listed variable with a coding other than effect or reference is enough to
        // switch the format of the design columns for the whole table.
        if (v.param != LEV_PARAM_EFFECT && v.param != LEV_PARAM_REFERENCE) decimalCoding = true;
    }
    // The design columns are shared by all listed variables, so the one with the most levels sets
    // their number. GLM coding takes a column per level, the other codings one fewer: variables
    // with 3 and 5 levels give 5 or 4 columns. The lower bound of 0 covers an empty selection,
    // which would otherwise give -1.
    b->designColumns = ctl->glmCoding ? maxLevels : std::max(maxLevels - 1, 0);
    b->designFormat = !ctl->glmCoding && decimalCoding ? "D6." : "2.0";
    // With no design columns nothing is allocated, and the column loop below does not run, so
    // designValues is not touched.
    if (b->designColumns > 0)
        b->designValues = static_cast<double*>(requestAlloc(ctl, sizeof(double) * static_cast<size_t>(b->designColumns)));
    ctl->classInfo = b;

    void* t = createDataObject(ctl->outputManager, "ClassLevelInfo", literalText("Class Level Information"));
    addColumn(t, COL_TEXT, "Class", literalText("Class Variable"), b->classWidth, ctl->nameText);
    addColumn(t, COL_CONTROL, "control_var", nullptr, 0, &b->controlValue);
    addColumn(t, COL_TEXT, "Value", literalText("Class Level"), b->valueWidth, ctl->textBuffer);
    // Column names count from 1 while the values count from 0: X1 is tied to designValues[0] and
    // has the plain number 1 as its header.
    for (int32_t j = 1; j <= b->designColumns; j++) {
        std::string number = std::to_string(j);
        addColumn(t, COL_DOUBLE, ("X" + number).c_str(), literalText(number.c_str()), 0,
                  &b->designValues[j - 1], "designvar");
    }
    b->classLevelTable = endDefinition(t);
}

// ClassFreq (which 1) or ClassWgt: the class-level counts of the BY group by response level.
void logip18(LogiControl* ctl, int32_t which) {
    // The block comes from logip17, which must run first: the widths and the control value are
    // taken from it, and the new table's handle is stored in it. When logip17 found nothing to
    // list there is no block, and no count table is defined either.
    ClassInfoBlock* b = ctl->classInfo;
    if (!b) return;
    bool weights = which != CLASS_SIMPLE_FREQ;
    void* t = createDataObject(ctl->outputManager, weights ? "ClassWgt" : "ClassFreq",
                               literalText(weights ? "Class Level Weight" : "Class Level Frequency"));
    addColumn(t, COL_TEXT, "Class", literalText("Class Variable"), b->classWidth, ctl->nameText);
    addColumn(t, COL_CONTROL, "control_var", nullptr, 0, &b->controlValue);
    addColumn(t, COL_TEXT, "Value", literalText("Class Level"), b->valueWidth, ctl->textBuffer);
    // The number of level cells, which is also the index of the cell that holds the total.
    // Events/trials data has two levels, so its total sits in cell 2.
    int32_t levels = 2;
    if (ctl->eventsTrials) {
        addColumn(t, COL_DOUBLE, "Event", nullptr, 0, rowCell(ctl, 0), "GenericLevel");
        addColumn(t, COL_DOUBLE, "Nonevent", nullptr, 0, rowCell(ctl, 1), "GenericLevel");
    } else {
        const LevVar* r = ctl->responseVar;
        levels = r ? r->nLevels : 0;
        // One cell is held back for the total. A row buffer of 8 cells admits at most 7 level
        // columns, with Total in cell 7; further response levels get no column.
        if (ctl->rowBuffer) levels = std::min<int32_t>(levels, static_cast<int32_t>(ctl->rowBuffer->count) - 1);
        for (int32_t i = 0; i < levels; i++) {
            // The level texts lie end to end in slots of LEV_TEXT characters, so level i starts at
            // i * LEV_TEXT. The padding is trimmed before the text is used.
            const char* text = r->levelTexts + static_cast<size_t>(i) * LEV_TEXT;
            int32_t n = trimmedLength(text, LEV_TEXT);
            // The underscores go into the column's name only; a level Yes becomes column _Yes_
            // under the header Yes.
            std::string name = "_" + std::string(text, static_cast<size_t>(n)) + "_";
            addColumn(t, COL_DOUBLE, name.c_str(), ruxtxt(text, n), 0, rowCell(ctl, i), "GenericLevel");
        }
    }
    // The total comes right after the last level cell. Without a response variable there are no
    // level columns and the total moves to cell 0.
    addColumn(t, COL_DOUBLE, "Total", nullptr, 0, rowCell(ctl, levels));
    (weights ? b->weightTable : b->frequencyTable) = endDefinition(t);
}

// FitStatistics: the criterion and its values for the models without and with covariates.
void Fitting(LogiControl* ctl) {
    void* t = createDataObject(ctl->outputManager, "FitStatistics", msgText(MSG_FIT_STATISTICS));
    addColumn(t, COL_TEXT, "Criterion", msgText(MSG_CRITERION), GENERIC_WIDTH, ctl->nameText);
    // Only the column names and headers depend on the intercept. Both forms read cells 0 and 1, so
    // the code that fills the row need not know which form was defined.
    if (ctl->noInt) {
        addColumn(t, COL_DOUBLE, "WithoutCovariates", msgText(MSG_WITHOUT_COVARIATES), 0, rowCell(ctl, 0));
        addColumn(t, COL_DOUBLE, "WithCovariates", msgText(MSG_WITH_COVARIATES), 0, rowCell(ctl, 1));
    } else {
        addColumn(t, COL_DOUBLE, "InterceptOnly", msgText(MSG_INTERCEPT_ONLY), 0, rowCell(ctl, 0));
        addColumn(t, COL_DOUBLE, "InterceptAndCovariates", msgText(MSG_INTERCEPT_AND_COVARIATES), 0,
                  rowCell(ctl, 1));
    }
    ctl->fitStatsTable = endDefinition(t);
}

// GlobalTests: the likelihood-ratio, score and Wald tests of the covariates.
void Global(LogiControl* ctl) {
    void* t = createDataObject(ctl->outputManager, "GlobalTests", msgText(MSG_GLOBAL_TESTS));
    addColumn(t, COL_TEXT, "Test", msgText(MSG_TEST), 16, ctl->nameText);
    // These cells start at 2 because FitStatistics occupies 0 and 1; the two tables can share one
    // row buffer without overwriting each other's values.
    addColumn(t, COL_DOUBLE, "ChiSq", msgText(MSG_CHISQ), 0, rowCell(ctl, 2));
    addColumn(t, COL_DOUBLE, "DF", msgText(MSG_DF), 0, rowCell(ctl, 3));
    addColumn(t, COL_DOUBLE, "ProbChiSq", msgText(MSG_PROB), 0, rowCell(ctl, 4));
    ctl->globalTestsTable = endDefinition(t);
}

// Defines the two tables that compare the fitted model with the one without covariates. Neither
// definition depends on the other, so their order is free.
void logipr7(LogiControl* ctl) {
    Fitting(ctl);
    Global(ctl);
}

// The effect tests: TypeIII (mode 0), EffectNotInModel (1) or EffectInModel (2).
void logipr2(LogiControl* ctl, int32_t mode) {
    // The names, the titles and the member pointers further down are parallel arrays indexed by
    // mode; a new mode needs an entry at the same place in each, and a wider range check.
    static const char* const names[3] = {"TypeIII", "EffectNotInModel", "EffectInModel"};
    static const int32_t titles[3] = {MSG_TYPE3, MSG_NOT_IN_MODEL, MSG_IN_MODEL};
    if (mode < 0 || mode > 2) return;
    void* t = createDataObject(ctl->outputManager, names[mode], msgText(titles[mode]));
    addColumn(t, COL_TEXT, "Variable", msgText(MSG_EFFECT),
              std::min<int32_t>(static_cast<int32_t>(ctl->maxEffectNameLen), TEXT_CELL), ctl->textBuffer);
    // The cell order differs from the column order: DF is shown before the statistic but is read
    // from cell 2, while the chi-square is in cell 0 and its probability in cell 1.
    addColumn(t, COL_DOUBLE, "DF", msgText(MSG_EFFECT_DF), 0, rowCell(ctl, 2));
    // Effects outside the model are judged by a score test, those inside it by a Wald test. Both
    // statistics use cell 0, so only the column's name and header change.
    if (mode == EFFECT_TEST_NOT_IN_MODEL)
        addColumn(t, COL_DOUBLE, "ScoreChiSq", msgText(MSG_SCORE_CHISQ), 0, rowCell(ctl, 0));
    else
        addColumn(t, COL_DOUBLE, "WaldChiSq", msgText(MSG_WALD_CHISQ), 0, rowCell(ctl, 0));
    addColumn(t, COL_DOUBLE, "ProbChiSq", msgText(MSG_EFFECT_PROB), 0, rowCell(ctl, 1));
    void* LogiControl::*const fields[3] = {&LogiControl::type3Table, &LogiControl::effectNotInModelTable,
                                           &LogiControl::effectInModelTable};
    // The member pointer picks the control block field for this mode, so each of the three tables
    // keeps its own handle and defining one leaves the others in place.
    ctl->*fields[mode] = endDefinition(t);
}

// Classification: the CTABLE rows, bound to the row area of the classification request.
void logipr8(LogiControl* ctl) {
    CtableRequest* c = ctl->ctableRequest;
    if (!c) return;
    void* t = createDataObject(ctl->outputManager, "Classification", msgText(MSG_CLASSIFICATION));
    // ProbEvent and its control column appear only when prior event probabilities were requested;
    // without them the table starts at ProbLevel.
    if (c->nPevent > 0) {
        addColumn(t, COL_DOUBLE, "ProbEvent", msgText(MSG_PROB_EVENT), 0, &c->probEvent);
        addColumn(t, COL_CONTROL, "control_var", nullptr, 0, &c->control);
    }
    addColumn(t, COL_DOUBLE, "ProbLevel", msgText(MSG_PROB_LEVEL), 0, &c->probLevel);
    addColumn(t, COL_DOUBLE, "CorrectEvents", msgText(MSG_CORRECT_EVENTS), 0, &c->correctEvents);
    addColumn(t, COL_DOUBLE, "CorrectNonevents", msgText(MSG_CORRECT_NONEVENTS), 0, &c->correctNonevents);
    addColumn(t, COL_DOUBLE, "IncorrectEvents", msgText(MSG_INCORRECT_EVENTS), 0, &c->incorrectEvents);
    addColumn(t, COL_DOUBLE, "IncorrectNonevents", msgText(MSG_INCORRECT_NONEVENTS), 0, &c->incorrectNonevents);
    addColumn(t, COL_DOUBLE, "Correct", msgText(MSG_CORRECT), 0, &c->correct);
    addColumn(t, COL_DOUBLE, "Sensitivity", msgText(MSG_SENSITIVITY), 0, &c->sensitivity);
    addColumn(t, COL_DOUBLE, "Specificity", msgText(MSG_SPECIFICITY), 0, &c->specificity);
    addColumn(t, COL_DOUBLE, "FalsePositive", msgText(MSG_FALSE_POSITIVE), 0, &c->falsePositive);
    addColumn(t, COL_DOUBLE, "FalseNegative", msgText(MSG_FALSE_NEGATIVE), 0, &c->falseNegative);
    ctl->classificationTable = endDefinition(t);
}

// GoodnessOfFit: deviance and Pearson rows bound to the caller's row buffer R.
void* logip12(LogiControl* ctl) {
    // Read once, and each cell address is formed only if the buffer exists, so a missing buffer
    // gives columns with a null address rather than an offset from null.
    double* r = rowBuffer(ctl);
    void* t = createDataObject(ctl->outputManager, "GoodnessOfFit", msgText(MSG_GOODNESS_OF_FIT));
    addColumn(t, COL_TEXT, "Criterion", msgText(MSG_CRITERION), GENERIC_WIDTH, ctl->nameText);
    addColumn(t, COL_DOUBLE, "DF", msgText(MSG_EFFECT_DF), 0, r ? r + 0 : nullptr);
    addColumn(t, COL_DOUBLE, "ChiSq", msgText(MSG_GOF_CHISQ), 0, r ? r + 1 : nullptr);
    addColumn(t, COL_DOUBLE, "ChiSqDivDF", msgText(MSG_RATIO), 0, r ? r + 2 : nullptr);
    addColumn(t, COL_DOUBLE, "ProbChiSq", msgText(MSG_GOF_PROB), 0, r ? r + 3 : nullptr);
    // The handle is returned, not stored in the control block as with the other tables here, so
    // the caller has to keep it.
    return endDefinition(t);
}

// FastElimination: the effects removed by the fast backward step.
void logipr3(LogiControl* ctl) {
    void* t = createDataObject(ctl->outputManager, "FastElimination", msgText(MSG_FAST_ELIMINATION));
    addColumn(t, COL_TEXT, "Variable", msgText(MSG_FAST_EFFECT),
              std::min<int32_t>(static_cast<int32_t>(ctl->maxEffectNameLen), 32), ctl->nameText);
    // Cells 0 and 1 describe the removed effect, cells 2 to 4 the residual test; DF in cell 3
    // belongs to the residual chi-square.
    addColumn(t, COL_DOUBLE, "ChiSq", msgText(MSG_FAST_CHISQ), 0, rowCell(ctl, 0));
    addColumn(t, COL_DOUBLE, "ProbChiSq", msgText(MSG_FAST_PROB), 0, rowCell(ctl, 1));
    addColumn(t, COL_DOUBLE, "ResidualChiSq", msgText(MSG_FAST_RESIDUAL), 0, rowCell(ctl, 2));
    addColumn(t, COL_DOUBLE, "DF", msgText(MSG_FAST_DF), 0, rowCell(ctl, 3));
    addColumn(t, COL_DOUBLE, "ProbResidualChiSq", msgText(MSG_FAST_RESIDUAL_PROB), 0, rowCell(ctl, 4));
    ctl->fastElimTable = endDefinition(t);
}

// ModelBuildingSummary: one row per selection step, bound to the summary row.
void logipr6(LogiControl* ctl) {
    SummaryRow* row = static_cast<SummaryRow*>(ctl->summaryRow);
    // The row is allocated once and reused by later calls, which keep its contents. The effect
    // names are fixed-width text filled with blanks, so a step that leaves one of them unset shows
    // an empty cell.
    if (!row) {
        row = static_cast<SummaryRow*>(requestAlloc(ctl, sizeof(SummaryRow)));
        std::memset(row->entered, ' ', sizeof row->entered);
        std::memset(row->removed, ' ', sizeof row->removed);
        ctl->summaryRow = row;
    }
    // Stepwise selection satisfies both tests and gets all the columns. Forward selection has only
    // EffectEntered and ScoreChiSq, backward selection only EffectRemoved and WaldChiSq.
    bool entering = ctl->selection == SEL_FORWARD || ctl->selection == SEL_STEPWISE;
    bool removing = ctl->selection == SEL_BACKWARD || ctl->selection == SEL_STEPWISE;
    int32_t effectWidth = std::min<int32_t>(static_cast<int32_t>(ctl->maxEffectNameLen), TEXT_CELL);
    // The Label column: the longest label of the variable of a one-variable effect.
    int32_t labelWidth = 0;
    LevModel* m = currentModel(ctl);
    for (int32_t e = 0; m && e < m->nEffects; e++) {
        const LevEffect& f = m->effects[e];
        // The effect stores an index into the model's list of continuous variables, not the
        // variable itself. Effects built from two or more variables match neither test and add
        // nothing to the width.
        if (f.nCont == 1 && f.nClass == 0) raiseTo(&labelWidth, varLabelLength(m->contVars[f.contVars[0]].var));
        if (f.nCont == 0 && f.nClass == 1) raiseTo(&labelWidth, varLabelLength(m->classVars[f.classVars[0]].var));
    }
    void* t = createDataObject(ctl->outputManager, "ModelBuildingSummary", msgText(MSG_SUMMARY));
    addColumn(t, COL_INT, "Step", msgText(MSG_STEP), 0, &row->step);
    if (entering) addColumn(t, COL_TEXT, "EffectEntered", msgText(MSG_ENTERED), effectWidth, row->entered);
    if (removing) addColumn(t, COL_TEXT, "EffectRemoved", msgText(MSG_REMOVED), effectWidth, row->removed);
    addColumn(t, COL_INT, "DF", msgText(MSG_DF), 0, &row->df);
    addColumn(t, COL_INT, "NumberInModel", msgText(MSG_NUMBER_IN), 0, &row->nInModel);
    if (entering) addColumn(t, COL_DOUBLE, "ScoreChiSq", msgText(MSG_SUMMARY_SCORE), 0, &row->scoreChiSq);
    if (removing) addColumn(t, COL_DOUBLE, "WaldChiSq", msgText(MSG_WALD), 0, &row->waldChiSq);
    addColumn(t, COL_DOUBLE, "ProbChiSq", msgText(MSG_SUMMARY_PROB), 0, &row->pValue);
    // If no one-variable effect has a labelled variable the column is left out.
    if (labelWidth > 0)
        addColumn(t, COL_TEXT, "Label", literalText(SUMMARY_LABEL), std::min(labelWidth, TEXT_CELL), ctl->textBuffer);
    ctl->buildSummaryTable = endDefinition(t);
}

// TestStmts: one row per TEST statement; the status mark has a cell of its own.
void logip13(LogiControl* ctl, uint32_t widestLabel, int32_t anyPrint) {
    // The limit is applied while the value is still unsigned, so a very large length cannot turn
    // negative in the conversion.
    int32_t labelWidth = static_cast<int32_t>(std::min<uint32_t>(widestLabel, TEXT_CELL));
    // anyPrint selects the title only; the columns are the same either way.
    void* t = createDataObject(ctl->outputManager, "TestStmts", msgText(anyPrint ? MSG_TESTS_PRINT : MSG_TESTS));
    addColumn(t, COL_TEXT, "Status", nullptr, 1, &ctl->testStatus);
    addColumn(t, COL_TEXT, "Label", msgText(MSG_TEST_LABEL), labelWidth, ctl->textBuffer);
    // The cells start at 1 here, so code that fills a TEST row must leave cell 0 out of account:
    // chi-square in 1, DF in 2, probability in 3.
    addColumn(t, COL_DOUBLE, "WaldChiSq", msgText(MSG_WALD), 0, rowCell(ctl, 1));
    addColumn(t, COL_DOUBLE, "DF", msgText(MSG_FAST_DF), 0, rowCell(ctl, 2));
    addColumn(t, COL_DOUBLE, "ProbChiSq", msgText(MSG_FAST_PROB), 0, rowCell(ctl, 3));
    ctl->testStmtsTable = endDefinition(t);
}
