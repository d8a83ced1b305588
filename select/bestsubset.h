// Best-subset search by the score criterion: for every subset size the BEST subsets of
// candidate columns with the smallest residual 1 - g_S' A_SS^-1 g_S of a packed symmetric
// matrix whose last row is the response side (the score vector, corner 1), found by a
// branch-and-bound walk over the subsets.
#pragma once

#include <cstdint>
#include <vector>

struct LogiControl;

struct BestSubsetState {
    int32_t m = 0;                      // order of the caller's matrix
    std::vector<int32_t> candidates;    // candidate indices, the border index last
    int32_t nCandidates = 0;            // without the border
    int32_t forced = 0;                 // the first `forced` candidates are in every subset
    int32_t best = 1;                   // subsets kept per size
    int32_t start = 1, stop = 1;        // sizes kept
    double singular = 1e-12;
    std::vector<double> matrix;         // the caller's matrix (packed, order m)
    std::vector<double> reference;      // diagonal before any sweep, per matrix index
    std::vector<const char*> names;     // per matrix index, blank-padded to nameLength
    int32_t nameLength = 0;
    // The kept lists: size s (1-based) at entries (s - 1) * best .. s * best - 1, best first.
    std::vector<double> residual;
    std::vector<std::vector<uint8_t>> masks;   // per entry: one byte per candidate (in the subset)
    std::vector<char> stored;                  // per entry: holds a subset
    double smallestPivot = 1.0;
    int64_t work = 0;
};

// Sets up the search; 0, or 1 when the arguments cannot describe one.
int32_t zrsqi(const double* matrix, int32_t m, const int32_t* candidates, int32_t nCandidates,
              int32_t best, int32_t forced, int32_t start, int32_t stop, double singular,
              const double* reference, const char* const* names, int32_t nameLength,
              BestSubsetState* state);
// Runs the search: 0, 4 (invalid or repeated candidate or name), 6 (too many candidates),
// 7 (no nonsingular free candidate) or 12 (a diagonal element not positive).
int32_t zrsqfrw(BestSubsetState* state);
// Releases the state's arrays.
void zrsqfr(BestSubsetState* state);
