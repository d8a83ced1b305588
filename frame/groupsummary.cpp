// What finishes a BY group's data summary after its records are written: response levels
// without data dropped and the records renumbered, CLASS levels without data and the
// parameters that belong to them, the design-column means and standard deviations, the
// hierarchy check of INCLUDE= and START=, the profile-likelihood work block and the group's
// own parameter-name tables.
#include <cmath>
#include <cstring>

#include "core/datainput.h"
#include "core/parmvector.h"
#include "core/records.h"
#include "core/requests.h"
#include "design/levalloc.h"
#include "design/levnames.h"
#include "frame/parse.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

// Doubles of a packed lower triangle of order m.
size_t packed(size_t m) { return m * (m + 1) / 2; }

}  // namespace

// Drops the response levels whose frequency is 0.0, keeping the order of the others, and
// renumbers the records' response levels. Returns the number of levels dropped.
int32_t MissingResponseLevel(LogiControl* ctl, AllocatorObject* pool, LevVar* response,
                             double* levelFreq, double* levelWeight) {
    int32_t n = response->nLevels;
    size_t k = ctl->nIntercepts;
    double totalWeight = 0, totalFreq = 0;
    int32_t dropped = 0;
    for (int32_t l = 0; l < n; l++) {
        totalWeight += levelWeight[l];
        if (levelFreq[l] != 0.0) totalFreq += levelFreq[l];
        else dropped++;
    }
    levelFreq[k + 1] = totalFreq;
    levelWeight[k + 1] = totalWeight;
    int32_t* map = levNew<int32_t>(pool, static_cast<size_t>(n > 0 ? n : 1));
    ctl->levelMap = map;
    for (int32_t l = 0; l < n; l++) map[l] = l;
    if (dropped == 0) return 0;
    int32_t kept = 0;
    for (int32_t l = 0; l < n; l++) {
        if (levelFreq[l] == 0.0) {
            map[l] = -1;
            continue;
        }
        map[l] = kept;
        levelFreq[kept] = levelFreq[l];
        levelWeight[kept] = levelWeight[l];
        if (kept != l)
            std::memmove(response->levelTexts + static_cast<size_t>(kept) * LEV_TEXT,
                         response->levelTexts + static_cast<size_t>(l) * LEV_TEXT, LEV_TEXT);
        kept++;
    }
    for (size_t l = static_cast<size_t>(kept); l <= k + 1; l++) levelFreq[l] = levelWeight[l] = 0.0;
    levelFreq[kept] = totalFreq;
    levelWeight[kept] = totalWeight;
    response->nLevels = kept;
    AdjustResponse(ctl, map);
    return dropped;
}

// Rewrites the response level of every record on the analysis file through the level map.
// Returns the number of records rewritten.
int32_t AdjustResponse(LogiControl* ctl, const int32_t* levelMap) {
    AnalysisRecord layout = analysisRecordLayout(ctl);
    int64_t bytes = static_cast<int64_t>(layout.length) * 8;
    int64_t count = static_cast<int64_t>(ctl->nRecords);
    double* rec = ctl->currentRecord;
    int64_t done = 0;
    for (int64_t i = 0; i < count; i++, done++) {
        xcpntd(ctl->analysisFile, i * bytes);
        if (xcreadAll(ctl->analysisFile, rec, bytes) != 0) break;
        rec[layout.levelAt] = levelMap[static_cast<int32_t>(rec[layout.levelAt])];
        xcpntd(ctl->analysisFile, i * bytes);
        xcwriteAll(ctl->analysisFile, rec, bytes);
    }
    return static_cast<int32_t>(done);
}

// Lists, per CLASS variable that some effect uses, the levels without observations in the
// group, with the reference level moved to the highest level that has observations.
void EmptyClassLevels(LogiControl* ctl, double** classFreq) {
    const LevModel* m = ctl->design.model;
    size_t columns = ctl->levelsBeforeDrop + 1;
    EmptyClassLevel* last = nullptr;
    ctl->emptyClassLevels = nullptr;
    for (int32_t i = 0; i < m->nClass; i++) {
        if (ctl->classUsed == nullptr || !ctl->classUsed[i]) continue;
        const LevVar& v = m->classVars[i];
        auto empty = [&](int32_t l) { return classFreq[i][static_cast<size_t>(l) * columns + columns - 1] == 0.0; };
        int32_t count = 0;
        for (int32_t l = 0; l < v.nLevels; l++) count += empty(l) ? 1 : 0;
        if (count == 0) continue;
        EmptyClassLevel* entry = levNew<EmptyClassLevel>(ctl->byPool, 1);
        entry->classIndex = i;
        entry->count = count;
        entry->levels = levNew<int32_t>(ctl->byPool, static_cast<size_t>(count));
        for (int32_t l = 0, at = 0; l < v.nLevels; l++)
            if (empty(l)) entry->levels[at++] = l;
        int32_t ref = ctl->glmCoding ? v.nLevels - 1 : v.ref;
        if (ref >= 0 && ref < v.nLevels && empty(ref)) {
            ref = v.nLevels - 1;
            while (ref > 0 && empty(ref)) ref--;
        }
        entry->reference = ref;
        if (last != nullptr) last->next = entry;
        else ctl->emptyClassLevels = entry;
        last = entry;
    }
}

