// The solver of the fit: the scoring or Newton step, the convergence criteria, the steps of an
// iteration that the halving and the ridged loop share, the loop with step halving
// (RIDGING=NONE) and the status of the finished fit.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fit/fit.h"
#include "fit/loop.h"
#include "host/hostcalls.h"
#include "host/outobj.h"

namespace {

// Fit classes read by the report and OUTEST= (_STATUS_).
constexpr uint32_t CLASS_CONVERGED = 0;
constexpr uint32_t CLASS_SEPARATION = 1;
constexpr uint32_t CLASS_WARNING = 2;
constexpr uint32_t CLASS_FAILED = 3;

// Sets the step label, blank-padded and cut to fit.
void setLabel(LogiControl* ctl, const char* text) {
    // A text that fills the label leaves no terminating null, so the field is read by its size and
    // not as a C string.
    std::memset(ctl->stepLabel, ' ', sizeof ctl->stepLabel);
    size_t n = std::strlen(text);
    std::memcpy(ctl->stepLabel, text, n < sizeof ctl->stepLabel ? n : sizeof ctl->stepLabel);
}

// The keyword of a convergence criterion.
const char* criterionName(uint32_t criterion) {
    switch (criterion) {
    case CONV_ABSFCONV: return "ABSFCONV";
    case CONV_FCONV: return "FCONV";
    case CONV_XCONV: return "XCONV";
    default: return "GCONV";
    }
}

// The value set for a convergence criterion.
double criterionValue(const LogiControl* ctl, uint32_t criterion) {
    switch (criterion) {
    case CONV_ABSFCONV: return ctl->absfconv;
    case CONV_FCONV: return ctl->fconv;
    case CONV_XCONV: return ctl->xconv;
    default: return ctl->gconv;
    }
}

}  // namespace

uint32_t convergedCriterion(const LogiControl* ctl, uint32_t t, double f, double fPrev,
                            const double* C, const double* b, const double* bPrev,
                            bool relativeToNew) {
    // The GCONV measure reads the last corner of C, so C must already have been swept by logitas.
    // Half of f is minus the log likelihood, and the 1e-6 keeps the divisor above zero when f is
    // 0. With f = 200 and a corner of -1e-6 the measure is about 1e-8.
    const int32_t n = fitDims(ctl).n;
    auto gconvMet = [&]() { return -C[cornerAt(n)] / (0.5 * f + 1e-6) < ctl->gconv; };
    // At iteration 0 beginLoop has made bPrev equal to b and fPrev zero, so XCONV would see no
    // change and stop at once. GCONV needs no earlier iterate, and here it is tested whatever the
    // mask says.
    if (t == 0) return gconvMet() ? static_cast<uint32_t>(CONV_GCONV) : 0u;
    const uint32_t mask = ctl->convergeMask;
    if ((mask & CONV_ABSFCONV) && 0.5 * std::fabs(f - fPrev) < ctl->absfconv) return CONV_ABSFCONV;
    if ((mask & CONV_GCONV) && gconvMet()) return CONV_GCONV;
    // The 2e-6 is the 1e-6 of GCONV on the -2 log L scale. A fall from 200 to 199 gives about
    // 0.005.
    if ((mask & CONV_FCONV) && std::fabs((f - fPrev) / (fPrev + 2e-6)) < ctl->fconv)
        return CONV_FCONV;
    // The change measured is the step that led to b, not the new one waiting in bTry. Under the
    // previous-value rule, going from 2.0 to 2.1 counts as 0.05, while going from 0.005 to 0.006
    // stays 0.001 because the base is below 0.01.
    if (mask & CONV_XCONV) {
        bool within = true;
        for (int32_t i = 0; i < n && within; i++) {
            if (ctl->sweepResult[i] == NOT_SWEPT) continue;
            double change = std::fabs(b[i] - bPrev[i]);
            double scale = std::fabs(relativeToNew ? b[i] : bPrev[i]);
            if (scale >= 0.01) change /= scale;
            if (change > ctl->xconv) within = false;
        }
        if (within) return CONV_XCONV;
    }
    return 0;
}

