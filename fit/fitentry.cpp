// The fit entry: the parameter names of the fit, the sweep marks, the global score statistic
// at the intercept-only estimates, the start values and their checks, the iteration loop, and
// what every outcome of the fit leaves behind (notes, log messages, the return code, the
// post-fit pass and the proportional-odds test).
#include <cstring>
#include <string>

#include "core/parmvector.h"
#include "core/reportout.h"
#include "core/requests.h"
#include "core/tabledef.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "fit/analysis.h"
#include "fit/effectnotes.h"
#include "fit/fit.h"
#include "fit/loop.h"
#include "fit/postfit.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "host/outobj.h"
#include "numerics/numerics.h"

namespace {

constexpr int32_t MSG_MAXITER = 41;
constexpr int32_t MSG_NO_SLOPES = 243;
constexpr int32_t MSG_MISSING_START = 237;
constexpr int32_t MSG_START_NOT_INCREASING = 238;
constexpr int32_t MSG_COMPLETE_NOTE = 316;
constexpr int32_t MSG_QUASI_NOTE = 317;
constexpr int32_t MSG_COMPLETE_LOG = 394;
constexpr int32_t MSG_QUASI_LOG = 395;
constexpr int32_t MSG_INEST_NO_GROUP = 414;
constexpr int32_t MSG_RESULTS_SHOWN = 415;
constexpr int32_t MSG_QUESTIONABLE = 416;
constexpr int32_t MSG_INEST_NO_PARMS = 420;
constexpr int32_t MSG_ITER_HISTORY = 422;
constexpr int32_t MSG_OFFSET_START_NOT_INCREASING = 447;
constexpr int32_t MSG_OFFSET_START_FAILED = 449;
constexpr int32_t MSG_OFFSET_START_FAILED_STEP = 450;
constexpr int32_t MSG_COMPLETE_STEP = 544;
constexpr int32_t MSG_QUASI_STEP = 545;
constexpr int32_t MSG_MAXITER_STEP = 549;
constexpr int32_t MSG_MISSING_START_LOG = 551;
constexpr int32_t MSG_MISSING_START_STEP = 552;
constexpr int32_t MSG_BAD_START_LOG = 554;
constexpr int32_t MSG_BAD_START_STEP = 555;
constexpr int32_t MSG_FAILED_LOG = 557;
constexpr int32_t MSG_FAILED_STEP = 558;
constexpr int32_t MSG_NO_BETTER = 560;
constexpr int32_t MSG_NO_BETTER_STEP = 561;
constexpr int32_t MSG_NO_BETTER_NOTE = 628;

constexpr uint32_t CLASS_FAILED = 3;
constexpr int32_t ALLOC_FLAGS = 4102;

// True when a selection method is in effect.
bool withSelection(const LogiControl* ctl) { return ctl->selection != SEL_NONE; }

// One instance of `table` under `templatePath` with a single row from its bound values.
void emitOneRow(LogiControl* ctl, void* table, const char* templatePath) {
    void* instance = openReportInstance(ctl, table, templatePath);
    emitReportRow(instance);
    closeReportInstance(ctl, instance);
}

// The title line that marks every later table of the model as questionable.
void markQuestionable(LogiControl* ctl) {
    if (!logiPrinting(ctl)) return;
    OutAttr a[4]{};   // the first record is left to the host
    outAttrInt(a[1], OK_TEXT_ROLE, 2);
    outAttrInt(a[2], OK_MINUS_ONE, -1);
    outAttrText(a[3], OK_TEXT, ruxmsg(PROC_MSG_SET, MSG_QUESTIONABLE));
    reportRc(wobmth(ctl->outputManager, nullptr, OM_SET_ATTRIBUTES, 4, a));
}

// The names of the current parameters (k intercepts, then the design columns).
const NameEntry* currentNames(const LogiControl* ctl) {
    return ctl->currentParmNames != nullptr ? ctl->currentParmNames : ctl->parmNames;
}

// The fitted parameters' names: under model building the intercepts and the columns of the
// in-model effects, else every current parameter; one entry further under NOINT.
void ModelParmNames(LogiControl* ctl) {
    const NameEntry* names = currentNames(ctl);
    if (names == nullptr) {
        ctl->parmNameList = nullptr;
        return;
    }
    const FitDims d = fitDims(ctl);
    const NameEntry* list = names;
    const LevModel* m = ctl->design.model;
    if (ctl->modelBuilding && m != nullptr && ctl->effectStatus != nullptr) {
        if (ctl->inModelNames == nullptr)
            ctl->inModelNames = static_cast<NameEntry*>(
                fitAlloc(ctl, nullptr, sizeof(NameEntry) * static_cast<size_t>(d.n > 0 ? d.n : 1)));
        int32_t at = 0;
        for (int32_t i = 0; i < d.k; i++) ctl->inModelNames[at++] = names[i];
        for (int32_t e = 0; e < m->nEffects; e++) {
            if (!inModel(ctl->effectStatus[e])) continue;
            const LevEffect& effect = m->effects[e];
            for (int32_t c = 0; c < effect.nColumns && at < d.n; c++)
                ctl->inModelNames[at++] = names[d.k + effect.firstColumn + c];
        }
        list = ctl->inModelNames;
    }
    ctl->parmNameList = const_cast<NameEntry*>(list) + (ctl->noInt ? 1 : 0);
}

// SweepMask: the intercepts as the parameter indicators say; each effect's columns likewise
// while the effect is in the model, else '0'.
void IndexToSweep(LogiControl* ctl) {
    const FitDims d = fitDims(ctl);
    auto indicator = [&](int32_t i) {
        return ctl->parmIndicator != nullptr ? ctl->parmIndicator[i] : SWEPT;
    };
    for (int32_t i = 0; i < d.n; i++) ctl->sweepMask[i] = NOT_SWEPT;
    ctl->sweepMask[d.n] = NOT_SWEPT;
    for (int32_t i = 0; i < d.k; i++) ctl->sweepMask[i] = indicator(i);
    const LevModel* m = ctl->design.model;
    if (m == nullptr) {
        for (int32_t i = d.k; i < d.n; i++) ctl->sweepMask[i] = indicator(i);
        return;
    }
    for (int32_t e = 0; e < m->nEffects; e++) {
        const LevEffect& effect = m->effects[e];
        bool in = ctl->effectStatus == nullptr || inModel(ctl->effectStatus[e]);
        for (int32_t c = 0; c < effect.nColumns; c++) {
            int32_t i = d.k + effect.firstColumn + c;
            if (i < d.n) ctl->sweepMask[i] = in ? indicator(i) : NOT_SWEPT;
        }
    }
}

// The estimates of positions that the start evaluation could not sweep are 0.
void RedundantBeta(LogiControl* ctl) {
    const FitDims d = fitDims(ctl);
    for (int32_t i = d.k; i < d.n; i++)
        if (ctl->sweepResult[i] == NOT_SWEPT) ctl->beta[i] = 0.0;
}

// The global score statistic at the intercept-only estimates (missing when they do not
// exist), and the pivots that proved estimable there. Returns whether LogiControl.information
// holds the information pass at the start vector, with its −2 log L in *startNeg2LogL.
bool GlobalScore(LogiControl* ctl, double* startNeg2LogL) {
    const FitDims d = fitDims(ctl);
    const bool atStart = !wzmisn(ctl->startVector, d.n);
    if (atStart) {
        logiscp(ctl, ctl->startVector, ctl->information);
        *startNeg2LogL = ctl->neg2LogL;
        copyBordered(ctl->information, ctl->covariance, d.n);
        logiswp(ctl, ctl->covariance, 0);
        ctl->globalScore = -ctl->covariance[cornerAt(d.n)];
    } else {
        std::memset(ctl->beta, 0, sizeof(double) * static_cast<size_t>(d.n));
        if (ctl->startInfo != nullptr) {
            copyBordered(ctl->startInfo, ctl->covariance, d.n);
            logitas(ctl, 1, ctl->covariance, d.k, ctl->beta, ctl->beta);
        }
        logiscp(ctl, ctl->beta, ctl->covariance);
        logiswp(ctl, ctl->covariance, 0);
        ctl->globalScore = hostMissing();
    }
    int32_t swept = 0, slopes = 0;
    for (int32_t i = 0; i < d.n; i++) {
        bool s = ctl->sweepResult[i] == SWEPT;
        swept += s;
        if (i >= d.k) slopes += s;
        ctl->sweepMask[i] = ctl->sweepResult[i];
    }
    ctl->nEstimableSlopes = static_cast<uint32_t>(slopes);
    if (swept < d.n && ctl->sweptAtStart != nullptr)
        std::memcpy(ctl->sweptAtStart, ctl->covariance,
                    sizeof(double) * static_cast<size_t>(borderedSize(d.n)));
    return atStart;
}

// True when two names have the same text.
bool sameName(const NameEntry& a, const NameEntry& b) {
    if (a.text == b.text) return a.length == b.length;
    return wzstcmn(a.text, a.length, b.text, b.length) == 0;
}

// Copies the INEST= row into the estimates: all values in order, or with BY variables by
// parameter identity, walking the parameters over all observations and taking a value
// whenever it is the next parameter of the BY group's model.
void MapInitialValues(LogiControl* ctl, const StartSpec* s) {
    const FitDims d = fitDims(ctl);
    const int32_t all = static_cast<int32_t>(s->k + s->p);
    const NameEntry* wide = ctl->parmNames;
    const NameEntry* group = currentNames(ctl);
    if (ctl->byVarCount == 0 || wide == nullptr || group == nullptr || group == wide) {
        for (int32_t i = 0; i < all && i < d.n; i++) ctl->beta[i] = s->values[i];
    } else {
        int32_t next = 0;
        for (int32_t i = 0; i < all && next < d.n; i++)
            if (sameName(wide[i], group[next])) ctl->beta[next++] = s->values[i];
    }
    if (ctl->noInt && d.n > 0) ctl->beta[0] = 0.0;
}

// Reads the start values of INEST=: 0 taken, 1 no BY group of INEST= matches, 2 the BY
// variables do not match, 3 no PARMS row.
int32_t ReadInest(LogiControl* ctl) {
    StartSpec* s = ctl->startSpec;
    if (s == nullptr || s->inest == nullptr || s->values == nullptr) return 3;
    if (ctl->inestResync) {
        int32_t rc = xbysync(ctl->dataSet, s->inest);
        ctl->inestResync = 0;
        if (rc == 1 || rc == 2) return rc;
        if (rc != 0) return 3;
    }
    xbyrwnd(s->inest, 'B');
    while (xybyget(s->inest) == 1) {
        if (xyvget(s->getter) != 0) continue;
        if (!s->hasType || std::memcmp(s->typeValue, "PARMS", 5) == 0) {
            MapInitialValues(ctl, s);
            return 0;
        }
    }
    return 3;
}

// Writes a start-value failure as the one row of the convergence status.
void startFailure(LogiControl* ctl, int32_t message) {
    const FitDims d = fitDims(ctl);
    std::memset(ctl->textBuffer, ' ', sizeof ctl->textBuffer);
    xpmstr(ctl->textBuffer, sizeof ctl->textBuffer, PROC_MSG_SET, message);
    ctl->fitClass = CLASS_FAILED;
    ctl->fitMode = 0;
    ctl->neg2LogL = hostMissing();
    std::memset(ctl->covariance, 0, sizeof(double) * static_cast<size_t>(gradientAt(d.n)));
    logiConvergenceRow(ctl, "Plov.Logistic.MConvergenceStatus");
}

// Start values into LogiControl.beta by their source; returns 0, a FitOutcome of a failed
// start (3, 4), or 112 when INEST= could not supply them.
int32_t StartValues(LogiControl* ctl, bool ridged) {
    const FitDims d = fitDims(ctl);
    double* b = ctl->beta;
    const size_t bytes = sizeof(double) * static_cast<size_t>(d.n);
    switch (ctl->startSource) {
    case 1: {
        std::memset(b, 0, bytes);
        int32_t rc = ReadInest(ctl);
        if (rc != 0) {
            bool print = logiPrinting(ctl);
            if (rc == 1) {
                xpmlog(PROC_MSG_SET, MSG_INEST_NO_GROUP);
                logiNote(ctl, MSG_INEST_NO_GROUP, 'l');
            } else if (rc == 2) {
                logiNote(ctl, MSG_INEST_NO_GROUP, 'l');
                if (!print) xpmlog(PROC_MSG_SET, MSG_INEST_NO_GROUP);
            } else {
                logiNote(ctl, MSG_INEST_NO_PARMS, 'l');
                xpmlog(PROC_MSG_SET, MSG_INEST_NO_PARMS);
            }
            raiseReturnCode(ctl, RC_FIT_FAILED);
            return RC_FIT_FAILED;
        }
        break;
    }
    case 3: {
        std::memset(b, 0, bytes);
        int32_t count = ctl->initialValues != nullptr ? ctl->initialCount : 0;
        for (int32_t i = 0; i < count && i < d.n; i++) b[i] = ctl->initialValues[i];
        break;
    }
    default:
        if (!ctl->hasOffset) {
            std::memcpy(b, ctl->startVector, bytes);
            ctl->neg2LogL = ctl->neg2LogL0;
            for (int32_t i = 0; i < d.n; i++)
                if (!inModel(ctl->parmStatus[i])) b[i] = 0.0;
        } else {
            // The least-squares start of the clusters, intercepts and slopes together.
            std::memset(b, 0, bytes);
            if (ctl->startInfo != nullptr) {
                copyBordered(ctl->startInfo, ctl->covariance, d.n);
                if (logitas(ctl, 0, ctl->covariance, d.n, b, b) == -1) {
                    startFailure(ctl, MSG_OFFSET_START_NOT_INCREASING);
                    return FIT_BAD_INTERCEPTS;
                }
            }
        }
        break;
    }

    // Start checks.
    for (int32_t i = 0; i < d.n; i++) {
        if (inModel(ctl->parmStatus[i]) && wzmis(b[i])) {
            startFailure(ctl, MSG_MISSING_START);
            return FIT_MISSING_START;
        }
    }
    for (int32_t i = 0; i < d.n; i++)
        if (!inModel(ctl->parmStatus[i])) b[i] = 0.0;
    for (int32_t j = ctl->noInt ? 2 : 1; j < d.k; j++) {
        if (!(b[j] > b[j - 1])) {
            startFailure(ctl, MSG_START_NOT_INCREASING);
            if (ridged)
                xpslog("%1z%*s", {hostInt(wzstrip(ctl->textBuffer, sizeof ctl->textBuffer)),
                                  hostText(ctl->textBuffer)});
            return FIT_BAD_INTERCEPTS;
        }
    }
    return 0;
}

// The proportional-odds (LINK=LOGIT) or equal-slopes score test of an ordinal model.
void ProportionalOddsRow(LogiControl* ctl) {
    const FitDims d = fitDims(ctl);
    if (ctl->nEstimableSlopes == 0 || !ctl->propOddsTest || !logiPrinting(ctl)) return;
    if (ctl->rowBuffer == nullptr) return;
    double* row = ctl->rowBuffer->values;
    const int32_t df = static_cast<int32_t>(ctl->nEstimableSlopes) * (d.k - 1);
    row[0] = ctl->propOddsChiSq;
    row[1] = df;
    row[2] = zpgx2(ctl->propOddsChiSq, df);
    const char* path = ctl->link == LINK_LOGIT ? "Plov.Logistic.ProportionalOdds"
                                               : "Plov.Logistic.EqualSlopes";
    emitOneRow(ctl, ctl->cumulativeTestTable, path);
}

// A fit that is reported with a warning: its two notes, the title line that marks the results
// as questionable, its log message and 415; the return code is raised to 4.
int32_t ReportedWithWarning(LogiControl* ctl, int32_t firstNote, HostArgs noteArgs,
                            int32_t secondNote, int32_t logMessage, HostArgs logArgs) {
    logiNote(ctl, firstNote, 'l', noteArgs);
    logiNote(ctl, secondNote, 'l');
    markQuestionable(ctl);
    xpmlog(PROC_MSG_SET, logMessage, logArgs);
    xpmlog(PROC_MSG_SET, MSG_RESULTS_SHOWN);
    raiseReturnCode(ctl, RC_WARNING);
    return 0;
}

// Notes, log messages and the return code of a loop's outcome; the fit's result.
int32_t Outcome(LogiControl* ctl, int32_t outcome) {
    const bool sel = withSelection(ctl);
    const int64_t step = static_cast<int64_t>(ctl->stepNumber) - 1;
    const int64_t maxIter = ctl->maxIter;
    switch (outcome) {
    case FIT_CONVERGED:
        return 0;
    case FIT_NO_BETTER:
        return ReportedWithWarning(ctl, MSG_NO_BETTER, {}, MSG_NO_BETTER_NOTE,
                                   sel ? MSG_NO_BETTER_STEP : MSG_NO_BETTER, {});
    case FIT_MAXITER:
        if (sel)
            return ReportedWithWarning(ctl, MSG_MAXITER, {hostInt(maxIter)}, MSG_RESULTS_SHOWN,
                                       MSG_MAXITER_STEP, {hostInt(maxIter), hostInt(step)});
        return ReportedWithWarning(ctl, MSG_MAXITER, {hostInt(maxIter)}, MSG_RESULTS_SHOWN,
                                   MSG_MAXITER, {hostInt(maxIter)});
    case FIT_QUASI_SEPARATION:
        return ReportedWithWarning(ctl, MSG_QUASI_NOTE, {}, MSG_RESULTS_SHOWN,
                                   sel ? MSG_QUASI_STEP : MSG_QUASI_LOG, {});
    case FIT_COMPLETE_SEPARATION:
        return ReportedWithWarning(ctl, MSG_COMPLETE_NOTE, {}, MSG_RESULTS_SHOWN,
                                   sel ? MSG_COMPLETE_STEP : MSG_COMPLETE_LOG, {});
    case FIT_BAD_INTERCEPTS:
        if (ctl->startSource == 0 && ctl->hasOffset)
            xpmlog(PROC_MSG_SET, sel ? MSG_OFFSET_START_FAILED_STEP : MSG_OFFSET_START_FAILED);
        else
            xpmlog(PROC_MSG_SET, sel ? MSG_BAD_START_STEP : MSG_BAD_START_LOG);
        break;
    case FIT_MISSING_START:
        xpmlog(PROC_MSG_SET, sel ? MSG_MISSING_START_STEP : MSG_MISSING_START_LOG);
        break;
    default:
        xpmlog(PROC_MSG_SET, sel ? MSG_FAILED_STEP : MSG_FAILED_LOG);
        break;
    }
    raiseReturnCode(ctl, RC_FIT_FAILED);
    return RC_FIT_FAILED;
}

// itr1 and itr2: the same fit around the halving or the ridged loop.
int32_t iterate(LogiControl* ctl, bool ridged) {
    const FitDims d = fitDims(ctl);
    if (ctl->hasOffset && d.p == 0 && ctl->selection == SEL_NONE) {
        // The intercept-only fit with the offset is the model.
        ctl->nEstimableSlopes = 0;
        return 0;
    }
    IndexToSweep(ctl);
    double startNeg2LogL = 0.0;
    const bool passedAtStart = GlobalScore(ctl, &startNeg2LogL);
    if (ctl->noFit) return -1;

    int32_t outcome = StartValues(ctl, ridged);
    if (outcome == RC_FIT_FAILED) return RC_FIT_FAILED;
    if (outcome == 0) {
        void* table = ctl->itprint && logiPrinting(ctl) ? logipr5(ctl, ridged, 0) : nullptr;
        RedundantBeta(ctl);
        // Nothing since the global score statistic has changed LogiControl.information, the
        // records or the pass, so when the loop starts at the start vector itself its first
        // information pass would repeat that one: the loop takes it as it stands.
        const bool sameVector =
            passedAtStart && std::memcmp(ctl->beta, ctl->startVector,
                                         sizeof(double) * static_cast<size_t>(d.n)) == 0;
        const double* startPass = sameVector ? &startNeg2LogL : nullptr;
        outcome = ridged ? logirid(ctl, ctl->beta, 0, table, startPass)
                         : logicon(ctl, table, startPass);
        logiConvergenceRow(ctl, table != nullptr ? "Plov.Logistic.ConvergenceStatus"
                                                 : "Plov.Logistic.MConvergenceStatus");
    }
    int32_t result = Outcome(ctl, outcome);
    if (result == 0) {
        if (!ctl->noPrint) logiprd(ctl, ctl->beta);
        ProportionalOddsRow(ctl);
    }
    if (d.p == 0) logiNote(ctl, MSG_NO_SLOPES, 'c');
    return result;
}

}  // namespace

