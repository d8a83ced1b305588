// Stand-ins for the analysis steps that are not built yet: each does nothing and reports
// success, so that the driver runs its whole order.
#include "inference/analysis_steps.h"

