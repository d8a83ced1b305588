// The exact engine: the conditional distribution of the sufficient statistics of each exact
// test by the network algorithm, and the exact inference on that distribution.
#pragma once

#include <cstdint>
#include <vector>

#include "exact/exact.h"

// Scaled statistics (each divided by its column's largest absolute value) within this distance
// are the same value.
constexpr double EXACT_KEY_TOLERANCE = 1e-8;
// Counts are exact integers below 2^53.
constexpr double EXACT_COUNT_LIMIT = 9007199254740992.0;

// The final distribution of one test: the support points in key order, each with all nparm
// components, and their counts. Counts are kept relative to a common power of two, so they
// neither overflow nor lose precision however large they grow: the count of point i is
// counts[i] · 2^exponent.
struct ExactDistribution {
    int32_t nparm;
    int32_t npoints;
    std::vector<double> keys;          // npoints × nparm, scaled statistics
    std::vector<double> values;        // npoints × nparm, the statistics in the data's own units
    std::vector<long double> counts;   // npoints
    int64_t exponent;
};

// How the values of one column become integers: every value is an integer multiple of the
// column's step, so partial sums are exact integers and equal sums are equal keys. A column
// of decimals with at most EXACT_MAX_DECIMALS digits is read exactly; any other column is
// rounded to a grid of 2^-EXACT_GRID_BITS of its largest absolute value, finer than the key
// tolerance.
constexpr int32_t EXACT_MAX_DECIMALS = 9;
constexpr int32_t EXACT_GRID_BITS = 27;
struct ColumnLattice {
    bool grid;           // rounded to the grid rather than read as decimals
    int32_t decimals;    // value = multiple · step / 10^decimals (grid: · 2^-bits · scale)
    int64_t step;        // common factor of the column's integer values
    double scale;        // the column's largest absolute value
};

// The running state of the engine for one BY group.
struct NetworkBlock {
    double startTime;        // clock at the engine's start, common to all networks
    double lastStatusTime;   // clock at the last status line
    double memoryBudget;     // bytes a network may hold
    std::vector<ColumnLattice> lattice;   // per exact parameter
    std::vector<int64_t> observed;        // the observed statistics in lattice units
};

// The statistic of a column whose lattice sum is `multiple`, in the data's own units.
double LatticeValue(const ColumnLattice& c, int64_t multiple);

int32_t zxclmsa(ExactProblem* problem, ExactTestsHeader* header);
int32_t SortData(ExactProblem* problem, const std::vector<uint8_t>& testMask);
int32_t BuildNetwork(ExactProblem* problem, ExactTest* test, ExactDistribution* dist, long double* observedCount,
                     const std::vector<uint8_t>& testMask,
                     NetworkBlock* block);
int32_t TrimNetwork(const ExactDistribution& base, ExactDistribution* dist, const double* t,
                    long double* observedCount, const std::vector<uint8_t>& testMask);

// Exact tests, estimates and limits of one test from its distribution (statistics scaled).
int32_t zxclpvl(ExactProblem* problem, ExactTest* test, const ExactDistribution& dist, const double* t,
                long double observedCount, UtilFile* exactFile, int64_t* positionNote);
