// The exact engine: the conditional distribution of the sufficient statistics of each exact
// test by the network algorithm, and the exact inference on that distribution.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "exact/exact.h"

// Keys of the network compare component by component; components within this absolute
// distance (on the scaled statistics) are equal.
constexpr double EXACT_KEY_TOLERANCE = 1e-8;
// Counts are exact integers below 2^53.
constexpr double EXACT_COUNT_LIMIT = 9007199254740992.0;

// Lexicographic order of partial-sum vectors with the key tolerance.
struct ExactKeyLess {
    bool operator()(const std::vector<double>& a, const std::vector<double>& b) const {
        for (size_t j = 0; j < a.size(); j++) {
            double d = a[j] - b[j];
            if (d > EXACT_KEY_TOLERANCE) return false;
            if (d < -EXACT_KEY_TOLERANCE) return true;
        }
        return false;
    }
};

// One point of a network: its count in the stage being built and in the previous stage (after
// the last stage, the final count of the point).
struct NetworkNode {
    double current;
    double previous;
};
typedef std::map<std::vector<double>, NetworkNode, ExactKeyLess> NetworkTree;

// The final distribution of one test: the support points in key order, each with all nparm
// scaled components, and their counts.
struct ExactDistribution {
    int32_t nparm;
    int32_t npoints;
    std::vector<double> keys;     // npoints × nparm
    std::vector<double> counts;   // npoints
};

// The running state of the engine for one BY group.
struct NetworkBlock {
    double startTime;        // clock at the engine's start, common to all networks
    double lastStatusTime;   // clock at the last status line
};

int32_t zxclmsa(ExactProblem* problem, ExactTestsHeader* header);
int32_t SortData(ExactProblem* problem, const std::vector<uint8_t>& testMask);
int32_t BuildNetwork(ExactProblem* problem, ExactTest* test, ExactDistribution* dist, const double* t,
                     double* observedCount, const std::vector<uint8_t>& testMask,
                     NetworkBlock* block);
int32_t TrimNetwork(const ExactDistribution& base, ExactDistribution* dist, const double* t,
                    double* observedCount, const std::vector<uint8_t>& testMask);

// Exact tests, estimates and limits of one test from its distribution (statistics scaled).
int32_t zxclpvl(ExactProblem* problem, ExactTest* test, const ExactDistribution& dist, const double* t,
                double observedCount, UtilFile* exactFile, int64_t* positionNote);
