// The analysis driver of a BY group, which runs its steps in their fixed order, and the
// steps it calls that have no header of their own subsystem.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"
#include "fit/postfit.h"               // logiprd, the post-fit pass
#include "inference/analysis_steps.h"  // overdispersion, CONTRAST, TEST, Hosmer-Lemeshow, per observation
#include "report/modelreport.h"        // logiprt, the per-model report
#include "report/outest.h"             // logifo, the OUTEST= rows
#include "select/selection.h"          // the selection methods


// Start values, the fit or the selection, the report and the post-fit steps. Returns the
// result of the fit or selection: 0 success, nonzero failure (1 when the data were unusable).
int32_t AsymptoticAnalysis(LogiControl* ctl, int32_t dataStatus);
// Logs message 702 for every model effect without a parameter; warns once when one exists.
void CheckEmptyEffect(LogiControl* ctl);
// The exact conditional analysis of the BY group.
int32_t ExactAnalysis(LogiControl* ctl);
