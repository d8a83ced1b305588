// Reading one BY group into analysis records: every usable observation becomes one record (two
// for an events/trials response) on the analysis utility file, with the group's response-level
// totals, design-column sums and CLASS-level tables accumulated on the way; then the checks
// that decide whether the group can be analysed, the status strings and the passes' record source.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/datainput.h"
#include "core/parmvector.h"
#include "core/records.h"
#include "core/requests.h"
#include "design/levalloc.h"
#include "frame/frame.h"
#include "frame/parse.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "host/outobj.h"
#include "inference/analysis_steps.h"
#include "report/tables.h"

namespace {

constexpr double TINY_WEIGHT = 1.110223024625157e-13;   // 1000 × the double's epsilon
constexpr int32_t OUTPUT_MANAGER_STATE = 442;

// What one call of logidat works with.
struct GroupInput {
    LogiControl* ctl;
    LevRegRequest* r;
    LevModel* m;
    AnalysisRecord layout;
    double* rec;
    size_t recordBytes;
    int32_t p;
    int32_t nCont;
    int32_t nVars;               // continuous variables, then the offset
    int32_t columns;             // columns of the frequency tables: response levels + total
    double* sums;                // p weighted sums of the design columns
    double* squares;             // and of their squares
    int32_t williams;            // 0 off, 1 on, 2 the divisor was not positive
    double phi;
    double largestTrials;
};

// Clears what a previous group left in the control block, so that nothing of a freed pool is
// reached through it.
void resetGroup(LogiControl* ctl) {
    ctl->recordsInMemory = nullptr;
    ctl->nRecords = 0;
    ctl->totalFreq = 0;
    ctl->observationsUsed = ctl->skipDesign = ctl->skipWeight = ctl->skipEventsTrials = 0;
    ctl->levelFreq = ctl->levelWeight = nullptr;
    ctl->classFreq = ctl->classWeight = nullptr;
    ctl->contLevelSums = nullptr;
    ctl->columnStats = nullptr;
    ctl->levelMap = nullptr;
    ctl->levelValues = nullptr;
    ctl->parmStatus = nullptr;
    ctl->parmIndicator = nullptr;
    ctl->effectStatus = nullptr;
    ctl->effectContainment = nullptr;
    ctl->emptyClassLevels = nullptr;
    ctl->emptyParmColumns = nullptr;
    ctl->currentParmNames = nullptr;
    ctl->classLevelWidths = nullptr;
    ctl->type3Results = nullptr;
    ctl->weightKind = 0;
}

// The work areas of the group, from the BY-group pool.
void allocateTables(GroupInput& g) {
    LogiControl* ctl = g.ctl;
    AllocatorObject* pool = ctl->byPool;
    size_t levels = ctl->nIntercepts + 2;   // response levels, then the total
    ctl->levelsBeforeDrop = ctl->nIntercepts + 1;
    g.columns = static_cast<int32_t>(levels);
    ctl->columnStats = levNew<double>(pool, static_cast<size_t>(g.nCont) + 2 * (static_cast<size_t>(g.p) + 1));
    for (int32_t i = 0; i < g.nCont; i++) ctl->columnStats[i] = g.m->contVars[i].centre;
    g.sums = ctl->columnStats + g.nCont + 1;
    g.squares = g.sums + g.p;
    ctl->levelFreq = levNew<double>(pool, levels);
    ctl->levelWeight = levNew<double>(pool, levels);
    ctl->classFreq = levNew<double*>(pool, static_cast<size_t>(g.m->nClass));
    ctl->classWeight = levNew<double*>(pool, static_cast<size_t>(g.m->nClass));
    for (int32_t i = 0; i < g.m->nClass; i++) {
        size_t cells = static_cast<size_t>(g.m->classVars[i].nLevels) * levels;
        ctl->classFreq[i] = levNew<double>(pool, cells);
        ctl->classWeight[i] = levNew<double>(pool, cells);
    }
    g.nVars = g.nCont + (ctl->hasOffset ? 1 : 0);
    size_t slots = (levels - 1) * static_cast<size_t>(g.nVars > 0 ? g.nVars : 1);
    ctl->contLevelSums = levNew<double>(pool, 4 * slots);
    for (size_t s = 0; s < slots; s++) {
        ctl->contLevelSums[4 * s + 2] = DBL_MAX;
        ctl->contLevelSums[4 * s + 3] = -DBL_MAX;
    }
}

// Adds one record's count and weight at response level `level` to every table.
void addToTables(GroupInput& g, int32_t level, double c, double w) {
    LogiControl* ctl = g.ctl;
    int32_t total = g.columns - 1;
    ctl->levelFreq[level] += c;
    ctl->levelWeight[level] += w;
    for (int32_t i = 0; i < g.m->nClass; i++) {
        size_t row = static_cast<size_t>(g.r->levelIndex[i]) * static_cast<size_t>(g.columns);
        ctl->classFreq[i][row + static_cast<size_t>(level)] += c;
        ctl->classFreq[i][row + static_cast<size_t>(total)] += c;
        ctl->classWeight[i][row + static_cast<size_t>(level)] += w;
        ctl->classWeight[i][row + static_cast<size_t>(total)] += w;
    }
    double* sums = ctl->contLevelSums + 4 * static_cast<size_t>(level) * static_cast<size_t>(g.nVars);
    auto add = [w](double* s, double d) {
        s[0] += w * d;
        s[1] += w * d * d;
        if (d < s[2]) s[2] = d;
        if (d > s[3]) s[3] = d;
    };
    for (int32_t v = 0; v < g.nCont; v++) add(sums + 4 * v, g.r->contValues[v] - ctl->columnStats[v]);
    if (g.nVars > g.nCont) add(sums + 4 * g.nCont, g.rec[g.layout.offsetAt] - 0.0);
}

// Adds an analysis record's design values, with weight w, into the column sums and sums of squares.
void addColumnSums(GroupInput& g, double w) {
    for (int32_t j = 0; j < g.p; j++) {
        double x = g.rec[j];
        g.sums[j] += w * x;
        g.squares[j] += w * x * x;
    }
}

// Appends the current record to the analysis file, and its AGGREGATE= values to the aggregate file.
void writeRecord(GroupInput& g) {
    LogiControl* ctl = g.ctl;
    xcwriteAll(ctl->analysisFile, g.rec, static_cast<int64_t>(g.recordBytes));
    if (ctl->aggregateCount > 0 && ctl->aggregateInfo != nullptr)
        xcwriteAll(ctl->aggregateFile, ctl->aggregateInfo->values, ctl->aggregateInfo->totalLength);
    ctl->nRecords += 1;
}

// Reads the current observation's AGGREGATE= values when there are any.
void fetchAggregate(LogiControl* ctl) {
    if (ctl->aggregateCount > 0 && ctl->rawGetter != nullptr) xyvget(ctl->rawGetter);
}

// Reads the group's events/trials observations: each valid one gives up to two analysis records,
// the non-events and the events, with the Williams weights when they apply.
void readEventsTrials(GroupInput& g) {
    LogiControl* ctl = g.ctl;
    double* rec = g.rec;
    double responses[3];
    int32_t at = ctl->hasOffset ? 1 : 0;
    if (g.r->GetInit(g.r) != 0) return;
    while (g.r->GetNext(g.r) != 0) {
        double W = 1.0, F = 1.0;
        int32_t bits = zlevrgd(g.r, responses, ctl->hasWeight ? &W : nullptr, ctl->hasFreq ? &F : nullptr);
        if (bits & (LEV_BAD_DESIGN | LEV_BAD_RESPONSE)) { ctl->skipDesign += 1; continue; }
        if (bits & LEV_BAD_WEIGHT) { ctl->skipWeight += 1; continue; }
        double events = responses[at], trials = responses[at + 1];
        if (events < 0.0 || trials <= 0.0 || trials < events) { ctl->skipEventsTrials += 1; continue; }
        double f = std::floor(F);
        if (f < 0.5) { ctl->skipWeight += 1; continue; }
        zlevrgx(g.r, nullptr, nullptr, rec);
        if (ctl->hasOffset) rec[g.layout.offsetAt] = responses[0];
        if (g.williams == 1) {
            double divisor = 1.0 + g.phi * (trials - 1.0);
            if (divisor > 0.0) W /= divisor;
            else g.williams = 2;
        }
        if (g.williams == 2 && trials > g.largestTrials) g.largestTrials = trials;
        fetchAggregate(ctl);
        addColumnSums(g, f * W * trials);
        double w = f * W * (trials - events);
        if (w > 0.0) {
            rec[g.layout.countAt] = f * (trials - events);
            rec[g.layout.weightAt] = w;
            rec[g.layout.levelAt] = 1;
            addToTables(g, 1, rec[g.layout.countAt], w);
            writeRecord(g);
        }
        w = f * W * events;
        if (w > 0.0) {
            rec[g.layout.countAt] = f * events;
            rec[g.layout.weightAt] = w;
            rec[g.layout.levelAt] = 0;
            addToTables(g, 0, rec[g.layout.countAt], w);
            writeRecord(g);
        }
        ctl->observationsUsed += 1;
    }
    for (double* t : {ctl->levelFreq, ctl->levelWeight}) t[2] = t[0] + t[1];
}

// The internal values of the response levels, for the per-observation pass.
void responseLevelValues(LogiControl* ctl) {
    const LevVar* v = ctl->responseVar;
    size_t width = v->var->type == 1 ? 8 : static_cast<size_t>(v->var->length > 0 ? v->var->length : 1);
    size_t n = static_cast<size_t>(v->nLevels);
    char* values = levNew<char>(ctl->byPool, n * width);
    for (size_t l = 0; l < n && v->internalValues != nullptr; l++) {
        const LevInternalValue& iv = v->internalValues[l];
        if (v->var->type == 1) std::memcpy(values + l * width, &iv.number, 8);
        else wzstmov(iv.text, iv.length, values + l * width, static_cast<int32_t>(width));
    }
    ctl->levelValues = values;
}

// 0, or the status logidat returns when the group cannot be analysed.
int32_t readSingleResponse(GroupInput& g) {
    LogiControl* ctl = g.ctl;
    double* rec = g.rec;
    if (ctl->outputSet != nullptr) responseLevelValues(ctl);
    if (g.r->GetInit(g.r) == 0) {
        while (g.r->GetNext(g.r) != 0) {
            double W = 1.0, F = 1.0;
            int32_t bits = zlevrgd(g.r, ctl->hasOffset ? &rec[g.layout.offsetAt] : nullptr,
                                   ctl->hasWeight ? &W : nullptr, ctl->hasFreq ? &F : nullptr);
            if (bits & (LEV_BAD_DESIGN | LEV_BAD_RESPONSE)) { ctl->skipDesign += 1; continue; }
            if (bits & LEV_BAD_WEIGHT) { ctl->skipWeight += 1; continue; }
            double c = std::floor(F);
            rec[g.layout.countAt] = c;
            if (c < 0.5) { ctl->skipWeight += 1; continue; }
            zlevrgx(g.r, nullptr, nullptr, rec);
            int32_t level = g.r->levelIndex[ctl->responseIndex];
            double w = W * c;
            rec[g.layout.weightAt] = w;
            rec[g.layout.levelAt] = level;
            addToTables(g, level, c, w);
            addColumnSums(g, w);
            fetchAggregate(ctl);
            writeRecord(g);
            ctl->observationsUsed += 1;
        }
    }
    int32_t dropped = MissingResponseLevel(ctl, ctl->byPool, ctl->responseVar, ctl->levelFreq, ctl->levelWeight);
    if (dropped == 0) return 0;
    int32_t left = ctl->responseVar->nLevels;
    // The totals stand behind the last kept level; under NOINT with one level left they move
    // to their place behind the one intercept.
    if (left == 1 && ctl->noInt) {
        for (double* t : {ctl->levelFreq, ctl->levelWeight}) {
            t[2] = t[1];
            t[1] = 0.0;
        }
    }
    if (left == 0) {
        ctl->nIntercepts = 0;
    } else if (left == 1) {
        if (!ctl->noInt) {
            procMessage(MSG_ONE_LEVEL);
            raiseReturnCode(ctl, RC_GROUP_UNUSABLE);
            return RC_GROUP_UNUSABLE;
        }
        ctl->nIntercepts = 1;
    } else {
        ctl->nIntercepts = static_cast<uint32_t>(left - 1);
    }
    ctl->observedK = left > 0 ? static_cast<uint32_t>(left - 1) : 0;
    ctl->binaryResponse = ctl->nIntercepts == 1 && !ctl->noInt ? 1 : 0;
    return 0;
}

// Logs a message, raises the return code to `level` and returns it.
int32_t giveUp(LogiControl* ctl, int32_t message, int32_t level, HostArgs args = {}) {
    procMessage(message, args);
    raiseReturnCode(ctl, level);
    return level;
}

// The checks after reading; 0 when the group can be analysed.
int32_t checkGroup(GroupInput& g) {
    LogiControl* ctl = g.ctl;
    uint32_t k = ctl->nIntercepts;
    if (g.williams == 2) {
        const VarDesc* trials = ctl->design.responseVars[ctl->hasOffset ? 2 : 1]->var;
        double bound = -1.0 / (g.largestTrials - 1.0);
        return giveUp(ctl, MSG_WILLIAMS_BOUND, RC_FIT_FAILED,
                      {hostText(trials->name, wzstrip(trials->name, trials->nameLength)), hostDouble(bound)});
    }
    size_t total = k + 1;
    if (ctl->levelWeight[total] < TINY_WEIGHT)
        return giveUp(ctl, ctl->hasOffset ? MSG_NO_VALID_OFFSET : MSG_NO_VALID_OBS, RC_GROUP_UNUSABLE);
    if (ctl->eventsTrials && (ctl->levelWeight[0] < TINY_WEIGHT || ctl->levelWeight[1] < TINY_WEIGHT))
        return giveUp(ctl, MSG_ALL_ONE_OUTCOME, RC_GROUP_UNUSABLE);
    if (ctl->noInt && ctl->nRecords == 1) return giveUp(ctl, MSG_NOINT_ONE_RECORD, RC_GROUP_UNUSABLE);
    bool williamsFactor = ctl->scaleGiven && ctl->scaleRequest != nullptr && ctl->scaleRequest->method == SCALE_WILLIAMS;
    if (!williamsFactor) ctl->weightFactor = ctl->normalize ? ctl->levelFreq[total] / ctl->levelWeight[total] : 1.0;
    if (ctl->normalize && !williamsFactor)
        for (size_t l = 0; l <= total; l++) ctl->levelWeight[l] *= ctl->weightFactor;
    double N = ctl->levelFreq[total];
    ctl->totalFreq = N;
    double squares = 0;
    for (size_t l = 0; l < total; l++) squares += ctl->levelFreq[l] * ctl->levelFreq[l];
    ctl->pairsTotal = N * (N - 1.0);
    ctl->pairsUntied = N * N - squares;
    if (ctl->classUsed != nullptr) EmptyClassLevels(ctl, ctl->classFreq);
    MissingParmIndicator(ctl);
    return 0;
}

// The parameter and effect status strings; 0, or 1 when INCLUDE= or START= break the
// hierarchy rule.
int32_t statusStrings(GroupInput& g) {
    LogiControl* ctl = g.ctl;
    if (ctl->exactOnly || ctl->parmStatus == nullptr) return 0;
    uint32_t k = ctl->nIntercepts;
    size_t n = k + static_cast<size_t>(g.p);
    std::memset(ctl->parmStatus, STATUS_INCLUDED, n);
    if (ctl->noInt && n > 0) ctl->parmStatus[0] = STATUS_HELD;
    int32_t ne = g.m->nEffects;
    if (ctl->modelBuilding && ctl->effectStatus != nullptr) {
        int32_t include = static_cast<int32_t>(ctl->include);
        int32_t inModel = std::max(include, static_cast<int32_t>(ctl->startEffects));
        for (int32_t e = 0; e < ne; e++) {
            char status = e < include ? STATUS_INCLUDED : e < inModel ? STATUS_IN_MODEL : STATUS_OUT;
            ctl->effectStatus[e] = status;
            if (status != STATUS_OUT) continue;
            const LevEffect& eff = g.m->effects[e];
            std::memset(ctl->parmStatus + k + eff.firstColumn, STATUS_OUT, static_cast<size_t>(eff.nColumns));
        }
        ctl->nEffectsInModel = static_cast<uint32_t>(std::min(inModel, ne));
        ctl->stepNumber = 0;
        ctl->lastEntered = -1;
        ctl->lastRemoved = -1;
    } else {
        ctl->nEffectsInModel = static_cast<uint32_t>(ne);
    }
    if (ctl->selection != SEL_NONE && (ctl->include > 0 || ctl->startEffects > 0) && HierarchyViolation(ctl) != 0) {
        raiseReturnCode(ctl, RC_FIT_FAILED);
        return 1;
    }
    if (!ctl->noPrint) SetPLCL(ctl);
    if (ctl->contrastList != nullptr || ctl->glmCoding) logit3m(ctl);
    return 0;
}

// The data-description tables, notes and log message of the group.
void describe(GroupInput& g) {
    LogiControl* ctl = g.ctl;
    if (!ctl->noPrint) PrintDataDescription(ctl);
    if (ctl->observedK == 1 && !ctl->eventsTrials) ModeledLevelMessage(ctl);
    if (!ctl->noPrint && !ctl->noDummyPrint) PrintClassInfo(ctl);
    if (g.nCont > 0 || ctl->hasOffset) logisim(ctl);
    if (g.m->nClass > 0 && ctl->simple) logisim2(ctl);
}

// Holds the records in memory where the host holds the analysis file: the records are the
// file's own bytes, which stay as they are until the file is next written, and the file is left
// where a whole read would leave it. A file the host keeps on disk stays there, and the passes
// read it in rounds: it went there because the utility files passed the memory the run gives
// them (UTILMEM=), and a copy in the BY-group pool would hold the same bytes in memory after
// all. The size is computed in 64 bits.
void loadRecords(GroupInput& g) {
    LogiControl* ctl = g.ctl;
    if (ctl->spill || ctl->nRecords <= 0) return;
    double bytes = ctl->nRecords * static_cast<double>(g.recordBytes);
    if (bytes >= 9.0e18) return;
    int64_t size = static_cast<int64_t>(ctl->nRecords) * static_cast<int64_t>(g.recordBytes);
    if (const void* held = xcview(ctl->analysisFile, 0, size)) {
        xcpntd(ctl->analysisFile, size);
        ctl->recordsInMemory = static_cast<const double*>(held);
    }
}

// Reads the group's observations into the analysis file, then checks that the group can be
// analysed; 0 when it can.
int32_t readGroup(LogiControl* ctl) {
    resetGroup(ctl);
    if (!ctl->noPrint && ctl->outputManager != nullptr) {
        OutAttr a[1]{};
        outAttrInt(a[0], OUTPUT_MANAGER_STATE, 2);
        int32_t rc = wobmth(ctl->outputManager, nullptr, OM_SET_ATTRIBUTES, 1, a);
        if (rc < 0) xprlog(rc);
    }
    if (int32_t status = logidta(ctl); status != 0) return status;

    GroupInput g{};
    g.ctl = ctl;
    g.r = &ctl->design;
    g.m = ctl->design.model;
    g.p = g.m->nColumns;
    g.nCont = g.m->nCont;
    g.layout = analysisRecordLayout(ctl);
    g.rec = ctl->currentRecord;
    g.recordBytes = static_cast<size_t>(g.layout.length) * sizeof(double);
    allocateTables(g);
    if (ctl->aggregateCount > 0 && ctl->aggregateFile != nullptr) xcpoint(ctl->aggregateFile, UTIL_POINT_EMPTY);
    xcpoint(ctl->analysisFile, UTIL_POINT_EMPTY);
    g.m->flags = static_cast<uint8_t>(g.m->flags | LEV_RAW_CONT);
    ctl->weightKind = ctl->hasWeight ? 1 : 0;

    int32_t status = 0;
    if (ctl->eventsTrials) {
        if (ctl->scaleGiven && ctl->scaleRequest != nullptr && ctl->scaleRequest->method == SCALE_WILLIAMS) {
            if (logiwil(ctl) != 0) return 1;
            g.phi = ctl->scaleRequest->constant;
            ctl->williamsPhi = g.phi;
            g.williams = 1;
            ctl->weightKind += 2;
        }
        readEventsTrials(g);
    } else {
        status = readSingleResponse(g);
    }
    if (status == 0) status = checkGroup(g);
    if (status != 0) return status;
    if (statusStrings(g) != 0) return 1;

    describe(g);
    CovStdErr(ctl, ctl->columnStats);
    loadRecords(g);
    ByParmNames(ctl);
    return 0;
}

}  // namespace

// Reads the current BY group into analysis records. 0 when it can be analysed; 1 when
// Williams' method failed or INCLUDE=/START= break the hierarchy rule; 108 or 112 when the
// group cannot be analysed; -1 when its design set-up refused it.
int logidat(LogiControl* ctl) {
    int32_t status = readGroup(ctl);
    // A group that is given up has no fit data: none of the previous group's response counts
    // may shape what the later passes write for it.
    if (status != 0) {
        ctl->nIntercepts = 0;
        ctl->observedK = 0;
        ctl->binaryResponse = 0;
    }
    if (designDumpWanted()) DumpDesign(ctl, status);
    return status;
}
