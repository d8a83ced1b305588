// Reading one BY group into analysis records: every usable observation becomes one record (two
// for an events/trials response) on the analysis utility file, with the group's response-level
// totals, design-column sums and CLASS-level tables accumulated on the way; then the checks
// that decide whether the group can be analysed, the status strings and the passes' record source.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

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
#include "host/threads.h"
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

// What one block of the group's observations adds to the group: its records one after
// another, and its entries of the group's tables, each summed from zero. The blocks are fixed
// runs of BLOCK_OBSERVATIONS observations in reading order and are added to the group in that
// order, so the tables come out the same, bit for bit, however many threads read the blocks.
// The CLASS tables of a block hold only the levels its records have, in order of first
// appearance, so that a variable of many levels costs no more per block than its records.
struct BlockSums {
    std::vector<double> records;
    int64_t nRecords = 0;
    std::vector<double> levelFreq, levelWeight;                // per response level, then the total
    std::vector<std::vector<int32_t>> classLevels;             // per CLASS variable: the block's levels
    std::vector<std::vector<double>> classFreq, classWeight;   // and per level, each column
    std::vector<double> contLevelSums;                         // per level and variable: Σwd, Σwd², min, max
    std::vector<double> sums, squares;                         // per design column
    std::vector<char> aggregate;                               // the records' AGGREGATE= values
    int64_t skipDesign = 0, skipWeight = 0, skipEventsTrials = 0, observationsUsed = 0;
    bool williamsFailed = false;                               // some divisor was not positive
    double largestTrials = 0.0;
};

constexpr int64_t BLOCK_OBSERVATIONS = 2048;

// A worker's places of each CLASS variable's levels in the block it codes (-1: not in it).
using LevelSlots = std::vector<std::vector<int32_t>>;

// Empties a block's sums, sized for the group.
void clearBlock(const GroupInput& g, BlockSums& t) {
    auto zero = [](std::vector<double>& v, size_t n) { v.assign(n, 0.0); };
    t.nRecords = 0;
    zero(t.levelFreq, static_cast<size_t>(g.columns));
    zero(t.levelWeight, static_cast<size_t>(g.columns));
    t.classLevels.resize(static_cast<size_t>(g.m->nClass));
    t.classFreq.resize(static_cast<size_t>(g.m->nClass));
    t.classWeight.resize(static_cast<size_t>(g.m->nClass));
    for (size_t i = 0; i < static_cast<size_t>(g.m->nClass); i++) {
        t.classLevels[i].clear();
        t.classFreq[i].clear();
        t.classWeight[i].clear();
    }
    size_t slots = static_cast<size_t>(g.columns - 1) * static_cast<size_t>(g.nVars > 0 ? g.nVars : 1);
    t.contLevelSums.assign(4 * slots, 0.0);
    for (size_t k = 0; k < slots; k++) {
        t.contLevelSums[4 * k + 2] = DBL_MAX;
        t.contLevelSums[4 * k + 3] = -DBL_MAX;
    }
    zero(t.sums, static_cast<size_t>(g.p));
    zero(t.squares, static_cast<size_t>(g.p));
    t.aggregate.clear();
    t.skipDesign = t.skipWeight = t.skipEventsTrials = t.observationsUsed = 0;
    t.williamsFailed = false;
    t.largestTrials = 0.0;
}

// The block's next record, which the observation's values are coded into.
double* newRecord(const GroupInput& g, BlockSums& t) {
    size_t length = static_cast<size_t>(g.layout.length);
    size_t need = static_cast<size_t>(t.nRecords + 1) * length;
    if (t.records.size() < need) t.records.resize(std::max(need, 2 * t.records.size()));
    return t.records.data() + static_cast<size_t>(t.nRecords) * length;
}

// Adds one record, with count c and weight w at response level `level`, to the block's tables.
void addToTables(const GroupInput& g, const LevRegRequest* r, BlockSums& t, LevelSlots& slots, const double* rec,
                 int32_t level, double c, double w) {
    const size_t columns = static_cast<size_t>(g.columns), total = columns - 1;
    size_t at = static_cast<size_t>(level);
    t.levelFreq[at] += c;
    t.levelWeight[at] += w;
    for (size_t i = 0; i < static_cast<size_t>(g.m->nClass); i++) {
        int32_t& slot = slots[i][static_cast<size_t>(r->levelIndex[i])];
        if (slot < 0) {
            slot = static_cast<int32_t>(t.classLevels[i].size());
            t.classLevels[i].push_back(r->levelIndex[i]);
            t.classFreq[i].resize(t.classFreq[i].size() + columns, 0.0);
            t.classWeight[i].resize(t.classWeight[i].size() + columns, 0.0);
        }
        size_t row = static_cast<size_t>(slot) * columns;
        t.classFreq[i][row + at] += c;
        t.classFreq[i][row + total] += c;
        t.classWeight[i][row + at] += w;
        t.classWeight[i][row + total] += w;
    }
    double* sums = t.contLevelSums.data() + 4 * at * static_cast<size_t>(g.nVars);
    auto add = [w](double* s, double d) {
        s[0] += w * d;
        s[1] += w * d * d;
        if (d < s[2]) s[2] = d;
        if (d > s[3]) s[3] = d;
    };
    for (int32_t v = 0; v < g.nCont; v++) add(sums + 4 * v, r->contValues[v] - g.ctl->columnStats[v]);
    if (g.nVars > g.nCont) add(sums + 4 * g.nCont, rec[g.layout.offsetAt] - 0.0);
}

