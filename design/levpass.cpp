// The levelization pass: level trees of the CLASS variables and ranges of the continuous ones.
#include "design/levpass.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "design/levalloc.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

constexpr double FREQ_CAP = 2147483647.0;

// True for a numeric variable.
bool isNumeric(const LevVar& v) { return v.var != nullptr && v.var->type == 1; }

// Default readers of a pass: the current BY group through the host's single-value gets.
int32_t PassGetInit(LevPass* pass, LevModel*) {
    return xbyrwnd(pass->data->dataSet, 'B') != 0 ? 1 : 0;
}

// Moves to the group's next observation; 0 at the end, and a read failure goes to the host.
int32_t PassGetNext(LevPass* pass, LevModel*) {
    int32_t status = xybyget(pass->data->dataSet);
    if (status == 1) return 1;
    if (status < 0) xofprc(pass->data->dataSet, status);
    return 0;
}

// Reads the current observation's values: continuous values, the CLASS variables' formatted
// texts (trimmed to level texts) and raw numbers or texts, and the FREQ value.
int32_t PassGetVals(LevPass* pass, LevModel* model) {
    DataSet* ds = pass->data->dataSet;
    for (int32_t i = 0; i < model->nCont; i++) xvget1f(ds, model->contVars[i].var->number, &pass->contValues[i]);
    int32_t num = 0, chr = 0;
    for (int32_t i = 0; i < model->nClass; i++) {
        LevVar& v = model->classVars[i];
        xvget1v(ds, v.var->number, pass->formattedValues + static_cast<size_t>(i) * LEV_TEXT);
        if (isNumeric(v)) {
            xvget1f(ds, v.var->number, &pass->numericValues[num++]);
        } else {
            xvget1c(ds, v.var->number, pass->characterValues[chr], pass->characterLengths[chr]);
            chr++;
        }
    }
    LevelTexts(model, pass->formattedValues);
    if (model->freqVar) xvget1f(ds, model->freqVar->var->number, &model->freqValue);
    return 1;
}

// True when the first n bytes of a text are all blank.
bool allBlank(const char* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        if (s[i] != ' ') return false;
    }
    return true;
}

}  // namespace

// Creates a pass over the model's variables in a private pool with the default readers.
LevPass* zlevini(LevDataAccess* data, LevModel* model) {
    AllocatorObject* pool = levPool();
    LevPass* pass = levNew<LevPass>(pool, 1);
    pass->pool = pool;
    pass->keyOffset = static_cast<int32_t>(offsetof(LevelNode, key));
    pass->nodeSize = static_cast<int32_t>(sizeof(LevelNode));
    pass->data = data;
    size_t nClass = static_cast<size_t>(model->nClass), nCont = static_cast<size_t>(model->nCont);
    pass->levelCounts = levNew<int32_t>(pool, nClass);
    pass->roots = levNew<TreeNode*>(pool, nClass);
    pass->minima = levNew<double>(pool, nCont);
    pass->maxima = levNew<double>(pool, nCont);
    pass->contValues = levNew<double>(pool, nCont);
    pass->formattedValues = levNew<char>(pool, nClass * LEV_TEXT);
    for (int32_t i = 0; i < model->nClass; i++) {
        if (isNumeric(model->classVars[i])) pass->nNumeric++;
        else pass->nCharacter++;
    }
    pass->numericValues = levNew<double>(pool, static_cast<size_t>(pass->nNumeric));
    pass->characterValues = levNew<char*>(pool, static_cast<size_t>(pass->nCharacter));
    pass->characterLengths = levNew<int32_t>(pool, static_cast<size_t>(pass->nCharacter));
    int32_t chr = 0;
    for (int32_t i = 0; i < model->nClass; i++) {
        const LevVar& v = model->classVars[i];
        if (isNumeric(v)) continue;
        int32_t length = v.var->length > 0 ? v.var->length : 1;
        pass->characterLengths[chr] = length;
        pass->characterValues[chr++] = levNew<char>(pool, static_cast<size_t>(length));
    }
    for (size_t i = 0; i < nCont; i++) {
        pass->minima[i] = DBL_MAX;
        pass->maxima[i] = -DBL_MAX;
    }
    pass->GetInit = PassGetInit;
    pass->GetNext = PassGetNext;
    pass->GetVals = PassGetVals;
    return pass;
}

// Starts the pass's reader and adds every observation it delivers.
void zlevadd(AllocatorObject* pool, LevPass* pass, LevModel* model) {
    if (pass->GetInit(pass, model) != 0) return;
    while (pass->GetNext(pass, model) != 0) zlevad1(pool, pass, model);
}

