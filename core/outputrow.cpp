// The length of the PREDPROBS texts of an OUTPUT row.
#include "core/outputrow.h"

#include <algorithm>

#include "core/tabledef.h"
#include "host/qevhost.h"

int32_t predProbsTextLength(const LogiControl* ctl) {
    if (ctl->eventsTrials) return 8;
    const VarDesc* d = responseVarDesc(ctl);
    int32_t width = d == nullptr ? 16 : d->formattedWidth > 0 ? d->formattedWidth : d->length;
    return std::clamp(width, 1, 16);
}
