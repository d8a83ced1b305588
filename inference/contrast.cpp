// CONTRAST statements: the coefficient rows of each statement over the fitted parameters (with
// the GLM fill-in into containing effects), their estimability, the optional coefficient table,
// the estimate of each row with its Wald limits and the joint Wald test of the rows. The
// results of all statements are staged first, then printed in the ContrastTest and
// ContrastEstimate tables one after the other.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/parmvector.h"
#include "core/requests.h"
#include "core/tabledef.h"
#include "design/effects.h"
#include "design/levalloc.h"
#include "design/levhyp.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "host/helpers.h"
#include "inference/analysis_steps.h"
#include "inference/hypothesis.h"
#include "numerics/numerics.h"

namespace {

constexpr double kLogLargest = 709.78271289339;
constexpr double kVarianceFloor = 1e-12;
constexpr int32_t kLabelMax = 256;

enum ContrastMessage : int32_t {
    MSG_DF = 95, MSG_WALD = 166, MSG_PROB = 93,
    MSG_NOT_IN_MODEL = 436, MSG_NOT_ESTIMABLE = 646, MSG_RANK_DEFICIENT = 651,
};

// One staged result: a row record (Type "PARM"/"EXP ") or the statement's test record.
struct ContrastRecord {
    char type[4];
    char reserved1[28];
    char contrast[256];
    char reserved2[4];
    int32_t row;
    int32_t df;
    char reserved3[4];
    double estimate;
    double stdErr;
    double waldChiSq;
    double probChiSq;
    double alpha;
    double lowerLimit;
    double upperLimit;
};
static_assert(sizeof(ContrastRecord) == 360, "a contrast record is 360 bytes");

// The staged records of one statement: its rows (with ESTIMATE=), then its test record.
struct StatementResults {
    const ContrastStmt* stmt;
    std::vector<ContrastRecord> rows;
    ContrastRecord test;
};

// Clears a contrast record for statement c: blank texts, the label as the contrast's name, and
// every statistic missing.
void clearRecord(ContrastRecord& r, const ContrastStmt* c) {
    std::memset(&r, 0, sizeof r);
    std::memset(r.type, ' ', sizeof r.type);
    std::memset(r.contrast, ' ', sizeof r.contrast);
    if (c->label != nullptr && c->labelLength > 0)
        std::memcpy(r.contrast, c->label, static_cast<size_t>(std::min<int32_t>(c->labelLength, kLabelMax)));
    const double missing = hostMissing();
    r.estimate = r.stdErr = r.waldChiSq = r.probChiSq = r.lowerLimit = r.upperLimit = missing;
    r.alpha = missing;
}

// True when two texts are equal, ignoring the case of ASCII letters.
bool equalNoCase(const char* a, int32_t na, const char* b, int32_t nb) {
    if (na != nb) return false;
    for (int32_t i = 0; i < na; i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// True when a name starts with INTERCEPT, in any case.
bool namesIntercept(const char* name, int32_t length) {
    return length >= 9 && equalNoCase(name, 9, "INTERCEPT", 9);
}

// Defines the table of the contrasts' Wald tests: contrast, DF, chi-square and p-value.
void defineContrastTest(void* manager, ContrastRecord* rec, int32_t width, void** table) {
    void* t = createDataObject(manager, "ContrastTest", literalText("Wald Test for Contrasts"));
    addColumn(t, COL_TEXT, "Contrast", literalText("Contrast"), width, rec->contrast);
    addColumn(t, COL_INT, "DF", msgText(MSG_DF), 0, &rec->df);
    addColumn(t, COL_DOUBLE, "WaldChiSq", msgText(MSG_WALD), 0, &rec->waldChiSq);
    addColumn(t, COL_DOUBLE, "ProbChiSq", msgText(MSG_PROB), 0, &rec->probChiSq);
    *table = endDefinition(t);
}

// Defines the table of the contrast rows' estimates, with their standard errors and limits.
void defineContrastEstimate(void* manager, ContrastRecord* rec, int32_t width, void** table) {
    void* t = createDataObject(manager, "ContrastEstimate", literalText("Estimates for Contrast Rows"));
    addColumn(t, COL_TEXT, "Contrast", literalText("Contrast"), width, rec->contrast);
    addColumn(t, COL_TEXT, "Type", literalText("Type"), 4, rec->type);
    addColumn(t, COL_INT, "Row", literalText("Row"), 0, &rec->row);
    addColumn(t, COL_DOUBLE, "Estimate", literalText("Estimate"), 0, &rec->estimate);
    addColumn(t, COL_DOUBLE, "StdErr", literalText("Standard Error"), 0, &rec->stdErr);
    addColumn(t, COL_DOUBLE, "Alpha", literalText("Alpha"), 0, &rec->alpha);
    addColumn(t, COL_DOUBLE, "LowerLimit", literalText("Lower Limit"), 0, &rec->lowerLimit);
    addColumn(t, COL_DOUBLE, "UpperLimit", literalText("Upper Limit"), 0, &rec->upperLimit);
    addColumn(t, COL_DOUBLE, "WaldChiSq", msgText(MSG_WALD), 0, &rec->waldChiSq);
    addColumn(t, COL_DOUBLE, "ProbChiSq", msgText(MSG_PROB), 0, &rec->probChiSq);
    *table = endDefinition(t);
}

// The EXP form of a row record: exp of the estimate and limits, the delta-method error.
void expForm(ContrastRecord& r) {
    const double largest = hostSpecial(SPECIAL_LARGEST);
    if (wzmis(r.estimate)) {
        r.estimate = hostSpecial(SPECIAL_BLANK);
        return;
    }
    if (r.estimate >= kLogLargest) {
        r.estimate = r.stdErr = r.lowerLimit = r.upperLimit = largest;
        return;
    }
    r.estimate = std::exp(r.estimate);
    if (!wzmis(r.stdErr) && r.stdErr > kVarianceFloor) {
        for (double* limit : {&r.lowerLimit, &r.upperLimit})
            if (!wzmis(*limit)) *limit = *limit >= kLogLargest ? largest : std::exp(*limit);
    }
    if (!wzmis(r.stdErr)) r.stdErr *= r.estimate;
}

}  // namespace

// Looks up each entry's effect among the contrast model's effects; -1 (message 421) when one
// is not there.
int32_t SetZIndex(LogiControl* ctl, ContrastStmt* stmt) {
    const LevModel* model = static_cast<const LevModel*>(stmt->model);
    for (uint32_t i = 0; i < stmt->nEntries; i++) {
        const EffectRec* e = stmt->effects != nullptr ? stmt->effects[i] : nullptr;
        const char* name = e != nullptr && e->name != nullptr ? e->name : "";
        const int32_t length = e != nullptr && e->name != nullptr ? static_cast<int32_t>(std::strlen(e->name)) : 0;
        int32_t found = -1;
        if (namesIntercept(name, length) && model->nEffects > 0 && !(model->flags & LEV_NO_INTERCEPT && ctl->nIntercepts < 2)) {
            found = 0;
        } else {
            for (int32_t f = 0; f < model->nEffects && found < 0; f++) {
                const char* fname = model->effects[f].name;
                if (equalNoCase(name, length, fname, static_cast<int32_t>(std::strlen(fname)))) found = f;
            }
        }
        if (found < 0) {
            addReportNote(ctl, 1, ruxmsgs(PROC_MSG_SET, MSG_NOT_IN_MODEL, {hostText(name, length)}));
            return -1;
        }
        stmt->effectIndex[i] = static_cast<int16_t>(found);
    }
    return 0;
}

// The coefficient table of a statement: one row per parameter, one column per contrast row.
void PrintContrastCoeff(LogiControl* ctl, const char* label, int32_t labelLength, int32_t rows,
                        int32_t n, const double* L) {
    if (ctl->outputManager == nullptr) return;
    const NameEntry* names = ctl->currentParmNames != nullptr ? ctl->currentParmNames : ctl->parmNames;
    int32_t width = 9;
    for (int32_t i = 0; i < n && names != nullptr; i++) width = std::max<int32_t>(width, names[i].length);
    std::vector<char> name(static_cast<size_t>(width));
    std::vector<double> cells(static_cast<size_t>(rows > 0 ? rows : 1));
    void* t = createDataObject(ctl->outputManager, "ContrastCoeff", ruxtxt(label, labelLength));
    addColumn(t, COL_TEXT, "Parameter", literalText("Parameter"), width, name.data());
    for (int32_t r = 0; r < rows; r++) {
        char column[16];
        std::snprintf(column, sizeof column, "Row%d", static_cast<int>(r + 1));
        addColumn(t, COL_DOUBLE, column, literalText(column), 0, &cells[static_cast<size_t>(r)], "GenericRow");
    }
    endDefinition(t);
    std::string labelText(label, static_cast<size_t>(labelLength));
    void* inst = openReportInstance(ctl, t, "Plov.Logistic.ContrastCoeff", {templateText("ContrastLabel", labelText.c_str())});
    for (int32_t i = 0; i < n; i++) {
        if (names != nullptr) wzstmov(names[i].text, names[i].length, name.data(), width);
        for (int32_t r = 0; r < rows; r++) cells[static_cast<size_t>(r)] = L[static_cast<size_t>(r) * static_cast<size_t>(n) + i];
        emitReportRow(inst);
    }
    closeReportInstance(ctl, inst);
}

namespace {

// The contrast label of statement c as a message argument.
HostArg contrastLabel(const ContrastStmt* c) {
    return hostText(c->label != nullptr ? c->label : "", c->label != nullptr ? c->labelLength : 0);
}

// The estimate rows of a contrast from its hypothesis matrix M of r rows: each row's estimate,
// and for a row that is estimable (flag 0) with a variance above the floor its standard error,
// Wald test and limits at the statement's ALPHA=.
std::vector<ContrastRecord> rowEstimates(const ContrastStmt* c, const std::vector<double>& M, int32_t r,
                                         const std::vector<int32_t>& flags) {
    std::vector<ContrastRecord> rows;
    const double z = zprobit(1.0 - 0.5 * c->alpha);
    for (int32_t i = 0; i < r; i++) {
        ContrastRecord row;
        clearRecord(row, c);
        row.row = i + 1;
        row.alpha = c->alpha;
        if (!flags[static_cast<size_t>(i)]) {
            const double estimate = M[gradientAt(r) + i];
            const double v = M[diagonalAt(i)];
            row.estimate = estimate;
            if (v > kVarianceFloor) {
                row.stdErr = std::sqrt(v);
                row.waldChiSq = estimate * estimate / v;
                row.lowerLimit = estimate - z * row.stdErr;
                row.upperLimit = estimate + z * row.stdErr;
                row.df = 1;
                row.probChiSq = zpgx2(row.waldChiSq, 1);
            } else {
                // A variance at or below the floor: its root as the error, no test.
                row.stdErr = std::sqrt(std::max(v, 0.0));
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// The joint Wald test of a contrast's r rows into its test record: the rank the sweep of M
// finds is the DF (a warning when it is below r), with the chi-square and its p-value.
void jointTest(LogiControl* ctl, const ContrastStmt* c, std::vector<double>& M, int32_t r, ContrastRecord* test) {
    std::vector<char> status(static_cast<size_t>(r) + 1);
    std::vector<double> work(static_cast<size_t>(r) + 1);
    double chi = 0.0;
    const int32_t rank = sweepHypothesis(M.data(), r, 1e-12, status.data(), work.data(), &chi);
    if (rank < r) {
        xpmlog(PROC_MSG_SET, MSG_RANK_DEFICIENT, {contrastLabel(c)});
        raiseReturnCode(ctl, RC_WARNING);
    }
    test->df = rank;
    test->waldChiSq = rank > 0 ? chi : hostMissing();
    test->probChiSq = rank > 0 ? zpgx2(chi, rank) : hostMissing();
}

// The Wald test table, one row per statement, and the estimates table with the PARM and EXP
// rows that each statement's ESTIMATE= asks for; each only when it was defined.
void printContrastTables(LogiControl* ctl, const std::vector<StatementResults>& results, ContrastRecord* rec,
                         void* testTable, void* estimateTable, int32_t estimateGroups) {
    if (testTable != nullptr) {
        void* t = openReportInstance(ctl, testTable, "Plov.Logistic.ContrastTest");
        for (const StatementResults& s : results) {
            *rec = s.test;
            emitReportRow(t);
        }
        closeReportInstance(ctl, t);
    }
    if (estimateTable != nullptr) {
        void* t = openReportInstance(ctl, estimateTable, "Plov.Logistic.ContrastEstimate",
                                     {templateInt("NRows", estimateGroups)});
        for (const StatementResults& s : results) {
            const uint8_t how = s.stmt->estimate;
            if (how == 2 || how == 3)
                for (const ContrastRecord& row : s.rows) {
                    *rec = row;
                    std::memcpy(rec->type, "PARM", 4);
                    if (wzmis(rec->estimate)) rec->estimate = hostSpecial(SPECIAL_BLANK);
                    emitReportRow(t);
                }
            if (how == 1 || how == 3)
                for (const ContrastRecord& row : s.rows) {
                    *rec = row;
                    std::memcpy(rec->type, "EXP ", 4);
                    expForm(*rec);
                    emitReportRow(t);
                }
        }
        closeReportInstance(ctl, t);
    }
}

}  // namespace

// Every CONTRAST statement of the fitted model: rows, estimates, joint test and the tables.
int32_t logictr(LogiControl* ctl) {
    const FitDims d = fitDims(ctl);
    LevModel* model = ctl->fullModel;
    HermiteBlock* hermite = groupHermite(ctl);
    AllocatorObject* pool = ctl->byPool != nullptr ? ctl->byPool : ctl->poolB;
    int32_t width = 1, estimateGroups = 0;
    for (const ContrastStmt* c = ctl->contrastList; c != nullptr; c = c->next) {
        width = std::max<int32_t>(width, std::min<int32_t>(c->labelLength, kLabelMax));
        estimateGroups += c->estimate == 3 ? 2 : c->estimate != 0 ? 1 : 0;
    }
    ContrastRecord* rec = levNew<ContrastRecord>(pool, 1);
    void* testTable = nullptr;
    void* estimateTable = nullptr;
    if (ctl->outputManager != nullptr) {
        defineContrastTest(ctl->outputManager, rec, width, &testTable);
        if (estimateGroups > 0) defineContrastEstimate(ctl->outputManager, rec, width, &estimateTable);
    }

    std::vector<StatementResults> results;
    AllocatorObject* rowsPool = levPool();
    for (ContrastStmt* c = ctl->contrastList; c != nullptr; c = c->next) {
        StatementResults s;
        s.stmt = c;
        clearRecord(s.test, c);
        s.test.df = 0;
        bool found = false, estimable = false;
        HypothesisBlock* block = nullptr;
        if (model != nullptr && model->nColumns == d.n && d.n > 0) {
            c->model = model;
            c->effectIndex = levNew<int16_t>(pool, c->nEntries > 0 ? c->nEntries : 1);
            found = SetZIndex(ctl, c) == 0;
        }
        const int32_t r = static_cast<int32_t>(c->nRows);
        std::vector<int32_t> flags(static_cast<size_t>(r > 0 ? r : 1), 0);
        if (found && r > 0) {
            // The rows come from a private pool that goes whole at the end.
            AllocatorObject* requestPool = c->pool;
            c->pool = rowsPool;
            block = zlevcon(c);
            c->pool = requestPool;
        }
        if (block != nullptr) {
            int32_t nonEstimable = 0;
            if (ctl->glmCoding) {
                if (hermite != nullptr) RestoreHermite(hermite);
                nonEstimable = zlevcke(block, hermite, c->singular, flags.data());
            }
            estimable = nonEstimable == 0;
            if (c->e) PrintContrastCoeff(ctl, c->label != nullptr ? c->label : "", c->label != nullptr ? c->labelLength : 0, r, d.n, block->L);
            dropInestimable(ctl, block->L, r);
            std::vector<double> M(static_cast<size_t>(borderedSize(r)));
            hypothesisMatrix(ctl, block->L, r, nullptr, M.data());
            if (c->estimate != 0) s.rows = rowEstimates(c, M, r, flags);
            if (estimable) jointTest(ctl, c, M, r, &s.test);
        }
        if (!found) {
            raiseReturnCode(ctl, RC_WARNING);
        } else if (!estimable) {
            const HostArg label = contrastLabel(c);
            addReportNote(ctl, 1, ruxmsgs(PROC_MSG_SET, MSG_NOT_ESTIMABLE, {label}));
            xpmlog(PROC_MSG_SET, MSG_NOT_ESTIMABLE, {label});
            raiseReturnCode(ctl, RC_WARNING);
        }
        results.push_back(std::move(s));
    }
    xmpoold(rowsPool);
    printContrastTables(ctl, results, rec, testTable, estimateTable, estimateGroups);
    return 0;
}

namespace {

// CLASS variables two effects share (the count of the intersection of their lists).
int32_t sharedClassVars(const LevEffect& a, const LevEffect& b) {
    int32_t n = 0;
    for (int32_t i = 0; i < a.nClass; i++)
        for (int32_t j = 0; j < b.nClass; j++)
            if (a.classVars[i] == b.classVars[j]) {
                n++;
                break;
            }
    return n;
}

// Row `row` of a row-major matrix of n columns.
double* rowOf(double* L, int32_t row, int32_t n) { return L + static_cast<size_t>(row) * static_cast<size_t>(n); }

}  // namespace

// The rows of the statement: values placed on the columns of each entry's effect, then under
// GLM coding spread into the unnamed effects that contain a named one.
HypothesisBlock* zlevcon(ContrastStmt* request) {
    const LevModel* model = static_cast<const LevModel*>(request->model);
    if (model == nullptr || request->effectIndex == nullptr) return nullptr;
    const int32_t E = model->nEffects;
    for (uint32_t i = 0; i < request->nEntries; i++) {
        const int32_t e = request->effectIndex[i];
        if (e < 0 || e >= E || model->effects[e].nColumns < 1) return nullptr;
    }
    const int32_t n = model->nColumns;
    const int32_t rows = static_cast<int32_t>(request->nRows);
    HypothesisBlock* block = levNew<HypothesisBlock>(request->pool, 1);
    block->model = model;
    block->rows = rows;
    block->L = levNew<double>(request->pool, static_cast<size_t>(rows > 0 ? rows : 1) * static_cast<size_t>(n));
    std::vector<uint8_t> marked(static_cast<size_t>(E));
    // INTERCEPT(n) in a model with several intercepts starts at the n-th intercept column.
    std::vector<int32_t> offset(request->nEntries, 0);
    for (uint32_t i = 0, m = 0; i < request->nEntries; i++) {
        if (request->effectIndex[i] != 0 || model->effects[0].nColumns < 2) continue;
        if (m < request->nInterceptEnds) {
            const int32_t end = request->interceptEnds[m];
            const int32_t before = m > 0 ? request->interceptEnds[m - 1] : 0;
            if (end > before && static_cast<uint32_t>(end) <= request->nInterceptNumbers) {
                const int32_t number = static_cast<int32_t>(request->interceptNumbers[end - 1]);
                offset[i] = std::clamp(number - 1, 0, model->effects[0].nColumns - 1);
            }
        }
        m++;
    }
    uint32_t first = 0;
    for (int32_t r = 0; r < rows; r++) {
        uint32_t end = static_cast<uint32_t>(request->rowEnds[r]);
        if (end > request->nEntries) end = request->nEntries;
        double* L = rowOf(block->L, r, n);
        std::fill(marked.begin(), marked.end(), 0);
        for (uint32_t i = first; i < end; i++) {
            const int32_t e = request->effectIndex[i];
            const LevEffect& eff = model->effects[e];
            const int32_t from = i == 0 ? 0 : request->valueEnds[i - 1];
            int32_t q = request->valueEnds[i] - from;
            const int32_t shift = offset[i], room = eff.nColumns - shift;
            if (q > room) {
                xpmlog(172, 236, {hostText(eff.name), hostInt(room)});
                q = room;
            }
            marked[static_cast<size_t>(e)] = 1;
            for (int32_t j = 0; j < q; j++)
                if (static_cast<uint32_t>(from + j) < request->nValues)
                    L[eff.firstColumn + shift + j] = request->values[from + j];
        }
        if (request->glm) {
            for (uint32_t i = first; i < end; i++) {
                const int32_t e = request->effectIndex[i];
                const LevEffect& ee = model->effects[e];
                for (int32_t f = 0; f < E; f++) {
                    if (marked[static_cast<size_t>(f)]) continue;
                    const LevEffect& ef = model->effects[f];
                    if (zlevefc(&ee, &ef) != -1) continue;
                    if (e == 0 && ef.nCont > 0) continue;
                    bool nearer = false;
                    for (uint32_t g = first; g < end && !nearer; g++) {
                        const LevEffect& eg = model->effects[request->effectIndex[g]];
                        if (zlevefc(&ee, &eg) == -1) nearer = sharedClassVars(eg, ef) > ee.nClass;
                    }
                    if (!nearer) Fillin(model, L, f, e);
                }
            }
        }
        first = end;
    }
    return block;
}
