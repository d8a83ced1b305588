// The procedure's side of the design set-up: the levelization over all observations, the
// readers within a BY group, and the full-rank level combinations of the design columns.
#include <cstdio>
#include <cstring>

#include "core/datainput.h"
#include "design/levalloc.h"
#include "frame/parse.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

// Levelizes the parse-time model over all observations, ignoring BY groups, then leaves the
// readers of the current BY group in place for every later pass.
void Datargi(LogiControl* ctl) {
    LevRegRequest* r = &ctl->design;
    r->GetInit = GetInitAcrossBy;
    r->GetNext = GetNextAcrossBy;
    int32_t status = zlevrgi(r);
    r->GetInit = ByGetInit;
    r->GetNext = ByGetNext;
    if (status != 0) {
        // Name the variable that no observation gives a value: a continuous variable without
        // a value, else a CLASS variable without a level (an observation with any missing
        // value gives no level to any variable).
        const LevModel* m = r->model;
        const VarDesc* empty = nullptr;
        for (int32_t i = 0; i < m->nCont && !empty; i++)
            if (m->contVars[i].nLevels == 0 || wzmis(m->contVars[i].centre)) empty = m->contVars[i].var;
        for (int32_t i = 0; i < m->nClass && !empty; i++)
            if (m->classVars[i].nLevels <= 0) empty = m->classVars[i].var;
        if (empty) procMessage(MSG_NO_USABLE_VALUE, {varName(empty)});
        else procMessage(MSG_NOT_CODABLE);
        xexit(EXIT_DATA_SET);
    }
}

namespace {

// Level index of the d-th design column of a CLASS variable: the reference level has no
// column under EFFECT and REFERENCE coding, so the digits step over it; the other codings
// keep the column digit.
int32_t columnLevel(const LevVar& v, int32_t digit) {
    if (v.param == LEV_PARAM_EFFECT || v.param == LEV_PARAM_REFERENCE)
        return digit >= v.ref ? digit + 1 : digit;
    return digit;
}

// The rows of one effect's cell table under full-rank coding: nested combinations outer,
// crossed column combinations inner, the last variable of each part fastest.
void fullRankCells(const LevModel* m, LevEffect& e, AllocatorObject* pool) {
    int64_t crossedWidth = 1;
    for (int32_t p = 0; p < e.nCrossed; p++) crossedWidth *= m->classVars[e.classVars[p]].nLevels - 1;
    int64_t rows = e.nColumns;
    e.cells = levNew<int32_t>(pool, static_cast<size_t>(rows) * static_cast<size_t>(e.nClass));
    for (int64_t row = 0; row < rows; row++) {
        int32_t* out = e.cells + static_cast<size_t>(row) * static_cast<size_t>(e.nClass);
        int64_t crossed = crossedWidth > 0 ? row % crossedWidth : 0;
        int64_t nested = crossedWidth > 0 ? row / crossedWidth : 0;
        for (int32_t p = e.nCrossed - 1; p >= 0; p--) {
            const LevVar& v = m->classVars[e.classVars[p]];
            int32_t radix = v.nLevels - 1;
            out[p] = columnLevel(v, static_cast<int32_t>(crossed % radix));
            crossed /= radix;
        }
        for (int32_t p = e.nClass - 1; p >= e.nCrossed; p--) {
            int32_t radix = m->classVars[e.classVars[p]].nLevels;
            out[p] = static_cast<int32_t>(nested % radix);
            nested /= radix;
        }
    }
}

}  // namespace

// Drops the intercept effect (and its column, with its name and label) of the request's model
// and, under full-rank coding, gives every effect with CLASS variables the level combination
// of each of its columns. The copy of the full model that CONTRAST and GLM coding keep comes
// from the same pool, so that a BY group's copy goes with the group.
void tloglev(LogiControl* ctl, AllocatorObject* pool) {
    LevModel* m = ctl->design.model;
    if (ctl->contrastList != nullptr || ctl->glmCoding) ctl->fullModel = DupModel(m, pool);
    if (m->nEffects == 0) return;
    m->nEffects -= 1;
    m->nColumns -= 1;
    m->effects += 1;
    if (m->effectValues != nullptr) m->effectValues += 1;
    if (m->columnNames != nullptr) m->columnNames += 1;
    if (m->columnLabels != nullptr) m->columnLabels += 1;
    for (int32_t e = 0; e < m->nEffects; e++) m->effects[e].firstColumn -= 1;
    if (ctl->glmCoding) return;
    for (int32_t e = 0; e < m->nEffects; e++) {
        LevEffect& eff = m->effects[e];
        if (eff.nClass > 0) fullRankCells(m, eff, pool);
    }
}

// The levelization over all observations (the parse-time model), its full-rank cells, and
// under full-rank coding the level names P1, P2, ... of every CLASS variable whose coding is
// neither EFFECT nor REFERENCE.
void logirle(LogiControl* ctl) {
    Datargi(ctl);
    tloglev(ctl, ctl->poolA);
    if (ctl->glmCoding) return;
    LevModel* m = ctl->design.model;
    PolyLevelNames* table = levNew<PolyLevelNames>(ctl->poolA, static_cast<size_t>(m->nClass));
    for (int32_t i = 0; i < m->nClass; i++) {
        const LevVar& v = m->classVars[i];
        if (v.param == LEV_PARAM_EFFECT || v.param == LEV_PARAM_REFERENCE) continue;
        table[i].marked = 1;
        table[i].names = levNew<char>(ctl->poolA, static_cast<size_t>(v.nLevels) * LEV_TEXT);
        for (int32_t l = 0; l < v.nLevels; l++) {
            char text[LEV_TEXT + 1];
            int n = std::snprintf(text, sizeof text, "P%d", static_cast<int>(l + 1));
            wzstmov(text, n, table[i].names + static_cast<size_t>(l) * LEV_TEXT, LEV_TEXT);
        }
    }
    ctl->polyLevelNames = table;
}
