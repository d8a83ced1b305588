// Weighted least squares of the response-side values on the design columns of a design
// request, computed on request and cached: crossproducts, the matrix swept on the design
// pivots with its dependency block, coefficients, the Cholesky root and its inverse, error,
// total and model matrices, and tests of linear hypotheses. The procedure's analyses do not use
// it; it serves any caller that holds a design request.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

struct LevRegRequest;
struct LevModel;

// Result codes of zlevfit.
enum LevFitCode : int32_t {
    LEVFIT_XPX = 0,            // crossproducts, packed of order p + q
    LEVFIT_SWEPT = 1,          // the crossproducts swept on the p design pivots
    LEVFIT_BETA = 2,           // [j] the coefficients of response j
    LEVFIT_FREE = 3,           // frees every cached result
    LEVFIT_ROOT = 4,           // Cholesky root of the crossproducts
    LEVFIT_ROOT_INVERSE = 5,   // its inverse
    LEVFIT_SSE = 6,            // [j] diagonal entry j of the error matrix
    LEVFIT_SST = 7,            // [j] diagonal entry j of the total matrix
    LEVFIT_SSM = 8,            // [j] diagonal entry j of the model matrix
    LEVFIT_TEST = 9,           // [hypothesis, j, letters] not cached
    LEVFIT_STORE = 10,         // [code, address] stores a result
    LEVFIT_DEPENDENCY = 12,    // the dependency block
};

// One cached result.
struct LevLsEntry {
    int32_t code;
    void* result;
    LevLsEntry* next;
};

// The dependency block: coefficients(i, k) (row stride = the model's column count) of column k
// on an earlier column i for each unswept pivot k, and 1.0 at (k, k) for a swept one.
struct LevLsDependency {
    const LevModel* model;
    double* coefficients;
    int16_t* swept;            // one flag per pivot
    double tolerance;          // 1e-8
};

// A hypothesis for Test: r rows of p coefficients.
struct LevLsHypothesis {
    int32_t rows;
    const double* L;
};

// What Test returns.
struct LevLsTest {
    double* hypothesisMatrix;  // "v": a copy of L G L' (packed r x r)
    int32_t df;                // "d": pivots of L G L' swept
    int32_t nEstimates;        // "e"/"v": estimates made
    double* estimates;         // "e": L times the coefficients, r per response
    double* covarianceFactor;  // "s": E' (L G L')^- E, packed m x m
};

typedef int32_t (*LevLsReader)(LevRegRequest* request, double* values);

// The service block of a request's least-squares facility.
struct LevLsBlock {
    LevLsEntry* cache;
    double* responses;         // q doubles for the current observation
    int32_t q;
    const int32_t* permutation;   // per model column its position (negative: left out), or null
    int32_t p;                 // design columns, set by the crossproducts
    void* yArgument;
    void* wArgument;
    void* reserved;
    uint32_t flags;            // bit 0: sweep the crossproducts in place
    LevLsReader FitGetY;
    LevLsReader FitGetW;
    void* slots[6];            // host-callable GetXpX, GetR, GetBeta, GetSSE, GetSST, Test
    AllocatorObject* pool;     // where results come from (the request's data pool when null)
    double observations;       // observations added to the crossproducts
};

// Makes the six services host-callable and stores them in the slots; 0, or 1 when the host
// refused one.
int32_t zlevfx(LevLsBlock* block);

// The result of a code (see LevFitCode), computed once and cached; null when none.
void* zlevfit(LevRegRequest* request, LevLsBlock* block, int32_t code, intptr_t a, intptr_t b,
              intptr_t c);

// The services.
double* GetXpX(LevRegRequest* request, LevLsBlock* block);
double* GetR(LevRegRequest* request, LevLsBlock* block);
double* GetBeta(LevRegRequest* request, LevLsBlock* block);
double* GetSSE(LevRegRequest* request, LevLsBlock* block);
double* GetSST(LevRegRequest* request, LevLsBlock* block);
LevLsTest* Test(LevRegRequest* request, LevLsBlock* block, const LevLsHypothesis* hypothesis,
                int32_t j, const char* letters);

// Inverts a packed lower triangle in place by Gauss-Jordan elimination row by row; a row whose
// diagonal is at or below tol times the largest diagonal magnitude is left, with zeros below
// its diagonal.
void invlo(double* L, int32_t n, double* work, double tol);
