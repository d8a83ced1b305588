// Stand-ins for the run set-up and the analysis until they are built: each BY group's
// analysis only counts its observations and warns about missing values, so that the BY-group
// loop, its pools and the return code can be exercised end to end.
#include <cmath>

#include "frame/frame.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

int32_t groupObservations;
int32_t groupMissing;

}  // namespace

void setin(LogiControl*) {}
void housekeeping(LogiControl*) {}

int logidat(LogiControl* ctl) {
    int32_t nvars = 0;
    if (xvallv(ctl->dataSet, &nvars) != 0) xexit(EXIT_DATA_SET);
    groupObservations = 0;
    groupMissing = 0;
    while (xybyget(ctl->dataSet) == 1) {
        groupObservations++;
        for (int32_t v = 1; v <= nvars; v++) {
            VarDesc desc;
            double x = 0;
            if (xvname(ctl->dataSet, v, &desc) == 0 && desc.type == 1 &&
                xvget1f(ctl->dataSet, v, &x) == 0 && wzmis(x)) {
                groupMissing++;
                break;
            }
        }
    }
    return 0;
}

void logiana(LogiControl* ctl, int) {
    xpslog("%3zBY group %i: %i observations read.",
           {hostInt(ctl->byGroupNumber), hostInt(groupObservations)});
    if (groupMissing > 0) {
        xpslog("%2zBY group %i: %i observations have missing values.",
               {hostInt(ctl->byGroupNumber), hostInt(groupMissing)});
        raiseReturnCode(ctl, RC_WARNING);
    }
}