// One byte per parameter: '1' when it can be estimated, '0' when it cannot (under full-rank
// coding, a column at an empty CLASS level), with the list of the '0' slopes.
void MissingParmIndicator(LogiControl* ctl) {
    const LevModel* m = ctl->design.model;
    size_t k = ctl->nIntercepts, p = static_cast<size_t>(m->nColumns);
    char* indicator = levNew<char>(ctl->byPool, k + p + 1);
    std::memset(indicator, '1', k + p);
    if (ctl->noInt && k + p > 0) indicator[0] = '0';
    ctl->parmIndicator = indicator;
    const EmptyClassLevel* list = static_cast<const EmptyClassLevel*>(ctl->emptyClassLevels);
    if (!ctl->glmCoding && list != nullptr) {
        for (int32_t e = 0; e < m->nEffects; e++) {
            const LevEffect& eff = m->effects[e];
            if (eff.nClass == 0 || eff.cells == nullptr) continue;
            for (int32_t c = 0; c < eff.nColumns; c++) {
                const int32_t* row = eff.cells + static_cast<size_t>(c) * static_cast<size_t>(eff.nClass);
                bool atEmpty = false;
                for (int32_t q = 0; q < eff.nClass && !atEmpty; q++) {
                    for (const EmptyClassLevel* x = list; x != nullptr && !atEmpty; x = x->next) {
                        if (x->classIndex != eff.classVars[q]) continue;
                        for (int32_t j = 0; j < x->count; j++) atEmpty = atEmpty || x->levels[j] == row[q];
                    }
                }
                if (atEmpty) indicator[k + static_cast<size_t>(eff.firstColumn + c)] = '0';
            }
        }
    }
    EmptyParmColumn* last = nullptr;
    ctl->emptyParmColumns = nullptr;
    for (size_t j = 0; j < p; j++) {
        if (indicator[k + j] != '0') continue;
        EmptyParmColumn* entry = levNew<EmptyParmColumn>(ctl->byPool, 1);
        entry->slope = static_cast<int32_t>(j);
        if (last != nullptr) last->next = entry;
        else ctl->emptyParmColumns = entry;
        last = entry;
    }
}

// Turns the design-column sums into weighted means and the sums of squares into standard
// deviations.
void CovStdErr(LogiControl* ctl, double* stats) {
    const LevModel* m = ctl->design.model;
    size_t p = static_cast<size_t>(m->nColumns);
    double* sums = stats + m->nCont + 1;
    double* squares = sums + p;
    size_t total = ctl->nIntercepts + 1;
    double N = ctl->levelFreq[total], W = ctl->levelWeight[total], f = ctl->weightFactor;
    for (size_t j = 0; j < p; j++) {
        double mean = sums[j] * f / W;
        double css = squares[j] - mean * sums[j];
        double sd;
        if (N <= 1.0) sd = hostMissing();
        else if (std::fabs(css) <= 1e-12 * squares[j]) sd = 0.0;
        else sd = std::sqrt(std::fabs(css) / (N - 1.0));
        sums[j] = mean;
        squares[j] = sd;
    }
    if (p == 0) stats[m->nCont + 1] = stats[m->nCont];
}

// With a hierarchy rule: 1 when an INCLUDE= or START= effect contains an effect that is not
// in the model.
int32_t HierarchyViolation(LogiControl* ctl) {
    if (ctl->hierarchyRule == 0 || ctl->effectContainment == nullptr || ctl->effectStatus == nullptr) return 0;
    const EffectContainment* lists = static_cast<const EffectContainment*>(ctl->effectContainment);
    int32_t ne = ctl->design.model->nEffects;
    auto violates = [&](uint32_t first) {
        for (int32_t e = 0; e < ne && e < static_cast<int32_t>(first); e++)
            for (int32_t j = 0; j < lists[e].count; j++)
                if (ctl->effectStatus[lists[e].effects[j]] == STATUS_OUT) return true;
        return false;
    };
    if (violates(ctl->include)) {
        procMessage(MSG_INCLUDE_HIERARCHY);
        return 1;
    }
    if (violates(ctl->startEffects)) {
        procMessage(MSG_START_HIERARCHY);
        return 1;
    }
    return 0;
}

