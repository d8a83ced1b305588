// The steps of a BY group's analysis that belong to inference: Williams' method and the
// GLM-coded hypotheses, which the data input runs, then overdispersion, CONTRAST, TEST, the
// Hosmer-Lemeshow test and the per-observation pass, which follow the fit. The data input and
// the analysis driver call them by these names.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"

// Williams' overdispersion estimate of an events/trials group; nonzero when it failed.
int32_t logiwil(LogiControl* ctl);
// The Type 3 hypotheses under GLM coding and for CONTRAST statements.
void logit3m(LogiControl* ctl);
// Goodness of fit and the overdispersion scale at the estimates b; 0, or 1 when the profiles
// could not be built.
int32_t logiovd(LogiControl* ctl, double* b);
// CONTRAST statements; TEST statements (hypotheses, then their Wald tests); Hosmer-Lemeshow.
int32_t logictr(LogiControl* ctl);
int32_t logites(LogiControl* ctl);
int32_t logitpr(LogiControl* ctl);
int32_t logihlt(LogiControl* ctl);
// The per-observation pass: OUTPUT rows, influence diagnostics, index plots, CTABLE.
int32_t logiifl(LogiControl* ctl);
