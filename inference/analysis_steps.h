// The steps of a BY group's analysis that follow the fit: overdispersion, the per-model report,
// the selection methods, CONTRAST, TEST, the Hosmer-Lemeshow test, the OUTEST= rows, the
// per-observation pass, the post-fit pass and the exact analysis (some declared with their
// own subsystem's headers, included here). The analysis driver and the fit entry call them by
// these names.
#pragma once

#include <cstdint>

#include "frame/logicontrol.h"
#include "inference/postfit.h"     // logiprd, the post-fit pass
#include "report/modelreport.h"    // logiprt, the per-model report
#include "report/outest.h"         // logifo, the OUTEST= rows

// Goodness of fit and the overdispersion scale at the estimates b; 0, or 1 when the profiles
// could not be built.
int32_t logiovd(LogiControl* ctl, double* b);
// One forward-selection step; 0 when an effect entered and the model should be refitted.
int32_t logifw(LogiControl* ctl, int32_t mode);
// Backward elimination and stepwise selection; the last refit's code.
int32_t backward(LogiControl* ctl);
int32_t stepwise(LogiControl* ctl);
// Best-subset score selection.
int32_t logirsm(LogiControl* ctl);
// The summary table of a selection.
void modelsummary(LogiControl* ctl);
// CONTRAST statements; TEST statements (hypotheses, then their Wald tests); Hosmer-Lemeshow.
int32_t logictr(LogiControl* ctl);
int32_t logites(LogiControl* ctl);
int32_t logitpr(LogiControl* ctl);
int32_t logihlt(LogiControl* ctl);
// The per-observation pass: OUTPUT rows, influence diagnostics, index plots, CTABLE.
int32_t logiifl(LogiControl* ctl);
// The exact conditional analysis of the BY group.
int32_t ExactAnalysis(LogiControl* ctl);
