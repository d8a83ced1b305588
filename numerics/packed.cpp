// Linear-algebra kernels on packed symmetric matrices: one Cholesky row with its forward and
// back substitutions, the symmetric indefinite factorisation U D U′ with its solver,
// modified Gram–Schmidt and a sweep with pivot choice.
#include "numerics/packed.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "host/hostcalls.h"

namespace {

// The smallest normal double plus one unit in the last place: the floor below which the
// determinant, a 2×2 block's off-diagonal and the sweep tolerance count as zero.
constexpr double TINY = 2.225073858507202e-308;

// Bunch–Kaufman pivot choice: α = (1 + √17)/8 bounds the growth of the factor.
const double BK_ALPHA = (1.0 + std::sqrt(17.0)) / 8.0;

// Gram–Schmidt: a column whose norm is at most 2^−511 is taken as zero; a scaled column whose
// remaining norm is at most 1000 × 2^−53 is dependent on the columns before it.
constexpr double GS_COLUMN_FLOOR = 1.491668147e-154;
constexpr double GS_DEPENDENT = 1.110223024625157e-13;

// zsweepr: a later pivot replaces the chosen one only when its ratio is larger by this much.
constexpr double SWEEP_CHOICE_MARGIN = 1.053671212772351e-08;

// The offset of row i in a packed lower triangle.
inline int64_t rowStart(int64_t i) { return i * (i + 1) / 2; }

// Element (i, j) of a packed symmetric matrix, either order of the indices.
inline double& at(double* A, int64_t i, int64_t j) { return A[packedIndex(i, j)]; }
inline double at(const double* A, int64_t i, int64_t j) { return A[packedIndex(i, j)]; }

// Interchanges rows and columns p < q of the leading (q+1)×(q+1) block of a packed symmetric
// matrix (the rows below q are not touched).
void interchange(double* A, int64_t p, int64_t q) {
    for (int64_t i = 0; i < p; i++) std::swap(at(A, i, p), at(A, i, q));
    std::swap(at(A, p, p), at(A, q, q));
    for (int64_t j = p + 1; j < q; j++) std::swap(at(A, j, q), at(A, p, j));
}

// Multiplies the running determinant by one pivot factor, keeping it as mantissa × 10^exponent
// with 1 <= |mantissa| < 10. Returns false once the product has fallen to the floor (it is then
// 0 × 10^1 and stays so).
bool multiplyDeterminant(double* mantissa, double* exponent, double factor) {
    double p = *mantissa * factor;
    if (std::isinf(p) && std::isfinite(factor)) {
        p = (*mantissa / 10.0) * factor;  // keep the product finite
        *exponent += 1.0;
    }
    if (std::fabs(p) <= TINY) {
        *mantissa = 0.0;
        *exponent = 1.0;
        return false;
    }
    if (std::isfinite(p)) {
        while (std::fabs(p) < 1.0) { p *= 10.0; *exponent -= 1.0; }
        while (std::fabs(p) >= 10.0) { p /= 10.0; *exponent += 1.0; }
    }
    *mantissa = p;
    return true;
}

// Counts one pivot into the inertia: positive, negative, or zero within tol.
void countPivot(double* detinert, double factor, double tol) {
    if (std::fabs(factor) > tol && factor > 0.0) detinert[2] += 1.0;
    else if (std::fabs(factor) > tol && factor < 0.0) detinert[3] += 1.0;
    else detinert[4] += 1.0;
}

// Determinant and inertia of a finished U D U′ factorisation, from its 1×1 and 2×2 pivots.
// A 2×2 block [[d, s], [s, e]] contributes (d/t)·e − t and then t, t = |s|, which avoids
// overflow; its first factor is 0 when t is at the floor.
void determinantAndInertia(int32_t n, double tol, const double* A, const int32_t* ipvt,
                           int32_t negligible, double* detinert) {
    double mantissa = 1.0, exponent = 0.0;
    bool forming = negligible == 0;
    detinert[2] = detinert[3] = detinert[4] = 0.0;
    for (int64_t k = 0; k < n; k++) {
        double d = at(A, k, k);
        double second = 0.0;  // the second factor of a 2×2 block
        bool block = ipvt[k] < 0 && k + 1 < n;
        if (block) {
            double t = std::fabs(at(A, k, k + 1));
            d = t <= TINY ? 0.0 : (d / t) * at(A, k + 1, k + 1) - t;
            second = t;
        }
        countPivot(detinert, d, tol);
        if (forming) forming = multiplyDeterminant(&mantissa, &exponent, d);
        if (block) {
            countPivot(detinert, second, tol);
            if (forming) forming = multiplyDeterminant(&mantissa, &exponent, second);
            k++;
        }
    }
    if (negligible > 0) mantissa = exponent = 0.0;
    detinert[0] = mantissa;
    detinert[1] = exponent;
}

}  // namespace

