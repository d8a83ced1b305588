// The levelization pass: level trees of the CLASS variables and ranges of the continuous ones.
#include "design/levpass.h"

#include <algorithm>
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

namespace {

// The FREQ value the current observation counts with, and whether the observation is used at
// all: not when a character CLASS value is blank, a numeric CLASS value or a continuous value
// is missing.
bool usableObservation(const LevPass* pass, const LevModel* model, int64_t* frequency) {
    for (int32_t i = 0; i < pass->nCharacter; i++) {
        if (allBlank(pass->characterValues[i], pass->characterLengths[i])) return false;
    }
    for (int32_t i = 0; i < pass->nNumeric; i++) {
        if (wzmis(pass->numericValues[i])) return false;
    }
    if (wzmisn(pass->contValues, model->nCont)) return false;
    int64_t f = 1;
    if (model->freqVar) {
        double x = model->freqValue;
        f = (wzmis(x) || !(x >= 1.0) || x > FREQ_CAP) ? 0 : static_cast<int64_t>(std::trunc(x));
    }
    *frequency = f;
    return true;
}

// Keeps the smaller of a level's internal value and an observation's: `kept` for a numeric
// variable, else the `length` bytes of `keptText` (chars is null for a numeric variable).
void keepSmallerInternal(double& kept, char* keptText, size_t length, double number, const char* chars) {
    if (chars == nullptr) {
        if (number < kept) kept = number;
    } else if (std::memcmp(chars, keptText, length) < 0) {
        std::memcpy(keptText, chars, length);
    }
}

// Widens the ranges of n continuous variables by their current values.
void widenRanges(double* minima, double* maxima, const double* values, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        if (values[i] < minima[i]) minima[i] = values[i];
        if (values[i] > maxima[i]) maxima[i] = values[i];
    }
}

// Adds `f` observations with the formatted value `text` and the internal value (`number` for
// a numeric variable, else `chars`) to CLASS variable i's tree: a new level takes the value
// and the next first-appearance number, a known one keeps the smaller internal value.
void addLevel(LevPass* pass, const LevModel* model, int32_t i, const char* text, double number, const char* chars,
              int64_t f) {
    bool numeric = isNumeric(model->classVars[i]);
    LevelNode* node = pass->spare ? pass->spare : levNew<LevelNode>(pass->pool, 1);
    pass->spare = nullptr;
    std::memcpy(node->key, text, LEV_TEXT);
    LevelNode* found = reinterpret_cast<LevelNode*>(ztrebdf(&pass->roots[i], &node->link, LEV_TEXT, pass->keyOffset, nullptr));
    if (found == nullptr) {
        pass->spare = node;
    } else if (found == node) {
        if (numeric) {
            node->internal.number = number;
        } else {
            int32_t length = model->classVars[i].var->length > 0 ? model->classVars[i].var->length : 1;
            char* copy = levNew<char>(pass->pool, static_cast<size_t>(length));
            std::memcpy(copy, chars, static_cast<size_t>(length));
            node->internal.text = copy;
            node->internal.length = length;
        }
        node->frequency = f;
        node->firstSeen = pass->levelCounts[i]++;
    } else {
        pass->spare = node;
        keepSmallerInternal(found->internal.number, const_cast<char*>(found->internal.text),
                            numeric ? 0 : static_cast<size_t>(found->internal.length), number, numeric ? nullptr : chars);
        found->frequency += f;
    }
}

// The internal value of CLASS variable i in the current observation: its number, or the
// buffer of its character value; num and chr count the numeric and character variables before it.
struct InternalAt {
    double number;
    const char* chars;
};
InternalAt internalOf(const LevPass* pass, const LevModel* model, int32_t i, int32_t& num, int32_t& chr) {
    if (isNumeric(model->classVars[i])) return {pass->numericValues[num++], nullptr};
    return {0.0, pass->characterValues[chr++]};
}

// Reads the pass's current observation; true, with the FREQ count it adds, when it is used.
bool readObservation(LevPass* pass, LevModel* model, int64_t* frequency) {
    if ((pass->GetVals ? pass->GetVals : PassGetVals)(pass, model) == 0) return false;
    return usableObservation(pass, model, frequency);
}

}  // namespace

// Adds one observation to the level trees and ranges; 0 when it is skipped for a blank
// character CLASS value, a missing numeric CLASS value or a missing continuous value.
int32_t zlevad1(AllocatorObject*, LevPass* pass, LevModel* model) {
    int64_t f = 1;
    if (!readObservation(pass, model, &f)) return 0;
    int32_t num = 0, chr = 0;
    for (int32_t i = 0; i < model->nClass; i++) {
        InternalAt v = internalOf(pass, model, i, num, chr);
        addLevel(pass, model, i, pass->formattedValues + static_cast<size_t>(i) * LEV_TEXT, v.number, v.chars, f);
    }
    widenRanges(pass->minima, pass->maxima, pass->contValues, model->nCont);
    return 1;
}

void LevBlockClear(LevBlockLevels& block, const LevModel* model) {
    block.levels.assign(static_cast<size_t>(model->nClass), {});
    block.index.assign(static_cast<size_t>(model->nClass), {});
    block.minima.assign(static_cast<size_t>(model->nCont), DBL_MAX);
    block.maxima.assign(static_cast<size_t>(model->nCont), -DBL_MAX);
}

int32_t LevBlockAdd(LevPass* pass, LevModel* model, LevBlockLevels& block) {
    int64_t f = 1;
    if (!readObservation(pass, model, &f)) return 0;
    int32_t num = 0, chr = 0;
    for (int32_t i = 0; i < model->nClass; i++) {
        InternalAt v = internalOf(pass, model, i, num, chr);
        const char* text = pass->formattedValues + static_cast<size_t>(i) * LEV_TEXT;
        std::vector<LevBlockLevels::Level>& levels = block.levels[static_cast<size_t>(i)];
        LevBlockLevels::Text key;
        std::memcpy(key.half, text, LEV_TEXT);
        auto [at, added] = block.index[static_cast<size_t>(i)].try_emplace(key, levels.size());
        if (added) {
            LevBlockLevels::Level level;
            std::memcpy(level.text, text, LEV_TEXT);
            level.number = v.number;
            if (v.chars != nullptr) {
                int32_t length = model->classVars[i].var->length > 0 ? model->classVars[i].var->length : 1;
                level.chars.assign(v.chars, static_cast<size_t>(length));
            }
            level.frequency = f;
            levels.push_back(std::move(level));
            continue;
        }
        LevBlockLevels::Level& level = levels[at->second];
        keepSmallerInternal(level.number, level.chars.data(), level.chars.size(), v.number, v.chars);
        level.frequency += f;
    }
    widenRanges(block.minima.data(), block.maxima.data(), pass->contValues, model->nCont);
    return 1;
}

void LevBlockMerge(LevPass* pass, LevModel* model, const LevBlockLevels& block) {
    for (int32_t i = 0; i < model->nClass; i++) {
        for (const LevBlockLevels::Level& level : block.levels[static_cast<size_t>(i)])
            addLevel(pass, model, i, level.text, level.number, level.chars.data(), level.frequency);
    }
    for (int32_t i = 0; i < model->nCont; i++) {
        pass->minima[i] = std::min(pass->minima[i], block.minima[static_cast<size_t>(i)]);
        pass->maxima[i] = std::max(pass->maxima[i], block.maxima[static_cast<size_t>(i)]);
    }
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
                        ? compareLevelTexts(variable->levelTexts + static_cast<size_t>(at) * LEV_TEXT, text)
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