void finishFit(LogiControl* ctl, int32_t outcome, uint32_t criterion, int32_t mode, bool ridged) {
    std::memset(ctl->textBuffer, ' ', sizeof ctl->textBuffer);
    ctl->fitMode = static_cast<uint32_t>(mode);
    int32_t message = 0;
    switch (outcome) {
    case FIT_CONVERGED: ctl->fitClass = CLASS_CONVERGED; message = 312; break;
    case FIT_NO_BETTER: ctl->fitClass = CLASS_WARNING; message = 388; break;
    case FIT_MAXITER: ctl->fitClass = CLASS_WARNING; message = ridged ? 318 : 559; break;
    case FIT_BAD_INTERCEPTS: ctl->fitClass = CLASS_FAILED; message = 238; break;
    case FIT_MISSING_START: ctl->fitClass = CLASS_FAILED; message = 237; break;
    case FIT_QUASI_SEPARATION: ctl->fitClass = CLASS_SEPARATION; message = 320; break;
    case FIT_COMPLETE_SEPARATION: ctl->fitClass = CLASS_SEPARATION; message = 319; break;
    default: ctl->fitClass = CLASS_FAILED; message = 418; break;
    }
    // A criterion of 0 falls to the GCONV default here, which does no harm because name and value
    // are used only when the outcome is FIT_CONVERGED.
    const char* name = criterionName(criterion);
    const double value = criterionValue(ctl, criterion);
    if (outcome == FIT_CONVERGED)
        xpmstr(ctl->textBuffer, sizeof ctl->textBuffer, PROC_MSG_SET, message,
               {hostText(name), hostDouble(value)});
    else
        xpmstr(ctl->textBuffer, sizeof ctl->textBuffer, PROC_MSG_SET, message);

    if (outcome == FIT_CONVERGED) {
        if (mode == 1) xpmlog(PROC_MSG_SET, 543, {hostText(name), hostDouble(value)});
        else if (ctl->selection == SEL_NONE) xpmlog(PROC_MSG_SET, 541, {hostText(name), hostDouble(value)});
        else
            xpmlog(PROC_MSG_SET, 542, {hostText(name), hostDouble(value),
                              hostInt(static_cast<int64_t>(ctl->stepNumber) - 1)});
    } else if (ridged && mode == 1) {
        // Only the ridged intercept-only fit logs a failure. Otherwise an outcome other than
        // convergence shows just in fitClass and textBuffer.
        if (outcome == FIT_BAD_INTERCEPTS) xpmlog(PROC_MSG_SET, 556);
        else if (outcome == FIT_MISSING_START) xpmlog(PROC_MSG_SET, 553);
        else if (outcome == FIT_FAILURE) xpmlog(PROC_MSG_SET, 559);
    }
}

// One step: sweeps A over the chosen pivots below m and adds the step to b_old.
int32_t logitas(LogiControl* ctl, int32_t mode, double* A, int32_t m, const double* b_old,
                double* b_new) {
    const FitDims d = fitDims(ctl);
    const int32_t order = d.n + 1;
    char* result = ctl->sweepResult;
    std::memset(result, NOT_SWEPT, static_cast<size_t>(order));
    double* tol = ctl->sweepDiagonal;
    // A pivot must exceed SINGULAR times its diagonal before the sweeps; a diagonal that is
    // zero or negative never lets a pivot at or below zero be divided by.
    for (int32_t i = 0; i < m; i++) {
        // The tolerances are all taken before the first sweep, because sweeping one pivot changes
        // the diagonals still to come.
        double t = ctl->singular * A[diagonalAt(i)];
        tol[i] = t > 0.0 ? t : 0.0;
    }
    for (int32_t i = 0; i < m; i++) {
        bool wanted = mode == 0 ? ctl->sweepMask[i] == SWEPT : inModel(ctl->parmStatus[i]);
        // The sweep covers the order n + 1, border included, so the gradient row is transformed
        // along with the matrix and ends up holding the step.
        if (wanted) zsweep(A, i, order, result, ctl->sweepWork, tol[i]);
    }
    const double* step = A + gradientAt(d.n);
    int32_t swept = 0;
    for (int32_t i = 0; i < m; i++) {
        if (result[i] == SWEPT) {
            b_new[i] = b_old[i] + step[i];
            swept++;
        } else {
            // A parameter that was not wanted, or whose pivot was rejected, keeps its old value,
            // so b_new is a complete vector for the likelihood pass.
            b_new[i] = b_old[i];
        }
    }
    for (int32_t i = m; i < d.n; i++) b_new[i] = b_old[i];
    // The intercepts must rise strictly: 0.2, 0.5, 0.5 returns -1. The negated test also rejects a
    // NaN. By then A is swept and b_new written, and callers treat -1 like a step with no pivot.
    for (int32_t j = ctl->noInt ? 2 : 1; j < d.k; j++)
        if (!(b_new[j] > b_new[j - 1])) return -1;
    return swept;
}