// Adds an analysis record's design values, with weight w, into the block's column sums and
// sums of squares.
void addColumnSums(const GroupInput& g, BlockSums& t, const double* rec, double w) {
    for (int32_t j = 0; j < g.p; j++) {
        double x = rec[j];
        t.sums[static_cast<size_t>(j)] += w * x;
        t.squares[static_cast<size_t>(j)] += w * x * x;
    }
}

// Appends the current observation's AGGREGATE= values for the record just coded; only the
// reading that follows the data set's current observation has them.
void fetchAggregate(const GroupInput& g, BlockSums& t) {
    LogiControl* ctl = g.ctl;
    if (ctl->aggregateCount <= 0 || ctl->aggregateInfo == nullptr) return;
    if (ctl->rawGetter != nullptr) xyvget(ctl->rawGetter);
    const char* values = static_cast<const char*>(ctl->aggregateInfo->values);
    t.aggregate.insert(t.aggregate.end(), values, values + ctl->aggregateInfo->totalLength);
}

// Codes one events/trials observation, read through r, into up to two records of the block:
// the non-events and the events, with the Williams weights when they apply.
void eventsTrialsObservation(const GroupInput& g, LevRegRequest* r, BlockSums& t, LevelSlots& slots) {
    LogiControl* ctl = g.ctl;
    double responses[3];
    int32_t at = ctl->hasOffset ? 1 : 0;
    double W = 1.0, F = 1.0;
    int32_t bits = zlevrgd(r, responses, ctl->hasWeight ? &W : nullptr, ctl->hasFreq ? &F : nullptr);
    if (bits & (LEV_BAD_DESIGN | LEV_BAD_RESPONSE)) { t.skipDesign += 1; return; }
    if (bits & LEV_BAD_WEIGHT) { t.skipWeight += 1; return; }
    double events = responses[at], trials = responses[at + 1];
    if (events < 0.0 || trials <= 0.0 || trials < events) { t.skipEventsTrials += 1; return; }
    double f = std::floor(F);
    if (f < 0.5) { t.skipWeight += 1; return; }
    if (trials > t.largestTrials) t.largestTrials = trials;
    if (g.williams == 1) {
        double divisor = 1.0 + g.phi * (trials - 1.0);
        if (divisor > 0.0) W /= divisor;
        else t.williamsFailed = true;
    }
    // The design values are coded into the block's next record; a second record copies them.
    size_t length = static_cast<size_t>(g.layout.length);
    double* rec = newRecord(g, t);
    zlevrgx(r, nullptr, nullptr, rec);
    if (ctl->hasOffset) rec[g.layout.offsetAt] = responses[0];
    addColumnSums(g, t, rec, f * W * trials);
    const int64_t coded = t.nRecords;
    for (int32_t level : {1, 0}) {   // the non-events, then the events
        double c = f * (level == 1 ? trials - events : events);
        double w = W * c;
        if (!(w > 0.0)) continue;
        double* out = newRecord(g, t);
        if (t.nRecords > coded) std::memcpy(out, t.records.data() + static_cast<size_t>(coded) * length, length * sizeof(double));
        out[g.layout.countAt] = c;
        out[g.layout.weightAt] = w;
        out[g.layout.levelAt] = level;
        addToTables(g, r, t, slots, out, level, c, w);
        fetchAggregate(g, t);
        t.nRecords += 1;
    }
    t.observationsUsed += 1;
}

