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

double zchol(int32_t n, double* P, double tol);
void zchol2(int32_t n, const double* L, double* b);
void zbaksub(int32_t n, const double* L, double* b);
int32_t zududec(int32_t n, double tol, double* detinert, double* A, int32_t* ipvt);
void zudusol(int32_t n, int32_t nrhs, int32_t ldb, const double* A, double* B, const int32_t* ipvt);
int32_t zgsorth(int32_t nrow, int32_t ncol, const double* X, double* Q, double* R);
int32_t zsweepr(double* A, int32_t first, int32_t last, int32_t n, char* flags, double* diag,
                double* ref, double tol, double* logdet, const char* options);