void* fitAlloc(LogiControl* ctl, AllocatorObject* pool, size_t bytes) {
    if (pool == nullptr) pool = ctl->analysisPool != nullptr ? ctl->analysisPool : ctl->byPool;
    void* p = pool != nullptr ? vmalcp_handler(pool, bytes, ALLOC_FLAGS) : nullptr;
    if (p == nullptr || xmemdef() > 0) {
        xmemmsg();
        xexit(EXIT_MEMORY);
        return nullptr;
    }
    std::memset(p, 0, bytes);
    return p;
}

bool logiPrinting(const LogiControl* ctl) { return !ctl->noPrint && ctl->outputManager != nullptr; }

void logiNote(LogiControl* ctl, int32_t message, char alignment, HostArgs args) {
    if (!logiPrinting(ctl)) return;
    OutAttr a[3]{};
    outAttrInt(a[0], OK_LEVEL, 1);
    outAttrChar(a[1], OK_ALIGNMENT, alignment);
    outAttrText(a[2], OK_TEXT, ruxmsgs(PROC_MSG_SET, message, args));
    reportRc(wobmth(ctl->outputManager, nullptr, OM_ADD_NOTE, 3, a));
}

void logiConvergenceRow(LogiControl* ctl, const char* templatePath) {
    if (logiPrinting(ctl)) emitOneRow(ctl, ctl->convergenceTable, templatePath);
}

