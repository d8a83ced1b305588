// The exact tables of a BY group: the observed sufficient statistics (when some EXACT statement
// writes a distribution), and for each EXACT statement its exact tests, its exact parameter
// estimates and its exact odds ratios, all inside the output group "ExactAnalysis".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/logicontrol.h"
#include "core/reportout.h"
#include "core/tabledef.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "exact/exact.h"
#include "host/hostcalls.h"
#include "host/outobj.h"

namespace {

// Turns the finished exact results of one BY group into report tables. logixpr scans the tests and
// parameters first, to settle the column widths and which tables are needed, then opens the output
// group and prints statement by statement. Each printer binds its columns to addresses in one
// shared ExactRowBuffers, ends the definition, opens an instance, and then refills the buffers and
// emits them once per row. The widths from the scan serve both to define the columns and to fill
// them, so measuring must be complete before the first table is created.
enum ExactTableMessage : int32_t {
    MSG_PARM_ESTIMATES_LABEL = 55,
    MSG_ESTIMATE = 82,
    MSG_ODDS_LABEL = 479,
    MSG_PVALUE = 538,
    MSG_PARM_EST_NOTE = 654,
    MSG_TESTS_LABEL = 655,
    MSG_NOTE = 656,
    MSG_SUFF_LABEL = 657,
    MSG_GROUP_LABEL = 658,
    MSG_SCORE_TEST = 659,
    MSG_PROBABILITY_TEST = 660,
    MSG_TESTS_HEADER_LABELLED = 672,
    MSG_FOOTNOTE_MARK_INTRO = 674,
    MSG_MARK_DEGENERATE = 675,
    MSG_MARK_MEDIAN = 676,
    MSG_DEGENERATE_FOOTNOTE = 680,
    MSG_MEDIAN_FOOTNOTE = 681,
    MSG_SUFF_TITLE = 682,
    MSG_TESTS_TITLE = 683,
    MSG_PARM_TITLE = 684,
    MSG_ONE_SIDED = 677,
    MSG_STATEMENT_GROUP = 706,
    MSG_ODDS_TITLE = 690,
    MSG_STATISTIC = 692,
    MSG_EXACT_P = 693,
    MSG_MID_P = 694,
    MSG_PARM_HEADER_LABELLED = 695,
    MSG_SIDES = 696,
    MSG_LOWER = 697,
    MSG_UPPER = 698,
    MSG_VALUE = 699,
    MSG_MARK_FAILED = 854,
    MSG_FAILED_MEMORY_FOOTNOTE = 855,   // then 856 (counts or observed point) and 857 (MAXTIME)
};

// Upper bound on the CLASS values shown beside a parameter. measureClassValues caps its count
// here, which keeps later loops over nClassColumns inside the fixed arrays.
constexpr int32_t EXACT_CLASS_COLUMNS = 8;
// This and the next constant are close to the natural logs of the smallest normal double and the
// largest double. oddsScale compares against them before it calls exp.
constexpr double LOWEST_EXPONENT = -708.3964185;
constexpr double LARGEST_EXPONENT = 709.78271289339;

// The bound buffers of the exact tables (one row at a time).
struct ExactRowBuffers {
    // The text fields are one byte longer than the widths logixpr clamps to (256 for label and
    // name, 32 for parmName), because putText pads to the width and writes no terminator.
    char label[257];
    char name[257];
    char parmName[33];
    char test[12];
    char note;
    // Slots are reused from table to table: the sufficient statistics use slot 0, the tests slots
    // 0 to 2, the estimates slots 0 to 5.
    double values[8];
    char classValues[EXACT_CLASS_COLUMNS][LEV_TEXT + 1];
    // Shared by the sufficient statistics, estimate and odds ratio tables, so within a BY group
    // they all show the same number of CLASS columns. It starts at 0 and only grows during the
    // scan.
    int32_t nClassColumns;
    int32_t classWidths[EXACT_CLASS_COLUMNS];
};

// True when the effect is not one of the model's own effects.
bool isPlaceholder(const LogiControl* ctl, const LevEffect* e) {
    const LevModel* m = ctl->design.model;
    if (e == nullptr || m == nullptr) return true;
    // Membership is decided by address, not by name: an effect belongs to the model when its
    // pointer lies inside the m->effects array. A null effect, or a missing model, counts as a
    // placeholder.
    return e < m->effects || e >= m->effects + m->nEffects;
}

// Length of a text, 0 for none.
int32_t textLength(const char* s) { return s ? static_cast<int32_t>(std::strlen(s)) : 0; }

// Fills a field with blanks and copies in as much of the text as fits.
void putText(char* target, int32_t width, const char* text, int32_t length) {
    // The caller must keep width within the target's size. Null text or a length of zero or less
    // leaves the field blank, and longer text is cut at width.
    std::memset(target, ' ', static_cast<size_t>(width));
    if (text) std::memcpy(target, text, static_cast<size_t>(std::min(width, std::max(length, 0))));
}

// The name of exact parameter j in the parameter-name table.
const NameEntry* parmName(const LogiControl* ctl, int32_t j) {
    if (ctl->parmNames == nullptr) return nullptr;
    // The name table has an intercept entry in front even when the model has no intercept. Without
    // one, parameter 0 is the first slope, so it reads entry 1.
    return &ctl->parmNames[j + (ctl->noInt ? 1 : 0)];
}

// The model effect holding exact parameter j's column, or null for the intercept.
const LevEffect* effectOfParm(const LogiControl* ctl, int32_t j) {
    const LevModel* m = ctl->design.model;
    // This shift runs opposite to the one in parmName: model columns exclude the intercept, so
    // with an intercept parameter 3 is column 2, and without one parameter 3 is column 3.
    const int32_t h = ctl->noInt ? 0 : 1;
    if (m == nullptr || j < h) return nullptr;
    const int32_t column = j - h;
    for (int32_t e = 0; e < m->nEffects; e++) {
        const LevEffect& eff = m->effects[e];
        // The range is half open: an effect with firstColumn 1 and nColumns 2 holds columns 1 and
        // 2, and column 3 goes to a later effect.
        if (eff.nColumns > 0 && column >= eff.firstColumn && column < eff.firstColumn + eff.nColumns) return &eff;
    }
    return nullptr;
}

// The formatted level text of CLASS position q of exact parameter j's column, or null.
const char* classValue(const LogiControl* ctl, int32_t j, int32_t q) {
    const LevEffect* e = effectOfParm(ctl, j);
    const LevModel* m = ctl->design.model;
    if (e == nullptr || q >= e->nClass || e->cells == nullptr) return nullptr;
    const int32_t index = j - (ctl->noInt ? 0 : 1) - e->firstColumn;
    // The cells form one row per effect column with one level index per CLASS variable. With
    // nClass 2, the effect's column 3 and position 1 read cells[3 * 2 + 1], entry 7.
    const int32_t level = e->cells[static_cast<size_t>(index) * static_cast<size_t>(e->nClass) + q];
    const LevVar& v = m->classVars[e->classVars[q]];
    if (v.levelTexts == nullptr || level < 0 || level >= v.nLevels) return nullptr;
    // Level texts sit in fixed slots of LEV_TEXT characters, so level 2 starts at 2 * LEV_TEXT.
    // Callers measure the result with trimmedLength and that slot size instead of looking for a
    // terminator.
    return v.levelTexts + static_cast<size_t>(level) * LEV_TEXT;
}

// Widens the CLASS-value columns for exact parameter j.
void measureClassValues(const LogiControl* ctl, int32_t j, ExactRowBuffers* b) {
    const LevEffect* e = effectOfParm(ctl, j);
    if (e == nullptr) return;
    const int32_t n = std::min(e->nClass, EXACT_CLASS_COLUMNS);
    // Both the count and the widths are running maxima, so the order in which parameters are
    // measured does not matter and measuring one twice is harmless.
    b->nClassColumns = std::max(b->nClassColumns, n);
    for (int32_t q = 0; q < n; q++)
        if (const char* text = classValue(ctl, j, q))
            b->classWidths[q] = std::max(b->classWidths[q], trimmedLength(text, LEV_TEXT));
}

// Adds one text column per CLASS value shown beside a parameter.
void addClassColumns(void* table, ExactRowBuffers* b) {
    // Reads the count and widths as they stand now, so every measureClassValues call must come
    // first. A column whose texts are all blank still gets width 1.
    for (int32_t q = 0; q < b->nClassColumns; q++) {
        char name[24];
        std::snprintf(name, sizeof name, "ClassVal%d", static_cast<int>(q));
        addColumn(table, COL_TEXT, name, literalText(" "), std::max(b->classWidths[q], 1), b->classValues[q],
                  "GenericClassValue");
    }
}

// The Parameter cell (the effect name, or the intercept's name) and the CLASS values of
// exact parameter j.
void putParameter(const LogiControl* ctl, int32_t j, ExactRowBuffers* b, int32_t width) {
    const LevEffect* e = effectOfParm(ctl, j);
    const NameEntry* pn = parmName(ctl, j);
    if (e == nullptr)
        putText(b->name, width, pn ? pn->text : "Intercept", pn ? pn->length : 9);
    else
        putText(b->name, width, e->name, textLength(e->name));
    // Covers all shown columns, not just those of this effect. classValue returns null past the
    // effect's own CLASS variables, which blanks whatever the previous row left there.
    for (int32_t q = 0; q < b->nClassColumns; q++) {
        const char* text = classValue(ctl, j, q);
        putText(b->classValues[q], std::max(b->classWidths[q], 1), text, text ? trimmedLength(text, LEV_TEXT) : 0);
    }
}

// True when the statement lists a single effect.
bool statementNamesOneEffect(const ExactStatement* s) { return s->nEffects == 1; }

// True when the test's rows belong to the statement's ExactTests table.
bool testOfStatement(const ExactTest* t, const ExactStatement* s) {
    // Tests that exist only to supply estimates stop here and get no rows in the table.
    if (t->testsWanted <= 0) return false;
    // A test of exactly the statement's parameters is its joint test. It is listed when a joint
    // test was asked for, or when the statement has one effect, where the joint test and the
    // effect's test coincide.
    if (ExactMaskEqual(&t->mask, &s->mask) && (s->joint != 0 || statementNamesOneEffect(s))) return true;
    // A joint value of 2 admits only the joint test above. Otherwise the test may use no parameter
    // outside the statement.
    if (s->joint == 2 || !ExactMaskCovers(&s->mask, &t->mask)) return false;
    // Drops tests of part of an effect: for an effect with 3 columns a test of 1 parameter is
    // rejected, while for an effect with 1 column the same size passes.
    return t->effect != nullptr && t->nparms >= t->effect->nColumns;
}

// The tests of a statement in table order: placeholders first in test order, then per model
// effect the first test over its whole effect.
std::vector<const ExactTest*> statementTests(const LogiControl* ctl, const ExactStatement* s) {
    const ExactTestsHeader* h = ctl->exactOptions->testsHeader;
    std::vector<const ExactTest*> out;
    for (int32_t i = 0; i < h->nTests; i++) {
        const ExactTest* t = &h->tests[i];
        // An effect is either a placeholder or one of the model's own, so this loop and the next
        // cannot add the same test twice.
        if (testOfStatement(t, s) && isPlaceholder(ctl, t->effect)) out.push_back(t);
    }
    const LevModel* m = ctl->design.model;
    for (int32_t e = 0; m && e < m->nEffects; e++) {
        for (int32_t i = 0; i < h->nTests; i++) {
            const ExactTest* t = &h->tests[i];
            // Walking effects on the outside gives model order whatever order the tests were
            // computed in. The break keeps one test per effect even if several match.
            if (t->effect == &m->effects[e] && t->nparms == m->effects[e].nColumns && testOfStatement(t, s)) {
                out.push_back(t);
                break;
            }
        }
    }
    return out;
}

// The individual test with estimates of parameter j.
const ExactTest* estimateTest(const LogiControl* ctl, int32_t j) {
    const ExactTestsHeader* h = ctl->exactOptions->testsHeader;
    for (int32_t i = 0; i < h->nTests; i++) {
        const ExactTest* t = &h->tests[i];
        // Failed tests are accepted along with completed ones, so their parameters keep a row
        // carrying the failure mark instead of vanishing from the table.
        if (t->nparms == 1 && t->parms[0] == j && t->estimateKind > 0 && (t->status == 1 || t->failure != 0)) return t;
    }
    return nullptr;
}

// The odds-ratio scale of an estimate or limit: exp guarded at both ends; a missing value stays
// missing.
double oddsScale(double v) {
    if (std::isnan(v)) return v;
    // The lower infinity marker becomes 0, the limit of exp towards minus infinity, so an
    // unbounded lower limit on the log scale reads as an odds ratio of 0.
    if (v == hostSpecial(SPECIAL_LOWER_INF)) return 0.0;
    // Beyond this point the special largest value stands in for the result of exp.
    if (v > LARGEST_EXPONENT) return hostSpecial(SPECIAL_LARGEST);
    if (v < LOWEST_EXPONENT) return 0.0;
    return std::exp(v);
}

// The failure codes of a table's tests as bits (1 << code).
int32_t failureBits(const ExactTest* t) { return t->failure > 0 && t->failure < 4 ? 1 << t->failure : 0; }

// endRows and closeInstance with the footnotes of degenerate results, median unbiased
// estimates and tests that could not be computed (failures: bits 1 << engine code).
void closeWithFootnotes(LogiControl* ctl, void* instance, bool degenerate, bool median, int32_t failures) {
    if (instance == nullptr) return;
    // Inserts the text of the mark's own message into the footnote, so the footnote quotes the
    // symbol that markOf places in the Note column.
    auto marked = [](int32_t footnote, int32_t mark) {
        return ruxmsgs(PROC_MSG_SET, footnote, {hostHandle(ruxmsg(PROC_MSG_SET, mark))});
    };
    auto failed = [&](int32_t code) {
        // Code 1 selects message 855, code 2 selects 856 and code 3 selects 857, so these three
        // message numbers must stay consecutive.
        return failures & (1 << code) ? marked(MSG_FAILED_MEMORY_FOOTNOTE + code - 1, MSG_MARK_FAILED) : nullptr;
    };
    closeReportInstance(ctl, instance, true,
                        {degenerate ? marked(MSG_DEGENERATE_FOOTNOTE, MSG_MARK_DEGENERATE) : nullptr,
                         median ? marked(MSG_MEDIAN_FOOTNOTE, MSG_MARK_MEDIAN) : nullptr, failed(1), failed(2),
                         failed(3)});
}

// The table header: message `labelled` with the statement's label when the statements carry
// labels, else message `plain`.
std::string headerText(const ExactStatement* s, int32_t labelWidth, int32_t labelled, int32_t plain) {
    char buffer[400] = {0};
    // A positive labelWidth means that some statement has a label, not necessarily this one, hence
    // the second check. An unlabelled statement gets the plain header.
    int32_t n = labelWidth > 0 && s->label
                    ? xpmstr(buffer, sizeof buffer - 1, PROC_MSG_SET, labelled, {hostText(s->label)})
                    : xpmstr(buffer, sizeof buffer - 1, PROC_MSG_SET, plain);
    // The length is clamped at 0, so a negative return from the message call yields an empty
    // header instead of a huge size.
    return std::string(buffer, static_cast<size_t>(std::max(n, 0)));
}

// The first character of a message, '*' when it has none.
char markOf(int32_t message) {
    char buffer[8] = {0};
    int32_t n = xpmstr(buffer, sizeof buffer - 1, PROC_MSG_SET, message);
    // One character is enough because the Note column is one wide.
    return n > 0 ? buffer[0] : '*';
}

// Prints the observed sufficient statistic of every exact parameter.
void XctPrintSuff(LogiControl* ctl, ExactRowBuffers* b, int32_t nameWidth, int32_t parmWidth) {
    void* t = createDataObject(ctl->outputManager, "SuffStats", msgText(MSG_SUFF_TITLE));
    addColumn(t, COL_TEXT, "Parameter", nullptr, nameWidth, b->name);
    addClassColumns(t, b);
    addColumn(t, COL_TEXT, "_NAME_", nullptr, parmWidth, b->parmName);
    addColumn(t, COL_DOUBLE, "Value", msgText(MSG_VALUE), 0, &b->values[0]);
    endDefinition(t);
    const ExactTestsHeader* h = ctl->exactOptions->testsHeader;
    const int32_t nparm = ExactParmCount(ctl);
    void* inst = openReportInstance(ctl, t, "Plov.Logistic.SuffStats", {templateInt("need", nparm)});
    for (int32_t j = 0; j < nparm; j++) {
        const NameEntry* pn = parmName(ctl, j);
        putParameter(ctl, j, b, nameWidth);
        putText(b->parmName, parmWidth, pn ? pn->text : nullptr, pn ? pn->length : 0);
        // Without observed statistics the parameter rows are still printed, with missing values.
        b->values[0] = h->observed ? h->observed[j] : hostMissing();
        emitReportRow(inst);
    }
    closeReportInstance(ctl, inst);
}

// Prints the score and probability tests of one statement, with their notes.
void XctPrintTest(LogiControl* ctl, ExactRowBuffers* b, const ExactStatement* s, int32_t effectWidth,
                  int32_t labelWidth, const std::vector<const ExactTest*>& tests) {
    void* t = createDataObject(ctl->outputManager, "ExactTests", msgText(MSG_TESTS_TITLE));
    // A labelWidth of 0 means no statement has a label, and the column is then left out. The row
    // loop still fills the buffer, with width at least 1, which has no effect on the table.
    if (labelWidth > 0) addColumn(t, COL_TEXT, "Label", nullptr, labelWidth, b->label);
    addColumn(t, COL_TEXT, "Effect", nullptr, effectWidth, b->name);
    addColumn(t, COL_TEXT, "Test", nullptr, 11, b->test);
    addColumn(t, COL_DOUBLE, "Statistic", msgText(MSG_STATISTIC), 0, &b->values[0]);
    addColumn(t, COL_CONTROL, "Note", msgText(MSG_NOTE), 1, &b->note);
    addColumn(t, COL_DOUBLE, "ExactPValue", msgText(MSG_EXACT_P), 0, &b->values[1]);
    addColumn(t, COL_DOUBLE, "MidPValue", msgText(MSG_MID_P), 0, &b->values[2]);
    endDefinition(t);
    bool degenerate = false;
    int32_t failures = 0;
    for (const ExactTest* x : tests) {
        // The notes are gathered in a pass of their own because the row count handed to the
        // instance depends on them and is needed before the first row. A degenerate result counts
        // only for a test with status 1.
        degenerate = degenerate || (x->result && x->result->degenerate && x->status == 1);
        failures |= failureBits(x);
    }
    // Each test takes two rows, and footnotes add a flat 2 however many there are: three tests
    // with one failure give 2 * 3 + 2 = 8.
    const int32_t rows = 2 * static_cast<int32_t>(tests.size()) + (degenerate || failures ? 2 : 0);
    const std::string header = headerText(s, labelWidth, MSG_TESTS_HEADER_LABELLED, MSG_TESTS_TITLE);
    void* inst = openReportInstance(ctl, t, "Plov.Logistic.ExactTests",
                                    {templateText("header", header.c_str()), templateInt("need", rows)});
    const char markDegenerate = markOf(MSG_MARK_DEGENERATE), markFailed = markOf(MSG_MARK_FAILED);
    for (const ExactTest* x : tests) {
        const ExactResult* r = x->result;
        // Pass 0 is the score test and pass 1 the probability test. Both read the same result, and
        // the probability row shows the point probability as its statistic.
        for (int32_t which = 0; which < 2; which++) {
            putText(b->label, std::max(labelWidth, 1), s->label, textLength(s->label));
            putText(b->name, effectWidth, x->effect ? x->effect->name : nullptr, textLength(x->effect ? x->effect->name : nullptr));
            char text[16] = {0};
            int32_t n = xpmstr(text, sizeof text - 1, PROC_MSG_SET, which == 0 ? MSG_SCORE_TEST : MSG_PROBABILITY_TEST);
            putText(b->test, 11, text, n > 0 ? n : 0);
            // A failure outranks a degenerate result, since the column has room for a single mark.
            b->note = x->failure != 0 ? markFailed : r && r->degenerate ? markDegenerate : ' ';
            b->values[0] = r ? (which == 0 ? r->scoreValue : r->pointProb) : hostMissing();
            b->values[1] = r ? (which == 0 ? r->scoreP : r->probP) : hostMissing();
            b->values[2] = r ? (which == 0 ? r->scoreMidP : r->probMidP) : hostMissing();
            emitReportRow(inst);
        }
    }
    closeWithFootnotes(ctl, inst, degenerate, false, failures);
}

// ExactParmEst (odds false) or ExactOddsRatio (odds true) of one statement.
void XctPrintParm(LogiControl* ctl, ExactRowBuffers* b, const ExactStatement* s, int32_t parameterWidth,
                  int32_t labelWidth, bool odds) {
    // Rows are collected before the table object is created, so a statement with nothing to show
    // leaves no empty table behind.
    std::vector<std::pair<int32_t, const ExactTest*>> rows;
    for (int32_t q = 0; q < s->byParmCount; q++) {
        int32_t j = s->byParms[q];
        const ExactTest* t = estimateTest(ctl, j);
        if (t == nullptr) continue;
        // The exponential of a CLASS parameter compares a level with the reference level only
        // under suitable coding. Unless glmCoding is 1, each CLASS variable of the effect must use
        // reference coding, so an interaction with one variable coded otherwise is dropped. The
        // intercept and effects without CLASS variables pass.
        if (odds && ctl->glmCoding != 1) {
            const LevEffect* e = effectOfParm(ctl, j);
            if (e != nullptr && e->nClass > 0) {
                bool allReference = true;
                for (int32_t c = 0; c < e->nClass; c++)
                    if (ctl->design.model->classVars[e->classVars[c]].param != LEV_PARAM_REFERENCE) allReference = false;
                if (!allReference) continue;
            }
        }
        rows.push_back({j, t});
    }
    if (rows.empty()) return;
    const char* objectName = odds ? "ExactOddsRatio" : "ExactParmEst";
    void* t = createDataObject(ctl->outputManager, objectName, msgText(odds ? MSG_ODDS_TITLE : MSG_PARM_TITLE));
    if (labelWidth > 0) addColumn(t, COL_TEXT, "Label", nullptr, labelWidth, b->label);
    addColumn(t, COL_TEXT, "Parameter", nullptr, parameterWidth, b->name);
    addClassColumns(t, b);
    addColumn(t, COL_DOUBLE, "Estimate", odds ? nullptr : msgText(MSG_ESTIMATE), 0, &b->values[0]);
    addColumn(t, COL_CONTROL, "Note", msgText(MSG_PARM_EST_NOTE), 1, &b->note);
    addColumn(t, COL_DOUBLE, "Alpha", nullptr, 0, &b->values[1]);
    addColumn(t, COL_DOUBLE, "CISides", msgText(MSG_SIDES), 0, &b->values[2]);
    addColumn(t, COL_DOUBLE, "LowerCL", msgText(MSG_LOWER), 0, &b->values[3]);
    addColumn(t, COL_DOUBLE, "UpperCL", msgText(MSG_UPPER), 0, &b->values[4]);
    addColumn(t, COL_DOUBLE, "PValue", msgText(MSG_PVALUE), 0, &b->values[5]);
    endDefinition(t);
    bool degenerate = false, median = false;
    int32_t failures = 0;
    for (auto& [j, x] : rows) {
        failures |= failureBits(x);
        if (x->failure != 0) continue;
        degenerate = degenerate || x->result->degenerate;
        // A degenerate estimate is not counted as median unbiased, matching the order in which the
        // row's mark is chosen below. Otherwise a footnote could appear for a mark no row carries.
        median = median || (!x->result->degenerate && x->result->estimateType == 0);
    }
    const std::string header = headerText(s, labelWidth, MSG_PARM_HEADER_LABELLED, odds ? MSG_ODDS_TITLE : MSG_PARM_TITLE);
    char oneSidedText[64] = {0};
    // The message call is an argument of the constructor, so it has filled oneSidedText before the
    // string copies from it.
    const std::string oneSided(oneSidedText, static_cast<size_t>(std::max(
        0, xpmstr(oneSidedText, sizeof oneSidedText - 1, PROC_MSG_SET, MSG_ONE_SIDED))));
    // Counts distinct failure codes, not failed tests: bits 2 and 8 together give 2 footnotes even
    // if five tests failed.
    const int32_t nfailures = ((failures >> 1) & 1) + ((failures >> 2) & 1) + ((failures >> 3) & 1);
    const int32_t notes = degenerate + median + nfailures;
    // Any footnotes cost one extra line plus one each: 4 rows with a degenerate note and one
    // failure code need 4 + 1 + 2 = 7.
    const int32_t need = static_cast<int32_t>(rows.size()) + (notes > 0 ? 1 + notes : 0);
    // The template receives the confidence level as a percentage, so an alpha of 0.05 is passed as
    // 95.
    void* inst = openReportInstance(ctl, t, odds ? "Plov.Logistic.ExactOddsRatio" : "Plov.Logistic.ExactParmEst",
                                    {templateDouble("alpha", 100.0 * (1.0 - s->alpha)),
                                     templateText("pheader", s->oneSided ? oneSided.c_str() : ""),
                                     templateText("header", header.c_str()), templateInt("need", need)});
    const char markDegenerate = markOf(MSG_MARK_DEGENERATE), markMedian = markOf(MSG_MARK_MEDIAN),
               markFailed = markOf(MSG_MARK_FAILED);
    for (auto& [j, x] : rows) {
        const ExactResult* r = x->result;
        putText(b->label, std::max(labelWidth, 1), s->label, textLength(s->label));
        putParameter(ctl, j, b, parameterWidth);
        // The order is failure, degenerate, median unbiased, then blank for a conditional maximum
        // likelihood estimate.
        b->note = x->failure != 0 ? markFailed : r->degenerate ? markDegenerate : r->estimateType == 0 ? markMedian : ' ';
        b->values[0] = odds ? (std::isnan(r->estimate) ? r->estimate : oddsScale(r->estimate)) : r->estimate;
        // Clears the previous row's interval, which would otherwise show again when this parameter
        // has none that matches.
        for (int32_t c = 1; c < 6; c++) b->values[c] = hostMissing();
        for (const ExactInterval* iv = r->intervals; iv != nullptr; iv = iv->next) {
            // A result can hold intervals for several alphas and kinds. The absolute value lets
            // either one-sided direction match a one-sided statement, and alpha is compared
            // exactly, so both sides must carry the same double.
            if (std::abs(iv->sides) != s->oneSided || iv->alpha != s->alpha) continue;
            b->values[1] = iv->alpha;
            // One-sided intervals keep their direction as -1 or 1, and two-sided ones are shown as
            // 2.
            b->values[2] = s->oneSided ? (iv->sides == -1 ? -1.0 : 1.0) : 2.0;
            b->values[3] = odds ? oddsScale(iv->lower) : iv->lower;
            b->values[4] = odds ? oddsScale(iv->upper) : iv->upper;
            // The p-value needs no odds ratio form: exp is increasing, so it carries over
            // unchanged.
            b->values[5] = iv->pValue;
            break;
        }
        emitReportRow(inst);
    }
    closeWithFootnotes(ctl, inst, degenerate, median, failures);
}

}  // namespace

