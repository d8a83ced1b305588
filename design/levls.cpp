// Weighted least squares on a levelized design, computed on request and cached in the
// service block: each result is made once from the results it needs and kept until code 3.
#include "design/levls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "design/levalloc.h"
#include "design/levmodel.h"
#include "design/levreg.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "numerics/packed.h"

namespace {

constexpr double kEps = 1.110223024625157e-16;
// About 1.11e-9, applied relative to a diagonal element in the design sweep and in GetR, and
// relative to the largest diagonal element in invlo.
constexpr double kRootFactor = 1e7 * kEps;     // relative pivot tolerance of roots and sweeps
// Upper bound on the design sweep's tolerance. It takes over once a column's original diagonal
// passes about 90,000, since 90,000 * 1.11e-9 is roughly 1e-4.
constexpr double kSweepCap = 1e-4;
constexpr double kDependencyTolerance = 1e-8;
constexpr double kTestFactor = 1e-12;          // relative pivot tolerance of a hypothesis

// Doubles of a packed lower triangle of order n.
size_t packedSize(int32_t n) { return static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2; }

// The pool of a block's results: its own, else the data's pool.
AllocatorObject* resultPool(LevRegRequest* request, LevLsBlock* block) {
    // Allocation and release both choose the pool here, so block->pool and request->data must not
    // change while the chain holds results; otherwise LEVFIT_FREE would hand blocks to a pool they
    // did not come from.
    if (block->pool != nullptr) return block->pool;
    return request->data != nullptr ? request->data->pool : nullptr;
}

// `count` zero-filled objects from the pool of the block's results.
template <typename T>
T* resultNew(LevRegRequest* request, LevLsBlock* block, size_t count) {
    // levNew ends the run when memory is short, so callers use the pointer without a null test,
    // and they may rely on the zero fill.
    return levNew<T>(resultPool(request, block), count);
}

// The cached entry of a result code, or null when none was made.
LevLsEntry* findEntry(const LevLsBlock* block, int32_t code) {
    // An entry can be found while its result is still null: it is being computed, was swept away
    // in place, or could not be made. Callers therefore test the result as well as the entry.
    for (LevLsEntry* e = block->cache; e != nullptr; e = e->next)
        if (e->code == code) return e;
    return nullptr;
}

// A new entry at the end of the chain.
LevLsEntry* appendEntry(LevRegRequest* request, LevLsBlock* block, int32_t code) {
    LevLsEntry* e = resultNew<LevLsEntry>(request, block, 1);
    e->code = code;
    // The chain is linked and entries never move, so an entry held by an outer computation stays
    // valid while nested requests append their own.
    LevLsEntry** at = &block->cache;
    while (*at != nullptr) at = &(*at)->next;
    *at = e;
    return e;
}

// The order of the block's crossproducts: design columns plus responses.
int32_t order(const LevLsBlock* block) { return block->p + block->q; }

// The response block (rows and columns p .. p+q-1) of a packed matrix of order p + q.
double* responseBlock(LevRegRequest* request, LevLsBlock* block, const double* M) {
    const int32_t p = block->p, q = block->q;
    double* out = resultNew<double>(request, block, packedSize(q));
    // With p = 3 and q = 2 the three output doubles come from elements (3,3), (4,3) and (4,4) of
    // M.
    for (int32_t a = 0; a < q; a++)
        for (int32_t b = 0; b <= a; b++) out[packedIndex(a, b)] = M[packedIndex(p + a, p + b)];
    return out;
}

// Declared ahead because the computations request their inputs through it, while it reaches them
// through compute.
void* cached(LevRegRequest* request, LevLsBlock* block, int32_t code);

// The crossproducts matrix of the block, computed once.
double* crossproducts(LevRegRequest* request, LevLsBlock* block) {
    return static_cast<double*>(cached(request, block, LEVFIT_XPX));
}

// The sweep of the crossproducts on the p design pivots and its dependency block; with flag
// bit 0 the crossproducts themselves are swept and become result 1.
void sweepCrossproducts(LevRegRequest* request, LevLsBlock* block, LevLsEntry* sweptEntry,
                        LevLsEntry* dependencyEntry) {
    // Must come before the order is read: GetXpX is what sets block->p, and both n and p below
    // depend on it.
    double* X = crossproducts(request, block);
    const int32_t n = order(block), p = block->p;
    double* M = nullptr;
    std::vector<double> temporary;
    // Sweeping in place saves a second matrix of order p + q, at the price of the crossproducts. A
    // later request for them, for example through GetSST or GetR, finds a null result and reads
    // the data again.
    if ((block->flags & 1u) && sweptEntry != nullptr) {
        M = X;
        LevLsEntry* xpx = findEntry(block, LEVFIT_XPX);
        // Clearing the pointer leaves the matrix with one owner, so LEVFIT_FREE does not release
        // it twice and nobody takes swept values for crossproducts.
        if (xpx != nullptr) xpx->result = nullptr;   // the crossproducts are swept in place
    } else if (sweptEntry != nullptr) {
        M = resultNew<double>(request, block, packedSize(n));
        std::memcpy(M, X, sizeof(double) * packedSize(n));
    } else {
        // No swept entry was passed, so only the dependency block is wanted; the sweep runs on a
        // scratch copy and the cached crossproducts stay intact.
        temporary.assign(X, X + packedSize(n));
        M = temporary.data();
    }
    LevLsDependency* dep = resultNew<LevLsDependency>(request, block, 1);
    dep->model = request->model;
    // Row length of the coefficient array. It can exceed p when a permutation drops columns: with
    // 5 model columns and p = 3 the array has 3 rows of 5, and element (i, k) is at i * 5 + k.
    const int32_t stride = request->model != nullptr ? std::max(request->model->nColumns, p) : p;
    dep->coefficients = resultNew<double>(request, block, static_cast<size_t>(stride) * static_cast<size_t>(std::max(p, 1)));
    dep->swept = resultNew<int16_t>(request, block, static_cast<size_t>(std::max(p, 1)));
    dep->tolerance = kDependencyTolerance;
    std::vector<char> status(static_cast<size_t>(n), '0');
    std::vector<double> work(static_cast<size_t>(n));
    std::vector<double> X0(static_cast<size_t>(std::max(p, 1)));   // the diagonal before sweeping
    // The original diagonal is saved because sweeping earlier pivots shrinks the later ones. A
    // column that depends on earlier columns ends near zero, which can be judged only against its
    // starting size.
    for (int32_t k = 0; k < p; k++) X0[static_cast<size_t>(k)] = M[packedIndex(k, k)];
    for (int32_t k = 0; k < p; k++) {
        // A starting diagonal of 200 gives a tolerance of about 2.2e-7; one of 1e6 would give
        // 1.1e-3 and is capped at 1e-4.
        const double tol = std::min(X0[static_cast<size_t>(k)] * kRootFactor, kSweepCap);
        if (zsweep(M, k, n, status.data(), work.data(), tol) != 0) {
            // A nonzero return means the pivot was swept, so column k is a basis column and is
            // represented by itself with coefficient 1.
            dep->coefficients[static_cast<size_t>(k) * static_cast<size_t>(stride) + k] = 1.0;
            dep->swept[k] = 1;
            continue;
        }
        // Column k was not swept, so row k of M now holds its coefficients on the earlier swept
        // columns. If column 2 is the sum of columns 0 and 1, the values 1 and 1 go to elements
        // (0,2) and (1,2). Values within the tolerance are left at zero.
        for (int32_t i = 0; i < k; i++) {
            const double v = M[packedIndex(k, i)];
            if (std::fabs(v) > tol) dep->coefficients[static_cast<size_t>(i) * static_cast<size_t>(stride) + k] = v;
        }
        // Clearing the row and column of an unswept pivot makes the design block a generalized
        // inverse and gives that parameter an estimate of 0. It must follow the copy above, which
        // reads the same elements. The index runs past k, so packedIndex has to accept its
        // arguments in either order.
        for (int32_t i = 0; i < n; i++) M[packedIndex(k, i)] = 0.0;
    }
    if (sweptEntry != nullptr) sweptEntry->result = M;
    // The dependency block is a by-product of every sweep. When the caller has no entry for it,
    // one is added, so that a later request needs no second sweep.
    if (dependencyEntry != nullptr) dependencyEntry->result = dep;
    else if (findEntry(block, LEVFIT_DEPENDENCY) == nullptr) appendEntry(request, block, LEVFIT_DEPENDENCY)->result = dep;
}

// The crossproducts swept on the design pivots, computed once.
double* sweptMatrix(LevRegRequest* request, LevLsBlock* block) {
    return static_cast<double*>(cached(request, block, LEVFIT_SWEPT));
}

// Computes the result of an entry's code (crossproducts, swept matrix, dependencies, estimates,
// root and its inverse, error, total and model sums of squares); null for an unknown code.
void* compute(LevRegRequest* request, LevLsBlock* block, LevLsEntry* entry) {
    switch (entry->code) {
    case LEVFIT_XPX: return GetXpX(request, block);
    case LEVFIT_SWEPT:
        sweepCrossproducts(request, block, entry, findEntry(block, LEVFIT_DEPENDENCY));
        return entry->result;
    case LEVFIT_DEPENDENCY: {
        LevLsEntry* swept = findEntry(block, LEVFIT_SWEPT);
        // A swept matrix can be present without a dependency block when it came in through
        // LEVFIT_STORE. Passing a null swept entry keeps that matrix from being replaced.
        if (swept != nullptr && swept->result != nullptr) {
            // Result 1 exists: a temporary copy gives the block.
            sweepCrossproducts(request, block, nullptr, entry);
        } else {
            // Neither result exists yet, so one sweep fills both entries.
            LevLsEntry* s = swept != nullptr ? swept : appendEntry(request, block, LEVFIT_SWEPT);
            sweepCrossproducts(request, block, s, entry);
        }
        return entry->result;
    }
    case LEVFIT_BETA: return GetBeta(request, block);
    case LEVFIT_ROOT: return GetR(request, block);
    case LEVFIT_ROOT_INVERSE: {
        const double* R = static_cast<const double*>(cached(request, block, LEVFIT_ROOT));
        if (R == nullptr) return nullptr;
        const int32_t n = order(block);
        double* inverse = resultNew<double>(request, block, packedSize(n));
        // invlo works in place, so it gets a copy and the cached root survives.
        std::memcpy(inverse, R, sizeof(double) * packedSize(n));
        std::vector<double> work(static_cast<size_t>(n));
        invlo(inverse, n, work.data(), kRootFactor);
        return inverse;
    }
    case LEVFIT_SSE: return GetSSE(request, block);
    case LEVFIT_SST: return GetSST(request, block);
    case LEVFIT_SSM: {
        const double* e = static_cast<const double*>(cached(request, block, LEVFIT_SSE));
        const double* t = static_cast<const double*>(cached(request, block, LEVFIT_SST));
        if (e == nullptr || t == nullptr) return nullptr;
        double* m = resultNew<double>(request, block, packedSize(block->q));
        // For responses 1, 2, 3 with unit weights and an intercept-only design, the total is 14
        // (not corrected for the mean), the error is 2 and the model part is 12.
        for (size_t i = 0; i < packedSize(block->q); i++) m[i] = t[i] - e[i];
        return m;
    }
    default: return nullptr;
    }
}

// The result of a code: the cached one, else computed now and kept in the block's chain.
void* cached(LevRegRequest* request, LevLsBlock* block, int32_t code) {
    LevLsEntry* e = findEntry(block, code);
    if (e != nullptr && e->result != nullptr) return e->result;
    // The entry joins the chain before its result is computed, so entries made by nested requests
    // come after it. A null result is not remembered as final: the next request computes it again.
    if (e == nullptr) e = appendEntry(request, block, code);
    void* r = compute(request, block, e);
    e->result = r;
    return r;
}

// Frees an entry's result (a dependency block with its two arrays).
void FreeStuffData(AllocatorObject* pool, LevLsEntry* entry) {
    if (entry->result == nullptr) return;
    // The two arrays must be released first, because their addresses are held in the block freed
    // below.
    if (entry->code == LEVFIT_DEPENDENCY) {
        LevLsDependency* d = static_cast<LevLsDependency*>(entry->result);
        vmfree_handler(pool, d->coefficients, 0, 0);
        vmfree_handler(pool, d->swept, 0, 0);
    }
    vmfree_handler(pool, entry->result, 0, 0);
    entry->result = nullptr;
}

}  // namespace

