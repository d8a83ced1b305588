// The normal distribution function, its quantile and the chi-square tail against Boost.Math
// and the standalone R mathematics library, when the build found them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "numerics/numerics.h"

#if QEV_BENCH_BOOST
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#endif
#if QEV_BENCH_RMATH
#define MATHLIB_STANDALONE
#include <Rmath.h>
#endif

namespace {

// Times three functions over fixed arrays of 1024 arguments, built once at start-up and shared by
// every library, so that the timings compare like with like. Each benchmark passes an array and a
// small lambda to sweep, which calls it on every element per iteration. Boost and R variants are
// compiled in when their macros are set.
std::vector<double> points(double lo, double hi, int n) {
    std::vector<double> v(n);
    // Takes midpoints of n equal steps, so neither end is reached: the first z is about -8.991.
    for (int i = 0; i < n; i++) v[i] = lo + (hi - lo) * (i + 0.5) / n;
    return v;
}

const std::vector<double> zs = points(-9, 9, 1024);
// The exponents are evenly spaced, not the probabilities, so the sweep is mostly lower tail: about
// 20 of the 1024 values exceed 0.5.
const std::vector<double> ps = [] {
    std::vector<double> v = points(-15, -0.0001, 1024);
    for (double& p : v) p = std::pow(10.0, p);
    return v;
}();
const std::vector<double> chis = points(0.1, 60, 1024);

template <typename F>
void sweep(benchmark::State& state, const std::vector<double>& xs, F f) {
    for (auto _ : state) {
        double s = 0;
        for (double x : xs) s += f(x);
        // Using the sum keeps the compiler from dropping the calls whose results are otherwise
        // unused.
        benchmark::DoNotOptimize(s);
    }
    // One iteration is a whole sweep, so this turns the rate into single calls per second.
    state.SetItemsProcessed(state.iterations() * xs.size());
}

}  // namespace

static void NormalCdf_qev(benchmark::State& s) { sweep(s, zs, [](double x) { return zprbnrm(x); }); }
static void NormalQuantile_qev(benchmark::State& s) { sweep(s, ps, [](double p) { return zprobit(p); }); }
static void ChiSquareTail_qev(benchmark::State& s) { sweep(s, chis, [](double x) { return zpgx2(x, 7); }); }
BENCHMARK(NormalCdf_qev);
BENCHMARK(NormalQuantile_qev);
BENCHMARK(ChiSquareTail_qev);

#if QEV_BENCH_BOOST
static void NormalCdf_boost(benchmark::State& s) {
    // Built outside the sweep, so its construction is not timed.
    boost::math::normal_distribution<double> n;
    sweep(s, zs, [&](double x) { return boost::math::cdf(n, x); });
}
static void NormalQuantile_boost(benchmark::State& s) {
    boost::math::normal_distribution<double> n;
    sweep(s, ps, [&](double p) { return boost::math::quantile(n, p); });
}
static void ChiSquareTail_boost(benchmark::State& s) {
    boost::math::chi_squared_distribution<double> c(7);
    // The complement computes the upper tail directly; 1 - cdf would lose digits near x = 60,
    // where the tail is about 1.5e-10.
    sweep(s, chis, [&](double x) { return boost::math::cdf(boost::math::complement(c, x)); });
}
BENCHMARK(NormalCdf_boost);
BENCHMARK(NormalQuantile_boost);
BENCHMARK(ChiSquareTail_boost);
#endif

#if QEV_BENCH_RMATH
static void NormalCdf_rmath(benchmark::State& s) { sweep(s, zs, [](double x) { return pnorm(x, 0, 1, 1, 0); }); }
static void NormalQuantile_rmath(benchmark::State& s) { sweep(s, ps, [](double p) { return qnorm(p, 0, 1, 1, 0); }); }
// The first 0 after the 7 degrees of freedom selects the upper tail, as in the other variants.
static void ChiSquareTail_rmath(benchmark::State& s) { sweep(s, chis, [](double x) { return pchisq(x, 7, 0, 0); }); }
BENCHMARK(NormalCdf_rmath);
BENCHMARK(NormalQuantile_rmath);
BENCHMARK(ChiSquareTail_rmath);
#endif

BENCHMARK_MAIN();
