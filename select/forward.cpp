// The forward step of model selection: at the estimates of the model just fitted, the score
// chi-square of the residual (every effect outside the model together) and of each candidate
// effect, without refitting; the best candidate under the hierarchy rule, SLENTRY=,
// SEQUENTIAL, STOP= and STOPRES enters the model. Also the step bookkeeping shared with the
// backward step, and the confirmation of a pending STOPRES removal.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/datainput.h"
#include "core/parmvector.h"
#include "core/reportout.h"
#include "design/levalloc.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "fit/effectnotes.h"
#include "fit/fit.h"
#include "inference/type3.h"
#include "numerics/numerics.h"
#include "report/modelreport.h"
#include "select/selection.h"

namespace {

constexpr int32_t MSG_STEP_TITLE = 68;
constexpr int32_t MSG_STOP_REACHED = 34;
constexpr int32_t MSG_ALL_IN = 727;
constexpr int32_t MSG_INCLUDED = 719;
constexpr int32_t MSG_START_MODEL = 723;
constexpr int32_t MSG_START_INCLUDED = 721;
constexpr int32_t MSG_NO_EFFECTS_NOINT = 43;
constexpr int32_t MSG_NO_EFFECTS_BINARY = 32;
constexpr int32_t MSG_NO_EFFECTS_ORDINAL = 38;
constexpr int32_t MSG_RESIDUAL_STOP = 729;
constexpr int32_t MSG_REMOVAL_REJECTED = 733;
constexpr int32_t MSG_REMOVAL_REJECTED0 = 731;
constexpr int32_t MSG_BEYOND_STOP = 520;
constexpr int32_t MSG_NOT_SEQUENTIAL = 735;
constexpr int32_t MSG_SEQUENTIAL_BLOCKED = 736;
constexpr int32_t MSG_NONE_ENTERS = 737;
constexpr int32_t MSG_ENTERED = 725;
constexpr int32_t MSG_GROUP_ENTERED = 603;

// The hierarchy rule of the forward step: NONE counts as MULTIPLE under the GLM coding.
uint32_t forwardRule(const LogiControl* ctl) {
    return ctl->glmCoding && ctl->hierarchyRule == 0 ? 2u : ctl->hierarchyRule;
}

// Sweeps the columns of effect e into W; returns the pivots taken.
int32_t sweepEffect(const LogiControl* ctl, double* W, int32_t e, char* status, double* work,
                    const double* tol) {
    const FitDims d = fitDims(ctl);
    const LevEffect& eff = ctl->design.model->effects[e];
    int32_t taken = 0;
    for (int32_t j = 0; j < eff.nColumns; j++) {
        int32_t i = d.k + eff.firstColumn + j;
        taken += zsweep(W, i, d.n + 1, status, work, tol[i]);
    }
    return taken;
}

// ln of the upper chi-square tail, kept on the log scale where the tail underflows.
double logUpperTail(double chi, int32_t df) {
    GammaTailBlock g{};
    g.x = 0.5 * chi;
    g.a = 0.5 * df;
    if (zloggam(&g) == 0 && !std::isnan(g.logQ)) return g.logQ;
    double q = zpgx2(chi, df);
    return q > 0.0 ? std::log(q) : -1e308;
}

// The ResidualChiSq row: chi-square, DF and its p-value, missing when nothing is left to test
// (DF 0).
void fillResidualRow(LogiControl* ctl, double chi, int32_t df) {
    double* row = reportRow(ctl);
    row[0] = chi;
    row[1] = df;
    row[2] = df > 0 ? zpgx2(chi, df) : hostMissing();
}

// The residual chi-square table, from its prepared row.
void printResidual(LogiControl* ctl) {
    void* inst = openReportInstance(ctl, ctl->residualChiSqTable, "Plov.Logistic.ResidualChiSq");
    emitReportRow(inst);
    closeReportInstance(ctl, inst);
}

// Restores the model that the last save kept.
void restoreSaved(LogiControl* ctl) {
    const SavedModel* s = static_cast<const SavedModel*>(ctl->savedModel);
    if (s == nullptr) return;
    std::copy(s->covariance.begin(), s->covariance.end(), ctl->covariance);
    std::copy(s->beta.begin(), s->beta.end(), ctl->beta);
    std::copy(s->parmStatus.begin(), s->parmStatus.end(), ctl->parmStatus);
    std::copy(s->sweepResult.begin(), s->sweepResult.end(), ctl->sweepResult);
    std::copy(s->effectStatus.begin(), s->effectStatus.end(), ctl->effectStatus);
    if (ctl->sweepMask) std::copy(s->sweepMask.begin(), s->sweepMask.end(), ctl->sweepMask);
    ctl->nEstimableSlopes = s->nEstimableSlopes;
    ctl->nEffectsInModel = s->nEffectsInModel;
    ctl->concordant = s->concordant;
    ctl->discordant = s->discordant;
    ctl->neg2LogL = s->neg2LogL;
    ctl->finalNeg2LogL = s->finalNeg2LogL;
    ctl->lrChiSq = s->lrChiSq;
    ctl->globalScore = s->globalScore;
}

// STOPRES under BACKWARD: the residual chi-square decides whether the pending removal stands.
int32_t confirmRemoval(LogiControl* ctl, double chi, int32_t df) {
    const int32_t ne = selectionEffects(ctl);
    const bool printing = selectionPrinting(ctl);
    int32_t last = ctl->lastRemoved % GROUP_OFFSET;
    if (last >= 0 && last < ne) effectNameToBuffer(ctl, last);
    fillResidualRow(ctl, chi, df);
    if (printing) printResidual(ctl);
    if (reportRow(ctl)[2] <= ctl->slStay) {
        if (ctl->stepCount != 0) {
            selectionNote(ctl, 2, MSG_REMOVAL_REJECTED, {hostDouble(ctl->slStay)});
            restoreSaved(ctl);
        } else {
            selectionNote(ctl, 2, MSG_REMOVAL_REJECTED0, {hostDouble(ctl->slStay)});
        }
        return 4;
    }
    if (printing) {
        openStepGroup(ctl, ctl->stepNumber);
        if (ctl->singleRemoval) {
            selectionNote(ctl, 2, MSG_REMOVED, {hostInt(ctl->stepNumber), hostText(effectName(ctl, last))});
        } else {
            selectionNote(ctl, 2, MSG_GROUP_REMOVED, {hostInt(ctl->stepNumber)});
            logipvi(ctl, "EQUAL", MARK_PENDING);
        }
    }
    for (int32_t e = 0; e < ne; e++) {
        if (ctl->effectStatus[e] != MARK_PENDING) continue;
        ctl->effectStatus[e] = STATUS_OUT;
        if (ctl->nEffectsInModel > 0) ctl->nEffectsInModel--;
    }
    const Type3Result& t = ctl->type3Results[ctl->hierarchyRule == 2 ? ne : last];
    appendStep(ctl, last, static_cast<int32_t>(t.df), false, t.chiSq, t.pValue);
    ctl->stepCount++;
    ctl->stepNumber++;
    logiprt(ctl, ctl->covariance, 0);
    return 0;
}

}  // namespace

