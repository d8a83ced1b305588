// Level order, reference level and coding matrix of a CLASS variable after levelization.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "design/levalloc.h"
#include "design/levpass.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "numerics/packed.h"

namespace {

// Takes the distinct levels collected for a CLASS variable, fixes their order and reference level,
// and derives a lookup index and a coding matrix from them. zlevlls copies the levels out of the
// tree and hands them to zlevror, which sorts keys with ShellSort and applies the permutation to
// the level list. zlevror then resolves the reference and calls LevBuildSearch and, for a variable
// in use, LevBuildCoding. These come last because both refer to levels by final position and the
// matrix also needs the reference index.
constexpr int32_t NOTE_SET = 172;
constexpr int32_t NOTE_ORDER_DIFFERS = 299;

// True when a variable has neither format name nor format width.
bool hasNoFormat(const VarDesc* d) {
    for (char c : d->format) {
        if (c != ' ' && c != '\0') return false;
    }
    return d->formatWidth == 0;
}

// The bytes of a sort key of the kind: 8 for an integer ('L') or a double ('D'), else `width`.
int32_t keyWidth(char kind, int32_t width) {
    // For 'L' and 'D' the passed width is ignored, so zlevror can leave it at 0 for those keys.
    return kind == 'L' ? static_cast<int32_t>(sizeof(int64_t))
                       : kind == 'D' ? static_cast<int32_t>(sizeof(double)) : width;
}

// True when some effect of the model has CLASS variable v among its crossed or nested ones.
bool usedByAnEffect(const LevModel* model, int32_t v) {
    for (int32_t e = 0; e < model->nEffects; e++) {
        const LevEffect& eff = model->effects[e];
        for (int32_t p = 0; p < eff.nClass; p++) {
            if (eff.classVars[p] == v) return true;
        }
    }
    return false;
}

}  // namespace

