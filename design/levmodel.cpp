// The levelized model: built from the statement lists, measured and copied.
#include "design/levmodel.h"

#include <cstring>
#include <limits>

#include "design/effects.h"
#include "design/levalloc.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

constexpr char INTERCEPT[] = "Intercept";
// Excludes the terminator, so the copies below take INTERCEPT_LENGTH + 1 bytes to bring the NUL
// along.
constexpr int32_t INTERCEPT_LENGTH = 9;

// Option slot `slot` of a statement when it holds a list, else null.
const OptionSlot* listSlot(const StatementNode* statement, int32_t slot) {
    // A negative slot number is how a caller skips a list. It gives null here, which fillVariables
    // and zlevmod treat as an empty list.
    if (statement == nullptr || slot < 0 || slot >= statement->slotCount) return nullptr;
    const OptionSlot* s = &statement->options[slot];
    return s->kind == OPTION_LIST ? s : nullptr;
}

// Fills the LevVar array of a variable list; 1 when a variable has no descriptor.
int32_t fillVariables(const OptionSlot* slot, DataSet* ds, AllocatorObject* pool, int32_t* count,
                      LevVar** vars) {
    *count = 0;
    *vars = nullptr;
    if (slot == nullptr || slot->count <= 0) return 0;
    *count = slot->count;
    *vars = levNew<LevVar>(pool, static_cast<size_t>(slot->count));
    // A variable list's entries are 16-bit variable numbers, whereas the same field of an effect
    // list holds EffectRec pointers.
    const int16_t* numbers = static_cast<const int16_t*>(slot->entries);
    int32_t status = 0;
    for (int32_t i = 0; i < slot->count; i++) {
        VarDesc* d = levNew<VarDesc>(pool, 1);
        // A failure is only remembered. The loop goes on, so each element still gets a descriptor
        // and the count matches the list even when 1 is returned.
        if (xvname(ds, numbers[i], d) != 0) status = 1;
        d->number = numbers[i];
        (*vars)[i].var = d;
    }
    return status;
}

// Copies n 16-bit indices into a 32-bit array and returns it.
int32_t* copyIndices(const int16_t* from, int32_t n, int32_t* to) {
    for (int32_t i = 0; i < n; i++) to[i] = from[i];
    return to;
}

}  // namespace

// Builds an empty model from the statement's continuous, CLASS and effect lists, adding the
// intercept effect first unless noIntercept.
int32_t zlevmod(LevModel* model, DataSet* ds, int32_t contList, int32_t classList,
                StatementNode* statement, int32_t effectList, int32_t noIntercept,
                int32_t fullRank) {
    AllocatorObject* pool = v_global_gcb_anchor->parsePool;
    // The defaults must be in place before the CLASS loop below, which copies them into each
    // variable.
    model->defaultOrder = LEV_ORDER_FORMATTED;
    model->defaultRef = LEV_REF_LAST;
    model->defaultParam = LEV_PARAM_EFFECT;
    model->defaultDescending = 0;
    model->defaultCprefix = -1;
    model->defaultLprefix = -1;
    int32_t status = fillVariables(listSlot(statement, contList), ds, pool, &model->nCont, &model->contVars);
    status |= fillVariables(listSlot(statement, classList), ds, pool, &model->nClass, &model->classVars);
    for (int32_t i = 0; i < model->nClass; i++) {
        LevVar& v = model->classVars[i];
        // Unlike the other options, the order is marked unset instead of taking the model default,
        // so a later step can tell that no order was given.
        v.order = LEV_ORDER_UNSET;
        v.param = model->defaultParam;
        v.ref = model->defaultRef;
        v.descending = model->defaultDescending;
        v.cprefix = model->defaultCprefix;
        v.lprefix = model->defaultLprefix;
    }
    const OptionSlot* effects = listSlot(statement, effectList);
    int32_t nEffects = effects ? effects->count : 0;
    // One element more than the list needs is allocated, and the parsed effects start at the
    // second. With three parsed effects they fill all[1] to all[3]; adding the intercept then only
    // moves the pointer back to all[0] and makes the count four, without shifting anything.
    LevEffect* all = levNew<LevEffect>(pool, static_cast<size_t>(nEffects) + 1);
    model->nEffects = nEffects;
    model->effects = all + 1;
    for (int32_t i = 0; i < nEffects; i++) {
        const EffectRec* parsed = static_cast<EffectRec* const*>(effects->entries)[i];
        zlevglm(&model->effects[i], parsed, pool);
    }
    if (noIntercept) model->flags |= LEV_NO_INTERCEPT;
    if (fullRank) model->flags |= LEV_FULL_RANK;
    // Tests the flag and not the argument, so a model that arrives with LEV_NO_INTERCEPT already
    // set also gets no intercept.
    if (!(model->flags & LEV_NO_INTERCEPT)) {
        model->effects = all;
        char* name = levNew<char>(pool, INTERCEPT_LENGTH + 1);
        std::memcpy(name, INTERCEPT, INTERCEPT_LENGTH + 1);
        all[0] = LevEffect{};
        all[0].name = name;
        // An effect without CLASS variables has exactly one cell, and zlevedf returns this count
        // as its degrees of freedom under GLM coding.
        all[0].nCells = 1;
        model->nEffects++;
    }
    model->effectValues = model->nEffects > 0
        ? levNew<LevEffectValue>(pool, static_cast<size_t>(model->nEffects)) : nullptr;
    return status;
}