// Makes one pass over the observations and accumulates the weighted crossproducts of the design
// columns followed by the responses. It also sets block->p and block->observations, so the order
// of the block is known only after it has run.
double* GetXpX(LevRegRequest* request, LevLsBlock* block) {
    const LevModel* m = request->model;
    const int32_t columns = m->nColumns;
    int32_t p = columns;
    if (block->permutation != nullptr) {
        p = 0;
        // permutation[c] is the position of model column c, and a negative value drops the column.
        // For {1, -1, 0} p becomes 2, and a row (u, v, w) is stored as (w, u). If all are
        // negative, p is 0.
        for (int32_t c = 0; c < columns; c++) p = std::max(p, block->permutation[c] + 1);
    }
    block->p = p;
    const int32_t n = order(block);
    double* P = resultNew<double>(request, block, packedSize(n));
    if (block->responses == nullptr && block->q > 0)
        block->responses = resultNew<double>(request, block, static_cast<size_t>(block->q));
    std::vector<double> row(static_cast<size_t>(std::max(columns, 1)));
    std::vector<double> x(static_cast<size_t>(std::max(n, 1)));
    LevLsReader getW = block->FitGetW != nullptr ? block->FitGetW : FitGetW;
    LevLsReader getY = block->FitGetY != nullptr ? block->FitGetY : FitGetY;
    double weight = 1.0;
    block->observations = 0;
    // When the data cannot be started, the result is a zero matrix with 0 observations, not null.
    if (request->GetInit(request) != 0) return P;
    while (request->GetNext(request) != 0) {
        // An observation that either reader rejects adds nothing to the matrix and is not counted.
        if (!getW(request, &weight) || !getY(request, block->responses)) continue;
        zlevrgx(request, nullptr, nullptr, row.data());
        // Positions that no column maps to must be zero, or they would carry values from the row
        // before.
        std::fill(x.begin(), x.end(), 0.0);
        for (int32_t c = 0; c < columns; c++) {
            const int32_t at = block->permutation != nullptr ? block->permutation[c] : c;
            if (at >= 0 && at < p) x[static_cast<size_t>(at)] = row[static_cast<size_t>(c)];
        }
        for (int32_t i = 0; i < block->q; i++) x[static_cast<size_t>(p + i)] = block->responses[i];
        zscp(n, weight, x.data(), P);
        // Counts accepted rows, not the sum of their weights.
        block->observations += 1;
    }
    return P;
}

