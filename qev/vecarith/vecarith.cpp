// The host's vector arithmetic: inner product, Euclidean norm, packed rank-one update and the
// sweep of a packed symmetric matrix. Packed matrices hold the lower triangle by rows:
// element (i, j), j <= i, at i(i+1)/2 + j.
#include <cmath>
#include <vector>

#include "qev/runtime/runtime.h"

namespace qev {

namespace {

inline int64_t rowStart(int64_t i) { return i * (i + 1) / 2; }

// Index of the first element of a strided vector of n elements (a negative stride walks the
// vector from its end, as the classic vector kernels do).
inline int64_t firstIndex(int32_t n, int32_t stride) {
    return stride < 0 ? static_cast<int64_t>(1 - n) * stride : 0;
}

// Sum of x[i]·y[i] over n elements with strides incx and incy, accumulated in order;
// 0 when n <= 0.
double innerProduct(int32_t n, const double* x, int32_t incx, const double* y, int32_t incy) {
    if (n <= 0 || x == nullptr || y == nullptr) return 0.0;
    int64_t ix = firstIndex(n, incx), iy = firstIndex(n, incy);
    double sum = 0.0;
    for (int32_t i = 0; i < n; i++, ix += incx, iy += incy) sum += x[ix] * y[iy];
    return sum;
}

// Euclidean norm of n elements with the given stride, by a running scale and scaled sum of
// squares, so that neither tiny nor huge elements underflow or overflow on the way;
// 0 when n <= 0. A NaN element gives NaN.
double euclideanNorm(int32_t n, const double* x, int32_t stride) {
    if (n <= 0 || x == nullptr) return 0.0;
    double scale = 0.0, ssq = 1.0;
    int64_t ix = firstIndex(n, stride);
    for (int32_t i = 0; i < n; i++, ix += stride) {
        if (x[ix] == 0.0) continue;
        double a = std::fabs(x[ix]);
        if (scale < a) {
            double r = scale / a;
            ssq = 1.0 + ssq * r * r;
            scale = a;
        } else {
            double r = a / scale;
            ssq += r * r;
        }
    }
    return scale * std::sqrt(ssq);
}

// Adds alpha·x·x′ to the packed symmetric matrix of order n: element (i, j) += (alpha·x_i)·x_j.
// A row is updated four elements at a time, each element by one product and one sum (no fused
// multiply-add), so the doubles are the same on every machine; the passes over the analysis
// records call this once a record, so it is compiled for the wider vectors as well and the
// machine's own width is taken when the program loads. A design row of CLASS effects is mostly
// zeros, and the row of a zero x_i would only add zeros; when alpha and every x_j are finite
// (so no 0·∞ could make a NaN) such rows are passed over.
#if !defined(__SANITIZE_THREAD__)   // the sanitizer's runtime starts after the loader picks a clone
__attribute__((target_clones("avx2", "default")))
#endif
void packedRankOne(int32_t n, double alpha, const double* x, double* packed) {
    if (n <= 0 || x == nullptr || packed == nullptr) return;
    typedef double Four __attribute__((vector_size(32), aligned(8), may_alias));
    bool finite = std::isfinite(alpha);
    for (int32_t i = 0; i < n && finite; i++) finite = std::isfinite(x[i]);
    for (int32_t i = 0; i < n; i++) {
        if (finite && x[i] == 0.0) continue;
        const double ax = alpha * x[i];
        const Four a4 = {ax, ax, ax, ax};
        double* row = packed + rowStart(i);
        int32_t j = 0;
        for (; j + 3 <= i; j += 4) *reinterpret_cast<Four*>(row + j) += a4 * *reinterpret_cast<const Four*>(x + j);
        for (; j <= i; j++) row[j] += ax * x[j];
    }
}

// Sweeps the packed symmetric matrix of the given order on one pivot k, in place.
//
// The status bytes tell which pivots are already swept ('1'). The matrix is kept symmetric and
// every block is stored with the sign a caller reads directly: after the pivots of a set S
// have been swept (one at a time, in any order), with R the pivots not swept,
//   S×S block  = +A_SS⁻¹
//   R×S block  = A_RS A_SS⁻¹          (regression of the R rows on the S columns)
//   R×R block  = A_RR − A_RS A_SS⁻¹ A_SR   (the Schur complement)
// so a bordered information matrix swept over S holds the covariance block, the step
// I_SS⁻¹g_S in its border row and −g_S′I_SS⁻¹g_S in its corner.
//
// One pivot step with d = A(k, k), for i, j ≠ k:
//   A(i, j) := A(i, j) + A(i, k)·A(k, j)/d   when both i and j are swept,
//   A(i, j) := A(i, j) − A(i, k)·A(k, j)/d   otherwise;
//   A(i, k) := −A(i, k)/d when i is swept, +A(i, k)/d when it is not;
//   A(k, k) := 1/d, and the status byte of k becomes '1'.
//
// The pivot is swept only when its diagonal exceeds the tolerance: d > tol for tol >= 0, and
// |d| > |tol| for a negative tolerance (which admits negative pivots). A pivot already marked
// '1' is not swept again. Returns 1 when the pivot was swept, else 0 (matrix and status
// untouched). The work vector (order doubles, or null) holds the scaled pivot column.
int32_t sweepPivot(double* packed, int32_t pivot, int32_t order, char* status, double* work,
                   double tol) {
    if (packed == nullptr || status == nullptr || pivot < 0 || pivot >= order) return 0;
    if (status[pivot] == '1') return 0;
    const int64_t k = pivot;
    const double d = packed[rowStart(k) + k];
    bool accepted = tol >= 0.0 ? d > tol : std::fabs(d) > -tol;
    if (!accepted || d == 0.0) return 0;

    std::vector<double> local;
    if (work == nullptr) {
        local.resize(static_cast<size_t>(order));
        work = local.data();
    }
    auto at = [packed](int64_t i, int64_t j) -> double& {
        return i >= j ? packed[rowStart(i) + j] : packed[rowStart(j) + i];
    };
    // The pivot column divided by the pivot.
    for (int64_t i = 0; i < order; i++) work[i] = (i == k) ? 0.0 : at(i, k) / d;

    for (int64_t i = 0; i < order; i++) {
        if (i == k) continue;
        const double aik = at(i, k);
        const bool sweptI = status[i] == '1';
        double* row = packed + rowStart(i);
        for (int64_t j = 0; j <= i; j++) {
            if (j == k) continue;
            double update = aik * work[j];
            row[j] += (sweptI && status[j] == '1') ? update : -update;
        }
    }
    for (int64_t i = 0; i < order; i++) {
        if (i == k) continue;
        at(i, k) = status[i] == '1' ? -work[i] : work[i];
    }
    packed[rowStart(k) + k] = 1.0 / d;
    status[k] = '1';
    return 1;
}

}  // namespace

void fillVectorArithmetic(HostVector& v) {
    v.zinner = innerProduct;
    v.zvenorm = euclideanNorm;
    v.zscp = packedRankOne;
    v.zsweep = sweepPivot;
}

}  // namespace qev
