// Plain dense linear algebra for tests: an independent reference for the packed kernels.
// Matrices are row-major std::vector<double> of n × n.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace dense {

typedef std::vector<double> Matrix;

// Reduces a to upper-triangular form by Gaussian elimination with partial pivoting, applying
// the same row operations to b when given; returns the determinant.
inline double eliminate(Matrix& a, std::vector<double>* b, size_t n) {
    double det = 1.0;
    for (size_t c = 0; c < n; c++) {
        size_t p = c;
        for (size_t r = c + 1; r < n; r++)
            if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
        if (p != c) {
            for (size_t j = 0; j < n; j++) std::swap(a[c * n + j], a[p * n + j]);
            if (b) std::swap((*b)[c], (*b)[p]);
            det = -det;
        }
        det *= a[c * n + c];
        if (a[c * n + c] == 0.0) continue;
        for (size_t r = c + 1; r < n; r++) {
            double f = a[r * n + c] / a[c * n + c];
            for (size_t j = c; j < n; j++) a[r * n + j] -= f * a[c * n + j];
            if (b) (*b)[r] -= f * (*b)[c];
        }
    }
    return det;
}

// Solves A x = b by Gaussian elimination with partial pivoting and back substitution.
inline std::vector<double> solve(Matrix a, std::vector<double> b) {
    const size_t n = b.size();
    eliminate(a, &b, n);
    std::vector<double> x(n);
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t j = i + 1; j < n; j++) s -= a[i * n + j] * x[j];
        x[i] = s / a[i * n + i];
    }
    return x;
}

inline double determinant(Matrix a, size_t n) { return eliminate(a, nullptr, n); }

// The inverse, one solve per column of the identity.
inline Matrix inverse(const Matrix& a, size_t n) {
    Matrix inv(n * n);
    for (size_t c = 0; c < n; c++) {
        std::vector<double> e(n, 0.0);
        e[c] = 1.0;
        std::vector<double> x = solve(a, e);
        for (size_t r = 0; r < n; r++) inv[r * n + c] = x[r];
    }
    return inv;
}

inline Matrix multiply(const Matrix& a, const Matrix& b, size_t n) {
    Matrix c(n * n, 0.0);
    for (size_t i = 0; i < n; i++)
        for (size_t k = 0; k < n; k++)
            for (size_t j = 0; j < n; j++) c[i * n + j] += a[i * n + k] * b[k * n + j];
    return c;
}

inline Matrix transpose(const Matrix& a, size_t n) {
    Matrix t(n * n);
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++) t[j * n + i] = a[i * n + j];
    return t;
}

// M D M′ for a random M (entries uniform on [−1, 1]) and the given diagonal D: by Sylvester's
// law of inertia its inertia is that of D.
inline Matrix congruent(const std::vector<double>& d, std::mt19937& rng) {
    const size_t n = d.size();
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix m(n * n);
    for (double& v : m) v = u(rng);
    Matrix md(n * n);
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++) md[i * n + j] = m[i * n + j] * d[j];
    return multiply(md, transpose(m, n), n);
}

// Packs the lower triangle by rows.
inline std::vector<double> pack(const Matrix& a, size_t n) {
    std::vector<double> p;
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j <= i; j++) p.push_back(a[i * n + j]);
    return p;
}

inline Matrix unpack(const std::vector<double>& p, size_t n) {
    Matrix a(n * n);
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j <= i; j++) a[i * n + j] = a[j * n + i] = p[i * (i + 1) / 2 + j];
    return a;
}

}  // namespace dense
