// Independent references for the numerical library's tests: Boost.Math in long double.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/inverse_gaussian.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>

namespace numref {

// Reference values are computed in long double, then relErr measures a double result against them
// without first rounding the reference.
typedef long double LD;

inline LD Phi(LD x) { return boost::math::cdf(boost::math::normal_distribution<LD>(), x); }
// Taking the complement keeps the far tail's digits: at x = 20 the tail is near 2.8e-89, and 1 -
// Phi(x) would cancel to 0.
inline LD PhiUpper(LD x) {
    return boost::math::cdf(boost::math::complement(boost::math::normal_distribution<LD>(), x));
}
// By Boost's default policy, p = 0 or 1 throws rather than returning an infinity.
inline LD probit(LD p) { return boost::math::quantile(boost::math::normal_distribution<LD>(), p); }
inline LD gammaP(LD a, LD x) { return boost::math::gamma_p(a, x); }
inline LD gammaQ(LD a, LD x) { return boost::math::gamma_q(a, x); }
// Derivative of gammaP in x, not in a.
inline LD gammaDensity(LD a, LD x) { return boost::math::gamma_p_derivative(a, x); }
inline LD lnGamma(LD x) { return boost::math::lgamma(x); }
inline LD chisqQuantile(LD df, LD p) {
    return boost::math::quantile(boost::math::chi_squared_distribution<LD>(df), p);
}

// A zero reference yields the absolute error; a NaN in v carries through, so an upper-bound check
// on the result fails.
inline double relErr(double v, LD ref) {
    if (ref == 0) return std::fabs(v);
    return static_cast<double>(std::fabs((static_cast<LD>(v) - ref) / ref));
}

// Tests the sign, exponent and top four fraction bits together, so an ordinary quiet NaN (0x7FF8
// or 0xFFF8 on top) is not matched; lower bits are ignored.
inline bool isHostMissingBits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return (b >> 48) == 0xFFFFu;
}

}  // namespace numref
