// TEST statements: each statement's equations become the rows of a linear hypothesis
// L b + h = 0 over the fitted parameters (left side minus right side), and its Wald
// chi-square is printed in the TestStmts table, or under PRINT in a group of its own with the
// matrices [L V L' | L b + h] before and after sweeping.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/parmvector.h"
#include "core/reportout.h"
#include "core/requests.h"
#include "design/levalloc.h"
#include "design/levnames.h"
#include "fit/loop.h"
#include "host/helpers.h"
#include "host/outobj.h"
#include "inference/analysis_steps.h"
#include "inference/hypothesis.h"
#include "numerics/numerics.h"

namespace {

constexpr double kEps = 1.110223024625157e-16;
constexpr int32_t kEquationNameWidth = 10;

enum TestMessage : int32_t {
    MSG_PRINT_BEFORE = 265, MSG_PRINT_AFTER = 266, MSG_PRINT_BEFORE_NOTE = 267,
    MSG_PRINT_AFTER_NOTE = 268, MSG_GROUP_LABELLED = 269, MSG_GROUP_NUMBERED = 270,
    MSG_STATEMENT_LABELLED = 345, MSG_STATEMENT_NUMBERED = 346, MSG_FOOT_INVALID = 347,
    MSG_FOOT_SINGULAR = 348, MSG_UNKNOWN_LABELLED = 350, MSG_UNKNOWN = 351,
};

// The statement's rows: the larger of its end-of-equation and '=' token counts.
int32_t hypothesisRows(const TestStmt* t) {
    int32_t ends = 0, equals = 0;
    for (uint32_t i = 0; i < t->nTokens; i++) {
        if (t->tokens[i] == TEST_TOKEN_END) ends++;
        else if (t->tokens[i] == TEST_TOKEN_EQUALS) equals++;
    }
    return ends > equals ? ends : equals;
}

// The position of a name among the parameter names (compared in upper case), or -1.
int32_t findParameter(const NameEntry* names, int32_t n, const char* text, int32_t length) {
    char want[64], have[64];
    if (length <= 0 || length > static_cast<int32_t>(sizeof want)) return -1;
    std::memcpy(want, text, static_cast<size_t>(length));
    wzstrup(want, length);
    for (int32_t j = 0; j < n; j++) {
        if (names[j].text == nullptr || names[j].length != length) continue;
        std::memcpy(have, names[j].text, static_cast<size_t>(length));
        wzstrup(have, length);
        if (std::memcmp(want, have, static_cast<size_t>(length)) == 0) return j;
    }
    return -1;
}

// The statement's name in the output: its label, or "Test" and its number.
int32_t statementLabel(const TestStmt* t, int32_t number, const char* prefix, char* out, size_t size) {
    if (t->labelLength > 0 && t->label != nullptr) {
        int32_t n = t->labelLength < static_cast<int32_t>(size) ? t->labelLength : static_cast<int32_t>(size) - 1;
        std::memcpy(out, t->label, static_cast<size_t>(n));
        out[n] = '\0';
        return n;
    }
    return std::snprintf(out, size, "%s%d", prefix, static_cast<int>(number));
}

// Creates the output group of TEST statement `number`, named and titled by its label or its
// number.
void openStatementGroup(LogiControl* ctl, const TestStmt* t, int32_t number, void** group) {
    *group = nullptr;
    if (ctl->outputManager == nullptr) return;
    char name[300];
    statementLabel(t, number, "Test", name, sizeof name);
    OutAttr g[6]{};
    outAttrText(g[0], OK_NAME, literalText(name));
    outAttrObject(g[1], OK_HANDLE_OUT, nullptr);
    outAttrText(g[2], OK_TITLE,
                t->labelLength > 0 ? ruxmsgs(PROC_MSG_SET, MSG_GROUP_LABELLED, {hostText(t->label, t->labelLength)})
                                   : ruxmsgs(PROC_MSG_SET, MSG_GROUP_NUMBERED, {hostInt(number)}));
    outAttrInt(g[3], OK_STEP_FLAG, 1);
    outAttrText(g[4], OK_STEP_TEXT, literalText("Label"));
    outAttrInt(g[5], OK_GROUP_FLAG_435, 0);
    reportRc(wobmth(ctl->outputManager, nullptr, OM_CREATE_GROUP, 6, g));
    *group = outAttrHandle(g[1]);
}

// One printed matrix of r rows and r + 1 columns from a bordered packed matrix.
void printTestMatrix(LogiControl* ctl, const char* name, int32_t title, int32_t note,
                     const double* M, int32_t r, const OutLabel* rowNames) {
    if (ctl->outputManager == nullptr) return;
    OutAttr a[14]{};
    int32_t n = 0;
    outAttrText(a[n++], OK_TEMPLATE, literalText("Plov.Logistic.Matrix"));
    outAttrText(a[n++], OK_NAME, literalText(name));
    outAttrText(a[n++], OK_TITLE, ruxmsg(PROC_MSG_SET, title));
    outAttrCounted(a[n++], OK_STORAGE, "sa", 2);
    outAttrArray(a[n++], OK_MATRIX_VALUES, OAT_DOUBLES, M);
    outAttrInt(a[n++], OK_MATRIX_ROWS, r);
    outAttrInt(a[n++], OK_MATRIX_COLUMNS, r + 1);
    outAttrInt(a[n++], 278, 0);
    outAttrArray(a[n++], OK_ROW_LABELS, OAT_LABELS, rowNames);
    outAttrInt(a[n++], OK_LEVEL, 1);
    outAttrText(a[n++], 267, ruxmsg(PROC_MSG_SET, note));
    outAttrInt(a[n++], 280, 1);
    outAttrInt(a[n++], 366, 1);
    reportRc(wobmth(ctl->outputManager, nullptr, OM_OUTPUT_MATRIX, n, a));
}

}  // namespace

