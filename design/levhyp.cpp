// Linear hypotheses on a levelized model: effect containment, CONTRAST rows with their GLM
// fill-in, estimability against the Hermite matrix and the Type 3 hypothesis rows.
#include "design/levhyp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "design/levalloc.h"
#include "design/levmodel.h"
#include "host/hostcalls.h"

namespace {

// Set comparison of two index lists: 0 equal, -1 a is a proper subset of b, 1 a proper
// superset, 999 neither.
int32_t compareSets(const int32_t* a, int32_t na, const int32_t* b, int32_t nb) {
    auto contains = [](const int32_t* list, int32_t n, int32_t v) {
        for (int32_t i = 0; i < n; i++)
            if (list[i] == v) return true;
        return false;
    };
    bool aInB = true, bInA = true;
    for (int32_t i = 0; i < na && aInB; i++) aInB = contains(b, nb, a[i]);
    for (int32_t i = 0; i < nb && bInA; i++) bInA = contains(a, na, b[i]);
    if (aInB && bInA) return 0;
    if (aInB) return -1;
    if (bInA) return 1;
    return 999;
}

}  // namespace

void RestoreHermite(HermiteBlock* hermite) {
    const size_t n = static_cast<size_t>(hermite->n);
    std::memcpy(hermite->H, hermite->saved, sizeof(double) * n * n);
    std::memcpy(hermite->marks, hermite->savedMarks, sizeof(int16_t) * n);
}

int32_t zlevefc(const LevEffect* e1, const LevEffect* e2) {
    if (e1 == e2) return 0;
    if (compareSets(e1->contVars, e1->nCont, e2->contVars, e2->nCont) != 0) return 999;
    return compareSets(e1->classVars, e1->nClass, e2->classVars, e2->nClass);
}

void Fillin(const LevModel* model, double* row, int32_t f, int32_t e) {
    const LevEffect& ef = model->effects[f];
    const LevEffect& ee = model->effects[e];
    if (ef.nColumns <= 0) return;
    if (ee.nClass == 0) {
        double c = 0.0;
        for (int32_t j = 0; j < ee.nColumns; j++) c += row[ee.firstColumn + j];
        if (c == 0.0) return;
        for (int32_t j = 0; j < ef.nColumns; j++) row[ef.firstColumn + j] += c / ef.nColumns;
        return;
    }
    if (ee.cells == nullptr || ef.cells == nullptr) return;
    // Positions in f's cell rows of e's CLASS variables (-1: f lacks it).
    std::vector<int32_t> at(static_cast<size_t>(ee.nClass), -1);
    for (int32_t q = 0; q < ee.nClass; q++)
        for (int32_t s = 0; s < ef.nClass; s++)
            if (ef.classVars[s] == ee.classVars[q]) at[static_cast<size_t>(q)] = s;
    std::vector<int32_t> match;
    for (int32_t j = 0; j < ee.nColumns && j < ee.nCells; j++) {
        const double c = row[ee.firstColumn + j];
        if (c == 0.0) continue;
        const int32_t* cell = ee.cells + static_cast<size_t>(j) * static_cast<size_t>(ee.nClass);
        match.clear();
        for (int32_t g = 0; g < ef.nColumns && g < ef.nCells; g++) {
            const int32_t* other = ef.cells + static_cast<size_t>(g) * static_cast<size_t>(ef.nClass);
            bool agree = true;
            for (int32_t q = 0; q < ee.nClass && agree; q++) {
                const int32_t s = at[static_cast<size_t>(q)];
                if (s >= 0) agree = other[s] == cell[q];
            }
            if (agree) match.push_back(g);
        }
        for (int32_t g : match) row[ef.firstColumn + g] += c / static_cast<double>(match.size());
    }
}

int32_t zlevcke(const HypothesisBlock* block, const HermiteBlock* hermite, double tolerance,
                int32_t* flags) {
    const int32_t n = block->model->nColumns;
    int32_t count = 0;
    for (int32_t r = 0; r < block->rows; r++) {
        const double* l = block->L + static_cast<size_t>(r) * static_cast<size_t>(n);
        flags[r] = 0;
        if (hermite == nullptr || hermite->n != n) {
            flags[r] = 1;
            count++;
            continue;
        }
        double m = 0.0;
        for (int32_t j = 0; j < n; j++) m = std::max(m, std::fabs(l[j]));
        if (m == 0.0) m = 1.0;
        for (int32_t j = 0; j < n && !flags[r]; j++) {
            double lh = 0.0;
            for (int32_t i = 0; i < n; i++) lh += l[i] * hermite->H[static_cast<size_t>(i) * static_cast<size_t>(n) + j];
            if (std::fabs(l[j] - lh) > m * tolerance) flags[r] = 1;
        }
        count += flags[r];
    }
    return count;
}

