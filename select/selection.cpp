// The model-building loops of BACKWARD and STEPWISE selection, which alternate the forward and
// backward steps with refits and the report of each fitted model, and the summary table of
// the steps taken.
#include <algorithm>
#include <cstring>

#include "core/parmvector.h"
#include "core/reportout.h"
#include "core/tabletypes.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "fit/analysis.h"
#include "report/modelreport.h"
#include "select/selection.h"

namespace {

constexpr int32_t MSG_MAXSTEP = 53;
constexpr int32_t MSG_ENTERED_REMOVED = 739;
constexpr int32_t MSG_MODEL_REPEATED = 740;

// Fits the current model again, starting its iteration count afresh.
int32_t refit(LogiControl* ctl) {
    ctl->iteration = 0;
    return logiitr(ctl);
}

// A note of the loop, or a log line under NOPRINT.
void loopMessage(LogiControl* ctl, int32_t level, int32_t message, HostArgs args = {}) {
    if (selectionPrinting(ctl)) selectionNote(ctl, level, message, args);
    else xpmlog(PROC_MSG_SET, message, args);
}

// True when some effect is still outside the model.
bool someOutside(const LogiControl* ctl) {
    return static_cast<int32_t>(ctl->nEffectsInModel) < selectionEffects(ctl);
}

// Whether the model after the last step equals the model after an earlier one.
bool modelRepeated(const LogiControl* ctl) {
    const StepRecord* last = ctl->stepList;
    if (last == nullptr) return false;
    while (last->next != nullptr) last = last->next;
    if (last->modelSet == nullptr) return false;
    for (const StepRecord* s = ctl->stepList; s != last; s = s->next)
        if (s->modelSet != nullptr && std::memcmp(s->modelSet, last->modelSet, ctl->modelSetBytes) == 0) return true;
    return false;
}

// Copies a name into a blank-padded field of the width.
void copyName(char* to, size_t width, const NameEntry* name) {
    std::memset(to, ' ', width);
    if (name != nullptr && name->text != nullptr && name->length > 0)
        std::memcpy(to, name->text, std::min(width, static_cast<size_t>(name->length)));
}

// The label of a one-variable effect, blank-padded in LogiControl.textBuffer.
void effectLabel(LogiControl* ctl, uint32_t effect) {
    std::memset(ctl->textBuffer, ' ', sizeof ctl->textBuffer);
    const LevModel* m = ctl->design.model;
    if (m == nullptr || effect >= static_cast<uint32_t>(m->nEffects)) return;
    const LevEffect& f = m->effects[effect];
    const VarDesc* v = nullptr;
    if (f.nCont == 1 && f.nClass == 0) v = m->contVars[f.contVars[0]].var;
    if (f.nCont == 0 && f.nClass == 1) v = m->classVars[f.classVars[0]].var;
    if (v == nullptr || v->labelLength <= 0) return;
    std::memcpy(ctl->textBuffer, v->label, std::min(sizeof ctl->textBuffer, static_cast<size_t>(v->labelLength)));
}

}  // namespace

int32_t backward(LogiControl* ctl) {
    SavedModel saved;
    ctl->savedModel = &saved;
    logibw(ctl);
    int32_t r = refit(ctl);
    // Every pass removes at least one effect or ends the loop; the bound guards the count.
    const int32_t passes = selectionEffects(ctl) + 2;
    for (int32_t pass = 0; r == 0 && pass < passes; pass++) {
        if (ctl->stopRes) {
            if (pass == 0) logiprt(ctl, ctl->covariance, 0);
            else if (logifw(ctl, 2) > 0) break;
        } else {
            logiprt(ctl, ctl->covariance, 0);
            if (someOutside(ctl) && !ctl->noResChi) logifw(ctl, 2);
        }
        if (ctl->fast && pass > 0) break;
        if (logibw(ctl) != 0) break;
        r = refit(ctl);
    }
    ctl->savedModel = nullptr;
    return r;
}

int32_t stepwise(LogiControl* ctl) {
    logifw(ctl, 0);
    int32_t r = refit(ctl);
    // Each step is counted against MAXSTEP=, and the model-set check ends any return to an
    // earlier model; the pass bound keeps the loop finite whatever MAXSTEP= says.
    const int64_t passes = 2 * static_cast<int64_t>(ctl->maxStep) + 2 * selectionEffects(ctl) + 4;
    for (int64_t pass = 0; r == 0 && pass < passes; pass++) {
        logiprt(ctl, ctl->covariance, 0);
        if (ctl->stepNumber > ctl->maxStep) {
            loopMessage(ctl, 1, MSG_MAXSTEP, {hostInt(ctl->maxStep)});
            break;
        }
        int32_t removals = 0, b = 0;
        bool limit = false, phaseEnded = false;
        if (ctl->nEffectsInModel > 0) {
            for (int32_t guard = 0; guard <= selectionEffects(ctl); guard++) {
                if (someOutside(ctl) && !ctl->noResChi) logifw(ctl, 2);
                b = logibw(ctl);
                if (b != 0) {
                    phaseEnded = true;
                    break;
                }
                if ((r = refit(ctl)) != 0) break;
                logiprt(ctl, ctl->covariance, 0);
                removals++;
                if (ctl->stepNumber > ctl->maxStep) {
                    limit = true;
                    break;
                }
                if (ctl->fast) break;
            }
        }
        if (r != 0) break;
        if (b == 3) {
            if ((r = refit(ctl)) == 0) logiprt(ctl, ctl->covariance, 0);
            if (limit) loopMessage(ctl, 1, MSG_MAXSTEP, {hostInt(ctl->maxStep)});
            break;
        }
        if (removals == 1 && ctl->lastEntered == ctl->lastRemoved) {
            loopMessage(ctl, 2, MSG_ENTERED_REMOVED);
            break;
        }
        if (!ctl->fast && modelRepeated(ctl)) {
            loopMessage(ctl, 2, MSG_MODEL_REPEATED);
            break;
        }
        if (limit) {
            loopMessage(ctl, 1, MSG_MAXSTEP, {hostInt(ctl->maxStep)});
            break;
        }
        if (logifw(ctl, phaseEnded ? 1 : 0) != 0) break;
        r = refit(ctl);
    }
    return r;
}

void modelsummary(LogiControl* ctl) {
    if (!selectionPrinting(ctl) || ctl->buildSummaryTable == nullptr || ctl->summaryRow == nullptr) return;
    static const char* const paths[4] = {nullptr, "Plov.Logistic.ForwardSummary", "Plov.Logistic.BackwardSummary",
                                         "Plov.Logistic.StepwiseSummary"};
    if (ctl->selection < SEL_FORWARD || ctl->selection > SEL_STEPWISE) return;
    void* inst = openReportInstance(ctl, ctl->buildSummaryTable, paths[ctl->selection],
                                    {templateInt("nsteps", static_cast<int32_t>(ctl->stepCount))});
    SummaryRow* row = static_cast<SummaryRow*>(ctl->summaryRow);
    for (const StepRecord* s = ctl->stepList; s != nullptr; s = s->next) {
        row->step = static_cast<int32_t>(s->step);
        row->df = s->df;
        row->nInModel = static_cast<int32_t>(s->nInModel);
        row->scoreChiSq = s->scoreChiSq;
        row->waldChiSq = s->waldChiSq;
        row->pValue = s->pValue;
        copyName(row->entered, sizeof row->entered, s->entered);
        copyName(row->removed, sizeof row->removed, s->removed);
        effectLabel(ctl, s->effect);
        emitReportRow(inst);
    }
    closeReportInstance(ctl, inst);
}