// Factors a copy of the crossproducts over design columns and responses together, pivot by pivot
// in ascending order. Each threshold uses the diagonal element as it stands when its step begins.
double* GetR(LevRegRequest* request, LevLsBlock* block) {
    const double* X = crossproducts(request, block);
    const int32_t n = order(block);
    double* R = resultNew<double>(request, block, packedSize(n));
    std::memcpy(R, X, sizeof(double) * packedSize(n));
    for (int32_t i = 0; i < n; i++) zchol(i, R, R[packedIndex(i, i)] * kRootFactor);
    return R;
}

// Reads the estimates from the swept matrix, where row p + j holds those of response j. They are
// stored response by response, p doubles each.
double* GetBeta(LevRegRequest* request, LevLsBlock* block) {
    const double* M = sweptMatrix(request, block);
    const int32_t p = block->p, q = block->q;
    double* beta = resultNew<double>(request, block, static_cast<size_t>(std::max(p * q, 1)));
    for (int32_t j = 0; j < q; j++)
        for (int32_t i = 0; i < p; i++) beta[static_cast<size_t>(j) * static_cast<size_t>(p) + i] = M[packedIndex(p + j, i)];
    return beta;
}

// After the sweep on the design pivots, the response block holds the residual crossproducts.
double* GetSSE(LevRegRequest* request, LevLsBlock* block) {
    return responseBlock(request, block, sweptMatrix(request, block));
}