// Compares two keys of the kind: -1, 0 or 1.
int32_t Compare(const void* a, const void* b, char kind, int32_t width) {
    if (kind == 'L') {
        // memcpy reads the values because keys arrive as plain bytes with no promise of alignment.
        int64_t x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (kind == 'D') {
        double x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return wzbcoff(a, b, width, 0);
}

// Exchanges two keys of the kind.
void Swap(void* a, void* b, char kind, int32_t width) {
    // Keys wider than the buffer are exchanged in steps: 600 bytes as 256, 256 and 88. The two
    // keys must not overlap.
    unsigned char t[256];
    unsigned char* pa = static_cast<unsigned char*>(a);
    unsigned char* pb = static_cast<unsigned char*>(b);
    int32_t w = keyWidth(kind, width);
    for (int32_t done = 0; done < w;) {
        int32_t step = w - done < 256 ? w - done : 256;
        std::memcpy(t, pa + done, static_cast<size_t>(step));
        std::memcpy(pa + done, pb + done, static_cast<size_t>(step));
        std::memcpy(pb + done, t, static_cast<size_t>(step));
        done += step;
    }
}

// Shell sort with the gaps n/2, n/4, ..., 1; keys that compare equal are never exchanged.
void ShellSort(void* keys, int32_t n, int32_t* permutation, const char* kind, int32_t width) {
    int32_t direction = 1;
    if (*kind == '-') {
        direction = -1;
        kind++;
    }
    size_t w = static_cast<size_t>(keyWidth(*kind, width));
    unsigned char* k = static_cast<unsigned char*>(keys);
    for (int32_t gap = n / 2; gap > 0; gap /= 2) {
        for (int32_t i = gap; i < n; i++) {
            for (int32_t j = i - gap; j >= 0; j -= gap) {
                unsigned char* a = k + static_cast<size_t>(j) * w;
                unsigned char* b = k + static_cast<size_t>(j + gap) * w;
                // The test is for equality with 1 or -1, so Compare must not return other
                // magnitudes. Tied keys can still trade places through a third: in 2, 2, 1, 3 the
                // gap of 2 moves the first 2 behind the second.
                if (Compare(a, b, *kind, width) != direction) break;
                Swap(a, b, *kind, width);
                // Entry i ends as the original index of the key now at i, provided the caller
                // starts with 0, 1, ..., n - 1. Keys 30, 10, 20 give 1, 2, 0.
                int32_t t = permutation[j];
                permutation[j] = permutation[j + gap];
                permutation[j + gap] = t;
            }
        }
    }
}

// Turns the level tree of CLASS variable v into its level list (texts left-justified,
// internal values copied) and orders and codes it. Returns the number of levels.
int32_t zlevlls(AllocatorObject* pool, LevPass* pass, LevModel* model, int32_t v) {
    LevVar& var = model->classVars[v];
    int32_t n = pass->levelCounts[v];
    LevelNode** nodes = levNew<LevelNode*>(pass->pool, static_cast<size_t>(n > 0 ? n : 1));
    TreeWalk walk;
    ztreoin(&walk, pass->roots[v]);
    int32_t count = 0;
    // The count test protects the array sized from levelCounts. If the walk yields fewer nodes, n
    // follows the walk.
    for (TreeNode* t = ztreord(&walk); t != nullptr && count < n; t = ztreord(&walk)) {
        nodes[count++] = reinterpret_cast<LevelNode*>(t);
    }
    ztreofx(&walk);
    n = count;
    var.nLevels = n;
    var.levelTexts = levNew<char>(pool, static_cast<size_t>(n) * LEV_TEXT);
    var.internalValues = levNew<LevInternalValue>(pool, static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) {
        char* text = var.levelTexts + static_cast<size_t>(i) * LEV_TEXT;
        std::memcpy(text, nodes[i]->key, LEV_TEXT);
        // The copy is justified while the node keeps its key as collected; zlevror takes its
        // formatted sort keys from the node.
        wzstjls(text, LEV_TEXT, 'L', nullptr, nullptr);
        LevInternalValue& iv = var.internalValues[i];
        iv = nodes[i]->internal;
        // Copying the bytes to the pool keeps the level list from pointing at the text held by the
        // tree node.
        if (iv.text != nullptr) {
            char* copy = levNew<char>(pool, static_cast<size_t>(iv.length));
            std::memcpy(copy, nodes[i]->internal.text, static_cast<size_t>(iv.length));
            iv.text = copy;
        }
    }
    zlevror(pool, pass, model, v, nodes);
    return n;
}

// Orders the levels by ORDER= and DESCENDING, resolves REF= to a level index and, for a
// variable that some effect uses, builds the coding matrix of PARAM=. Only the design rows and
// the class-level table (which lists the variables of the effects) read a matrix, and a
// variable no effect uses would cost n x (n - 1) doubles for nothing; its coding stays null.
void zlevror(AllocatorObject* pool, LevPass* pass, LevModel* model, int32_t v,
             const LevelNode* const* nodes) {
    LevVar& var = model->classVars[v];
    int32_t n = var.nLevels;
    bool numeric = var.var->type == 1;
    if (var.order != LEV_ORDER_FORMATTED && var.order != LEV_ORDER_FREQ &&
        var.order != LEV_ORDER_DATA && var.order != LEV_ORDER_INTERNAL)
        var.order = model->defaultOrder;
    // An index in range is kept and not mapped through the sort below, so it means a position in
    // the final order.
    if (var.ref != LEV_REF_FIRST && var.ref != LEV_REF_LAST && var.ref != LEV_REF_VALUE &&
        (var.ref < 0 || var.ref >= n))
        var.ref = LEV_REF_LAST;
    if (var.descending != 0 && var.descending != 1) var.descending = 0;
    int32_t order = var.order;
    bool internalForFormatted = false;
    // Numbers without a format are ordered by value, since character order can put 10 before 9.
    // The flag remembers the switch for the note below.
    if (order == LEV_ORDER_FORMATTED && numeric && hasNoFormat(var.var)) {
        order = LEV_ORDER_INTERNAL;
        internalForFormatted = true;
    }

    // Ascending formatted order is not sorted, because the order of the tree walk is taken as that
    // order.
    if (n > 1 && !(order == LEV_ORDER_FORMATTED && !var.descending)) {
        AllocatorObject* work = pass->pool;
        int32_t* perm = levNew<int32_t>(work, static_cast<size_t>(n));
        for (int32_t i = 0; i < n; i++) perm[i] = i;
        void* keys = nullptr;
        char kind[3] = {0, 0, 0};
        int32_t width = 0;
        bool desc = var.descending != 0;
        if (order == LEV_ORDER_DATA || order == LEV_ORDER_FREQ) {
            int64_t* k = levNew<int64_t>(work, static_cast<size_t>(n));
            for (int32_t i = 0; i < n; i++) k[i] = order == LEV_ORDER_DATA ? nodes[i]->firstSeen : nodes[i]->frequency;
            keys = k;
            // Frequency runs opposite to data order: without DESCENDING the most frequent level
            // comes first, whereas data order starts with the level seen first. DESCENDING
            // reverses either.
            bool up = (order == LEV_ORDER_DATA) != desc;
            kind[0] = up ? 'L' : '-';
            kind[1] = up ? 0 : 'L';
        } else if (order == LEV_ORDER_INTERNAL && numeric) {
            double* k = levNew<double>(work, static_cast<size_t>(n));
            for (int32_t i = 0; i < n; i++) k[i] = var.internalValues[i].number;
            keys = k;
            kind[0] = desc ? '-' : 'D';
            kind[1] = desc ? 'D' : 0;
        } else {
            bool text = order == LEV_ORDER_FORMATTED;
            // Internal character keys are compared over the variable's length, so each internal
            // text must be present and hold that many bytes.
            width = text ? LEV_TEXT : (var.var->length > 0 ? var.var->length : 1);
            char* k = levNew<char>(work, static_cast<size_t>(n) * static_cast<size_t>(width));
            for (int32_t i = 0; i < n; i++) {
                const char* src = text ? nodes[i]->key : var.internalValues[i].text;
                std::memcpy(k + static_cast<size_t>(i) * width, src, static_cast<size_t>(width));
            }
            keys = k;
            kind[0] = desc ? '-' : 'S';
            kind[1] = desc ? 'S' : 0;
        }
        ShellSort(keys, n, perm, kind, width);
        bool moved = false;
        for (int32_t i = 0; i < n; i++) moved = moved || perm[i] != i;
        // The note appears when sorting by value really changed the order, and orderNoted limits
        // it to once per variable.
        if (internalForFormatted && moved && !desc && !(model->flags & LEV_NO_ORDER_NOTE) &&
            var.orderNoted == 0) {
            xpmlog(NOTE_SET, NOTE_ORDER_DIFFERS, {hostText(var.var->name, var.var->nameLength)});
            var.orderNoted = 1;
        }
        // The lists are gathered from copies, as writing in place would overwrite levels still to
        // be read. nodes is not reordered, so its entries no longer match the level list
        // afterwards.
        char* texts = levNew<char>(work, static_cast<size_t>(n) * LEV_TEXT);
        LevInternalValue* values = levNew<LevInternalValue>(work, static_cast<size_t>(n));
        std::memcpy(texts, var.levelTexts, static_cast<size_t>(n) * LEV_TEXT);
        std::memcpy(values, var.internalValues, sizeof(LevInternalValue) * static_cast<size_t>(n));
        for (int32_t i = 0; i < n; i++) {
            std::memcpy(var.levelTexts + static_cast<size_t>(i) * LEV_TEXT,
                        texts + static_cast<size_t>(perm[i]) * LEV_TEXT, LEV_TEXT);
            var.internalValues[i] = values[perm[i]];
        }
    }

    if (var.ref == LEV_REF_LAST) {
        var.ref = n - 1;
    } else if (var.ref == LEV_REF_FIRST) {
        var.ref = 0;
    } else if (var.ref == LEV_REF_VALUE) {
        int32_t found = -1;
        for (int32_t i = 0; i < n && found < 0 && var.refText != nullptr; i++) {
            // All LEV_TEXT bytes are compared, so refText must be justified and padded like the
            // level texts. A null refText counts as not found.
            if (std::memcmp(var.levelTexts + static_cast<size_t>(i) * LEV_TEXT, var.refText, LEV_TEXT) == 0) found = i;
        }
        if (found < 0) {
            xpslog("%1zInvalid reference value for %*s; set to LAST.",
                   {hostInt(var.var->nameLength), hostText(var.var->name, var.var->nameLength)});
            found = n - 1;
        }
        var.ref = found;
    }
    // Without levels, LAST has produced n - 1 = -1, which this replaces.
    if (n == 0) var.ref = 0;
    LevBuildSearch(pool, &var);
    var.coding = nullptr;
    if (usedByAnEffect(model, v)) LevBuildCoding(pool, &var);
}

// Sorts the level indices of an ordered variable by the bytes of their texts, so that
// zlevlwh finds a level by binary search.
void LevBuildSearch(AllocatorObject* pool, LevVar* variable) {
    LevVar& var = *variable;
    var.levelSearch = nullptr;
    if (var.nLevels <= 0 || var.levelTexts == nullptr) return;
    int32_t* search = levNew<int32_t>(pool, static_cast<size_t>(var.nLevels));
    // The levels stay in place and their positions are sorted: texts b, a, c give 1, 0, 2.
    // Reordering the levels later would make this index stale.
    for (int32_t i = 0; i < var.nLevels; i++) search[i] = i;
    const char* texts = var.levelTexts;
    std::sort(search, search + var.nLevels, [texts](int32_t a, int32_t b) {
        return compareLevelTexts(texts + static_cast<size_t>(a) * LEV_TEXT, texts + static_cast<size_t>(b) * LEV_TEXT) < 0;
    });
    var.levelSearch = search;
}

// Builds the coding matrix of a variable whose levels are ordered and whose reference level
// is an index: nLevels rows of nLevels - 1 doubles. Returns 0.
int32_t LevBuildCoding(AllocatorObject* pool, LevVar* variable) {
    LevVar& var = *variable;
    int32_t n = var.nLevels;
    int32_t m = n - 1;
    // One level leaves no columns, yet a double is allocated so that coding is not null as it is
    // for an unused variable.
    if (n <= 1) {
        var.coding = levNew<double>(pool, 1);
        return 0;
    }
    size_t cells = static_cast<size_t>(n) * static_cast<size_t>(m);
    double* c = levNew<double>(pool, cells);
    var.coding = c;
    auto at = [c, m](int32_t i, int32_t j) -> double& { return c[static_cast<size_t>(i) * m + j]; };
    int32_t r = var.ref;
    switch (var.param) {
    case LEV_PARAM_EFFECT:
    case LEV_PARAM_ORTHEFFECT:
    case LEV_PARAM_REFERENCE:
    case LEV_PARAM_ORTHREF: {
        bool effect = var.param == LEV_PARAM_EFFECT || var.param == LEV_PARAM_ORTHEFFECT;
        // The reference level has no column, so levels after it shift one column left. Three
        // levels with reference 1 give rows 1 0, -1 -1, 0 1 under effect coding and 1 0, 0 0, 0 1
        // under reference coding. Cells not written here rely on levNew returning zeroed storage.
        for (int32_t i = 0; i < n; i++) {
            if (i < r) at(i, i) = 1.0;
            else if (i > r) at(i, i - 1) = 1.0;
            else if (effect) {
                for (int32_t j = 0; j < m; j++) at(i, j) = -1.0;
            }
        }
        break;
    }
    case LEV_PARAM_POLYNOMIAL:
    case LEV_PARAM_ORTHPOLY: {
        bool numeric = var.var->type == 1;
        double half = m * 0.5;
        for (int32_t i = 0; i < n; i++) {
            double x;
            if (numeric) x = var.internalValues[i].number;
            else if (var.param == LEV_PARAM_POLYNOMIAL) x = i + 1;
            else x = 2 * i == m ? 0.0 : (i - half) / half;
            if (x == 0.0) continue;
            // Powers start at 1, so there is no constant column: with four levels x = 2 gives 2,
            // 4, 8.
            for (int32_t j = 0; j < m; j++) at(i, j) = std::pow(x, j + 1.0);
        }
        break;
    }
    default:
        break;
    }
    if (var.param == LEV_PARAM_ORTHEFFECT || var.param == LEV_PARAM_ORTHREF ||
        var.param == LEV_PARAM_ORTHPOLY) {
        // Centring comes before the orthogonalization so that the columns are orthogonal to the
        // constant; combinations of centred columns stay centred.
        for (int32_t j = 0; j < m; j++) {
            double mean = 0.0;
            for (int32_t i = 0; i < n; i++) mean += at(i, j);
            mean /= n;
            for (int32_t i = 0; i < n; i++) at(i, j) -= mean;
        }
        AllocatorObject* host = v_global_gcb_anchor->allocator;
        // Since n = m + 1, this is m(m + 1) / 2, the size of a packed triangle: 6 for four levels.
        // The block comes from the host allocator, not the pool, so it is freed explicitly with
        // the same byte count.
        size_t rCount = static_cast<size_t>(n) * static_cast<size_t>(m) / 2;
        double* rFactor = static_cast<double*>(levAlloc(host, rCount, sizeof(double)));
        zgsorth(n, m, c, c, rFactor);
        vmfree_handler(host, rFactor, static_cast<long>(rCount * sizeof(double)), 4);
        // Scaling by the root of n gives a column of unit length a sum of squares of n, or a mean
        // square of 1 whatever the number of levels.
        double scale = std::sqrt(static_cast<double>(n));
        for (size_t k = 0; k < cells; k++) c[k] *= scale;
    }
    return 0;
}