// The parameter names that TEST equations are matched against: the current group's names of
// the k intercepts and of every design column, in parameter-vector order.
void GetNames(LogiControl* ctl, NameEntry* table) {
    const FitDims d = fitDims(ctl);
    const NameEntry* names = ctl->currentParmNames != nullptr ? ctl->currentParmNames : ctl->parmNames;
    for (int32_t i = 0; i < d.n; i++) table[i] = names != nullptr ? names[i] : NameEntry{0, 0, nullptr};
}

// Turns every TEST statement into its hypothesis rows L b + h = 0.
int32_t logites(LogiControl* ctl) {
    const FitDims d = fitDims(ctl);
    AllocatorObject* pool = ctl->byPool != nullptr ? ctl->byPool : ctl->poolB;
    std::vector<NameEntry> names(static_cast<size_t>(d.n > 0 ? d.n : 1));
    GetNames(ctl, names.data());
    for (TestStmt* t = ctl->testList; t != nullptr; t = t->next) {
        const int32_t rows = hypothesisRows(t);
        t->rank = static_cast<uint32_t>(rows);
        t->hypothesis = levNew<double>(pool, static_cast<size_t>(rows > 0 ? rows : 1) * static_cast<size_t>(d.n));
        t->rhs = levNew<double>(pool, static_cast<size_t>(rows > 0 ? rows : 1));
        t->waldChiSq = 0.0;   // 0: valid; set to missing below when a name is unknown
        int32_t row = 0, side = 1, sign = 1;
        bool seenEquals = false;
        uint32_t tok = 0, num = 0, name = 0;
        uint32_t savedTok = 0, savedNum = 0, savedName = 0;
        auto constant = [&](uint32_t i) { return i < t->nConstants ? t->constants[i] : 0.0; };
        while (tok < t->nTokens) {
            const int16_t code = t->tokens[tok++];
            const bool negate = side * sign < 1;
            switch (code) {
            case TEST_TOKEN_END:
                row++;
                num++;
                side = sign = 1;
                seenEquals = false;
                break;
            case TEST_TOKEN_EQUALS:
                if (!seenEquals) {
                    savedTok = tok;
                    savedNum = num;
                    savedName = name;
                    side = -1;
                    seenEquals = true;
                } else {
                    // x = y = z: the middle term starts the next row.
                    row++;
                    side = sign = 1;
                    seenEquals = false;
                    tok = savedTok;
                    num = savedNum;
                    name = savedName;
                }
                break;
            case TEST_TOKEN_CONSTANT: {
                const double v = constant(num++);
                if (row < rows) t->rhs[row] += negate ? -v : v;
                sign = 1;
                break;
            }
            case TEST_TOKEN_MINUS: sign = -sign; break;
            case TEST_TOKEN_NAME: {
                const char* text = nullptr;
                int32_t length = 0;
                zgetnmr(t->names, static_cast<int32_t>(name++), &text, &length);
                const double coefficient = constant(num++);
                int32_t matchLength = length;
                if (d.k >= 2 && length == 10 && text != nullptr) {
                    char upper[10];
                    std::memcpy(upper, text, 10);
                    wzstrup(upper, 10);
                    if (std::memcmp(upper, "INTERCEPT1", 10) == 0) matchLength = 9;
                }
                const int32_t j = text != nullptr ? findParameter(names.data(), d.n, text, matchLength) : -1;
                if (j < 0) {
                    const HostArg n = hostText(text != nullptr ? text : "", text != nullptr ? length : 0);
                    if (t->labelLength > 0) xpmlog(PROC_MSG_SET, MSG_UNKNOWN_LABELLED, {n, hostText(t->label, t->labelLength)});
                    else xpmlog(PROC_MSG_SET, MSG_UNKNOWN, {n});
                    t->waldChiSq = hostMissing();
                    raiseReturnCode(ctl, RC_FIT_FAILED);
                } else if (row < rows) {
                    t->hypothesis[static_cast<size_t>(row) * static_cast<size_t>(d.n) + j] += negate ? -coefficient : coefficient;
                }
                sign = 1;
                break;
            }
            default: break;   // '+' and brace lists carry nothing here
            }
        }
    }
    return 0;
}