// The callback object of the engine: the rows of H with their marks and tolerance, and the
// model's effects through number-of, option and containment callbacks.
struct ZssObject {
    int16_t* (*HActive)(ZssObject*);
    double (*HZeta)(ZssObject*);
    double** rows;
    int32_t n;
    int32_t (*EfNumberOf)(ZssObject*, int32_t effect, int32_t which);
    int32_t (*ModNumberOf)(ZssObject*, int32_t which);
    int32_t (*ModOption)(ZssObject*, int32_t option);
    int32_t (*ModEffCompare)(ZssObject*, int32_t i, int32_t j);
    HermiteBlock* hermite;
};

namespace {

// The engine's callbacks over the hermite block: the row marks, the zero tolerance, an effect's
// column count (which 0) or first column (1), the model's effect count (0) or column count (1),
// the no-intercept option (2), and whether effect i contains effect j.
int16_t* hActive(ZssObject* o) { return o->hermite->marks; }
double hZeta(ZssObject* o) { return o->hermite->zeta; }
int32_t efNumberOf(ZssObject* o, int32_t effect, int32_t which) {
    const LevEffect& e = o->hermite->model->effects[effect];
    return which == 0 ? e.nColumns : e.firstColumn;
}
int32_t modNumberOf(ZssObject* o, int32_t which) {
    return which == 0 ? o->hermite->model->nEffects : o->hermite->model->nColumns;
}
int32_t modOption(ZssObject* o, int32_t option) {
    return option == 2 && (o->hermite->model->flags & LEV_NO_INTERCEPT) ? 1 : 0;
}
int32_t modEffCompare(ZssObject* o, int32_t i, int32_t j) {
    const LevModel* m = o->hermite->model;
    return zlevefc(&m->effects[i], &m->effects[j]);
}

// The inner product of two vectors of length n.
double dot(const double* a, const double* b, int32_t n) {
    double s = 0.0;
    for (int32_t i = 0; i < n; i++) s += a[i] * b[i];
    return s;
}

// Scales row `pivot` so that its element in column c is 1, unmarks it and eliminates column c
// from every other marked row.
void Eliminate(ZssObject* o, int32_t pivot, int32_t c) {
    int16_t* active = o->HActive(o);
    const double zeta = o->HZeta(o);
    double* p = o->rows[pivot];
    if (p[c] != 1.0) {
        const double s = p[c];
        for (int32_t j = 0; j < o->n; j++) p[j] /= s;
    }
    active[pivot] = 0;
    for (int32_t r = 0; r < o->n; r++) {
        if (!active[r]) continue;
        double* x = o->rows[r];
        const double f = x[c];
        if (std::fabs(f) > zeta) {
            for (int32_t j = 0; j < o->n; j++) x[j] -= f * p[j];
        } else if (f != 0.0) {
            x[c] = 0.0;
        }
    }
}

// 1 when every element of the vector is below the tolerance in absolute value.
int32_t Zvec(const double* v, int32_t n, double zeta) {
    for (int32_t i = 0; i < n; i++)
        if (std::fabs(v[i]) >= zeta) return 0;
    return 1;
}

// The Gauss-Jordan loop of Initialize over columns [from, to) of H.
void ZeroOut(ZssObject* o, int32_t from, int32_t to) {
    int16_t* active = o->HActive(o);
    const double zeta = o->HZeta(o);
    for (int32_t c = from; c < to; c++)
        for (int32_t r = 0; r < o->n; r++)
            if (active[r] && std::fabs(o->rows[r][c]) > zeta) {
                Eliminate(o, r, c);
                break;
            }
}

// Makes row c (a column of the tested effect t) a basis row again from another marked row
// with a nonzero element in column c, found before t's columns first, then after them.
void ReDefine(ZssObject* o, int32_t t, int32_t c) {
    int16_t* active = o->HActive(o);
    const double zeta = o->HZeta(o);
    const int32_t first = o->EfNumberOf(o, t, 1), last = first + o->EfNumberOf(o, t, 0);
    int32_t found = -1;
    for (int32_t r = 0; r < first && found < 0; r++)
        if (active[r] && std::fabs(o->rows[r][c]) > zeta) found = r;
    for (int32_t r = last; r < o->n && found < 0; r++)
        if (active[r] && std::fabs(o->rows[r][c]) > zeta) found = r;
    if (found < 0) return;
    Eliminate(o, found, c);
    std::memcpy(o->rows[c], o->rows[found], sizeof(double) * static_cast<size_t>(o->n));
    active[c] = 1;
}

// The first operation of the engine for effect t: zeroes the columns of every effect that does
// not contain t, brings back the unmarked rows of t's columns, and unmarks rows that became zero.
int32_t Initialize(ZssObject* o, int32_t t) {
    int16_t* active = o->HActive(o);
    const int32_t E = o->ModNumberOf(o, 0);
    const bool plainIntercept = o->ModOption(o, 2) == 0 && t != 0;
    if (plainIntercept) active[0] = 0;
    for (int32_t f = plainIntercept ? 1 : 0; f < E; f++) {
        if (f == t || o->ModEffCompare(o, f, t) == 1) continue;
        const int32_t first = o->EfNumberOf(o, f, 1);
        ZeroOut(o, first, first + o->EfNumberOf(o, f, 0));
    }
    const int32_t first = o->EfNumberOf(o, t, 1), count = o->EfNumberOf(o, t, 0);
    for (int32_t j = 0; j < count; j++)
        if (!active[first + j]) ReDefine(o, t, first + j);
    for (int32_t r = 0; r < o->n; r++)
        if (active[r] && Zvec(o->rows[r], o->n, o->HZeta(o))) active[r] = 0;
    return 0;
}

// The orthogonalization operation for effect t: each marked row outside t's columns, in turn, is
// unmarked and its projection taken from every other marked row.
int32_t Orthogonalize(ZssObject* o, int32_t t) {
    int16_t* active = o->HActive(o);
    const double zeta = o->HZeta(o);
    const int32_t first = o->EfNumberOf(o, t, 1), last = first + o->EfNumberOf(o, t, 0);
    for (int32_t i = 0; i < o->n; i++) {
        if (!active[i] || (i >= first && i < last)) continue;
        active[i] = 0;
        const double* ri = o->rows[i];
        const double s = dot(ri, ri, o->n);
        if (!(s > zeta)) continue;
        for (int32_t j = 0; j < o->n; j++) {
            if (!active[j]) continue;
            double* rj = o->rows[j];
            const double f = dot(ri, rj, o->n) / s;
            if (std::fabs(f) > zeta)
                for (int32_t q = 0; q < o->n; q++) rj[q] -= f * ri[q];
        }
    }
    return 0;
}

}  // namespace

