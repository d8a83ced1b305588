// The backward step of model selection: from the Wald chi-squares of the model just fitted,
// the effect (or, under HIERARCHY=MULTIPLE, the group) whose removal is least significant
// leaves the model when its p-value reaches SLSTAY. Under STOPRES the removal is only marked
// and the forward step confirms it; under FAST the effects leave one after another without a
// refit, each removal swept out of the covariance matrix.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/datainput.h"
#include "core/parmvector.h"
#include "core/reportout.h"
#include "design/levmodel.h"
#include "fit/effectnotes.h"
#include "inference/type3.h"
#include "numerics/numerics.h"
#include "select/selection.h"

namespace {

constexpr int32_t MSG_NO_EFFECT = 703;
constexpr int32_t MSG_STOP_REACHED = 701;
constexpr int32_t MSG_ONLY_INCLUDED = 704;
constexpr int32_t MSG_DROPPED_NOTE = 607;
constexpr int32_t MSG_DROPPED_LOG = 609;
constexpr int32_t MSG_GROUP_BEYOND_STOP = 470;
constexpr int32_t MSG_NONE_REMOVABLE = 469;
constexpr int32_t MSG_ALL_SIGNIFICANT = 709;
constexpr int32_t MSG_SEQUENTIAL_LAST = 712;
constexpr int32_t MSG_SEQUENTIAL_STAYS = 711;
constexpr int32_t MSG_FAST = 23;
constexpr int32_t MSG_FAST_CYCLE = 713;

// The hierarchy rule of the backward step: NONE counts as SINGLE under the GLM coding.
uint32_t backwardRule(const LogiControl* ctl) {
    // The promotion makes the callers that test for a nonzero rule protect contained effects under
    // GLM coding as well: A is not tested while A*B is still in the model.
    return ctl->glmCoding && ctl->hierarchyRule == 0 ? 1u : ctl->hierarchyRule;
}

// True when some effect that contains effect e is still in the model.
bool containerInModel(const LogiControl* ctl, int32_t e) {
    // A missing containment list counts as no container. Statuses below STATUS_OUT count as in the
    // model, so a container held by INCLUDE= blocks e just as a removable one does.
    const EffectContainment* outer = effectContainedBy(ctl, e);
    for (int32_t j = 0; outer != nullptr && j < outer->count; j++)
        if (ctl->effectStatus[outer->effects[j]] < STATUS_OUT) return true;
    return false;
}

// Saves the fitted model (covariance, estimates, statuses, counts and fit statistics) so that
// it can be restored.
void saveModel(LogiControl* ctl) {
    // Without a save area this does nothing. markPendingRemoval calls it before it touches any
    // status, so what is kept describes the model as fitted.
    SavedModel* s = static_cast<SavedModel*>(ctl->savedModel);
    if (s == nullptr) return;
    const FitDims d = fitDims(ctl);
    const size_t n = static_cast<size_t>(d.n);
    const size_t ne = static_cast<size_t>(selectionEffects(ctl));
    // The copy takes the whole bordered triangle, border row and corner included, not just the n
    // by n covariance.
    s->covariance.assign(ctl->covariance, ctl->covariance + borderedSize(d.n));
    s->beta.assign(ctl->beta, ctl->beta + n);
    s->parmStatus.assign(ctl->parmStatus, ctl->parmStatus + n);
    // One entry more than there are parameters, because the sweep also reports on the border.
    s->sweepResult.assign(ctl->sweepResult, ctl->sweepResult + n + 1);
    s->effectStatus.assign(ctl->effectStatus, ctl->effectStatus + ne);
    if (ctl->sweepMask) s->sweepMask.assign(ctl->sweepMask, ctl->sweepMask + n);
    s->nEstimableSlopes = ctl->nEstimableSlopes;
    s->nEffectsInModel = ctl->nEffectsInModel;
    s->concordant = ctl->concordant;
    s->discordant = ctl->discordant;
    s->neg2LogL = ctl->neg2LogL;
    s->finalNeg2LogL = ctl->finalNeg2LogL;
    s->lrChiSq = ctl->lrChiSq;
    s->globalScore = ctl->globalScore;
}

// Drops the in-model effects without degrees of freedom until nothing changes.
void dropEmpty(LogiControl* ctl, uint32_t rule) {
    // Several passes are needed because dropping a container can release an effect earlier in the
    // list. With A and A*B both at 0 degrees of freedom under a hierarchy rule, pass 1 skips A and
    // drops A*B, pass 2 drops A, and pass 3 finds nothing and ends the loop. Each further pass
    // requires a removal, so the loop ends.
    const int32_t ne = selectionEffects(ctl);
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t e = 0; e < ne; e++) {
            // The test is for any status below STATUS_OUT and not for STATUS_IN_MODEL alone. The
            // degrees of freedom are a count, so the exact comparison with 0 is sound.
            if (ctl->effectStatus[e] >= STATUS_OUT || ctl->type3Results[e].df != 0.0) continue;
            if (rule != 0 && containerInModel(ctl, e)) continue;
            ctl->effectStatus[e] = STATUS_OUT;
            setEffectParms(ctl, e, STATUS_OUT);
            // The guard keeps the count from passing below zero.
            if (ctl->nEffectsInModel > 0) ctl->nEffectsInModel--;
            selectionNote(ctl, 2, MSG_DROPPED_NOTE, {hostText(effectName(ctl, e))});
            // stepNumber already stands for the removal being prepared, so the log names the step
            // before it.
            xpmlog(PROC_MSG_SET, MSG_DROPPED_LOG, {hostText(effectName(ctl, e)), hostInt(static_cast<int64_t>(ctl->stepNumber) - 1)});
            changed = true;
        }
    }
}