int32_t selectionEffects(const LogiControl* ctl) {
    return ctl->design.model != nullptr ? ctl->design.model->nEffects : 0;
}

const EffectContainment* effectContains(const LogiControl* ctl, int32_t e) {
    const EffectContainment* lists = static_cast<const EffectContainment*>(ctl->effectContainment);
    return lists != nullptr ? &lists[e] : nullptr;
}

const EffectContainment* effectContainedBy(const LogiControl* ctl, int32_t e) {
    const EffectContainment* lists = static_cast<const EffectContainment*>(ctl->effectContainment);
    return lists != nullptr ? &lists[selectionEffects(ctl) + e] : nullptr;
}

bool selectionPrinting(const LogiControl* ctl) { return !ctl->noPrint && ctl->outputManager != nullptr; }

void selectionNote(LogiControl* ctl, int32_t level, int32_t message, HostArgs args) {
    if (selectionPrinting(ctl)) addReportNote(ctl, level, ruxmsgs(PROC_MSG_SET, message, args));
}

void openStepGroup(LogiControl* ctl, uint32_t step) {
    if (!selectionPrinting(ctl)) return;
    if (ctl->stepGroup != nullptr) {
        reportRc(endGroup(ctl->stepGroup));
        ctl->stepGroup = nullptr;
    }
    char name[24];
    std::snprintf(name, sizeof name, "Step%u", step);
    OutAttr g[7]{};
    outAttrText(g[0], OK_NAME, literalText(name));
    outAttrObject(g[1], OK_HANDLE_OUT, nullptr);
    outAttrText(g[2], OK_TITLE, ruxmsgs(PROC_MSG_SET, MSG_STEP_TITLE, {hostInt(step)}));
    outAttrBool(g[3], OK_STEP_FLAG, true);
    outAttrDouble(g[4], OK_STEP_NUMBER, static_cast<double>(step));
    outAttrText(g[5], OK_STEP_TEXT, literalText("Step"));
    outAttrBool(g[6], OK_GROUP_FLAG_435, false);
    reportRc(wobmth(ctl->outputManager, nullptr, OM_CREATE_GROUP, 7, g));
    ctl->stepGroup = outAttrHandle(g[1]);
}

