// The design set-up of one BY group before its observations are read: the group's copy of the
// model levelized over the group, the number of intercepts and design columns, the record
// buffer, and the work areas and effect relations of the asymptotic analysis.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/datainput.h"
#include "core/parmvector.h"
#include "core/requests.h"
#include "core/tabledef.h"
#include "design/effects.h"
#include "design/levalloc.h"
#include "frame/parse.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "inference/type3.h"
#include "report/tables.h"

namespace {

constexpr uint32_t MIN_TEXT_WIDTH = 8;
constexpr int32_t ANALYSIS_POOL_FLAGS = 4098;
constexpr int32_t NO_RELATION = 999;
constexpr int32_t MSG_CUMULATIVE_TITLE = 193;
constexpr char CUMULATIVE_TEST[] = "CumulativeModelTest";

// Doubles of a packed symmetric matrix of order m.
size_t packed(size_t m) { return m * (m + 1) / 2; }

// The longest trimmed length among n level texts.
int32_t widestLevelText(const char* texts, int32_t nLevels) {
    int32_t widest = 0;
    for (int32_t l = 0; l < nLevels; l++)
        widest = std::max(widest, wzstrip(texts + static_cast<size_t>(l) * LEV_TEXT, LEV_TEXT));
    return widest;
}

// True when the first n bytes of a text are all blank.
bool blankText(const char* s, int32_t n) { return wzstrip(s, n) == 0; }

// A group that has nothing to analyse: the message of an empty group and return code 108.
int32_t groupUnusable(LogiControl* ctl, int32_t message) {
    procMessage(message);
    raiseReturnCode(ctl, RC_GROUP_UNUSABLE);
    return -1;
}

// Ends the group as unusable, with the message for no valid observations (or none with a valid offset).
int32_t noValidObservations(LogiControl* ctl) {
    return groupUnusable(ctl, ctl->hasOffset ? MSG_NO_VALID_OFFSET : MSG_NO_VALID_OBS);
}

// The group's own copy of the pristine model, levelized over the group's observations. The
// request's arrays come from the BY-group pool, so nothing of the group outlives it. 1 when
// the group's data cannot code the model (a CLASS variable without a level, a continuous
// variable without a value): none of the copy's arrays may then be used.
int32_t relevelizeGroup(LogiControl* ctl) {
    LevModel* m = levNew<LevModel>(ctl->byPool, 1);
    tlogczm(&ctl->parseModels[1], m, ctl->byPool);
    m->flags = static_cast<uint8_t>(m->flags | LEV_CELLS_NO_RESP | LEV_NO_NAMES);
    ctl->design.model = m;
    ctl->design.data->pool = ctl->byPool;
    if (zlevrgi(&ctl->design) != 0) return 1;
    if (m->nColumns > 0) {
        tloglev(ctl, ctl->byPool);
    } else {
        m->nEffects -= 1;
        m->effects += 1;
    }
    return 0;
}

}  // namespace

// Sets the group's design up; 0, or -1 when the group cannot be analysed.
int32_t logidta(LogiControl* ctl) {
    if (ctl->byVarCount > 0 && relevelizeGroup(ctl) != 0) return noValidObservations(ctl);
    LevModel* m = ctl->design.model;
    int32_t candidate = 1;
    ctl->responseTextWidth = MIN_TEXT_WIDTH;
    ctl->responseNoFormat = 0;
    if (!ctl->eventsTrials) {
        LevVar* response = &m->classVars[ctl->responseIndex];
        ctl->responseVar = response;
        ctl->responseNoFormat = response->var->type == 1 && blankText(response->var->format, 32) ? 1 : 0;
        ctl->responseTextWidth = std::max<uint32_t>(MIN_TEXT_WIDTH,
            static_cast<uint32_t>(widestLevelText(response->levelTexts, response->nLevels)));
        candidate = response->nLevels - 1;
    }
    if (candidate < 0) return noValidObservations(ctl);
    uint32_t k = static_cast<uint32_t>(candidate);
    if (candidate == 0) {
        if (!ctl->noInt) return groupUnusable(ctl, MSG_ONE_LEVEL);
        k = 1;
    }
    ctl->nIntercepts = k;
    ctl->observedK = static_cast<uint32_t>(candidate);
    ctl->maxIntercepts = std::max(ctl->maxIntercepts, k);
    ctl->binaryResponse = k == 1 && !ctl->noInt ? 1 : 0;
    ctl->nSlopes = static_cast<uint32_t>(m->nColumns);

    size_t aggregate = ctl->aggregateInfo != nullptr ? ctl->aggregateInfo->totalLength : 0;
    size_t doubles = static_cast<size_t>(m->nColumns) + 6 + (aggregate + 7) / 8;
    double* buffer = levNew<double>(ctl->byPool, doubles);
    buffer[0] = 1.0;
    ctl->currentRecord = buffer + 1;
    if (ctl->exactOnly) return 0;
    return SetMiscAsym(ctl);
}

