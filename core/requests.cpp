// Builders of the request records: each comes zero-filled from run pool A and is hung on the
// control block, so that the analysis finds it through its field.
#include <cstring>

#include "core/logicontrol.h"
#include "core/requests.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

constexpr int32_t REQUEST_ALLOC_FLAGS = 4100;
constexpr uint32_t ROW_BUFFER_MIN = 10;

// A zero-filled request record from the run's request memory.
template <typename T>
T* newRecord(LogiControl* ctl) {
    return static_cast<T*>(requestAlloc(ctl, sizeof(T)));
}

}  // namespace

void* requestAlloc(LogiControl* ctl, size_t bytes) {
    void* p = vmalcp_handler(ctl->poolA, bytes, REQUEST_ALLOC_FLAGS);
    if (!p || xmemdef() > 0) {
        xmemmsg();
        xexit(EXIT_MEMORY);
        return nullptr;
    }
    std::memset(p, 0, bytes);
    return p;
}

// The confidence-limit request, with the procedure alpha and PLCONV= default.
ClRequest* newClRequest(LogiControl* ctl) {
    ClRequest* cl = newRecord<ClRequest>(ctl);
    cl->alpha = ctl->modelAlpha;
    cl->plConv = 1e-4;
    ctl->clRequest = cl;
    return cl;
}

void deriveClFlags(ClRequest* cl) {
    cl->anyProfile = (cl->parmProfile || cl->oddsProfile) ? 1 : 0;
    cl->anyParm = (cl->parmProfile || cl->parmWald) ? 1 : 0;
    cl->anyOdds = (cl->oddsProfile || cl->oddsWald) ? 1 : 0;
}

// The profile-likelihood search block of a request, with the run's MAXITER= and SINGULAR=.
PlWork* newPlWork(LogiControl* ctl, ClRequest* cl) {
    PlWork* w = newRecord<PlWork>(ctl);
    w->maxIter = ctl->maxIter;
    w->iteration = &ctl->iteration;
    w->singular = ctl->singular;
    w->plConv = cl->plConv;
    w->alpha = cl->alpha;
    cl->plWork = w;
    return w;
}

ScaleRequest* newScaleRequest(LogiControl* ctl) {
    ScaleRequest* s = newRecord<ScaleRequest>(ctl);
    s->williamsConv = 1e-4;
    ctl->scaleRequest = s;
    return s;
}

CtableRequest* newCtableRequest(LogiControl* ctl) {
    CtableRequest* c = newRecord<CtableRequest>(ctl);
    ctl->ctableRequest = c;
    return c;
}

StartSpec* newStartSpec(LogiControl* ctl, DataSet* inest, uint32_t nVars) {
    StartSpec* s = newRecord<StartSpec>(ctl);
    s->inest = inest;
    s->nVars = nVars;
    ctl->startSpec = s;
    return s;
}

// The AGGREGATE= variables with their own copy of the list; lengths and values come with the
// run set-up.
AggregateInfo* newAggregateInfo(LogiControl* ctl, const int16_t* variables, uint32_t count) {
    AggregateInfo* a = newRecord<AggregateInfo>(ctl);
    if (count > 0) {
        a->variables = static_cast<int16_t*>(requestAlloc(ctl, sizeof(int16_t) * count));
        std::memcpy(a->variables, variables, sizeof(int16_t) * count);
    }
    a->count = count;
    ctl->aggregateInfo = a;
    ctl->aggregateCount = count;
    return a;
}

// A new TEST statement at the end of the chain.
TestStmt* appendTestStmt(LogiControl* ctl) {
    TestStmt* t = newRecord<TestStmt>(ctl);
    if (ctl->testTail) ctl->testTail->next = t;
    else ctl->testList = t;
    ctl->testTail = t;
    return t;
}

// A new CONTRAST statement at the end of the chain.
ContrastStmt* appendContrastStmt(LogiControl* ctl) {
    ContrastStmt* c = newRecord<ContrastStmt>(ctl);
    ContrastStmt** link = &ctl->contrastList;
    while (*link) link = &(*link)->next;
    *link = c;
    return c;
}

UnitsRequest* newUnitsRequest(LogiControl* ctl) {
    UnitsRequest* u = newRecord<UnitsRequest>(ctl);
    ctl->unitsRequest = u;
    return u;
}

// The shared row: max(10, response levels + 1) doubles.
RowBuffer* newRowBuffer(LogiControl* ctl, uint32_t responseLevels) {
    RowBuffer* r = newRecord<RowBuffer>(ctl);
    uint32_t n = responseLevels + 1 > ROW_BUFFER_MIN ? responseLevels + 1 : ROW_BUFFER_MIN;
    r->values = static_cast<double*>(requestAlloc(ctl, sizeof(double) * n));
    r->count = n;
    ctl->rowBuffer = r;
    return r;
}