void setEffectParms(LogiControl* ctl, int32_t e, char status) {
    const LevEffect& eff = ctl->design.model->effects[e];
    std::memset(ctl->parmStatus + ctl->nIntercepts + eff.firstColumn, status, static_cast<size_t>(eff.nColumns));
}

StepRecord* appendStep(LogiControl* ctl, int32_t effect, int32_t df, bool entry, double chiSq,
                       double pValue) {
    StepRecord* r = levNew<StepRecord>(ctl->byPool, 1);
    r->step = ctl->stepNumber;
    r->nInModel = ctl->nEffectsInModel;
    r->effect = static_cast<uint32_t>(effect);
    r->df = df;
    const NameEntry* name = ctl->effectNames != nullptr ? &ctl->effectNames[effect] : nullptr;
    r->entered = entry ? name : nullptr;
    r->removed = entry ? nullptr : name;
    r->scoreChiSq = entry ? chiSq : hostMissing();
    r->waldChiSq = entry ? hostMissing() : chiSq;
    r->pValue = pValue;
    const int32_t ne = selectionEffects(ctl);
    if (ctl->stepwise && !ctl->fast && ctl->modelSetBytes > 0) {
        r->modelSet = levNew<uint8_t>(ctl->byPool, ctl->modelSetBytes);
        for (int32_t e = 0; e < ne; e++)
            if (ctl->effectStatus[e] < STATUS_OUT) r->modelSet[e / 8] |= static_cast<uint8_t>(0x80u >> (e % 8));
    }
    if (ctl->stepList == nullptr) {
        ctl->stepList = r;
    } else {
        StepRecord* t = ctl->stepList;
        while (t->next != nullptr) t = t->next;
        t->next = r;
    }
    return r;
}

const char* effectName(const LogiControl* ctl, int32_t e) {
    const char* n = ctl->design.model->effects[e].name;
    return n != nullptr ? n : "";
}

void effectNameToBuffer(LogiControl* ctl, int32_t e) {
    std::memset(ctl->textBuffer, ' ', sizeof ctl->textBuffer);
    const char* name = effectName(ctl, e);
    std::memcpy(ctl->textBuffer, name, std::min(std::strlen(name), sizeof ctl->textBuffer));
}