// Prints the exact results of one BY group.
void logixpr(LogiControl* ctl) {
    ExactOptions* o = ctl->exactOptions;
    if (o == nullptr || o->testsHeader == nullptr || ctl->outputManager == nullptr) return;
    const ExactTestsHeader* h = o->testsHeader;
    // Zeroing matters: the CLASS count and widths are running maxima that must start at 0, and the
    // spare last byte of each text field stays a terminator.
    ExactRowBuffers buffers{};
    bool anyOutdist = false, anyTests = false, anyEstimates = false;
    // The 9 is the length of "Intercept", needed only when the model has one. A labelWidth that
    // stays 0 later switches off label columns and statement subgroups.
    int32_t effectWidth = 1, labelWidth = 0, parameterWidth = 1, nameWidth = ctl->noInt ? 1 : 9;
    for (int32_t i = 0; i < h->nTests; i++) {
        const ExactTest* t = &h->tests[i];
        if (t->outdistSlot) anyOutdist = true;
        if (t->testsWanted > 0) anyTests = true;
        if (t->estimateKind > 0) anyEstimates = true;
        if ((t->testsWanted > 0 || t->estimateKind > 0) && t->effect)
            effectWidth = std::max(effectWidth, textLength(t->effect->name));
        // Only tests of a single parameter can become estimate rows, so only these widen the
        // Parameter column.
        if (t->estimateKind > 0 && t->nparms == 1) {
            const LevEffect* e = effectOfParm(ctl, t->parms[0]);
            parameterWidth = std::max(parameterWidth, e ? textLength(e->name) : 9);
            measureClassValues(ctl, t->parms[0], &buffers);
        }
    }
    // Leaves before the group is created, so a BY group with nothing to print produces no empty
    // "ExactAnalysis" group.
    if (!anyOutdist && !anyTests && !anyEstimates) return;
    for (const ExactStatement* s = o->statements; s; s = s->next) labelWidth = std::max(labelWidth, textLength(s->label));
    int32_t parmWidth = 1;
    for (int32_t j = 0; j < ExactParmCount(ctl); j++) {
        const NameEntry* pn = parmName(ctl, j);
        if (pn) parmWidth = std::max<int32_t>(parmWidth, pn->length);
        const LevEffect* e = effectOfParm(ctl, j);
        if (e) nameWidth = std::max(nameWidth, textLength(e->name));
        // The sufficient statistics table lists every parameter, so all of them are measured when
        // it will be printed. Otherwise the estimated parameters measured above are enough.
        if (anyOutdist) measureClassValues(ctl, j, &buffers);
    }
    // These limits keep each width within its field in ExactRowBuffers. parameterWidth stops at 32
    // although it shares the 257-byte name field.
    effectWidth = std::min(effectWidth, 256);
    labelWidth = std::min(labelWidth, 256);
    parameterWidth = std::min(parameterWidth, 32);
    parmWidth = std::min(parmWidth, 32);
    nameWidth = std::min(nameWidth, 256);

    OutAttr g[4]{};
    outAttrText(g[0], OK_NAME, literalText("ExactAnalysis"));
    outAttrObject(g[1], OK_HANDLE_OUT, nullptr);
    outAttrText(g[2], OK_TITLE, ruxmsg(PROC_MSG_SET, MSG_GROUP_LABEL));
    outAttrBool(g[3], OK_GROUP_FLAG_435, !ctl->exactOnly);
    reportRc(wobmth(ctl->outputManager, nullptr, OM_CREATE_GROUP, 4, g));
    // The handle slot was passed empty and is filled by the create call, so it can be read only
    // afterwards.
    void* group = outAttrHandle(g[1]);

    if (anyOutdist) XctPrintSuff(ctl, &buffers, nameWidth, parmWidth);
    if (anyTests || anyEstimates) {
        void* subgroup = nullptr;
        int32_t number = 0;
        for (const ExactStatement* s = o->statements; s; s = s->next) {
            // Counts every statement, labelled or not, so a subgroup's number is the statement's
            // position in the list.
            number++;
            // One label anywhere gives every statement a subgroup, and those without a label get
            // an empty title.
            if (labelWidth > 0) {
                // One subgroup per statement, named by its number and labelled by its label.
                if (subgroup) reportRc(endGroup(subgroup));
                char name[64] = {0};
                int32_t n = xpmstr(name, sizeof name - 1, PROC_MSG_SET, MSG_STATEMENT_GROUP, {hostInt(number)});
                OutAttr sg[3]{};
                outAttrText(sg[0], OK_NAME, ruxtxt(name, std::max(n, 0)));
                outAttrObject(sg[1], OK_HANDLE_OUT, nullptr);
                outAttrText(sg[2], OK_TITLE, s->label ? literalText(s->label) : literalText(""));
                reportRc(wobmth(ctl->outputManager, nullptr, OM_CREATE_GROUP, 3, sg));
                subgroup = outAttrHandle(sg[1]);
            }
            std::vector<const ExactTest*> tests = statementTests(ctl, s);
            if (!tests.empty()) XctPrintTest(ctl, &buffers, s, effectWidth, labelWidth, tests);
            if (!anyEstimates) continue;
            // An estimate value of 1 asks for parameter estimates, 2 for odds ratios and 3 for
            // both, with the parameters printed first.
            if (s->estimate == 1 || s->estimate == 3) XctPrintParm(ctl, &buffers, s, parameterWidth, labelWidth, false);
            if (s->estimate == 2 || s->estimate == 3) XctPrintParm(ctl, &buffers, s, parameterWidth, labelWidth, true);
        }
        // Earlier subgroups are closed when the next statement opens its own, so the continue
        // above leaves none behind. Only the last is still open here, and it must end before the
        // enclosing group.
        if (subgroup) reportRc(endGroup(subgroup));
    }
    if (group) reportRc(endGroup(group));
}