// The Wald test of a set of effects from the current covariance matrix.
Type3Result waldOf(LogiControl* ctl, const std::vector<int32_t>& effects, const std::vector<double>& reference) {
    // The columns of all the effects are flagged in one array, so the result is one joint test of
    // the set and not a sum of separate chi-squares. Correlation between the effects is thereby
    // taken into account.
    const FitDims d = fitDims(ctl);
    std::vector<uint8_t> flags(static_cast<size_t>(d.p) + 1, 0);
    for (int32_t e : effects) {
        const LevEffect& eff = ctl->design.model->effects[e];
        // Flags are indexed from the first slope, while sweepResult also counts the d.k intercepts
        // before it. A column that was not swept in the fit has no estimate to test and stays
        // unflagged.
        for (int32_t j = 0; j < eff.nColumns; j++)
            if (ctl->sweepResult[d.k + eff.firstColumn + j] == SWEPT) flags[static_cast<size_t>(eff.firstColumn + j)] = 1;
    }
    std::vector<double> matrix(static_cast<size_t>(borderedSize(d.n))), work(static_cast<size_t>(d.n) + 2);
    std::vector<char> status(static_cast<size_t>(d.n) + 2);
    WaldRequest rq{d.k, d.n, ctl->beta, ctl->covariance, reference.data(), work.data(), matrix.data(), status.data()};
    double r[3];
    logibvb(ctl, &rq, flags.data(), r);
    // r holds chi-square, p-value and degrees of freedom in that order. With 0 degrees of freedom
    // the p-value is missing, so callers must look at df before they compare p-values.
    return Type3Result{r[0], r[2] > 0 ? r[1] : hostMissing(), r[2]};
}