int32_t selectionStepZero(LogiControl* ctl, bool forward) {
    resetSteps(ctl);
    if (selectionPrinting(ctl)) {
        openStepGroup(ctl, 0);
        if (forward && ctl->nEffectsInModel == 0) {
            int32_t msg = ctl->noInt ? MSG_NO_EFFECTS_NOINT
                        : ctl->nIntercepts == 1 ? MSG_NO_EFFECTS_BINARY : MSG_NO_EFFECTS_ORDINAL;
            selectionNote(ctl, 2, msg);
        } else {
            if (ctl->include > 0) {
                selectionNote(ctl, 2, MSG_INCLUDED);
                logipvi(ctl, "LESS", STATUS_IN_MODEL);
            }
            // A backward start of START=0 still lists its model.
            const bool onlyIncluded = ctl->include >= ctl->startEffects && (forward || ctl->include > 0);
            if (onlyIncluded) {
                selectionNote(ctl, 1, MSG_START_INCLUDED);
            } else {
                selectionNote(ctl, 1, MSG_START_MODEL);
                logipvi(ctl, "LESS", STATUS_OUT);
            }
        }
    }
    ctl->stepNumber++;
    ctl->stepCount++;
    return 0;
}

void resetSteps(LogiControl* ctl) {
    ctl->stepCount = 0;
    ctl->stepList = nullptr;
    ctl->stepGroup = nullptr;
}