void* logipr5(LogiControl* ctl, int32_t ridge, int32_t interceptsOnly) {
    if (!logiPrinting(ctl)) return nullptr;
    void* table = createDataObject(ctl->outputManager, "IterHistory", ruxmsg(PROC_MSG_SET, MSG_ITER_HISTORY));
    if (table == nullptr) return nullptr;
    addColumn(table, COL_INT, "Iteration", ruxmsg(PROC_MSG_SET, 107), 0, &ctl->iteration, nullptr);
    if (ridge)
        addColumn(table, COL_DOUBLE, "Ridge", ruxmsg(PROC_MSG_SET, 389), 0, &ctl->ridgeValue, nullptr);
    else
        addColumn(table, COL_TEXT, "Step", ruxmsg(PROC_MSG_SET, 108), sizeof ctl->stepLabel,
                  ctl->stepLabel, nullptr);
    addColumn(table, COL_DOUBLE, "LogLikelihood", ruxmsg(PROC_MSG_SET, 109), 0, &ctl->neg2LogL, nullptr);
    const FitDims d = fitDims(ctl);
    const NameEntry* names = currentNames(ctl);
    const int32_t last = interceptsOnly ? d.k : d.n;
    for (int32_t i = 0; i < last; i++) {
        if (!inModel(ctl->parmStatus[i])) continue;
        // Each estimate's column is named and labelled by its parameter.
        const std::string name =
            names != nullptr ? logiNameText(names, i) : "Parm" + std::to_string(i + 1);
        addColumn(table, COL_DOUBLE, name.c_str(), literalText(name.c_str()), 0, &ctl->beta[i],
                  "gvar");
    }
    return endDefinition(table);
}

int32_t itr1(LogiControl* ctl) { return iterate(ctl, false); }
// Fits with ridging instead of step halving.
int32_t itr2(LogiControl* ctl) { return iterate(ctl, true); }

int32_t logiitr(LogiControl* ctl) {
    if (!ctl->noFit) ModelParmNames(ctl);
    int32_t r = ctl->ridging ? itr2(ctl) : itr1(ctl);
    ctl->finalNeg2LogL = ctl->neg2LogL;
    return r;
}