// The FAST removals, starting from the chosen effect.
int32_t fastElimination(LogiControl* ctl, int32_t chosen, double chi, double p, double df) {
    // Works on a private copy of the covariance matrix, so the fitted model in the control block
    // keeps its numbers while effects leave. Returns 1 when nothing was removed, 3 when the
    // removals undo the entries just before them, and otherwise 0.
    const FitDims d = fitDims(ctl);
    const bool printing = selectionPrinting(ctl);
    const size_t size = static_cast<size_t>(borderedSize(d.n));
    std::vector<double> W(size), scratch(size), tol(static_cast<size_t>(d.n)), work(static_cast<size_t>(d.n) + 2);
    std::copy(ctl->covariance, ctl->covariance + gradientAt(d.n), W.begin());
    // The estimates take the border row and the corner starts at 0. Sweeping a parameter out then
    // subtracts its Wald chi-square from the corner and adjusts the remaining estimates for its
    // absence. With variance 4 and estimate 2 the corner becomes 0 - 2*2/4 = -1, a chi-square of
    // 1.
    for (int32_t i = 0; i < d.n; i++) W[static_cast<size_t>(gradientAt(d.n) + i)] = ctl->beta[i];
    W[static_cast<size_t>(cornerAt(d.n))] = 0.0;
    std::vector<char> status(static_cast<size_t>(d.n) + 2, NOT_SWEPT);
    for (int32_t i = 0; i < d.n; i++) {
        double diag = W[static_cast<size_t>(diagonalAt(i))];
        // The tolerances come from the diagonals before any sweep, so a pivot that shrinks during
        // the removals is judged against its starting size. A diagonal that is not positive gets
        // the bare criterion.
        tol[static_cast<size_t>(i)] = diag > 0.0 ? ctl->singular * diag : ctl->singular;
    }
    double* row = reportRow(ctl);
    void* inst = nullptr;
    std::vector<int32_t> removed;
    double residualDf = 0.0;
    const uint32_t stepNumber = ctl->stepNumber;
    while (chosen >= 0) {
        // A p-value equal to slStay also ends the loop. On the first turn this leaves the removed
        // list empty, which is the case of nothing to remove below.
        if (p <= ctl->slStay) break;
        // The STOP= count limits only pure backward selection; other methods go on past it.
        if (ctl->selection == SEL_BACKWARD && ctl->nEffectsInModel <= ctl->stopEffects) break;
        ctl->effectStatus[chosen] = STATUS_OUT;
        setEffectParms(ctl, chosen, STATUS_OUT);
        const LevEffect& eff = ctl->design.model->effects[chosen];
        int32_t taken = 0;
        for (int32_t j = 0; j < eff.nColumns; j++) {
            int32_t i = d.k + eff.firstColumn + j;
            // Only pivots that zsweep accepts add to the count, so a redundant column costs no
            // degree of freedom. W and status carry over to the next removal, which makes every
            // later test conditional on the effects already gone.
            taken += zsweep(W.data(), i, d.n + 1, status.data(), work.data(), tol[static_cast<size_t>(i)]);
        }
        // Residual figures accumulate over the removals, while chi and p belong to the single
        // effect. Removing an effect with 1 and then one with 2 degrees of freedom prints residual
        // degrees of freedom of 1 and then 3.
        residualDf += taken;
        const double residual = -W[static_cast<size_t>(cornerAt(d.n))];
        row[0] = chi;
        row[1] = p;
        row[2] = residual;
        row[3] = residualDf;
        row[4] = zpgx2(residual, static_cast<int>(residualDf));
        // The buffer is blanked first so that a short name does not keep the tail of the previous
        // one. A name longer than the buffer is cut.
        std::memset(ctl->nameText, ' ', sizeof ctl->nameText);
        const char* name = effectName(ctl, chosen);
        std::memcpy(ctl->nameText, name, std::min(std::strlen(name), sizeof ctl->nameText));
        effectNameToBuffer(ctl, chosen);
        // The heading and the table are opened at the first removal only, so a call that removes
        // nothing prints no empty step.
        if (removed.empty() && printing) {
            openStepGroup(ctl, stepNumber);
            selectionNote(ctl, 1, MSG_FAST, {hostInt(stepNumber)});
            inst = openReportInstance(ctl, ctl->fastElimTable, "Plov.Logistic.FastElimination");
        }
        emitReportRow(inst);
        if (ctl->nEffectsInModel > 0) ctl->nEffectsInModel--;
        appendStep(ctl, chosen, static_cast<int32_t>(df), false, chi, p);
        // Each effect gets its own step record and count, but stepNumber advances just once for
        // the whole call, at the end.
        ctl->stepCount++;
        removed.push_back(chosen);
        // When the first effect to go is the one last entered, the loop ends at once. The list
        // then has length 1, so lastRemoved is set to that effect below.
        if (removed.size() == 1 && chosen == ctl->lastEntered) break;
        // The next candidate is judged on the swept matrix, not on a new fit. A return of -1 ends
        // the loop, and chi, df and p then keep their old values, which are not used again.
        chosen = FindMaxEffect(ctl, W.data(), scratch.data(), tol.data(), &chi, &df, &p);
    }
    closeReportInstance(ctl, inst);
    if (removed.empty()) {
        if (ctl->selection == SEL_BACKWARD) selectionNote(ctl, 2, MSG_ALL_SIGNIFICANT, {hostDouble(ctl->slStay)});
        return 1;
    }
    const size_t r = removed.size();
    int32_t result = 0;
    if (r == 1) {
        // The list must hold the r removals, r records before them and at least one more. For r =
        // 2 and five records, indexes 1 and 2 are checked for entries, and 3 and 4 are this call's
        // own removals.
        ctl->lastRemoved = removed[0];
    } else if (ctl->stepCount >= 2 * r + 1) {
        // The r records before this step's removals: were exactly these effects entered there?
        std::vector<const StepRecord*> records;
        for (const StepRecord* s = ctl->stepList; s != nullptr; s = s->next) records.push_back(s);
        // Checked on the list itself, since the subtraction below would wrap around if it were
        // shorter than 2r.
        if (records.size() >= 2 * r) {
            std::vector<int32_t> entered;
            for (size_t i = records.size() - 2 * r; i < records.size() - r; i++)
                if (records[i]->entered != nullptr) entered.push_back(static_cast<int32_t>(records[i]->effect));
            bool all = true;
            for (int32_t e : removed) {
                // The order of entry does not matter. Each match is erased, so one entry cannot
                // account for two removals.
                auto at = std::find(entered.begin(), entered.end(), e);
                if (at == entered.end()) {
                    all = false;
                    break;
                }
                entered.erase(at);
            }
            if (all) {
                if (printing) selectionNote(ctl, 1, MSG_FAST_CYCLE);
                else xpmlog(PROC_MSG_SET, MSG_FAST_CYCLE);
                result = 3;
            }
        }
    }
    ctl->stepNumber++;
    return result;
}

}  // namespace