namespace {

// 2 with its note when no effect may enter: the STOP= count reached, or every effect in.
int32_t nothingToEnter(LogiControl* ctl, int32_t ne) {
    if (static_cast<int32_t>(ctl->nEffectsInModel) < ne) {
        if (ctl->nEffectsInModel >= ctl->stopEffects) {
            selectionNote(ctl, 1, MSG_STOP_REACHED, {hostInt(ctl->stopEffects)});
            return 2;
        }
        return 0;
    }
    selectionNote(ctl, 1, MSG_ALL_IN);
    return 2;
}

// The bordered information and gradient at the current estimates, swept over the intercepts
// and the model's effects (M with its status), the work copies that a candidate's sweep takes
// (W, scratch) and the pivot tolerances.
struct SweptModel {
    int32_t order;
    std::vector<double> M, W, work, tol;
    std::vector<char> status, scratch;
};

// The information matrix at the current estimates, with the intercepts and the effects in
// the model swept, and each pivot's tolerance.
SweptModel sweepModel(LogiControl* ctl, const FitDims& d, int32_t ne) {
    SweptModel s;
    s.order = d.n + 1;
    const size_t size = static_cast<size_t>(borderedSize(d.n));
    s.M.resize(size);
    s.W.resize(size);
    s.work.resize(static_cast<size_t>(s.order) + 1);
    s.tol.resize(static_cast<size_t>(d.n));
    s.status.assign(static_cast<size_t>(s.order) + 1, NOT_SWEPT);
    s.scratch = s.status;
    logiscp(ctl, ctl->beta, s.M.data());
    for (int32_t i = 0; i < d.n; i++) {
        double diag = s.M[static_cast<size_t>(diagonalAt(i))];
        s.tol[static_cast<size_t>(i)] = diag > 0.0 ? ctl->singular * diag : ctl->singular;
    }
    for (int32_t i = ctl->noInt ? 1 : 0; i < d.k; i++)
        zsweep(s.M.data(), i, s.order, s.status.data(), s.work.data(), s.tol[static_cast<size_t>(i)]);
    for (int32_t e = 0; e < ne; e++)
        if (ctl->effectStatus[e] < STATUS_OUT) sweepEffect(ctl, s.M.data(), e, s.status.data(), s.work.data(), s.tol.data());
    return s;
}

// The score chi-square of the listed effects together at the swept model, with its degrees of
// freedom (the pivots their sweep takes); W and scratch hold that sweep.
double scoreOf(const LogiControl* ctl, SweptModel& s, const std::vector<int32_t>& effects, int32_t* df) {
    s.W = s.M;
    s.scratch = s.status;
    *df = 0;
    for (int32_t f : effects) *df += sweepEffect(ctl, s.W.data(), f, s.scratch.data(), s.work.data(), s.tol.data());
    return -s.W[static_cast<size_t>(cornerAt(fitDims(ctl).n))];
}

// The entry the forward step chooses: the effect (-1 none, -2 when SEQUENTIAL rules the first
// candidate out) with its score test.
struct EntryChoice {
    int32_t chosen = -1;
    int32_t df = 0;
    double chiSq = 0.0;
    double pValue = 2.0;
};

// Tests every candidate outside the model by its score chi-square (under HIERARCHY=MULTIPLE
// with the effects it contains, under SINGLE only once they are in), writing the
// VariablesNotInModel rows when asked, and chooses the most significant.
EntryChoice chooseEntry(LogiControl* ctl, SweptModel& s, uint32_t rule, bool printing) {
    const int32_t ne = selectionEffects(ctl);
    const bool table = printing && (ctl->details || ctl->printQ);
    void* inst = table ? openReportInstance(ctl, ctl->effectNotInModelTable, "Plov.Logistic.VariablesNotInModel") : nullptr;
    double bestLogP = std::log(2.0);
    EntryChoice c;
    double* row = reportRow(ctl);
    for (int32_t e = 0; e < ne; e++) {
        if (ctl->effectStatus[e] != STATUS_OUT) continue;
        const EffectContainment* inner = effectContains(ctl, e);
        std::vector<int32_t> members{e};
        bool eligible = true;
        if (rule == 1 && inner != nullptr) {
            bool ready = true;
            for (int32_t j = 0; j < inner->count; j++) ready = ready && ctl->effectStatus[inner->effects[j]] < STATUS_OUT;
            if (!ready) continue;
        } else if (rule == 2 && inner != nullptr) {
            for (int32_t j = 0; j < inner->count; j++)
                if (ctl->effectStatus[inner->effects[j]] >= STATUS_OUT) members.push_back(inner->effects[j]);
            const uint32_t m = static_cast<uint32_t>(members.size()) - 1;
            if (m >= 1 && ctl->nEffectsInModel + m + 1 > ctl->stopEffects) {
                xpmlog(PROC_MSG_SET, MSG_BEYOND_STOP, {hostText(effectName(ctl, e))});
                eligible = false;
                members.clear();
            }
        }
        int32_t cdf = 0;
        const double corner = scoreOf(ctl, s, members, &cdf);
        double cchi = hostMissing(), p = hostMissing(), logQ = 0.0;
        if (cdf == 0) {
            ctl->effectStatus[e] = MARK_NO_PIVOT;
        } else {
            cchi = std::max(0.0, corner);
            logQ = logUpperTail(cchi, cdf);
            p = std::exp(logQ);
        }
        if (inst != nullptr && eligible) {
            effectNameToBuffer(ctl, e);
            row[0] = cchi;
            row[1] = p;
            row[2] = cdf;
            emitReportRow(inst);
        }
        if (cdf == 0) continue;
        bool take = false;
        if (!ctl->sequential) {
            take = bestLogP - logQ > 1e-12;
        } else if (c.chosen == -1) {
            int32_t first = -1;
            for (int32_t f = 0; f < ne && first < 0; f++)
                if (ctl->effectStatus[f] == STATUS_OUT) first = f;
            if (first == e) {
                take = true;
            } else {
                c.chosen = -2;
                c.pValue = 2.0;
            }
        }
        if (take) {
            c.chosen = e;
            bestLogP = logQ;
            c.pValue = p;
            c.df = cdf;
            c.chiSq = cchi;
        }
    }
    closeReportInstance(ctl, inst);
    for (int32_t e = 0; e < ne; e++)
        if (ctl->effectStatus[e] == MARK_NO_PIVOT) ctl->effectStatus[e] = STATUS_OUT;
    return c;
}

// The chosen effect enters (with the effects it contains under MULTIPLE), noted in a new step
// group, and the step is recorded.
void enterChoice(LogiControl* ctl, const EntryChoice& c, uint32_t rule, bool printing) {
    const int32_t ne = selectionEffects(ctl);
    const int32_t e = c.chosen;
    ctl->lastEntered = e;
    setEffectParms(ctl, e, STATUS_IN_MODEL);
    ctl->effectStatus[e] = STATUS_IN_MODEL;
    ctl->nEffectsInModel++;
    if (printing) openStepGroup(ctl, ctl->stepNumber);
    if (rule != 2) {
        selectionNote(ctl, 2, MSG_ENTERED, {hostInt(ctl->stepNumber), hostText(effectName(ctl, e))});
    } else {
        ctl->effectStatus[e] = MARK_GROUP;
        const EffectContainment* inner = effectContains(ctl, e);
        bool group = false;
        for (int32_t j = 0; inner != nullptr && j < inner->count; j++) {
            int32_t f = inner->effects[j];
            if (ctl->effectStatus[f] <= STATUS_IN_MODEL) continue;
            setEffectParms(ctl, f, STATUS_IN_MODEL);
            ctl->effectStatus[f] = MARK_GROUP;
            ctl->nEffectsInModel++;
            group = true;
        }
        if (group) ctl->lastEntered += GROUP_OFFSET;
        if (printing) {
            selectionNote(ctl, 2, MSG_GROUP_ENTERED, {hostInt(ctl->stepNumber)});
            logipvi(ctl, "EQUAL", MARK_GROUP);
        }
        for (int32_t f = 0; f < ne; f++)
            if (ctl->effectStatus[f] == MARK_GROUP) ctl->effectStatus[f] = STATUS_IN_MODEL;
    }
    appendStep(ctl, e, c.df, true, c.chiSq, c.pValue);
    ctl->stepCount++;
    ctl->stepNumber++;
}

}  // namespace

