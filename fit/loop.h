// Pieces shared by the two iteration loops (step halving and ridging): the convergence test,
// the trial acceptance tolerance, the IterHistory rows and the status of the finished fit.
#pragma once

#include <cstdint>

#include "fit/fit.h"

constexpr double FIT_HUGE = 1.7976931348623157e308;   // −2 log L of a trial that cannot be taken

// The criterion (a ConvergeCriterion bit) met at iteration t, or 0. At t = 0 only GCONV is
// tested; later the criteria of LogiControl.convergeMask in the order ABSFCONV, GCONV, FCONV,
// XCONV. f is −2 log L at b, C the information at b swept by the step routine. XCONV measures
// each change relative to the previous value (relativeToNew false) or the new one (true)
// unless that value is below 0.01 in magnitude.
uint32_t convergedCriterion(const LogiControl* ctl, uint32_t t, double f, double fPrev,
                            const double* C, const double* b, const double* bPrev,
                            bool relativeToNew);

// Largest rise of −2 log L that still accepts a trial: 1e-12 of f when f is positive.
inline double acceptanceTolerance(double f) { return f > 0.0 ? 1e-12 * f : 1e-12; }

// The ITPRINT output of one loop: the "Itprint" group and the open IterHistory instance, both
// null when there is no table (no ITPRINT, or NOPRINT).
struct IterationOutput {
    void* group;
    void* instance;
};

// Opens the group and the IterHistory instance of the table defined for the fit.
void openIterationHistory(LogiControl* ctl, void* table, IterationOutput* out);

// Emits one IterHistory row from the bound fields.
void emitIterationRow(LogiControl* ctl, IterationOutput* out);

// Ends the rows, then (after at least one iteration) the LoglikeChange factoid with the last
// change of −2 log L, and the LastGradient matrix over the first m positions; closes the group.
void closeIterationHistory(LogiControl* ctl, IterationOutput* out, double change, int32_t mode,
                           int32_t m);

struct NameEntry;
struct OutLabel;
// A name list read as the output layer's labels (the two records share their layout).
const OutLabel* nameLabels(const NameEntry* names);

// Records the outcome of a loop: LogiControl.fitClass and fitMode, the status text in
// LogiControl.textBuffer and the log message. mode 1 is the intercept-only fit; ridged tells
// which loop ran.
void finishFit(LogiControl* ctl, int32_t outcome, uint32_t criterion, int32_t mode, bool ridged);