// Codes one observation of a single response, read through r, into a record of the block.
void singleResponseObservation(const GroupInput& g, LevRegRequest* r, BlockSums& t, LevelSlots& slots) {
    LogiControl* ctl = g.ctl;
    double* rec = newRecord(g, t);
    double W = 1.0, F = 1.0;
    int32_t bits = zlevrgd(r, ctl->hasOffset ? &rec[g.layout.offsetAt] : nullptr, ctl->hasWeight ? &W : nullptr,
                           ctl->hasFreq ? &F : nullptr);
    if (bits & (LEV_BAD_DESIGN | LEV_BAD_RESPONSE)) { t.skipDesign += 1; return; }
    if (bits & LEV_BAD_WEIGHT) { t.skipWeight += 1; return; }
    double c = std::floor(F);
    if (c < 0.5) { t.skipWeight += 1; return; }
    zlevrgx(r, nullptr, nullptr, rec);
    int32_t level = r->levelIndex[ctl->responseIndex];
    double w = W * c;
    rec[g.layout.countAt] = c;
    rec[g.layout.weightAt] = w;
    rec[g.layout.levelAt] = level;
    addToTables(g, r, t, slots, rec, level, c, w);
    addColumnSums(g, t, rec, w);
    fetchAggregate(g, t);
    t.nRecords += 1;
    t.observationsUsed += 1;
}

// Codes the observations r delivers into the block, at most BLOCK_OBSERVATIONS of them, with
// the worker's level places (made at its first block, left all -1 after each); the number read.
int64_t readBlock(const GroupInput& g, LevRegRequest* r, BlockSums& t, LevelSlots& slots) {
    if (slots.empty()) {
        for (int32_t i = 0; i < g.m->nClass; i++)
            slots.emplace_back(static_cast<size_t>(std::max(g.m->classVars[i].nLevels, 0)), -1);
    }
    clearBlock(g, t);
    int64_t read = 0;
    while (read < BLOCK_OBSERVATIONS && r->GetNext(r) != 0) {
        read++;
        if (g.ctl->eventsTrials) eventsTrialsObservation(g, r, t, slots);
        else singleResponseObservation(g, r, t, slots);
    }
    for (size_t i = 0; i < t.classLevels.size(); i++)
        for (int32_t l : t.classLevels[i]) slots[i][static_cast<size_t>(l)] = -1;
    return read;
}

// Writes a block's records to the analysis file, and its AGGREGATE= values to theirs.
void writeBlock(GroupInput& g, const BlockSums& t) {
    LogiControl* ctl = g.ctl;
    if (t.nRecords > 0) xcwriteAll(ctl->analysisFile, t.records.data(), t.nRecords * static_cast<int64_t>(g.recordBytes));
    if (!t.aggregate.empty() && ctl->aggregateFile != nullptr)
        xcwriteAll(ctl->aggregateFile, t.aggregate.data(), static_cast<int64_t>(t.aggregate.size()));
}

// Adds a block whose records are on the analysis file to the group's tables.
void addBlockTables(GroupInput& g, const BlockSums& t) {
    LogiControl* ctl = g.ctl;
    ctl->nRecords += t.nRecords;
    const size_t columns = static_cast<size_t>(g.columns);
    for (size_t l = 0; l < columns; l++) {
        ctl->levelFreq[l] += t.levelFreq[l];
        ctl->levelWeight[l] += t.levelWeight[l];
    }
    for (size_t i = 0; i < t.classLevels.size(); i++) {
        for (size_t k = 0; k < t.classLevels[i].size(); k++) {
            size_t row = static_cast<size_t>(t.classLevels[i][k]) * columns;
            for (size_t l = 0; l < columns; l++) {
                ctl->classFreq[i][row + l] += t.classFreq[i][k * columns + l];
                ctl->classWeight[i][row + l] += t.classWeight[i][k * columns + l];
            }
        }
    }
    for (size_t k = 0; k + 3 < t.contLevelSums.size(); k += 4) {
        double* s = ctl->contLevelSums + k;
        const double* b = t.contLevelSums.data() + k;
        s[0] += b[0];
        s[1] += b[1];
        s[2] = std::min(s[2], b[2]);
        s[3] = std::max(s[3], b[3]);
    }
    for (int32_t j = 0; j < g.p; j++) {
        g.sums[j] += t.sums[static_cast<size_t>(j)];
        g.squares[j] += t.squares[static_cast<size_t>(j)];
    }
    ctl->skipDesign += t.skipDesign;
    ctl->skipWeight += t.skipWeight;
    ctl->skipEventsTrials += t.skipEventsTrials;
    ctl->observationsUsed += t.observationsUsed;
    if (t.williamsFailed) g.williams = 2;
    g.largestTrials = std::max(g.largestTrials, t.largestTrials);
}