int32_t logifw(LogiControl* ctl, int32_t mode) {
    const FitDims d = fitDims(ctl);
    const int32_t ne = selectionEffects(ctl);
    const bool printing = selectionPrinting(ctl);
    if (ctl->design.model == nullptr || ctl->effectStatus == nullptr) return 2;
    if (mode != 2 && ctl->stepNumber == 0) return selectionStepZero(ctl, true);
    if (mode != 2) {
        if (int32_t none = nothingToEnter(ctl, ne)) return none;
    }

    SweptModel s = sweepModel(ctl, d, ne);

    // The residual chi-square of every effect outside the model.
    std::vector<int32_t> outside;
    for (int32_t e = 0; e < ne; e++)
        if (ctl->effectStatus[e] >= STATUS_OUT) outside.push_back(e);
    int32_t df = 0;
    const double corner = scoreOf(ctl, s, outside, &df);
    double chi = df >= 1 ? corner : 0.0;
    if (chi < 0.0) chi = 0.0;
    const bool backwardStopRes = ctl->stopRes && ctl->selection == SEL_BACKWARD;
    if (mode == 2 && backwardStopRes) return confirmRemoval(ctl, chi, df);
    fillResidualRow(ctl, chi, df);
    if (printing && mode != 1 && !ctl->noResChi && !backwardStopRes) printResidual(ctl);
    if (mode == 2) return 0;
    if (ctl->stopRes && reportRow(ctl)[2] > ctl->slEntry) {
        selectionNote(ctl, 1, MSG_RESIDUAL_STOP, {hostDouble(ctl->slEntry)});
        return 3;
    }

    const uint32_t rule = forwardRule(ctl);
    const EntryChoice c = chooseEntry(ctl, s, rule, printing);
    if (!(c.chosen >= 0 && (c.pValue < ctl->slEntry || ctl->stopRes))) {
        if (ctl->sequential && c.chosen == -2) selectionNote(ctl, 2, MSG_SEQUENTIAL_BLOCKED);
        else selectionNote(ctl, 2, ctl->sequential ? MSG_NOT_SEQUENTIAL : MSG_NONE_ENTERS, {hostDouble(ctl->slEntry)});
        return 1;
    }
    enterChoice(ctl, c, rule, printing);
    return 0;
}
