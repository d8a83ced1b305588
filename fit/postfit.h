// The post-fit pass: after a fit that can be reported, one pass over the analysis records at
// the estimates gives the final −2 log L, the likelihood-ratio chi-square, the concordance
// counts of the predicted probabilities and, for an ordinal response, the score test of the
// proportional-odds (equal-slopes) assumption.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"

// Number of bins of the predicted probabilities for the concordance counts.
constexpr int32_t ASSOCIATION_BINS = 500;

// Computes LogiControl.neg2LogL, lrChiSq, concordant, discordant and (when the test applies)
// propOddsChiSq at the estimates b. Returns 0; does nothing under NOPRINT.
int32_t logiprd(LogiControl* ctl, const double* b);

// The bin of a predicted probability of a level above the first: floor(500·p), 499 for
// p = 1.0; a value outside [0, 1] (or not a number) goes to the nearer end.
int32_t associationBin(double pUp);

// Weighted concordant and discordant pair counts of `bins` rows of `levels` counters each
// (row b, level i at bins[b·levels + i]); every pair is counted once from each side, and a
// pair whose two observations share a bin is tied (counted in neither). Rows that are all zero
// are skipped; with fewer than two non-empty rows both counts are 0. work: 2·levels doubles.
void concordanceCounts(const double* bins, int32_t nBins, int32_t levels, double* work,
                       double* concordant, double* discordant);
