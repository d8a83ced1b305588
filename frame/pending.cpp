// Stand-ins for routines that are not built yet.
#include "frame/pending.h"

void XctInit(LogiControl*) {}
int32_t logiwil(LogiControl*) { return 0; }
void logit3m(LogiControl*) {}