int32_t zss(int32_t op, ZssObject* object, int32_t t) {
    if (op == 0) return Initialize(object, t);
    if (op == 3) return Orthogonalize(object, t);
    return op;
}

HypothesisBlock* zlevss(int32_t op, int32_t t, HermiteBlock* hermite, AllocatorObject* pool) {
    if (op != 3 || hermite == nullptr || hermite->model == nullptr) return nullptr;
    const LevModel* m = hermite->model;
    if (t < 0 || t >= m->nEffects || hermite->n != m->nColumns) return nullptr;
    const int32_t n = hermite->n;
    std::vector<double*> rows(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) rows[static_cast<size_t>(i)] = hermite->H + static_cast<size_t>(i) * static_cast<size_t>(n);
    ZssObject o{hActive, hZeta, rows.data(), n, efNumberOf, modNumberOf, modOption, modEffCompare, hermite};
    zss(0, &o, t);
    zss(3, &o, t);
    const LevEffect& eff = m->effects[t];
    int32_t r = 0;
    for (int32_t j = 0; j < eff.nColumns; j++) r += hermite->marks[eff.firstColumn + j] ? 1 : 0;
    HypothesisBlock* block = levNew<HypothesisBlock>(pool, 1);
    block->model = m;
    block->rows = r;
    block->L = levNew<double>(pool, static_cast<size_t>(r > 0 ? r : 1) * static_cast<size_t>(n));
    int32_t at = 0;
    for (int32_t j = 0; j < eff.nColumns; j++)
        if (hermite->marks[eff.firstColumn + j])
            std::memcpy(block->L + static_cast<size_t>(at++) * static_cast<size_t>(n), rows[static_cast<size_t>(eff.firstColumn + j)],
                        sizeof(double) * static_cast<size_t>(n));
    return block;
}