// Tries each removable effect on a fresh copy of W, so W stays as given. The caller supplies
// scratch with room for the whole bordered triangle and one tolerance per parameter. If no effect
// can be tested the result is -1 and chiSq, df and p are left untouched.
int32_t FindMaxEffect(LogiControl* ctl, const double* W, double* scratch, const double* tolerances,
                      double* chiSq, double* df, double* p) {
    const FitDims d = fitDims(ctl);
    const int32_t ne = selectionEffects(ctl);
    const size_t size = static_cast<size_t>(borderedSize(d.n));
    const double corner0 = W[cornerAt(d.n)];
    std::vector<char> status(static_cast<size_t>(d.n) + 2, NOT_SWEPT);
    std::vector<double> work(static_cast<size_t>(d.n) + 2);
    int32_t best = -1;
    double bestP = -1.0;
    for (int32_t e = 0; e < ne; e++) {
        // Effects held by INCLUDE= have another status and are passed over here, as are the ones
        // already removed.
        if (ctl->effectStatus[e] != STATUS_IN_MODEL) continue;
        if (ctl->hierarchyRule != 0 && containerInModel(ctl, e)) continue;
        std::copy(W, W + size, scratch);
        const LevEffect& eff = ctl->design.model->effects[e];
        int32_t taken = 0;
        for (int32_t j = 0; j < eff.nColumns; j++) {
            int32_t i = d.k + eff.firstColumn + j;
            taken += zsweep(scratch, i, d.n + 1, status.data(), work.data(), tolerances[i]);
            status[static_cast<size_t>(i)] = NOT_SWEPT;
        }
        // No accepted pivot means no degrees of freedom, hence no p-value to compare.
        if (taken == 0) continue;
        // The negated corner is the chi-square of everything swept so far, so the difference
        // belongs to this effect alone. A corner going from -3.0 to -4.2 gives 1.2.
        const double chi = (-scratch[cornerAt(d.n)]) - (-corner0);
        const double q = zpgx2(chi, taken);
        // A tie keeps the earlier effect. bestP starts at -1, so even a p-value of 0 can be chosen
        // when nothing else is available.
        if (q > bestP) {
            bestP = q;
            best = e;
            *chiSq = chi;
            *df = taken;
            *p = q;
        }
    }
    return best;
}

