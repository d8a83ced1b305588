// Design rows: an observation's values coded into level indices, standardised continuous
// values, effect products and GLM cells, and from them its row of design columns.
#include <cstring>

#include "design/levalloc.h"
#include "design/levmodel.h"
#include "design/levpass.h"
#include "design/levreg.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

// The coded columns of one variable of an effect: one less than its levels, all of them for the
// first variable of the first effect in a model without an intercept.
int32_t codedWidth(const LevModel* m, int32_t effectIndex, int32_t position) {
    const LevVar& v = m->classVars[m->effects[effectIndex].classVars[position]];
    bool indicator = position == 0 && effectIndex == 0 && (m->flags & LEV_NO_INTERCEPT);
    return indicator ? v.nLevels : v.nLevels - 1;
}

// The GLM cell of the current levels: the stride guess, then the rows below it.
int32_t findCell(const LevEffect& e, const int32_t* levelIndex) {
    if (e.nClass == 0) return 0;
    if (e.cells == nullptr || e.nCells <= 0) return -1;
    int64_t g = 0;
    for (int32_t p = 0; p < e.nClass; p++) g += static_cast<int64_t>(e.strides[p]) * levelIndex[e.classVars[p]];
    if (g > e.nCells - 1) g = e.nCells - 1;
    for (int64_t row = g; row >= 0; row--) {
        if (EqIntList(e.cells + row * e.nClass, levelIndex, e.nClass, e.classVars)) return static_cast<int32_t>(row);
    }
    return e.nCells;
}

}  // namespace

// Reads the observation's values through the request and codes them; returns the result
// bits (0 when the observation is usable).
int32_t zlevrgd(LevRegRequest* request, double* responses, double* weight, double* frequency) {
    LevRegRequest* r = request;
    LevModel* m = r->model;
    char kinds[6];
    void* d[5];
    int32_t k = 0;
    kinds[k] = 'z'; d[k++] = r->contValues;
    kinds[k] = 'c'; d[k++] = r->formattedValues;
    if (responses) { kinds[k] = 'y'; d[k++] = responses; }
    if (weight) { kinds[k] = 'w'; d[k++] = weight; }
    if (frequency) { kinds[k] = 'f'; d[k++] = frequency; }
    kinds[k] = '\0';
    if (r->GetVals(r, kinds, d) == 0) return LEV_BAD_DESIGN;
    int32_t bits = 0;
    for (int32_t i = 0; i < m->nClass; i++) {
        r->levelIndex[i] = zlevlwh(nullptr, &m->classVars[i], r->formattedValues + static_cast<size_t>(i) * LEV_TEXT);
        if (r->levelIndex[i] < 0) bits |= LEV_BAD_DESIGN;
    }
    // Without a missing continuous value (the usual case) no product below can be missing
    // either, so the effects are multiplied out without testing each factor.
    bool contMissing = wzmisn(r->contValues, m->nCont) != 0;
    if (contMissing || !(m->flags & LEV_RAW_CONT)) {
        for (int32_t i = 0; i < m->nCont; i++) {
            double& x = r->contValues[i];
            if (wzmis(x)) {
                bits |= LEV_BAD_DESIGN;
            } else if (!(m->flags & LEV_RAW_CONT)) {
                const LevVar& v = m->contVars[i];
                x = v.halfRange > 0.0 ? (x - v.centre) / v.halfRange : 0.0;
            }
        }
    }
    if (responses) {
        for (uint32_t i = 0; i < r->nResponse; i++) {
            if (wzmis(responses[i])) bits |= LEV_BAD_RESPONSE;
        }
    }
    if (weight && r->weightVar && (wzmis(*weight) || *weight <= 0.0)) bits |= LEV_BAD_WEIGHT;
    if (frequency && (r->freqVar || m->freqVar) && (wzmis(*frequency) || *frequency <= 0.0)) bits |= LEV_BAD_WEIGHT;
    double missing = hostMissing();
    for (int32_t e = 0; e < m->nEffects; e++) {
        const LevEffect& eff = m->effects[e];
        double product = 1.0;
        if (!contMissing) {
            for (int32_t c = 0; c < eff.nCont; c++) product *= r->contValues[eff.contVars[c]];
        } else {
            for (int32_t c = 0; c < eff.nCont; c++) {
                double x = r->contValues[eff.contVars[c]];
                if (wzmis(x) || wzmis(product)) {
                    product = missing;
                } else {
                    product *= x;
                }
            }
        }
        m->effectValues[e].product = product;
        m->effectValues[e].cell = 0;
    }
    if (!(m->flags & LEV_FULL_RANK) && !r->cellPass && !(bits & LEV_BAD_DESIGN)) {
        for (int32_t e = 0; e < m->nEffects; e++) {
            const LevEffect& eff = m->effects[e];
            int32_t cell = findCell(eff, r->levelIndex);
            m->effectValues[e].cell = cell;
            if (cell < 0 || cell >= eff.nCells) bits |= LEV_BAD_DESIGN;
        }
    }
    return bits;
}

