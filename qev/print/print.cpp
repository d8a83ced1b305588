// Print destinations and the print layout. The procedure's printed output goes through the
// output objects; these handles name the destinations and carry the line and page size.
#include "qev/options/options.h"
#include "qev/output/output.h"
#include "qev/runtime/runtime.h"

struct PrintHandle {
    int destination;
};

namespace qev {

namespace {

PrintHandle printDestination{1};
PrintHandle logDestination{2};
PrintHandle messageDestination{3};
PrintLayout layout;
int currentDestination = -2;

int32_t hostXpopen(void*) { return 0; }

int32_t hostXpoutl(void*, PrintLayout** out) {
    layout.lineSize = lineSize();
    layout.pageSize = pageSize();
    if (out) *out = &layout;
    return 0;
}

PrintHandle* hostXppprn() { return &printDestination; }
PrintHandle* hostXpplog() { return &logDestination; }
PrintHandle* hostXppmsg() { return &messageDestination; }

int32_t hostXpdest(int32_t destination) {
    currentDestination = destination;
    return 0;
}

int32_t hostXpage() {
    printLine("\f");
    return 0;
}

}  // namespace

void fillPrint(HostVector& v) {
    v.xpopen = hostXpopen;
    v.xpoutl = hostXpoutl;
    v.xppprn = hostXppprn;
    v.xpplog = hostXpplog;
    v.xppmsg = hostXppmsg;
    v.xpdest = hostXpdest;
    v.xpage = hostXpage;
}

}  // namespace qev