// One row of a Cholesky factorisation: rows 0..n−1 of P hold the factor L, row n the matrix
// row; row n becomes row n of L. Returns the remaining pivot r of row n (before its square
// root); P(n, n) = √r when r > tol, else 0. Divisions by an exact 0 diagonal give 0.
NUM_VECTOR_CLONES
void addRankOnes(int32_t n, int32_t count, const double* alphas, const double* x, int64_t stride, double* P) {
    typedef double Four __attribute__((vector_size(32), aligned(8), may_alias));
    double ax[RANK_ONE_BATCH];
    for (int32_t i = 0; i < n; i++) {
        for (int32_t r = 0; r < count; r++) ax[r] = alphas[r] * x[r * stride + i];
        double* row = P + packedIndex(i, 0);
        int32_t j = 0;
        for (; j + 4 <= i + 1; j += 4) {
            Four sum = *reinterpret_cast<const Four*>(row + j);
            for (int32_t r = 0; r < count; r++) {
                const Four a = {ax[r], ax[r], ax[r], ax[r]};
                sum += a * *reinterpret_cast<const Four*>(x + r * stride + j);
            }
            *reinterpret_cast<Four*>(row + j) = sum;
        }
        for (; j <= i; j++) {
            double sum = row[j];
            for (int32_t r = 0; r < count; r++) sum += ax[r] * x[r * stride + j];
            row[j] = sum;
        }
    }
}

double zchol(int32_t n, double* P, double tol) {
    if (n < 0) return 0.0;
    double* rowN = P + rowStart(n);
    for (int32_t k = 0; k < n; k++) {
        const double* rowK = P + rowStart(k);
        double s = rowN[k] - zinner(k, rowK, 1, rowN, 1);
        rowN[k] = rowK[k] == 0.0 ? 0.0 : s / rowK[k];
    }
    double r = rowN[n] - zinner(n, rowN, 1, rowN, 1);
    rowN[n] = r <= tol ? 0.0 : std::sqrt(r);
    return r;
}

// Forward substitution: b becomes y with L y = b (L packed lower-triangular of order n).
// A zero diagonal element gives 0 for that element of y.
void zchol2(int32_t n, const double* L, double* b) {
    for (int32_t k = 0; k < n; k++) {
        const double* rowK = L + rowStart(k);
        double s = b[k] - zinner(k, rowK, 1, b, 1);
        b[k] = rowK[k] == 0.0 ? 0.0 : s / rowK[k];
    }
}

// Back substitution with the transpose: b becomes x with L′ x = b, the column elements L(j, i)
// walked from j = n−1 down. A zero diagonal element gives 0 for that element of x.
void zbaksub(int32_t n, const double* L, double* b) {
    for (int32_t i = n - 1; i >= 0; i--) {
        double s = b[i];
        for (int32_t j = n - 1; j > i; j--) s -= L[rowStart(j) + i] * b[j];
        double lii = L[rowStart(i) + i];
        b[i] = lii == 0.0 ? 0.0 : s / lii;
    }
}