// Writes the observation's design row from the products and cells of the last zlevrgd.
void zlevrgx(LevRegRequest* request, const double* contValues, const int32_t* levelIndex, double* row) {
    LevRegRequest* r = request;
    LevModel* m = r->model;
    if (contValues && contValues != r->contValues) std::memcpy(r->contValues, contValues, sizeof(double) * static_cast<size_t>(m->nCont));
    if (levelIndex && levelIndex != r->levelIndex) std::memcpy(r->levelIndex, levelIndex, sizeof(int32_t) * static_cast<size_t>(m->nClass));
    std::memset(row, 0, sizeof(double) * static_cast<size_t>(m->nColumns));
    bool fullRank = (m->flags & LEV_FULL_RANK) != 0;
    for (int32_t e = 0; e < m->nEffects; e++) {
        const LevEffect& eff = m->effects[e];
        // A continuous effect under full-rank coding is its product in its one column.
        if (fullRank && eff.nClass == 0) row[eff.firstColumn] = m->effectValues[e].product;
        else zlevpar(r, e, row + eff.firstColumn);
    }
}

// Writes effect e's columns: under full-rank coding the Kronecker product of its crossed
// variables' coding rows in the block of its nested levels, times its continuous product;
// under GLM coding the product in its cell's column.
int32_t zlevpar(LevRegRequest* request, int32_t effectIndex, double* destination) {
    LevRegRequest* r = request;
    const LevModel* m = r->model;
    const LevEffect& e = m->effects[effectIndex];
    double product = m->effectValues[effectIndex].product;
    if (!(m->flags & LEV_FULL_RANK)) {
        int32_t cell = m->effectValues[effectIndex].cell;
        if (cell < 0 || cell >= e.nColumns) return 0;
        destination[cell] = product;
        return 1;
    }
    for (int32_t p = 0; p < e.nClass; p++) {
        if (r->levelIndex[e.classVars[p]] < 0) return 0;
    }
    int64_t block = 0;
    for (int32_t p = e.nCrossed; p < e.nClass; p++) {
        block = block * m->classVars[e.classVars[p]].nLevels + r->levelIndex[e.classVars[p]];
    }
    if (e.nCrossed == 0) {
        destination[block] = product;
        return 1;
    }
    int64_t width = 1;
    for (int32_t p = 0; p < e.nCrossed; p++) width *= codedWidth(m, effectIndex, p);
    double* out = destination + block * width;
    const LevVar& a = m->classVars[e.crossed[0]];
    int32_t level = r->levelIndex[e.crossed[0]];
    int32_t n = codedWidth(m, effectIndex, 0);
    if (n == a.nLevels) {
        for (int32_t j = 0; j < n; j++) out[j] = j == level ? product : 0.0;
    } else {
        FillRow(&a, out, level, n, product);
    }
    for (int32_t p = 1; p < e.nCrossed; p++) {
        const LevVar& b = m->classVars[e.crossed[p]];
        int32_t nb = b.nLevels - 1;
        FillRow(&b, r->codingRow, r->levelIndex[e.crossed[p]], nb, 1.0);
        n = CrossMultiply(out, n, r->codingRow, nb);
    }
    return n;
}