// Prepares the asymptotic analysis of the group; 0, or -1 when it cannot run.
int32_t SetMiscAsym(LogiControl* ctl) {
    LevModel* m = ctl->design.model;
    if (ctl->selection == SEL_SCORE) {
        for (int32_t e = 0; e < m->nEffects; e++) {
            if (m->effects[e].nColumns >= 2) return groupUnusable(ctl, MSG_SCORE_MULTICOLUMN);
        }
    }
    // At most one analysis pool lives at a time, also when the analysis left its pool behind.
    if (ctl->analysisPool != nullptr) xmpoold(ctl->analysisPool);
    ctl->analysisPool = xmpoolc(nullptr, 1024, ANALYSIS_POOL_FLAGS);
    if (ctl->analysisPool == nullptr) {
        if (xmemdef() > 0) xmemmsg();
        xexit(EXIT_MEMORY);
        return -1;
    }
    // Without its work areas the fit cannot run: the group is given up.
    if (AllocateMemory(ctl, ctl->analysisPool) != 0) return -1;

    const PolyLevelNames* poly = static_cast<const PolyLevelNames*>(ctl->polyLevelNames);
    ctl->classLevelWidths = levNew<int32_t>(ctl->byPool, static_cast<size_t>(m->nClass));
    for (int32_t i = 0; i < m->nClass; i++) {
        const LevVar& v = m->classVars[i];
        const char* texts = poly != nullptr && poly[i].marked ? poly[i].names : v.levelTexts;
        ctl->classLevelWidths[i] = texts != nullptr ? widestLevelText(texts, v.nLevels) : 0;
    }

    ctl->type3Results = levNew<Type3Result>(ctl->byPool, static_cast<size_t>(m->nEffects) + 1);

    bool anyClass = false, anyCont = false, crossedClass = false;
    int32_t mostCont = 0;
    for (int32_t e = 0; e < m->nEffects; e++) {
        const LevEffect& eff = m->effects[e];
        anyClass = anyClass || eff.nClass > 0;
        anyCont = anyCont || eff.nCont > 0;
        crossedClass = crossedClass || eff.nCrossed > 0;
        mostCont = std::max(mostCont, eff.nCont);
    }
    ctl->modelContent = (anyClass ? 2u : 0u) + (anyCont ? 1u : 0u);
    if (mostCont == 1 && !crossedClass) ctl->modelContent = 0;

    if (ctl->selection != SEL_SCORE) {
        char status = ctl->selection == SEL_NONE ? STATUS_INCLUDED
                    : ctl->selection == SEL_BACKWARD ? STATUS_IN_MODEL : STATUS_OUT;
        ctl->effectStatus = levNew<char>(ctl->byPool, static_cast<size_t>(m->nEffects) + 1);
        std::memset(ctl->effectStatus, status, static_cast<size_t>(m->nEffects));
    }
    if (ctl->selection != SEL_NONE) EffectsHierarchy(ctl);

    if (ctl->noPrint) return 0;
    if (ctl->nIntercepts > 1 && !ctl->noInt && ctl->cumulativeTestTable == nullptr)
        logicst(ctl, CUMULATIVE_TEST, 19, MSG_CUMULATIVE_TITLE, ctl->rowBuffer, nullptr, 0);
    if (ctl->estimateTablesSwitch == 1) {
        logipr1(ctl);
        if (ctl->clRequest != nullptr && ctl->clRequest->anyParm) logip10(ctl);
        // Both definers look at the request themselves: UNITS alone also needs the
        // odds-ratio table.
        if (ctl->clRequest != nullptr) logip11(ctl);
    }
    return 0;
}