double* GetSST(LevRegRequest* request, LevLsBlock* block) {
    return responseBlock(request, block, crossproducts(request, block));
}

// Tests L * beta = 0 for response j, or for all q responses together when j is negative. The rows
// of L have block->p elements, in permuted column order. The letters choose which fields are
// filled; the rest stay zero.
LevLsTest* Test(LevRegRequest* request, LevLsBlock* block, const LevLsHypothesis* hypothesis,
                int32_t j, const char* letters) {
    const double* G = sweptMatrix(request, block);
    const double* beta = static_cast<const double*>(cached(request, block, LEVFIT_BETA));
    const int32_t p = block->p, r = hypothesis->rows;
    const int32_t m = j < 0 ? block->q : 1;
    LevLsTest* t = resultNew<LevLsTest>(request, block, 1);
    std::vector<double> M(packedSize(r));
    std::vector<double> LG(static_cast<size_t>(p));
    // Builds M = L G L', with G the swept design block, one row of L G at a time; the lower
    // triangle is enough because M is symmetric.
    for (int32_t a = 0; a < r; a++) {
        const double* la = hypothesis->L + static_cast<size_t>(a) * static_cast<size_t>(p);
        for (int32_t c = 0; c < p; c++) {
            double s = 0.0;
            for (int32_t i = 0; i < p; i++) s += la[i] * G[packedIndex(i, c)];
            LG[static_cast<size_t>(c)] = s;
        }
        for (int32_t b = 0; b <= a; b++)
            M[packedIndex(a, b)] = zinner(p, LG.data(), 1, hypothesis->L + static_cast<size_t>(b) * static_cast<size_t>(p), 1);
    }
    const bool wantE = letters != nullptr && std::strpbrk(letters, "ev") != nullptr;
    if (wantE) t->nEstimates = r * m;
    // The copy has to be taken before the sweeps below, which overwrite M with its inverse.
    if (letters != nullptr && std::strchr(letters, 'v') != nullptr) {
        t->hypothesisMatrix = resultNew<double>(request, block, packedSize(r));
        std::memcpy(t->hypothesisMatrix, M.data(), sizeof(double) * packedSize(r));
    }
    std::vector<char> status(static_cast<size_t>(r), '0');
    std::vector<double> work(static_cast<size_t>(r));
    int32_t swept = 0;
    for (int32_t a = 0; a < r; a++) {
        const double d = M[packedIndex(a, a)];
        swept += zsweep(M.data(), a, r, status.data(), work.data(), kTestFactor * d);
    }
    std::vector<double> E(static_cast<size_t>(std::max(r * m, 1)));
    for (int32_t y = 0; y < m; y++) {
        const double* b = beta + static_cast<size_t>(j < 0 ? y : j) * static_cast<size_t>(p);
        for (int32_t a = 0; a < r; a++)
            E[static_cast<size_t>(y) * static_cast<size_t>(r) + a] = zinner(p, hypothesis->L + static_cast<size_t>(a) * static_cast<size_t>(p), 1, b, 1);
    }
    for (const char* l = letters; l != nullptr && *l != '\0'; l++) {
        if (*l == 'd') {
            // The number of pivots swept is the rank of M, so redundant hypothesis rows add no
            // degrees of freedom.
            t->df = swept;
        } else if (*l == 'e') {
            t->estimates = resultNew<double>(request, block, E.size());
            std::memcpy(t->estimates, E.data(), sizeof(double) * E.size());
        } else if (*l == 's') {
            // E' M^- E over the swept pivots; the swept block holds the inverse.
            t->covarianceFactor = resultNew<double>(request, block, packedSize(m));
            // With one row, M = 0.5 and an estimate of 3, the swept element is 2 and the result is
            // 3 * 2 * 3 = 18. Rows whose pivot was not swept are left out of the sum.
            for (int32_t y = 0; y < m; y++)
                for (int32_t z = 0; z <= y; z++) {
                    double s = 0.0;
                    for (int32_t a = 0; a < r; a++)
                        for (int32_t b = 0; b < r; b++)
                            if (status[static_cast<size_t>(a)] == '1' && status[static_cast<size_t>(b)] == '1')
                                s += E[static_cast<size_t>(y * r + a)] * M[packedIndex(a, b)] * E[static_cast<size_t>(z * r + b)];
                    t->covarianceFactor[packedIndex(y, z)] = s;
                }
        }
    }
    return t;
}