// destination = the coding row of the level times the scale.
void FillRow(const LevVar* variable, double* destination, int32_t level, int32_t columns, double scale) {
    const double* c = variable->coding + static_cast<size_t>(level) * static_cast<size_t>(variable->nLevels - 1);
    for (int32_t j = 0; j < columns; j++) destination[j] = c[j] * scale;
}

// Expands count values in place into count * rowLength values, block i = value i times the
// row; works from the end so nothing is overwritten before it is read. Returns the new count.
int32_t CrossMultiply(double* values, int32_t count, const double* row, int32_t rowLength) {
    for (int32_t i = count - 1; i >= 0; i--) {
        double v = values[i];
        for (int32_t j = rowLength - 1; j >= 0; j--) values[static_cast<size_t>(i) * rowLength + j] = v * row[j];
    }
    return count * rowLength;
}

// The cell of the levels: 0 without CLASS variables, -1 without a cell table, nCells when
// the combination is not a cell.
int32_t zlevwel(const LevEffect* effect, const int32_t* levelIndex) { return findCell(*effect, levelIndex); }

// 1 when list[i] equals values[index[i]] for every i < n.
int32_t EqIntList(const int32_t* list, const int32_t* values, int32_t n, const int32_t* index) {
    for (int32_t i = 0; i < n; i++) {
        if (list[i] != values[index[i]]) return 0;
    }
    return 1;
}

// Adds weight * x x' of the design row x extended by the extra values to a packed lower
// triangle.
void zlevscp(LevRegRequest* request, double* matrix, double weight, int32_t extraCount, const double* extraValues) {
    LevRegRequest* r = request;
    const LevModel* m = r->model;
    int64_t p = m->nColumns;
    auto at = [matrix](int64_t i, int64_t j) -> double& {
        return i >= j ? matrix[i * (i + 1) / 2 + j] : matrix[j * (j + 1) / 2 + i];
    };
    if (m->flags & LEV_FULL_RANK) {
        int64_t n = p + extraCount;
        double* x = static_cast<double*>(levAlloc(v_global_gcb_anchor->allocator, static_cast<size_t>(n), sizeof(double)));
        for (int32_t e = 0; e < m->nEffects; e++) zlevpar(r, e, x + m->effects[e].firstColumn);
        for (int32_t k = 0; k < extraCount; k++) x[p + k] = extraValues[k];
        zscp(static_cast<int32_t>(n), weight, x, matrix);
        vmfree_handler(v_global_gcb_anchor->allocator, x, static_cast<long>(n * sizeof(double)), 4);
        return;
    }
    for (int32_t i = 0; i < m->nEffects; i++) {
        int64_t ci = m->effects[i].firstColumn + m->effectValues[i].cell;
        double pi = m->effectValues[i].product;
        for (int32_t j = 0; j <= i; j++) {
            int64_t cj = m->effects[j].firstColumn + m->effectValues[j].cell;
            at(ci, cj) += weight * pi * m->effectValues[j].product;
        }
    }
    for (int32_t k = 0; k < extraCount; k++) {
        for (int32_t i = 0; i < m->nEffects; i++) {
            int64_t ci = m->effects[i].firstColumn + m->effectValues[i].cell;
            at(p + k, ci) += weight * extraValues[k] * m->effectValues[i].product;
        }
        for (int32_t l = 0; l <= k; l++) at(p + k, p + l) += weight * extraValues[k] * extraValues[l];
    }
}

// 1 when the observation's responses are usable.
int32_t FitGetY(LevRegRequest* request, double* responses) {
    return zlevrgd(request, responses, nullptr, nullptr) == 0 ? 1 : 0;
}

// 1 when the observation's weight is usable.
int32_t FitGetW(LevRegRequest* request, double* weight) {
    return zlevrgd(request, nullptr, weight, nullptr) == 0 ? 1 : 0;
}