// The work areas of the fit, all from `pool`, their sizes in size_t. 116 when a packed matrix
// of order n + 1 would need 2^31 bytes or more.
int32_t AllocateMemory(LogiControl* ctl, AllocatorObject* pool) {
    size_t k = ctl->nIntercepts, p = ctl->nSlopes, n = k + p;
    double order = static_cast<double>(n) + 1.0;
    if (order * 0.5 * (order + 1.0) * 8.0 >= 2147483647.0) {
        procMessage(MSG_MODEL_TOO_LARGE);
        raiseReturnCode(ctl, EXIT_NO_BY_POOL);
        return EXIT_NO_BY_POOL;
    }
    char* strings = levNew<char>(pool, 3 * (n + 1));
    ctl->sweepResult = strings;
    ctl->sweepResult2 = strings + (n + 1);
    ctl->sweepMask = strings + 2 * (n + 1);
    double* sweep = levNew<double>(pool, 2 * (n + 1));
    ctl->sweepWork = sweep;
    ctl->sweepDiagonal = sweep + (n + 1);
    size_t ordinal = k != 1 ? 5 * (k + 1) + p * (p + 1) / 2 : n + 7;
    size_t passWork = std::max<size_t>(ordinal, static_cast<size_t>(logiPassWorkSize(static_cast<int32_t>(k), static_cast<int32_t>(p))));
    ctl->passWork = levNew<double>(pool, passWork);
    size_t matrix = packed(n + 1);
    double* pair = levNew<double>(pool, 2 * matrix);
    ctl->covariance = pair;
    ctl->covarianceUnscaled = pair + matrix;
    ctl->beta = levNew<double>(pool, n);
    ctl->workVectors = levNew<double>(pool, 5 * n);
    ctl->parmStatus = levNew<char>(pool, 2 * n + 1);
    if (ctl->hasOffset || ctl->startSource == 3) ctl->startInfo = levNew<double>(pool, matrix);
    ctl->information = levNew<double>(pool, matrix);
    // The start vector is also where the intercept-only model of NOFIT is computed.
    ctl->startVector = levNew<double>(pool, n);
    // An ordinal model with intercepts gets the score test of proportional odds; the post-fit
    // pass takes its work area and drops the test when that area cannot be had.
    ctl->propOddsTest = 0;
    if (k >= 2 && !ctl->noInt) {
        if (xmemdef() > 0) {
            procMessage(MSG_ASSOC_MEMORY);
            xmemmsg();
            raiseReturnCode(ctl, 4);
        } else {
            ctl->propOddsTest = 1;
        }
    }
    return 0;
}

// The containment lists of every pair of effects; returns the number of effects.
int32_t EffectsHierarchy(LogiControl* ctl) {
    const LevModel* m = ctl->design.model;
    size_t ne = static_cast<size_t>(m->nEffects);
    EffectContainment* lists = levNew<EffectContainment>(ctl->byPool, 2 * ne);
    for (size_t i = 0; i < 2 * ne; i++) lists[i].effects = levNew<int32_t>(ctl->byPool, ne);
    bool classOnly = ctl->hierarchyClassOnly != 0;
    for (int32_t i = 0; i < m->nEffects; i++) {
        for (int32_t j = 0; j < m->nEffects; j++) {
            if (i == j) continue;
            int32_t c = classOnly ? levefc_class(m, i, j) : levefc_all(m, i, j);
            EffectContainment& contains = lists[i];
            EffectContainment& containedBy = lists[ne + static_cast<size_t>(i)];
            if (c == -1) containedBy.effects[containedBy.count++] = j;
            else if (c == 1) contains.effects[contains.count++] = j;
        }
    }
    ctl->effectContainment = lists;
    return m->nEffects;
}

// 0 the same effect, -1 e1 contained in e2, 1 e1 contains e2, 999 unrelated.
int32_t levefc_all(const LevModel* model, int32_t e1, int32_t e2) {
    if (e1 == e2) return 0;
    const LevEffect& a = model->effects[e1];
    const LevEffect& b = model->effects[e2];
    int32_t c = cont_lstcmp(a.contVars, a.nCont, b.contVars, b.nCont);
    int32_t s = zlstcmp(a.classVars, a.nClass, b.classVars, b.nClass, 4);
    if (c == NO_RELATION || s == NO_RELATION) return NO_RELATION;
    if (c == 0) return s;
    if (c == -1) return s == 1 ? NO_RELATION : -1;
    return s == -1 ? NO_RELATION : 1;
}

// As levefc_all, except that effects without CLASS variables are related only to themselves.
int32_t levefc_class(const LevModel* model, int32_t e1, int32_t e2) {
    if (model->effects[e1].nClass == 0 && model->effects[e2].nClass == 0) return e1 == e2 ? 0 : NO_RELATION;
    return levefc_all(model, e1, e2);
}

// Multiset comparison of two lists of continuous variables: 0 equal, -1 list 1 inside list 2,
// 1 list 2 inside list 1, 999 neither. Each element of list 1 takes a not yet matched equal
// element of list 2; list 2 itself is left as it is.
int32_t cont_lstcmp(const int32_t* list1, int32_t n1, int32_t* list2, int32_t n2) {
    std::vector<char> matched(static_cast<size_t>(std::max(n2, 0)), 0);
    int32_t matches = 0;
    for (int32_t i = 0; i < n1; i++) {
        for (int32_t j = 0; j < n2; j++) {
            if (!matched[static_cast<size_t>(j)] && list2[j] == list1[i]) {
                matched[static_cast<size_t>(j)] = 1;
                matches++;
                break;
            }
        }
    }
    if (matches == n1 && n1 == n2) return 0;
    if (matches == n1 && n1 < n2) return -1;
    if (matches == n2 && n2 < n1) return 1;
    return NO_RELATION;
}
