// Defaults of the control block and the one rule by which the return code rises.
#include "core/logicontrol.h"

// Every option that does not default to zero gets its value here, right after the block is
// zeroed; parsing then overwrites what the statements give.
void logiDefaults(LogiControl* ctl) {
    ctl->hierarchyRule = 1;
    ctl->convergeMask = CONV_GCONV;
    ctl->xconv = 1e-4;
    ctl->absfconv = 0;
    ctl->fconv = 0;
    ctl->gconv = 1e-8;
    ctl->singular = 1e-12;
    ctl->rocEps = 1e-4;
    ctl->link = LINK_LOGIT;
    ctl->selection = SEL_NONE;
    ctl->ridging = RIDGE_RELATIVE;
    ctl->maxIter = 25;
    ctl->slEntry = 0.05;
    ctl->slStay = 0.05;
    ctl->lackfitDfReduction = LACKFIT_DF_REDUCTION;
    ctl->modelAlpha = 0.05;
    ctl->outputAlpha = 0.05;
    ctl->maxHalvings = 50;
}

void raiseReturnCode(LogiControl* ctl, int32_t level) {
    if (ctl->returnCode < level) ctl->returnCode = level;
}
