// Stand-ins for the analysis steps that are not built yet: each does nothing and reports
// success, so that the driver runs its whole order.
#include "inference/analysis_steps.h"

int32_t logiovd(LogiControl*, double*) { return 0; }
int32_t logifw(LogiControl*, int32_t) { return 1; }
int32_t backward(LogiControl*) { return 0; }
int32_t stepwise(LogiControl*) { return 0; }
int32_t logirsm(LogiControl*) { return 0; }
void modelsummary(LogiControl*) {}
int32_t logictr(LogiControl*) { return 0; }
int32_t logites(LogiControl*) { return 0; }
int32_t logitpr(LogiControl*) { return 0; }
int32_t logihlt(LogiControl*) { return 0; }
int32_t logiifl(LogiControl*) { return 0; }
int32_t ExactAnalysis(LogiControl*) { return 0; }
