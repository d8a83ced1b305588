// The analysis of one BY group in its fixed order: start values, the fit or the selection, the
// report of the final model, overdispersion, covariance and correlation matrices, CONTRAST,
// TEST, LACKFIT, the OUTEST= rows and the per-observation pass; then the exact analysis.
#include "frame/driver.h"

#include "core/requests.h"
#include "design/levmodel.h"
#include "fit/analysis.h"
#include "fit/fit.h"
#include "host/hostcalls.h"
#include "host/outobj.h"

namespace {

constexpr int32_t MSG_EMPTY_EFFECT = 702;

// True when SCALE= is given with any method, so that each fit is followed by the overdispersion
// pass.
bool scaleEstimated(const LogiControl* ctl) {
    return ctl->scaleGiven && ctl->scaleRequest != nullptr && ctl->scaleRequest->method <= -1;
}

// One fit started here, with its iteration counter reset.
int32_t fitOnce(LogiControl* ctl) {
    ctl->iteration = 0;
    return logiitr(ctl);
}

// The plain branch: one fit, then overdispersion and the report when it can be reported.
int32_t singleFit(LogiControl* ctl) {
    int32_t r = fitOnce(ctl);
    if (r < 1) {
        if (scaleEstimated(ctl)) logiovd(ctl, ctl->beta);
        logiprt(ctl, ctl->covariance, 0);
    }
    return r;
}

// Forward selection: a refit after every step that enters an effect.
int32_t forwardSelection(LogiControl* ctl) {
    ctl->iteration = 0;
    int32_t r = logifw(ctl, 0) == 0 ? logiitr(ctl) : 1;
    while (r == 0) {
        logiprt(ctl, ctl->covariance, 0);
        ctl->iteration = 0;
        if (logifw(ctl, 0) != 0) break;
        r = logiitr(ctl);
    }
    return r;
}

}  // namespace

void CheckEmptyEffect(LogiControl* ctl) {
    const LevModel* m = ctl->design.model;
    if (m == nullptr) return;
    bool found = false;
    for (int32_t e = 0; e < m->nEffects; e++) {
        if (m->effects[e].nColumns != 0) continue;
        const char* name = m->effects[e].name != nullptr ? m->effects[e].name : "";
        xpmlog(PROC_MSG_SET, MSG_EMPTY_EFFECT, {hostText(name)});
        found = true;
    }
    if (found) raiseReturnCode(ctl, RC_WARNING);
}

int32_t AsymptoticAnalysis(LogiControl* ctl, int32_t dataStatus) {
    const bool printing = !ctl->noPrint;
    int32_t r = 1;
    bool postFit = true;
    if (dataStatus == 0) {
        InitialValues(ctl);
        if (ctl->noFit) {
            ctl->iteration = 0;
            r = logiitr(ctl);
            if (r < 1) {
                if (scaleEstimated(ctl)) logiovd(ctl, ctl->beta);
                logiprt(ctl, ctl->covariance, 0);
            }
            postFit = false;
        } else {
            switch (ctl->selection) {
            case SEL_NONE: r = singleFit(ctl); break;
            case SEL_FORWARD: r = forwardSelection(ctl); break;
            case SEL_BACKWARD: r = backward(ctl); break;
            case SEL_STEPWISE: r = stepwise(ctl); break;
            case SEL_SCORE: r = logirsm(ctl); break;
            default: r = 1; break;
            }
            const bool building = ctl->selection == SEL_FORWARD || ctl->selection == SEL_BACKWARD ||
                                  ctl->selection == SEL_STEPWISE;
            if (building) {
                if (printing) {
                    if (ctl->stepGroup != nullptr) {
                        int32_t rc = endGroup(ctl->stepGroup);
                        if (rc < 0) xprlog(rc);
                        ctl->stepGroup = nullptr;
                    }
                    modelsummary(ctl);
                }
                if (r == 0) {
                    if (scaleEstimated(ctl)) {
                        logiovd(ctl, ctl->beta);
                        if (printing) logiprt(ctl, ctl->covariance, 1);
                    } else if (printing) {
                        logiprt(ctl, ctl->covariance, ctl->details ? 2 : 1);
                    }
                }
            }
            if (ctl->selection == SEL_SCORE) postFit = false;
        }
        if (postFit) {
            ctl->fitFailed = r != 0;
            if (r == 0 && printing) {
                if (ctl->covb || ctl->corrb) logicov(ctl, ctl->covariance);
                if (ctl->contrastList != nullptr) logictr(ctl);
                if (ctl->testList != nullptr) {
                    logites(ctl);
                    logitpr(ctl);
                }
                if (ctl->lackfit) logihlt(ctl);
            }
            if (ctl->outestSet != nullptr) logifo(ctl);
        }
    } else {
        ctl->fitFailed = 1;
    }
    if (postFit && (ctl->influence || ctl->iplots || ctl->outputSet != nullptr || ctl->ctable))
        logiifl(ctl);
    if (ctl->analysisPool != nullptr) {
        xmpoold(ctl->analysisPool);
        ctl->analysisPool = nullptr;
        // Blocks of the pool that the control block still names.
        ctl->inModelNames = nullptr;
    }
    return r;
}

void logiana(LogiControl* ctl, int dataStatus) {
    if (!ctl->exactOnly) AsymptoticAnalysis(ctl, dataStatus);
    if (ctl->exactOptions != nullptr && dataStatus == 0) ExactAnalysis(ctl);
}