// Inverts a packed lower triangle in place; work needs room for n doubles. For rows (2) and (1, 4)
// the result is (0.5) and (-0.125, 0.25).
void invlo(double* L, int32_t n, double* work, double tol) {
    double largest = 0.0;
    for (int32_t i = 0; i < n; i++) largest = std::max(largest, std::fabs(L[packedIndex(i, i)]));
    const double floor = tol * largest;
    // Row by row: row i of the inverse from the rows above it, X_ij = -(sum_k L_ik X_kj) / L_ii.
    for (int32_t i = 0; i < n; i++) {
        const double d = L[packedIndex(i, i)];
        // A negligible pivot gets a zero row, which then adds nothing to later rows. The negated
        // comparison also catches a NaN and, when the whole diagonal is zero, prevents a division
        // by zero.
        if (!(std::fabs(d) > floor)) {
            for (int32_t j = 0; j <= i; j++) L[packedIndex(i, j)] = 0.0;
            continue;
        }
        for (int32_t j = 0; j < i; j++) {
            double s = 0.0;
            for (int32_t k = j; k < i; k++) s += L[packedIndex(i, k)] * L[packedIndex(k, j)];
            work[j] = -s / d;
        }
        for (int32_t j = 0; j < i; j++) L[packedIndex(i, j)] = work[j];
        L[packedIndex(i, i)] = 1.0 / d;
    }
}