// Factors the packed symmetric matrix A of order n in place as U D U′ by diagonal pivoting
// with 1×1 and 2×2 blocks (Bunch–Kaufman, the rows processed from the last to the first, as
// in LINPACK's DSPFA), recording the interchanges in ipvt (0-based; a 2×2 block on rows k−1, k
// holds −(r+1) in both entries, r the row interchanged with k−1). A column whose largest
// element is at most tol is a negligible pivot: ipvt[k] = k and the column is skipped.
// Returns the number of negligible pivots; when detinert is given it receives the determinant
// as mantissa and exponent of ten (0, 0 when any pivot was negligible) and the numbers of
// positive, negative and negligible pivots.
int32_t zududec(int32_t n, double tol, double* detinert, double* A, int32_t* ipvt) {
    if (n <= 0) return 0;
    int32_t negligible = 0;
    int64_t k = n - 1;
    while (k >= 0) {
        if (k == 0) {
            ipvt[0] = 0;
            if (std::fabs(A[0]) <= tol) negligible++;
            break;
        }
        // The largest off-diagonal element of column k, and the pivot block size.
        const double absakk = std::fabs(at(A, k, k));
        int64_t imax = 0;
        double colmax = std::fabs(at(A, 0, k));
        for (int64_t i = 1; i < k; i++) {
            double v = std::fabs(at(A, i, k));
            if (v > colmax) { colmax = v; imax = i; }
        }
        int kstep = 1;
        bool swap = false;
        if (!(absakk >= BK_ALPHA * colmax)) {
            double rowmax = 0.0;
            for (int64_t j = imax + 1; j <= k; j++) rowmax = std::fmax(rowmax, std::fabs(at(A, imax, j)));
            for (int64_t j = 0; j < imax; j++) rowmax = std::fmax(rowmax, std::fabs(at(A, j, imax)));
            if (std::fabs(at(A, imax, imax)) >= BK_ALPHA * rowmax) {
                swap = true;
            } else if (!(absakk >= BK_ALPHA * colmax * (colmax / rowmax))) {
                kstep = 2;
                swap = imax != k - 1;
            }
        }
        if (std::fmax(absakk, colmax) <= tol) {
            ipvt[k] = static_cast<int32_t>(k);
            negligible++;
            if (kstep == 2) {
                ipvt[k - 1] = static_cast<int32_t>(k - 1);
                negligible++;
            }
            k -= kstep;
            continue;
        }
        if (kstep == 1) {
            if (swap) interchange(A, imax, k);
            const double rkk = 1.0 / at(A, k, k);
            for (int64_t j = k - 1; j >= 0; j--) {
                const double mulk = -at(A, j, k) * rkk;
                for (int64_t i = 0; i <= j; i++) at(A, i, j) += mulk * at(A, i, k);
                at(A, j, k) = mulk;
            }
            ipvt[k] = static_cast<int32_t>(swap ? imax : k);
        } else {
            const int64_t m = k - 1;
            if (swap) {
                interchange(A, imax, m);
                std::swap(at(A, m, k), at(A, imax, k));
            }
            if (k >= 2) {
                const double r = 1.0 / at(A, m, k);
                const double ak = at(A, k, k) * r;
                const double akm1 = at(A, m, m) * r;
                const double rdenom = 1.0 / (1.0 - ak * akm1);
                for (int64_t j = k - 2; j >= 0; j--) {
                    const double bk = at(A, j, k) * r;
                    const double bkm1 = at(A, j, m) * r;
                    const double mulk = (akm1 * bk - bkm1) * rdenom;
                    const double mulkm1 = (ak * bkm1 - bk) * rdenom;
                    for (int64_t i = 0; i <= j; i++)
                        at(A, i, j) += mulk * at(A, i, k) + mulkm1 * at(A, i, m);
                    at(A, j, k) = mulk;
                    at(A, j, m) = mulkm1;
                }
            }
            ipvt[k] = ipvt[m] = static_cast<int32_t>(-((swap ? imax : m) + 1));
        }
        k -= kstep;
    }
    if (detinert) determinantAndInertia(n, tol, A, ipvt, negligible, detinert);
    return negligible;
}

// Solves A x = b for each of nrhs right-hand sides with the factor and pivots of zududec (as
// LINPACK's DSPSL): element i of right-hand side r is B[i·ldb + r]. No pivot is tested.
void zudusol(int32_t n, int32_t nrhs, int32_t ldb, const double* A, double* B, const int32_t* ipvt) {
    for (int32_t r = 0; r < nrhs; r++) {
        auto b = [B, ldb, r](int64_t i) -> double& { return B[i * ldb + r]; };
        // Backward: interchanges, multipliers and the inverse of each diagonal block.
        int64_t k = n - 1;
        while (k >= 0) {
            if (ipvt[k] >= 0) {
                if (k != 0) {
                    if (ipvt[k] != k) std::swap(b(k), b(ipvt[k]));
                    for (int64_t i = 0; i < k; i++) b(i) += b(k) * at(A, i, k);
                }
                b(k) /= at(A, k, k);
                k -= 1;
            } else {
                const int64_t m = k - 1;
                if (k != 1) {
                    const int64_t kp = -ipvt[k] - 1;
                    if (kp != m) std::swap(b(m), b(kp));
                    for (int64_t i = 0; i < m; i++) b(i) += b(k) * at(A, i, k) + b(m) * at(A, i, m);
                }
                const double rmk = 1.0 / at(A, m, k);
                const double ak = at(A, k, k) * rmk;
                const double akm1 = at(A, m, m) * rmk;
                const double bk = b(k) * rmk;
                const double bkm1 = b(m) * rmk;
                const double denom = ak * akm1 - 1.0;
                b(k) = (akm1 * bk - bkm1) / denom;
                b(m) = (ak * bkm1 - bk) / denom;
                k -= 2;
            }
        }
        // Forward: the transposed multipliers, undoing the interchanges.
        k = 0;
        while (k < n) {
            const bool block = ipvt[k] < 0;
            if (k != 0) {
                for (int64_t i = 0; i < k; i++) b(k) += at(A, i, k) * b(i);
                if (block)
                    for (int64_t i = 0; i < k; i++) b(k + 1) += at(A, i, k + 1) * b(i);
                const int64_t kp = block ? -ipvt[k] - 1 : ipvt[k];
                if (kp != k) std::swap(b(k), b(kp));
            }
            k += block ? 2 : 1;
        }
    }
}