// Adds one observation to the level trees and ranges; 0 when it is skipped for a blank
// character CLASS value, a missing numeric CLASS value or a missing continuous value.
int32_t zlevad1(AllocatorObject*, LevPass* pass, LevModel* model) {
    if ((pass->GetVals ? pass->GetVals : PassGetVals)(pass, model) == 0) return 0;
    for (int32_t i = 0; i < pass->nCharacter; i++) {
        if (allBlank(pass->characterValues[i], pass->characterLengths[i])) return 0;
    }
    for (int32_t i = 0; i < pass->nNumeric; i++) {
        if (wzmis(pass->numericValues[i])) return 0;
    }
    if (wzmisn(pass->contValues, model->nCont)) return 0;
    int64_t f = 1;
    if (model->freqVar) {
        double x = model->freqValue;
        f = (wzmis(x) || !(x >= 1.0) || x > FREQ_CAP) ? 0 : static_cast<int64_t>(std::trunc(x));
    }
    int32_t num = 0, chr = 0;
    for (int32_t i = 0; i < model->nClass; i++) {
        const LevVar& v = model->classVars[i];
        bool numeric = isNumeric(v);
        LevelNode* node = pass->spare ? pass->spare : levNew<LevelNode>(pass->pool, 1);
        pass->spare = nullptr;
        std::memcpy(node->key, pass->formattedValues + static_cast<size_t>(i) * LEV_TEXT, LEV_TEXT);
        LevelNode* found = reinterpret_cast<LevelNode*>(
            ztrebdf(&pass->roots[i], &node->link, LEV_TEXT, pass->keyOffset, nullptr));
        if (found == nullptr) {
            pass->spare = node;
        } else if (found == node) {
            if (numeric) {
                node->internal.number = pass->numericValues[num];
            } else {
                int32_t length = pass->characterLengths[chr];
                char* copy = levNew<char>(pass->pool, static_cast<size_t>(length));
                std::memcpy(copy, pass->characterValues[chr], static_cast<size_t>(length));
                node->internal.text = copy;
                node->internal.length = length;
            }
            node->frequency = f;
            node->firstSeen = pass->levelCounts[i]++;
        } else {
            pass->spare = node;
            if (numeric) {
                if (pass->numericValues[num] < found->internal.number) found->internal.number = pass->numericValues[num];
            } else if (std::memcmp(pass->characterValues[chr], found->internal.text,
                                   static_cast<size_t>(found->internal.length)) < 0) {
                std::memcpy(const_cast<char*>(found->internal.text), pass->characterValues[chr],
                            static_cast<size_t>(found->internal.length));
            }
            found->frequency += f;
        }
        if (numeric) num++;
        else chr++;
    }
    for (int32_t i = 0; i < model->nCont; i++) {
        double x = pass->contValues[i];
        if (x < pass->minima[i]) pass->minima[i] = x;
        if (x > pass->maxima[i]) pass->maxima[i] = x;
    }
    return 1;
}

// The range of continuous variable v: kind 0 without any value, else its centre and
// half-range and kind 1 (constant) or 2 (varying).
int32_t zlevllm(AllocatorObject*, LevPass* pass, LevModel*, int32_t v, double* centre,
                double* halfRange) {
    double lo = pass->minima[v], hi = pass->maxima[v];
    if (lo == DBL_MAX) return LEV_RANGE_NONE;
    *centre = (hi + lo) * 0.5;
    *halfRange = (hi - lo) * 0.5;
    return *halfRange == 0.0 ? LEV_RANGE_CONSTANT : LEV_RANGE_VARYING;
}

// Left-justifies the formatted text in place and returns the index of the level that
// matches it in all 16 bytes, -1 when none does. The sorted level indices give it by binary
// search; a level that search does not confirm (the texts were changed in place since the
// indices were sorted) is looked for one by one.
int32_t zlevlwh(const void*, const LevVar* variable, char* text) {
    if (text[0] == ' ') wzstjls(text, LEV_TEXT, 'L', nullptr, nullptr);   // else already left-justified
    if (variable->levelTexts == nullptr) return -1;
    if (const int32_t* search = variable->levelSearch) {
        int32_t lo = 0, hi = variable->nLevels - 1;
        while (lo <= hi) {
            int32_t mid = lo + (hi - lo) / 2;
            int32_t at = search[mid];
            int c = at >= 0 && at < variable->nLevels
                        ? std::memcmp(variable->levelTexts + static_cast<size_t>(at) * LEV_TEXT, text, LEV_TEXT)
                        : 1;
            if (c == 0) return at;
            if (c < 0) lo = mid + 1;
            else hi = mid - 1;
        }
    }
    for (int32_t i = 0; i < variable->nLevels; i++) {
        if (std::memcmp(variable->levelTexts + static_cast<size_t>(i) * LEV_TEXT, text, LEV_TEXT) == 0) return i;
    }
    return -1;
}