// Puts a round's records where they lie in the analysis file when it is held in memory, each
// block copied by a thread, so the new pages are made ready on every thread at once; false
// when the file gives no room in memory (it is on disk, or would pass UTILMEM=), and nothing
// was written.
bool placeRound(GroupInput& g, const std::vector<BlockSums>& round, int64_t n, int32_t threads) {
    std::vector<int64_t> at(static_cast<size_t>(n) + 1, 0);
    for (int64_t b = 0; b < n; b++)
        at[static_cast<size_t>(b) + 1] =
            at[static_cast<size_t>(b)] + round[static_cast<size_t>(b)].nRecords * static_cast<int64_t>(g.recordBytes);
    if (at.back() == 0) return true;
    char* room = static_cast<char*>(xcreserve(g.ctl->analysisFile, at.back()));
    if (room == nullptr) return false;
    runTasks(threads, n, [&](int64_t task, int32_t) {
        const BlockSums& t = round[static_cast<size_t>(task)];
        std::memcpy(room + at[static_cast<size_t>(task)], t.records.data(), static_cast<size_t>(t.nRecords) * g.recordBytes);
    });
    return true;
}

// Reads the group's observations on the procedure's threads: each worker codes whole blocks
// read by position, a round of blocks at a time. While the threads code a round, this thread
// adds the previous round's blocks to the tables in order and, when that round found no room
// in memory, writes its records to the file; so the records reach the file round by round in
// order. False when the group is read through readers no worker can stand in for (or there
// is one thread).
bool readInParallel(GroupInput& g) {
    LogiControl* ctl = g.ctl;
    int32_t threads = moduleThreads();
    int64_t first = 0, count = 0;
    if (threads <= 1 || ctl->aggregateCount > 0 || LevRequestPositions(g.r, &first, &count) != 0) return false;
    int64_t blocks = (count + BLOCK_OBSERVATIONS - 1) / BLOCK_OBSERVATIONS;
    if (blocks < 2) return false;
    threads = static_cast<int32_t>(std::min<int64_t>(threads, blocks));
    std::vector<LevRegRequest*> workers(static_cast<size_t>(threads));
    for (int32_t w = 0; w < threads; w++) {
        workers[static_cast<size_t>(w)] = LevWorkerRequest(g.r, w, ctl->byPool);
        if (workers[static_cast<size_t>(w)] == nullptr) return false;
    }
    const int64_t roundBlocks = std::min<int64_t>(blocks, 2 * static_cast<int64_t>(threads));
    std::vector<BlockSums> rounds[2] = {std::vector<BlockSums>(static_cast<size_t>(roundBlocks)),
                                        std::vector<BlockSums>(static_cast<size_t>(roundBlocks))};
    std::vector<LevelSlots> slots(static_cast<size_t>(threads));
    int64_t pending = 0;    // blocks of the previous round not yet in the tables
    bool unwritten = false;  // and whether their records still wait to be written
    auto finishPending = [&](const std::vector<BlockSums>& previous) {
        for (int64_t b = 0; b < pending; b++) {
            if (unwritten) writeBlock(g, previous[static_cast<size_t>(b)]);
            addBlockTables(g, previous[static_cast<size_t>(b)]);
        }
        pending = 0;
        unwritten = false;
    };
    int64_t r = 0;
    for (int64_t done = 0; done < blocks; done += roundBlocks, r++) {
        std::vector<BlockSums>& round = rounds[r % 2];
        const std::vector<BlockSums>& previous = rounds[1 - r % 2];
        int64_t n = std::min(roundBlocks, blocks - done);
        runTasks(
            threads, n,
            [&](int64_t task, int32_t worker) {
                int64_t from = first + (done + task) * BLOCK_OBSERVATIONS;
                LevRegRequest* w = workers[static_cast<size_t>(worker)];
                LevWorkerRange(w, from, std::min(from + BLOCK_OBSERVATIONS, first + count));
                readBlock(g, w, round[static_cast<size_t>(task)], slots[static_cast<size_t>(worker)]);
            },
            [&] { finishPending(previous); });
        unwritten = !placeRound(g, round, n, threads);
        pending = n;
    }
    finishPending(rounds[1 - r % 2]);
    return true;
}

// Reads the group's observations into analysis records and the group's tables, block by block.
void readObservations(GroupInput& g) {
    if (readInParallel(g)) return;
    if (g.r->GetInit(g.r) != 0) return;
    BlockSums t;
    LevelSlots slots;
    while (readBlock(g, g.r, t, slots) > 0) {
        writeBlock(g, t);
        addBlockTables(g, t);
    }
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
    if (ctl->outputSet != nullptr) responseLevelValues(ctl);
    readObservations(g);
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
// read it from there: it went there because the utility files passed the memory the run gives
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
        readObservations(g);
        for (double* t : {ctl->levelFreq, ctl->levelWeight}) t[2] = t[0] + t[1];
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