namespace {

// True when the statement has no hypothesis or rank, or a coefficient on a parameter outside
// the fitted model or not estimable.
bool invalidHypothesis(const LogiControl* ctl, const TestStmt* t, int32_t r, int32_t n) {
    bool invalid = t->hypothesis == nullptr || wzmis(t->waldChiSq) || r == 0;
    for (int32_t a = 0; a < r && !invalid; a++)
        for (int32_t j = 0; j < n && !invalid; j++) {
            const double l = t->hypothesis[static_cast<size_t>(a) * static_cast<size_t>(n) + j];
            if (std::fabs(l) > kEps && (ctl->sweepMask[j] != SWEPT || ctl->sweepResult[j] != SWEPT)) invalid = true;
        }
    return invalid;
}

// The Wald test of statement `number`'s r equations, with its matrices printed before and after
// the sweep under PRINT. Returns ' ', or '*' when the equations are singular (no test).
char waldTest(LogiControl* ctl, const TestStmt* t, int32_t number, int32_t r, double* chi, int32_t* df, double* p) {
    char flag = ' ';
    std::vector<double> M(static_cast<size_t>(borderedSize(r)));
    std::vector<double> work(static_cast<size_t>(r) + 1);
    std::vector<char> status(static_cast<size_t>(r) + 1);
    hypothesisMatrix(ctl, t->hypothesis, r, t->rhs, M.data());
    std::vector<char> rowText(static_cast<size_t>(r) * kEquationNameWidth);
    std::vector<NameEntry> rowNames(static_cast<size_t>(r));
    for (int32_t a = 0; a < r; a++) {
        char text[16];
        std::snprintf(text, sizeof text, "Equation%2d", static_cast<int>(a + 1) % 100);
        std::memcpy(rowText.data() + static_cast<size_t>(a) * kEquationNameWidth, text, kEquationNameWidth);
        rowNames[static_cast<size_t>(a)] = NameEntry{0, kEquationNameWidth, rowText.data() + static_cast<size_t>(a) * kEquationNameWidth};
    }
    if (t->print) {
        addReportNote(ctl, 2,
                      t->labelLength > 0 ? ruxmsgs(PROC_MSG_SET, MSG_STATEMENT_LABELLED, {hostText(t->label, t->labelLength)})
                                         : ruxmsgs(PROC_MSG_SET, MSG_STATEMENT_NUMBERED, {hostInt(number)}));
        printTestMatrix(ctl, "TestPrint1", MSG_PRINT_BEFORE, MSG_PRINT_BEFORE_NOTE, M.data(), r, nameLabels(rowNames.data()));
    }
    double c = 0.0;
    const int32_t rank = sweepHypothesis(M.data(), r, ctl->singular, status.data(), work.data(), &c);
    if (rank == r) {
        *chi = c;
        *df = r;
        *p = zpgx2(c, r);
    } else {
        flag = '*';
    }
    if (t->print)
        printTestMatrix(ctl, "TestPrint2", MSG_PRINT_AFTER, MSG_PRINT_AFTER_NOTE, M.data(), r, nameLabels(rowNames.data()));
    return flag;
}

// The one-row table of statement `number` in its own output group: its label (or number) and
// the footnote of its flag.
void oneStatementTable(LogiControl* ctl, const TestStmt* t, int32_t number, char flag) {
    char number16[16];
    std::snprintf(number16, sizeof number16, "%d", static_cast<int>(number));
    char labelText[300];
    statementLabel(t, number, "", labelText, sizeof labelText);
    OutAttr a[6]{};
    int32_t n = 0;
    outAttrObject(a[n++], OK_OBJECT, nullptr);
    outAttrObject(a[n++], OK_OBJECT, ctl->testStmtsTable);
    outAttrText(a[n++], OK_TEMPLATE, literalText("Plov.Logistic.OneTestStmt"));
    outAttrText(a[n++], OK_VARIABLE, literalText("TestLabel"));
    outAttrText(a[n++], OK_VALUE, literalText(t->labelLength > 0 ? labelText : number16));
    if (flag != ' ') outAttrText(a[n++], OK_FOOTNOTE, ruxmsg(PROC_MSG_SET, flag == '#' ? MSG_FOOT_INVALID : MSG_FOOT_SINGULAR));
    reportRc(wobmth(ctl->outputManager, nullptr, OM_OPEN_INSTANCE, n, a));
    void* one = outAttrHandle(a[0]);
    ctl->currentInstance = one;
    emitReportRow(one);
    closeReportInstance(ctl, one);
}

// Ends the table of all statements, with the footnotes of the flags that occurred.
void closeTestTable(LogiControl* ctl, void* table, bool anyInvalid, bool anySingular) {
    closeReportInstance(ctl, table, true,
                        {anyInvalid ? ruxmsg(PROC_MSG_SET, MSG_FOOT_INVALID) : nullptr,
                         anySingular ? ruxmsg(PROC_MSG_SET, MSG_FOOT_SINGULAR) : nullptr});
    ctl->currentInstance = nullptr;
}

}  // namespace