// Modified Gram–Schmidt on norm-scaled columns: X (nrow × ncol, row-major) = Q R with Q's
// independent columns orthonormal and R packed upper-triangular. A column that depends on
// earlier ones (judged on the scaled columns, so independent of units) gets a zero column of
// Q and a zero row of R. Q may be X itself. Returns the number of dependent columns.
int32_t zgsorth(int32_t nrow, int32_t ncol, const double* X, double* Q, double* R) {
    if (ncol <= 0) return 0;
    std::memset(R, 0, sizeof(double) * static_cast<size_t>(rowStart(ncol)));
    auto q = [Q, ncol](int64_t i, int64_t j) -> double& { return Q[i * ncol + j]; };
    auto r = [R](int64_t j, int64_t k) -> double& { return R[rowStart(k) + j]; };
    for (int32_t j = 0; j < ncol; j++) {
        double s = zvenorm(nrow, X + j, ncol);
        if (s <= GS_COLUMN_FLOOR) {
            for (int32_t i = 0; i < nrow; i++) q(i, j) = 0.0;
        } else {
            r(j, j) = s;
            for (int32_t i = 0; i < nrow; i++) q(i, j) = X[static_cast<int64_t>(i) * ncol + j] / s;
        }
    }
    int32_t dependent = 0;
    for (int32_t j = 0; j < ncol; j++) {
        double t = zvenorm(nrow, Q + j, ncol);
        if (!(t > GS_DEPENDENT)) {
            dependent++;
            for (int32_t k = j; k < ncol; k++) r(j, k) = 0.0;
            for (int32_t i = 0; i < nrow; i++) q(i, j) = 0.0;
            continue;
        }
        r(j, j) *= t;
        for (int32_t i = 0; i < nrow; i++) q(i, j) /= t;
        for (int32_t k = j + 1; k < ncol; k++) {
            double rho = zinner(nrow, Q + j, ncol, Q + k, ncol);
            r(j, k) = rho * r(k, k);  // r(k, k) still holds the norm of X's column k
            for (int32_t i = 0; i < nrow; i++) q(i, k) -= rho * q(i, j);
        }
    }
    return dependent;
}

// Sweeps the packed symmetric matrix A of order n on the variables first..last marked '0',
// always choosing the one with the largest ratio A(k, k)/|diag[k]| above the threshold
// (ties keep the lower index), until none qualifies. Options: '0' resets the flags first,
// 'd' saves the diagonal into diag first, 'z' zeroes the rows and columns of the variables of
// the range left unswept. A negative tol compares ratios in magnitude and admits negative
// pivots. logdet (when given) receives the sum of ln |A(k, k)| over the pivots swept.
// Returns the number of pivots swept.
int32_t zsweepr(double* A, int32_t first, int32_t last, int32_t n, char* flags, double* diag,
                double* ref, double tol, double* logdet, const char* options) {
    if (A == nullptr || flags == nullptr || n <= 0) return 0;
    if (first < 0) first = 0;
    if (last > n - 1) last = n - 1;
    const bool reset = options && std::strchr(options, '0');
    const bool saveDiagonal = options && std::strchr(options, 'd');
    const bool zeroUnswept = options && std::strchr(options, 'z');
    if (reset) std::memset(flags, '0', static_cast<size_t>(n));
    if (saveDiagonal && diag)
        for (int32_t i = 0; i < n; i++) diag[i] = A[rowStart(i) + i];

    const bool magnitude = tol < 0.0;
    const double threshold = std::fabs(tol);
    const double sweepTol = magnitude ? -TINY : std::fmin(tol, TINY);
    if (logdet) *logdet = 0.0;

    int32_t swept = 0;
    for (int32_t round = first; round <= last; round++) {
        int32_t chosen = -1;
        double chosenRatio = 0.0;
        for (int32_t k = first; k <= last; k++) {
            if (flags[k] != '0') continue;
            double d = diag ? std::fabs(diag[k]) : 1.0;
            if (d == 0.0) continue;
            double ratio = A[rowStart(k) + k] / d;
            if (magnitude) ratio = std::fabs(ratio);
            if (!(ratio > threshold)) continue;
            if (chosen < 0 || ratio - chosenRatio > SWEEP_CHOICE_MARGIN) {
                chosen = k;
                chosenRatio = ratio;
            }
        }
        if (chosen < 0) break;
        const double pivot = A[rowStart(chosen) + chosen];
        if (zsweep(A, chosen, n, flags, ref, sweepTol) == 0 || flags[chosen] != '1') break;
        if (logdet) *logdet += std::log(std::fabs(pivot));
        swept++;
    }

    if (zeroUnswept) {
        for (int32_t k = first; k <= last; k++) {
            if (flags[k] != '0') continue;
            for (int32_t i = 0; i < n; i++) A[packedIndex(i, k)] = 0.0;
        }
    }
    return swept;
}