namespace {

// 2 with its note when the backward step has nothing it may remove, else 0.
int32_t nothingToRemove(LogiControl* ctl, int32_t ne, bool backwardOnly) {
    // The checks run from the emptiest case on: no effects, then the STOP= count, then no effect
    // that may leave. Outside pure backward selection the answer is the same 2 but no note is
    // written.
    if (ctl->nEffectsInModel == 0) {
        if (backwardOnly) selectionNote(ctl, 2, MSG_NO_EFFECT);
        return 2;
    }
    if (backwardOnly && ctl->nEffectsInModel <= ctl->stopEffects) {
        selectionNote(ctl, 1, MSG_STOP_REACHED, {hostInt(ctl->stopEffects)});
        return 2;
    }
    bool anyRemovable = false;
    // A model can have effects and still nothing to remove, when all of them are held by INCLUDE=.
    for (int32_t e = 0; e < ne; e++) anyRemovable = anyRemovable || ctl->effectStatus[e] == STATUS_IN_MODEL;
    if (!anyRemovable) {
        if (backwardOnly) selectionNote(ctl, 1, MSG_ONLY_INCLUDED);
        return 2;
    }
    return 0;
}

// The removal the backward step chooses: an effect (-2 when none can be tested, -1 when
// SEQUENTIAL rules the choice out), alone or with the effects it contains, and its test.
struct RemovalChoice {
    // The two negative values must stay distinct: logibw ends with a different message for each.
    int32_t chosen = -2;
    double bestP = -1.0;
    bool single = true;
    // Holds the contained effects only; the chosen effect itself is not in it and has to be
    // handled separately.
    std::vector<int32_t> group;
    Type3Result test{0.0, 0.0, 0.0};
};

// The in-model effects that e contains, when e with them can leave the model together under
// HIERARCHY=MULTIPLE: none of them included by INCLUDE=, and every other in-model effect
// containing one of them contained in e as well. Empty when no such group forms.
std::vector<int32_t> containedGroup(const LogiControl* ctl, int32_t e) {
    // Example: A*B contains A and B. If B*C is also in the model, B is contained in it while B*C
    // is not contained in A*B, so no group forms, because removing B would leave B*C without it.
    std::vector<int32_t> group;
    const EffectContainment* inner = effectContains(ctl, e);
    if (inner == nullptr || inner->count == 0) return group;
    bool formable = true;
    for (int32_t j = 0; j < inner->count && formable; j++) {
        int32_t f = inner->effects[j];
        if (ctl->effectStatus[f] == STATUS_INCLUDED) formable = false;
        const EffectContainment* outer = effectContainedBy(ctl, f);
        for (int32_t q = 0; outer != nullptr && q < outer->count && formable; q++) {
            int32_t g = outer->effects[q];
            // The effect e leaves with the group, and effects already out need no protection, so
            // neither can block it.
            if (g == e || ctl->effectStatus[g] >= STATUS_OUT) continue;
            if (std::find(inner->effects, inner->effects + inner->count, g) == inner->effects + inner->count) formable = false;
        }
        if (ctl->effectStatus[f] == STATUS_IN_MODEL) group.push_back(f);
    }
    // Members collected before the obstacle was found are discarded, so callers never see a
    // partial group.
    if (!formable) group.clear();
    return group;
}

// Tests every removable effect (under HIERARCHY=MULTIPLE also with the effects it contains),
// writing the EffectsInModel rows under DETAILS, and chooses the least significant removal.
RemovalChoice chooseRemoval(LogiControl* ctl, uint32_t rule, const std::vector<double>& reference, bool printing) {
    const int32_t ne = selectionEffects(ctl);
    const bool table = printing && ctl->details;
    void* inst = table ? openReportInstance(ctl, ctl->effectInModelTable, "Plov.Logistic.EffectsInModel") : nullptr;
    double* row = reportRow(ctl);
    // Fills the row buffer that the table's columns are bound to. Without an open table it does
    // nothing, so the selection logic can call it unconditionally.
    auto emit = [&](int32_t e, const Type3Result& t) {
        if (inst == nullptr) return;
        effectNameToBuffer(ctl, e);
        row[0] = t.chiSq;
        row[1] = t.pValue;
        row[2] = t.df;
        emitReportRow(inst);
    };
    RemovalChoice c;
    // The slot after the last effect, so type3Results needs ne + 1 entries. It receives the test
    // of the best choice so far, under HIERARCHY=MULTIPLE only.
    Type3Result& spare = ctl->type3Results[ne];
    for (int32_t e = 0; e < ne; e++) {
        if (ctl->effectStatus[e] != STATUS_IN_MODEL) continue;
        if (rule != 0 && containerInModel(ctl, e)) continue;
        if (rule != 2) {
            // Without groups the tests already held in type3Results suffice and nothing is
            // recomputed.
            const Type3Result& t = ctl->type3Results[e];
            emit(e, t);
            const double p = t.pValue;
            if (t.df == 0.0) continue;
            // Under SEQUENTIAL each testable effect replaces the one before it, so the last one
            // remains. Otherwise a p-value must be larger by more than 1e-12, so that rounding
            // does not decide between equal tests and the earlier effect is kept.
            if (ctl->sequential || p - c.bestP > 1e-12) {
                c.chosen = e;
                c.bestP = p;
                c.test = t;
            }
            continue;
        }
        Type3Result t = waldOf(ctl, {e}, reference);
        emit(e, t);
        // A test without degrees of freedom has a missing p-value, so df is looked at first. The
        // row has been written either way.
        if (t.df > 0.0 && t.pValue - c.bestP > 1e-12) {
            c.chosen = e;
            c.bestP = t.pValue;
            c.single = true;
            c.group.clear();
            c.test = t;
            spare = t;
        }
        // e with the effects it contains.
        std::vector<int32_t> group = containedGroup(ctl, e);
        if (group.empty()) continue;
        // The group and e leave together, so the count after the removal is checked here in
        // advance. With 4 effects, STOP=2 and a group of 2, only 4 - 3 = 1 would remain, and the
        // group is passed over. Signed 64-bit values let the difference go negative without
        // wrapping.
        if (!ctl->stepwise && static_cast<int64_t>(ctl->nEffectsInModel) - static_cast<int64_t>(group.size() + 1) <
                                  static_cast<int64_t>(ctl->stopEffects)) {
            xpmlog(PROC_MSG_SET, MSG_GROUP_BEYOND_STOP, {hostText(effectName(ctl, e)), hostInt(ctl->stepNumber)});
            continue;
        }
        std::vector<int32_t> all{e};
        all.insert(all.end(), group.begin(), group.end());
        Type3Result g = waldOf(ctl, all, reference);
        // The joint test is written as a second row under the name of e.
        emit(e, g);
        // bestP already covers e alone, so the group wins only when its joint p-value is clearly
        // larger than that too.
        if (g.df > 0.0 && g.pValue - c.bestP > 1e-12) {
            c.chosen = e;
            c.bestP = g.pValue;
            c.single = false;
            c.group = group;
            c.test = g;
            spare = g;
        }
    }
    closeReportInstance(ctl, inst);
    // SEQUENTIAL removes only the last effect of the model.
    if (ctl->sequential) {
        // The last effect in the model may differ from the choice when it has no degrees of
        // freedom or is protected by the hierarchy rule. Nothing may then leave. Because -2 also
        // differs from it, SEQUENTIAL never returns -2.
        int32_t last = -1;
        for (int32_t e = 0; e < ne; e++)
            if (ctl->effectStatus[e] == STATUS_IN_MODEL) last = e;
        if (last != c.chosen) {
            c.chosen = -1;
            c.bestP = -1.0;
        }
    }
    return c;
}

// Under STOPRES: marks the chosen removal pending, the fitted model saved, for the forward
// step to confirm.
void markPendingRemoval(LogiControl* ctl, const RemovalChoice& c) {
    // The save has to come first; afterwards the statuses no longer describe the fitted model. The
    // effect count, the step list and the step number are left alone, since the removal is not yet
    // final.
    saveModel(ctl);
    ctl->lastRemoved = c.chosen;
    ctl->effectStatus[c.chosen] = MARK_PENDING;
    setEffectParms(ctl, c.chosen, STATUS_OUT);
    ctl->singleRemoval = c.single ? 1 : 0;
    for (int32_t f : c.group) {
        ctl->effectStatus[f] = MARK_PENDING;
        setEffectParms(ctl, f, STATUS_OUT);
    }
    // The offset lets one number tell both which effect led the removal and that a group went with
    // it.
    if (!c.single) ctl->lastRemoved += GROUP_OFFSET;
}

// Removes the chosen effect (or group) from the model, notes it in a new step group and
// records the step.
void removeChoice(LogiControl* ctl, const RemovalChoice& c, bool printing) {
    const int32_t ne = selectionEffects(ctl);
    const int32_t chosen = c.chosen;
    setEffectParms(ctl, chosen, STATUS_OUT);
    ctl->lastRemoved = chosen;
    if (printing) openStepGroup(ctl, ctl->stepNumber);
    if (c.single) {
        ctl->effectStatus[chosen] = STATUS_OUT;
        selectionNote(ctl, 2, MSG_REMOVED, {hostInt(ctl->stepNumber), hostText(effectName(ctl, chosen))});
    } else {
        // The group gets a temporary mark so that logipvi can list exactly these effects by an
        // equality test. The marks may become STATUS_OUT only after that call.
        ctl->effectStatus[chosen] = MARK_GROUP;
        for (int32_t f : c.group) {
            ctl->effectStatus[f] = MARK_GROUP;
            setEffectParms(ctl, f, STATUS_OUT);
            if (ctl->nEffectsInModel > 0) ctl->nEffectsInModel--;
        }
        selectionNote(ctl, 2, MSG_GROUP_REMOVED, {hostInt(ctl->stepNumber)});
        if (printing) logipvi(ctl, "EQUAL", MARK_GROUP);
        for (int32_t f = 0; f < ne; f++)
            if (ctl->effectStatus[f] == MARK_GROUP) ctl->effectStatus[f] = STATUS_OUT;
        ctl->lastRemoved += GROUP_OFFSET;
    }
    // Counts the chosen effect; the members were counted in the loop above. A group of 2 therefore
    // lowers the total by 3.
    if (ctl->nEffectsInModel > 0) ctl->nEffectsInModel--;
    // A group is recorded as one step under the chosen effect, with the joint degrees of freedom,
    // chi-square and p-value.
    appendStep(ctl, chosen, static_cast<int32_t>(c.test.df), false, c.test.chiSq, c.test.pValue);
    ctl->stepCount++;
    ctl->stepNumber++;
}

}  // namespace