void beginLoop(LogiControl* ctl, LoopState* st, double* b, int32_t mode, int32_t m,
               bool relativeToNew, bool check, void* table, const double* startPass) {
    st->mode = mode;
    st->m = m;
    st->check = check;
    st->relativeToNew = relativeToNew;
    st->fresh = startPass == nullptr;
    st->pivots = 0;
    st->criterion = 0;
    st->f = st->fPrev = st->fNext = 0.0;
    // The loop takes over the caller's pass, so f must be set here: with fresh false,
    // iterationStop does not compute it.
    if (startPass != nullptr) st->f = ctl->neg2LogL = *startPass;
    st->b = b;
    st->bPrev = previousEstimates(ctl);
    st->bTry = trialEstimates(ctl);
    ctl->iteration = 0;
    std::memcpy(st->bPrev, b, static_cast<size_t>(fitDims(ctl).n) * sizeof(double));
    openIterationHistory(ctl, table, &st->output);
}

namespace {

// The FitOutcome that ends the loop at this iteration, or −1 to go on to the trial.
int32_t iterationStop(LogiControl* ctl, LoopState* st) {
    const int32_t n = fitDims(ctl).n;
    const uint32_t t = ctl->iteration;
    if (st->fresh) {
        logiscp(ctl, st->b, ctl->information);
        st->f = ctl->neg2LogL;
    }
    // This default carries f through nextIteration after a halved step; the pass that fresh then
    // forces replaces it.
    st->fNext = st->f;
    emitIterationRow(ctl, &st->output);
    // The sweep works in place, so it gets a copy. The unswept information is needed again by
    // resweepAtEstimates and for the last gradient.
    copyBordered(ctl->information, ctl->covariance, n);
    st->pivots = logitas(ctl, st->mode, ctl->covariance, st->m, st->b, st->bTry);
    // This must follow logitas, since GCONV reads the swept corner and XCONV reads sweepResult.
    st->criterion = convergedCriterion(ctl, t, st->f, st->fPrev, ctl->covariance, st->b,
                                       st->bPrev, st->relativeToNew);
    if (st->criterion != 0) return FIT_CONVERGED;
    if (st->check && t >= 8) {
        int32_t sep = logisep(ctl, st->b, ctl->covariance);
        if (sep > 0) return sep;
    }
    // The limit comes after the pass and the convergence test, so a MAXITER of 0 still evaluates
    // the starting values once and can report convergence.
    if (t == ctl->maxIter) return FIT_MAXITER;
    return -1;
}

}  // namespace

bool iterationHead(LogiControl* ctl, LoopState* st, int32_t* outcome) {
    if (ctl->iteration > ctl->maxIter) return false;
    const int32_t stop = iterationStop(ctl, st);
    if (stop < 0) return true;
    *outcome = stop;
    return false;
}

void resweepAtEstimates(LogiControl* ctl, LoopState* st) {
    copyBordered(ctl->information, ctl->covariance, fitDims(ctl).n);
    logitas(ctl, st->mode, ctl->covariance, st->m, st->b, st->bTry);
}

double trialNeg2LogL(LogiControl* ctl, LoopState* st) {
    if (st->pivots < 1) return FIT_HUGE;
    // The pass overwrites the swept matrix in C, while the information at b stays untouched until
    // acceptTrial.
    logiscp(ctl, st->bTry, ctl->covariance);
    return ctl->neg2LogL;
}

