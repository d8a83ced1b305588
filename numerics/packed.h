// Packed symmetric matrices and the library's linear-algebra kernels on them.
//
// PackedMatrix: a symmetric matrix of order m held as its lower triangle by rows in
// m(m+1)/2 doubles, element (i, j), j <= i, at i(i+1)/2 + j. The same memory read as the upper
// triangle by columns holds an upper-triangular factor R, R(j, k), j <= k, at k(k+1)/2 + j.
// A lower-triangular factor L is stored like a PackedMatrix.
//
// Every routine works in place on the caller's arrays, allocates nothing and reports no
// error: a pivot at or below the tolerance counts as zero and its row yields 0.
#pragma once

#include <cstdint>

// Position of element (i, j) of a PackedMatrix (either order of the indices).
inline int64_t packedIndex(int64_t i, int64_t j) {
    return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

// y[j] += a·x[j] for j < n, four elements at a time. Each element is one product and one sum,
// as in the plain loop (no fused multiply-add), so the result is the same double whatever
// vector width the caller was compiled for; a routine compiled for several widths
// (target_clones) gets this loop in each of them.
inline void addScaledRow(double* y, double a, const double* x, int64_t n) {
    typedef double Four __attribute__((vector_size(32), aligned(8), may_alias));
    const Four a4 = {a, a, a, a};
    int64_t j = 0;
    for (; j + 4 <= n; j += 4) *reinterpret_cast<Four*>(y + j) += a4 * *reinterpret_cast<const Four*>(x + j);
    for (; j < n; j++) y[j] += a * x[j];
}

// The machine widths the kernels of the passes are compiled for, chosen when the module loads.
// The thread sanitizer's runtime starts only after the loader has run the routines that make
// that choice, so a build for it takes the plain routine alone.
#if defined(__SANITIZE_THREAD__)
#define NUM_VECTOR_CLONES
#else
#define NUM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// The rank-one terms of `count` vectors added in their order to the PackedMatrix P of order n:
// element (i, j) += (alpha_r·x_r,i)·x_r,j for r = 0, 1, .., count − 1, the same doubles as
// count rank-one updates one after the other, with each element held in a register across
// the terms. The vectors x_r stand `stride` doubles apart; count at most RANK_ONE_BATCH.
// Declared with its clones, so that every caller reaches the routine that picks one.
constexpr int32_t RANK_ONE_BATCH = 8;
NUM_VECTOR_CLONES void addRankOnes(int32_t n, int32_t count, const double* alphas, const double* x, int64_t stride, double* P);

double zchol(int32_t n, double* P, double tol);
void zchol2(int32_t n, const double* L, double* b);
void zbaksub(int32_t n, const double* L, double* b);
int32_t zududec(int32_t n, double tol, double* detinert, double* A, int32_t* ipvt);
void zudusol(int32_t n, int32_t nrhs, int32_t ldb, const double* A, double* B, const int32_t* ipvt);
int32_t zgsorth(int32_t nrow, int32_t ncol, const double* X, double* Q, double* R);
int32_t zsweepr(double* A, int32_t first, int32_t last, int32_t n, char* flags, double* diag,
                double* ref, double tol, double* logdet, const char* options);