// The Wald test of every TEST statement and its table rows.
int32_t logitpr(LogiControl* ctl) {
    const FitDims d = fitDims(ctl);
    const double missing = hostMissing();
    double* cells = reportRow(ctl);
    const bool anyPrint = ctl->testPrint != 0;
    void* table = nullptr;
    if (!anyPrint) table = openReportInstance(ctl, ctl->testStmtsTable, "Plov.Logistic.TestStmts");
    bool anyInvalid = false, anySingular = false;
    int32_t number = 0;
    int32_t result = 0;
    for (TestStmt* t = ctl->testList; t != nullptr; t = t->next) {
        number++;
        const int32_t r = static_cast<int32_t>(t->rank);
        void* group = nullptr;
        if (anyPrint) openStatementGroup(ctl, t, number, &group);
        char flag = ' ';
        double chi = missing, p = missing;
        int32_t df = 0;
        const bool invalid = invalidHypothesis(ctl, t, r, d.n);
        if (invalid) flag = '#';
        else flag = waldTest(ctl, t, number, r, &chi, &df, &p);
        anyInvalid = anyInvalid || flag == '#';
        anySingular = anySingular || flag == '*';
        t->waldChiSq = chi;
        t->probChiSq = p;
        ctl->testStatus = flag;
        cells[1] = chi;
        cells[2] = df;
        cells[3] = p;
        char label[300];
        const int32_t length = statementLabel(t, number, "Test ", label, sizeof label);
        wzstmov(label, length, ctl->textBuffer, sizeof ctl->textBuffer);
        result = flag;
        if (!anyPrint) {
            emitReportRow(table);
            continue;
        }
        if (ctl->outputManager != nullptr && ctl->testStmtsTable != nullptr) oneStatementTable(ctl, t, number, flag);
        if (group != nullptr) reportRc(endGroup(group));
    }
    if (!anyPrint && table != nullptr) closeTestTable(ctl, table, anyInvalid, anySingular);
    return result != 0 ? result : 378;
}
