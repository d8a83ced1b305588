// Pieces shared by the two iteration loops (step halving and ridging): the convergence test,
// the trial acceptance tolerance, the IterHistory rows and the status of the finished fit.
#pragma once

#include <cfloat>
#include <cstdint>

#include "fit/fit.h"

constexpr double FIT_HUGE = DBL_MAX;   // −2 log L of a trial that cannot be taken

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

// The state of one iteration loop, shared by the halving and the ridged loop. b is the
// ParmVector being improved, b_prev and b_try the two work vectors; I and C are
// LogiControl.information and LogiControl.covariance.
struct LoopState {
    int32_t mode;          // 0 the model fit (SweepMask pivots), else the intercept-only fit
    int32_t m;             // the parameters stepped: the first m
    bool check;            // the separation check from iteration 8
    bool relativeToNew;    // XCONV relative to the new estimates (ridged loop)
    bool fresh;            // the information at b is still to be passed for
    int32_t pivots;        // of the step of this iteration
    uint32_t criterion;    // the convergence criterion met
    double f;              // −2 log L at b
    double fPrev;          // at the previous iteration's b
    double fNext;          // at the next iteration's b, when already known (an accepted trial)
    double* b;
    double* bPrev;
    double* bTry;
    IterationOutput output;
};

// Starts a loop on b: iteration 0, b_prev := b, the IterHistory instance opened (table null:
// none). With startPass, LogiControl.information already holds the information pass at b and
// *startPass its −2 log L, so the first iteration does not pass over the records again.
void beginLoop(LogiControl* ctl, LoopState* st, double* b, int32_t mode, int32_t m,
               bool relativeToNew, bool check, void* table, const double* startPass);

// The first steps of an iteration while LogiControl.iteration is within MAXITER: the
// information pass at b (unless the accepted trial brought it), the IterHistory row, C := I
// and the step from b into b_try, then the convergence test, the separation check and the
// MAXITER limit. Returns true to go on to the trial; false when the loop ends, with the
// FitOutcome that ends it in *outcome (left as it is when the iterations have run out).
bool iterationHead(LogiControl* ctl, LoopState* st, int32_t* outcome);

// −2 log L at b_try with its information in C, or FIT_HUGE when the step swept no pivot.
double trialNeg2LogL(LogiControl* ctl, LoopState* st);

// Takes the trial: I := C, b_prev := b, b := b_try, its −2 log L for the next iteration.
void acceptTrial(LogiControl* ctl, LoopState* st, double fTry);

// C back to the information at b, swept as the step routine sweeps it: how a loop that finds
// no better trial leaves C, so that the covariance the fit reports belongs to b.
void resweepAtEstimates(LogiControl* ctl, LoopState* st);

// Ends an iteration: f_prev := f, f := the next f, LogiControl.iteration + 1.
void nextIteration(LogiControl* ctl, LoopState* st);

// Ends the loop with its outcome: −2 log L of b in LogiControl.neg2LogL, the ITPRINT output
// after the rows, and the status of the fit (finishFit). Returns the outcome.
int32_t endLoop(LogiControl* ctl, LoopState* st, int32_t outcome, bool ridged);

struct NameEntry;
struct OutLabel;
// A name list read as the output layer's labels (the two records share their layout).
const OutLabel* nameLabels(const NameEntry* names);

// Records the outcome of a loop: LogiControl.fitClass and fitMode, the status text in
// LogiControl.textBuffer and the log message. mode 1 is the intercept-only fit; ridged tells
// which loop ran.
void finishFit(LogiControl* ctl, int32_t outcome, uint32_t criterion, int32_t mode, bool ridged);
