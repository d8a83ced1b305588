// The fitting engine's entries for one BY group: the intercept-only model that starts every
// fit, and the fit entry with its start values and the handling of the fit's outcome.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"
#include "host/hostcalls.h"

// ---------------------------------------------------------------------------------------
// The intercept-only model.

// LogiControl.startVector (the intercept-only intercepts, then p zeros) and
// LogiControl.neg2LogL0: in closed form without an OFFSET, iterated from clustered
// least-squares start values with one. Returns 0.
int32_t InitialValues(LogiControl* ctl);
// k-means clusters of the analysis records (design columns and the offset) summarised into the
// weighted least-squares system `out` (a BorderedInfo of order n + 1). Returns 1.
int32_t logiclu(LogiControl* ctl, int32_t clusters, double* out);
// The weighted least-squares system of the link-transformed cumulative proportions of `rows`
// cluster rows (q = p + 1 centroid coordinates, the k level weights, the total weight).
int32_t wls(LogiControl* ctl, const double* clusters, int32_t rows, double* out);
// The per-link response and weight of a cumulative proportion.
void lg(double phat, double total, double* y, double* weight);
void nm(double phat, double total, double* y, double* weight);
void wb(double phat, double total, double* y, double* weight);
// The link transform of a probability.
double linkfn(uint32_t link, double p);

// Seed search of the clustering: offers observation x (nvar coordinates, weight w) to the
// seeds (rows of nvar doubles, at most maxseeds). Per seed, wsum holds its weight, nearest the
// index of its nearest other seed and dist the squared distance to it. Mode 0 only adds seeds,
// 1 also moves the nearest seed to the weighted mean, 2 and 3 (4 also while seeds remain to
// be made) replace one seed of the closest pair by an observation farther from every seed.
// Returns 1 when the observation is skipped (weight not above 0, or a missing coordinate).
int32_t zfast(int32_t mode, int32_t nvar, int32_t maxseeds, double radius, double weight,
              const double* x, int32_t* nearest, double* dist, double* wsum, double* seeds,
              int32_t* nseeds);

// ---------------------------------------------------------------------------------------
// The fit entry.

// One maximum-likelihood fit of the in-model effects: 0 the fit can be reported (also after
// a warning), 112 it failed, −1 NOFIT (only the global score statistic was computed).
int32_t logiitr(LogiControl* ctl);
// The fit with the step-halving loop (RIDGING=NONE) and with the ridged loop.
int32_t itr1(LogiControl* ctl);
int32_t itr2(LogiControl* ctl);
// Defines the IterHistory table for the loop: the Ridge column instead of Step when ridge is
// set, only the k intercepts when interceptsOnly is set. Returns the table object.
void* logipr5(LogiControl* ctl, int32_t ridge, int32_t interceptsOnly);
// A zeroed block of `pool` (null: the analysis pool, else the BY group's); the run ends with
// 1016 when there is no room.
void* fitAlloc(LogiControl* ctl, AllocatorObject* pool, size_t bytes);
// Whether the fit's output is printed: not NOPRINT, and an output manager.
bool logiPrinting(const LogiControl* ctl);
// A note of the fit's output when printing: message `message` of set 372 with its arguments,
// at level 1, aligned 'l' (left) or 'c' (centred).
void logiNote(LogiControl* ctl, int32_t message, char alignment, HostArgs args = {});
// Writes the status of the fit (LogiControl.fitMode, textBuffer, fitClass) as the one row of
// the ConvergenceStatus table, under the template path given.
void logiConvergenceRow(LogiControl* ctl, const char* templatePath);
