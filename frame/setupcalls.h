// Routines of the exact analysis, Williams' method and the GLM-coded hypotheses that the run
// set-up and the data input call.
#pragma once

#include <cstdint>

#include "frame/logicontrol.h"

// The exact analysis's run set-up.
void XctInit(LogiControl* ctl);
// Williams' overdispersion estimate of an events/trials group; nonzero when it failed.
int32_t logiwil(LogiControl* ctl);
// The Type 3 hypotheses under GLM coding and for CONTRAST statements.
void logit3m(LogiControl* ctl);