// Fills one effect from a parsed effect: its continuous list, its crossed and nested CLASS
// lists in one array, a strides array, and its own copy of the name.
int32_t zlevglm(LevEffect* effect, const EffectRec* parsed, AllocatorObject* pool) {
    *effect = LevEffect{};
    effect->nCont = parsed->nCont;
    effect->contVars = copyIndices(parsed->cont, parsed->nCont,
                                   levNew<int32_t>(pool, static_cast<size_t>(parsed->nCont)));
    effect->nCrossed = parsed->nCross;
    effect->nNested = parsed->nNest;
    effect->nClass = parsed->nCross + parsed->nNest;
    effect->classVars = levNew<int32_t>(pool, static_cast<size_t>(effect->nClass));
    effect->strides = levNew<int32_t>(pool, static_cast<size_t>(effect->nClass));
    copyIndices(parsed->cross, parsed->nCross, effect->classVars);
    copyIndices(parsed->nest, parsed->nNest, effect->classVars + parsed->nCross);
    // Both pointers are views into classVars and own no storage. For A*B(C), classVars holds A, B,
    // C, crossed points at A and nested at C.
    effect->crossed = effect->classVars;
    effect->nested = effect->classVars + effect->nCrossed;
    // With CLASS variables the count starts at 0, so under GLM coding zlevedf gives 0 until the
    // level combinations have been counted.
    effect->nCells = effect->nClass == 0 ? 1 : 0;
    int32_t length = static_cast<int32_t>(parsed->nameLength);
    effect->name = levNew<char>(pool, static_cast<size_t>(length) + 1);
    if (length > 0) std::memcpy(effect->name, parsed->name, static_cast<size_t>(length));
    // A name of exactly nine characters is compared as it stands; other lengths are first reduced
    // by wzstrip. On a match the name is rewritten in the standard spelling with its NUL.
    int32_t compared = length == INTERCEPT_LENGTH ? length : wzstrip(parsed->name, length);
    if (compared == INTERCEPT_LENGTH && wzstcmn(parsed->name, compared, INTERCEPT, INTERCEPT_LENGTH) == 0) {
        std::memcpy(effect->name, INTERCEPT, INTERCEPT_LENGTH + 1);
    }
    return 0;
}