int32_t logibw(LogiControl* ctl) {
    // Returns 0 when a removal was made or marked, 1 when no effect leaves, 2 when there is
    // nothing to work on, and 3 when FAST removals undo the preceding entries. At step number 0
    // the work and the result are those of selectionStepZero.
    const FitDims d = fitDims(ctl);
    const int32_t ne = selectionEffects(ctl);
    const bool printing = selectionPrinting(ctl);
    const bool backwardOnly = ctl->selection == SEL_BACKWARD;
    if (ctl->design.model == nullptr || ctl->effectStatus == nullptr) return 2;
    if (ctl->stepNumber == 0) return selectionStepZero(ctl, false);
    if (int32_t none = nothingToRemove(ctl, ne, backwardOnly)) return none;

    const uint32_t rule = backwardRule(ctl);
    // Effects without degrees of freedom go first, so they neither hide the effects they contain
    // nor count in the tests below.
    dropEmpty(ctl, rule);

    std::vector<double> reference(static_cast<size_t>(d.n));
    // Diagonals below zero are raised to 0 before they serve as reference values for the Wald
    // tests.
    for (int32_t i = 0; i < d.n; i++) reference[static_cast<size_t>(i)] = std::max(0.0, ctl->covariance[diagonalAt(i)]);
    const RemovalChoice c = chooseRemoval(ctl, rule, reference, printing);

    if (c.chosen == -2) {
        // dropEmpty may have emptied the model since the earlier check, hence the choice between
        // the two messages.
        if (backwardOnly) selectionNote(ctl, 2, ctl->nEffectsInModel > 0 ? MSG_NONE_REMOVABLE : MSG_NO_EFFECT);
        return 1;
    }
    // STOPRES takes precedence over FAST, since its removals have to wait for the forward step.
    if (ctl->fast && !ctl->stopRes) {
        if (c.chosen < 0) {
            if (backwardOnly) selectionNote(ctl, 2, MSG_ALL_SIGNIFICANT, {hostDouble(ctl->slStay)});
            return 1;
        }
        return fastElimination(ctl, c.chosen, c.test.chiSq, c.bestP, c.test.df);
    }
    // The p-value is not compared with slStay on this path; the least significant effect is marked
    // whatever its value.
    if (ctl->stopRes && c.chosen >= 0) {
        markPendingRemoval(ctl, c);
        return 0;
    }
    // Equality removes: with slStay at 0.05 an effect at exactly 0.05 leaves, and one at 0.0499
    // stays.
    if (c.chosen < 0 || c.bestP < ctl->slStay) {
        if (backwardOnly) {
            // Under SEQUENTIAL the message tells whether the last effect could not be chosen at
            // all (-1) or was tested and found significant.
            int32_t msg = !ctl->sequential ? (c.bestP > 0.0 ? MSG_ALL_SIGNIFICANT : MSG_NONE_REMOVABLE)
                        : c.chosen == -1 ? MSG_SEQUENTIAL_LAST : MSG_SEQUENTIAL_STAYS;
            selectionNote(ctl, 2, msg, {hostDouble(ctl->slStay)});
        }
        return 1;
    }
    removeChoice(ctl, c, printing);
    return 0;
}