// The work vectors of the profile-likelihood limits, in one block of the BY-group pool.
void SetPLCL(LogiControl* ctl) {
    ClRequest* cl = ctl->clRequest;
    if (cl == nullptr || !cl->anyProfile || cl->plWork == nullptr) return;
    PlWork* w = cl->plWork;
    size_t n = ctl->nIntercepts + ctl->nSlopes;
    double* block = levNew<double>(ctl->byPool, 8 * n + 2 + packed(n + 1));
    w->nEstimable = static_cast<uint32_t>(n);
    w->theta = block;
    w->theta2 = w->theta + n;
    w->gradient = w->theta2 + n;
    w->hessian = w->gradient + n;
    w->direction = w->hessian + packed(n + 1);
    w->results[0] = w->direction + n;
    w->results[1] = w->results[0] + n + 1;
    w->lower = w->results[1] + n + 1;
    w->upper = w->lower + n;
}

// The group's parameter-name and label tables (LogiControl.currentParmNames: k + p names, then
// k + p labels). When the group has the run's k and design columns they are the run's tables;
// otherwise each group column takes the names of the run's column with the same CLASS levels.
void ByParmNames(LogiControl* ctl) {
    const LevModel* g = ctl->design.model;
    const LevModel* w = &ctl->parseModels[0];
    uint32_t k0 = ctl->responseLevels >= 2 ? ctl->responseLevels - 1 : ctl->responseLevels;
    size_t k = ctl->nIntercepts, p = static_cast<size_t>(g->nColumns), n = k + p;
    size_t n0 = k0 + static_cast<size_t>(w->nColumns);
    if (g == w || (k == k0 && g->nColumns == w->nColumns)) {
        ctl->currentParmNames = ctl->parmNames;
        return;
    }
    NameEntry* table = levNew<NameEntry>(ctl->byPool, 2 * n);
    const NameEntry* names = ctl->parmNames;
    const NameEntry* labels = ctl->parmLabels;
    for (size_t i = 0; i < k; i++) {
        size_t from = i < k0 ? i : k0 - 1;
        table[i] = names[from];
        table[n + i] = labels[from];
    }
    for (int32_t e = 0; e < g->nEffects && e < w->nEffects; e++) {
        const LevEffect& ge = g->effects[e];
        const LevEffect& we = w->effects[e];
        for (int32_t c = 0; c < ge.nColumns; c++) {
            size_t to = k + static_cast<size_t>(ge.firstColumn + c);
            int32_t match = -1;
            if (ge.nColumns == we.nColumns) {
                match = c;
            } else if (ge.cells != nullptr && we.cells != nullptr) {
                const int32_t* grow = ge.cells + static_cast<size_t>(c) * static_cast<size_t>(ge.nClass);
                for (int32_t d = 0; d < we.nColumns && match < 0; d++) {
                    const int32_t* wrow = we.cells + static_cast<size_t>(d) * static_cast<size_t>(we.nClass);
                    bool same = true;
                    for (int32_t q = 0; q < ge.nClass && same; q++) {
                        const LevVar& gv = g->classVars[ge.classVars[q]];
                        const LevVar& wv = w->classVars[we.classVars[q]];
                        same = std::memcmp(gv.levelTexts + static_cast<size_t>(grow[q]) * LEV_TEXT,
                                           wv.levelTexts + static_cast<size_t>(wrow[q]) * LEV_TEXT, LEV_TEXT) == 0;
                    }
                    if (same) match = d;
                }
            }
            if (match >= 0) {
                size_t from = k0 + static_cast<size_t>(we.firstColumn + match);
                table[to] = names[from];
                table[n + to] = labels[from];
            } else {
                // A column the run-wide design does not have is named by its effect.
                int16_t length = static_cast<int16_t>(std::strlen(ge.name));
                table[to] = NameEntry{0, length, ge.name};
                table[n + to] = NameEntry{0, length, ge.name};
            }
        }
    }
    (void)n0;
    ctl->currentParmNames = table;
}