// Fills the six slots in the fixed order of the array below. It stops with 1 at the first failure,
// leaving the earlier slots filled.
int32_t zlevfx(LevLsBlock* block) {
    TaskBlock* task = v_global_gcb_anchor->task;
    void* routines[6] = {reinterpret_cast<void*>(&GetXpX), reinterpret_cast<void*>(&GetR),
                         reinterpret_cast<void*>(&GetBeta), reinterpret_cast<void*>(&GetSSE),
                         reinterpret_cast<void*>(&GetSST), reinterpret_cast<void*>(&Test)};
    for (int32_t i = 0; i < 6; i++)
        if (vir2g(routines[i], &block->slots[i], task != nullptr ? task->taskHandle : nullptr, v_global_pidb_anchor) != 0) return 1;
    return 0;
}

void* zlevfit(LevRegRequest* request, LevLsBlock* block, int32_t code, intptr_t a, intptr_t b,
              intptr_t c) {
    switch (code) {
    case LEVFIT_XPX:
    case LEVFIT_SWEPT:
    case LEVFIT_ROOT:
    case LEVFIT_ROOT_INVERSE:
    case LEVFIT_DEPENDENCY:
        return cached(request, block, code);
    case LEVFIT_BETA: {
        double* beta = static_cast<double*>(cached(request, block, code));
        // A negative response index means the first response; an index of q or more gives null.
        const intptr_t j = a < 0 ? 0 : a;
        return beta != nullptr && j < block->q ? beta + j * block->p : nullptr;
    }
    case LEVFIT_SSE:
    case LEVFIT_SST:
    case LEVFIT_SSM: {
        double* m = static_cast<double*>(cached(request, block, code));
        // Points at the diagonal element of response a within the cached matrix, so the caller
        // must not free it, and it is valid only until LEVFIT_FREE or a replacement.
        return m != nullptr && a >= 0 && a < block->q ? m + packedIndex(a, a) : nullptr;
    }
    case LEVFIT_TEST:
        // Here a is the hypothesis, b the response index and c the letters. Each call builds a new
        // test that is not entered in the chain, so LEVFIT_FREE does not release it.
        return Test(request, block, reinterpret_cast<const LevLsHypothesis*>(a), static_cast<int32_t>(b),
                    reinterpret_cast<const char*>(c));
    case LEVFIT_FREE: {
        AllocatorObject* pool = resultPool(request, block);
        for (LevLsEntry* e = block->cache; e != nullptr;) {
            // The link is read before the entry that holds it is freed.
            LevLsEntry* next = e->next;
            FreeStuffData(pool, e);
            vmfree_handler(pool, e, 0, 0);
            e = next;
        }
        block->cache = nullptr;
        return nullptr;
    }
    case LEVFIT_STORE: {
        const int32_t target = static_cast<int32_t>(a);
        LevLsEntry* e = findEntry(block, target);
        if (e == nullptr) e = appendEntry(request, block, target);
        else if (e->result != reinterpret_cast<void*>(b)) FreeStuffData(resultPool(request, block), e);
        e->result = reinterpret_cast<void*>(b);
        return e->result;
    }
    default: return nullptr;
    }
}