void acceptTrial(LogiControl* ctl, LoopState* st, double fTry) {
    const int32_t n = fitDims(ctl).n;
    copyBordered(ctl->covariance, ctl->information, n);
    // b must be saved in bPrev before the trial overwrites it.
    std::memcpy(st->bPrev, st->b, static_cast<size_t>(n) * sizeof(double));
    std::memcpy(st->b, st->bTry, static_cast<size_t>(n) * sizeof(double));
    st->fresh = false;
    st->fNext = fTry;
}

void nextIteration(LogiControl* ctl, LoopState* st) {
    st->fPrev = st->f;
    st->f = st->fNext;
    ctl->iteration += 1;
}

int32_t endLoop(LogiControl* ctl, LoopState* st, int32_t outcome, bool ridged) {
    // The last evaluation may have been a rejected trial, so the value belonging to b is put back.
    ctl->neg2LogL = st->f;
    closeIterationHistory(ctl, &st->output, st->fPrev - st->f, st->mode, st->m);
    finishFit(ctl, outcome, st->criterion, st->mode, ridged);
    return outcome;
}

// The loop with step halving on LogiControl.beta.
int32_t logicon(LogiControl* ctl, void* table, const double* startPass) {
    const int32_t n = fitDims(ctl).n;
    const char* stepText = ctl->newton ? "NEWTON" : "IRLS";
    const bool check = !ctl->noCheck && !ctl->hasWeight;
    // A row is emitted at the head of an iteration, so the label set after a trial describes the
    // step that led to the next row.
    setLabel(ctl, "INITIAL");
    LoopState st;
    beginLoop(ctl, &st, ctl->beta, 0, n, false, check, table, startPass);
    double* b = st.b;
    double* bTry = st.bTry;
    int32_t outcome = FIT_FAILURE;
    while (iterationHead(ctl, &st, &outcome)) {
        // A trial without a step counts as infinitely bad: halving then moves towards zero.
        if (st.pivots < 1) std::memset(bTry, 0, static_cast<size_t>(n) * sizeof(double));
        const double f = st.f;
        const double fTry = trialNeg2LogL(ctl, &st);
        // FIT_HUGE fails this test, which sends a trial without a step into the halving.
        if (fTry - f < acceptanceTolerance(f)) {
            acceptTrial(ctl, &st, fTry);
            setLabel(ctl, stepText);
        } else {
            // A halved trial must lower -2 log L by more than hTol, whereas a full step may even
            // rise slightly. With f = 500 and 100 records hTol is 5e-12.
            double perRecord = ctl->nRecords > 0.0 ? f / ctl->nRecords : 0.0;
            double hTol = perRecord > 1.0 ? 1e-12 * perRecord : 1e-12;
            uint32_t h = 1;
            bool better = false;
            for (; h <= ctl->maxHalvings; h++) {
                // Each pass moves the trial to the midpoint between b and itself: from b = 1 and a
                // trial of 3 it tries 2, then 1.5.
                for (int32_t i = 0; i < n; i++)
                    if (inModel(ctl->parmStatus[i]) && ctl->sweepResult[i] != NOT_SWEPT)
                        bTry[i] = 0.5 * (b[i] + bTry[i]);
                logilrt(ctl, bTry);
                if (f - ctl->neg2LogL > hTol) {
                    better = true;
                    break;
                }
            }
            if (!better) {
                // C holds the information of the failed trial at this point, or an earlier sweep,
                // and must describe b again before the loop ends.
                resweepAtEstimates(ctl, &st);
                outcome = FIT_NO_BETTER;
                break;
            }
            char label[16];
            std::snprintf(label, sizeof label, "HALF(%u)", h);
            setLabel(ctl, label);
            std::memcpy(st.bPrev, b, static_cast<size_t>(n) * sizeof(double));
            std::memcpy(b, bTry, static_cast<size_t>(n) * sizeof(double));
            // logilrt is used here just for the likelihood, so unlike acceptTrial this branch has
            // no information for the new b and the next iteration must pass over the records.
            st.fresh = true;
        }
        nextIteration(ctl, &st);
    }
    return endLoop(ctl, &st, outcome, false);
}