// Columns of an effect under full-rank coding, in 64 bits; -1 when past INT32_MAX.
int64_t zlevfrc(const LevModel* model, int32_t effectIndex) {
    const LevEffect& e = model->effects[effectIndex];
    // Multiplies one factor per CLASS variable: levels less one when crossed, all levels when
    // nested. With 3 levels of A and 4 of B, A*B gives 2 * 3 = 6 and B(A) gives 3 * 3 = 9.
    // Continuous variables add no factor.
    int64_t n = 1;
    for (int32_t p = 0; p < e.nClass; p++) {
        const LevVar& v = model->classVars[e.classVars[p]];
        bool crossed = p < e.nCrossed;
        int64_t k = v.nLevels;
        // Without an intercept, the first crossed variable of effect 0 keeps all its levels. A*B
        // as that effect then gives 3 * 3 = 9 instead of 6.
        if (crossed && !(p == 0 && effectIndex == 0 && (model->flags & LEV_NO_INTERCEPT))) k -= 1;
        // A crossed variable not yet levelized has 0 levels and would give -1; the clamp makes the
        // product 0.
        if (k < 0) k = 0;
        n *= k;
        // Checked after each factor, so both operands of the next product fit in 31 bits and the
        // 64-bit product cannot overflow.
        if (n > std::numeric_limits<int32_t>::max()) return -1;
    }
    return n;
}

// Degrees of freedom of an effect: its number of design columns.
int32_t zlevedf(const LevModel* model, int32_t effectIndex) {
    if (!(model->flags & LEV_FULL_RANK)) return model->effects[effectIndex].nCells;
    int64_t n = zlevfrc(model, effectIndex);
    // A count too large for 32 bits is reported as INT32_MAX, so the -1 of zlevfrc does not reach
    // the caller.
    return n < 0 ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(n);
}

void copyClassOptions(const LevVar& source, LevVar& destination) {
    destination.order = source.order;
    destination.param = source.param;
    // Only the pointer is copied, so both variables share one reference text, which must outlive
    // them both.
    destination.refText = source.refText;
    destination.ref = source.ref;
    destination.descending = source.descending;
    destination.cprefix = source.cprefix;
    destination.lprefix = source.lprefix;
}

// Copies a model with new variable and effect arrays; the copy is not levelized.
int32_t tlogczm(const LevModel* source, LevModel* destination, AllocatorObject* pool) {
    *destination = *source;
    // The structure assignment above also copied the source's array pointers. The variable, effect
    // and effect-value arrays are replaced from here on; freqVar, columnNames and columnLabels
    // still point at the source's.
    destination->classVars = levNew<LevVar>(pool, static_cast<size_t>(source->nClass));
    for (int32_t i = 0; i < source->nClass; i++) {
        const LevVar& s = source->classVars[i];
        LevVar& d = destination->classVars[i];
        d.var = s.var;
        copyClassOptions(s, d);
        d.wideMessageSet = s.wideMessageSet;
        d.wideMessageNumber = s.wideMessageNumber;
    }
    destination->contVars = levNew<LevVar>(pool, static_cast<size_t>(source->nCont));
    // Only the descriptor is carried over; the centre, half-range and range kind belong to the
    // data the source was measured on.
    for (int32_t i = 0; i < source->nCont; i++) destination->contVars[i].var = source->contVars[i].var;
    destination->effects = levNew<LevEffect>(pool, static_cast<size_t>(source->nEffects));
    for (int32_t i = 0; i < source->nEffects; i++) {
        LevEffect& e = destination->effects[i];
        e = source->effects[i];
        // The assignment leaves the name, index lists and cells shared with the source. The
        // strides are separate, so that filling them for one model does not disturb the other's
        // cell lookup.
        e.strides = levNew<int32_t>(pool, static_cast<size_t>(e.nClass));
    }
    destination->effectValues = source->nEffects > 0
        ? levNew<LevEffectValue>(pool, static_cast<size_t>(source->nEffects)) : nullptr;
    return 0;
}

// A new copy of a model from the pool.
LevModel* DupModel(const LevModel* source, AllocatorObject* pool) {
    LevModel* model = levNew<LevModel>(pool, 1);
    tlogczm(source, model, pool);
    return model;
}
