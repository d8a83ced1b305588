// The fitting engine: the link functions, the passes over the analysis records (objective),
// the iteration loops (solver), the separation check and the covariance matrices.
#pragma once

#include <cstdint>
#include <vector>

#include "core/logicontrol.h"
#include "core/parmvector.h"
#include "numerics/numerics.h"

// The status of one fit.
enum FitOutcome : int32_t {
    FIT_CONVERGED = 0,
    FIT_NO_BETTER = 1,          // step halving or ridging found no better likelihood
    FIT_MAXITER = 2,
    FIT_BAD_INTERCEPTS = 3,     // intercepts not increasing
    FIT_MISSING_START = 4,
    FIT_QUASI_SEPARATION = 5,
    FIT_COMPLETE_SEPARATION = 6,
    FIT_FAILURE = 7,
};

// ---------------------------------------------------------------------------------------
// Link functions (LINK codes of LogiControl.link).

double logiclg(double x);
double logicwb(double x);
int32_t logilnm(int32_t mode, double* x, void* unused, double* out);
int32_t logilwb(int32_t mode, double* x, void* unused, double* out);
void logicpd(uint32_t link, double eta, double* F, double* f, double* fprime);
void logipdv(double* P, const double* v, int32_t m);

// The likelihood routine of a LINK code: zprbllg, logilnm or logilwb.
LinkLikelihoodFn logiLinkFn(uint32_t link);

// The routine the passes use: LogiControl.linkFn, or the one of LogiControl.link when unset.
LinkLikelihoodFn logiActiveLinkFn(const LogiControl* ctl);

struct AnalysisRecord;
// η = offset + x′β of an analysis record in the layout L, at the slopes β.
double logiRecordEta(const AnalysisRecord& L, const double* rec, const double* slopes);

// The argument x of the likelihood routine for response level r (0 .. k) at the intercepts of b
// and the linear part eta (offset + x′β), and the routine's mode: −2 at α_1 + η for the first
// level, −1 at α_k + η for the last, −3 with the centre and half-width of the two intercepts
// around a middle level (x[1] is 0 for the other two).
int32_t logiLevelArgument(const double* b, int32_t k, int32_t r, double eta, double x[2]);

// −log π of response level r (0 .. k) at the intercepts of b and the linear part eta, with the
// likelihood routine fn.
double logiLevelPiece(LinkLikelihoodFn fn, const double* b, int32_t k, int32_t r, double eta);

// The level pieces of one pass at the intercepts of b. Under the logit link a pass may share
// the pieces of a point (logisticTailLog), and the middle levels' intervals are taken once
// (logisticInterval; level r, 0 < r < k, at r − 1), as their centres and widths are the same
// for every record.
struct PassLevels {
    LinkLikelihoodFn fn;
    const double* b;
    int32_t k;
    bool logit;
    std::vector<LogisticInterval> intervals;
    std::vector<double> centres;   // (α_r + α_{r+1})·0.5
};
void logiPassLevels(PassLevels* levels, LinkLikelihoodFn fn, const double* b, int32_t k);

// Whether the pass may share the logit link's pieces.
inline bool logiPassLevelsShared(const PassLevels& levels) { return levels.logit; }

// logiLevelPiece at the pass's intercepts, a middle level's interval taken from the pass.
inline double logiPassLevelPiece(const PassLevels& levels, int32_t r, double eta) {
    if (logiPassLevelsShared(levels) && r > 0 && r < levels.k) {
        const LogisticInterval& v = levels.intervals[static_cast<size_t>(r - 1)];
        return v.empty ? NUM_HUGE_PIECE : logisticIntervalPiece(v, levels.centres[static_cast<size_t>(r - 1)] + eta);
    }
    return logiLevelPiece(levels.fn, levels.b, levels.k, r, eta);
}

// The fitted probability of the first response level for an analysis record in the layout L,
// at the estimates b of a model with k intercepts.
double logiFirstLevelProbability(LinkLikelihoodFn fn, const AnalysisRecord& L, const double* rec,
                                 const double* b, int32_t k);

// ---------------------------------------------------------------------------------------
// Passes over the analysis records. Each stores −2 log L in LogiControl.neg2LogL; the
// information passes also fill the BorderedInfo A (zeroed first). Every pass returns 0, or 1
// when the records could not be read (A and −2 log L are then those of no records).

int32_t logilrt(LogiControl* ctl, const double* b);
int32_t logiscp(LogiControl* ctl, const double* b, double* A);
int32_t logisc0(LogiControl* ctl, const double* b, double* A);
int32_t sscp0(LogiControl* ctl, const double* b, double* A);
int32_t sscp1(LogiControl* ctl, const double* b, double* A);
int32_t sscp2(LogiControl* ctl, const double* b, double* A);
int32_t sscp3(LogiControl* ctl, const double* b, double* A);

// ---------------------------------------------------------------------------------------
// Iteration.

// One scoring or Newton step: sweeps A (order n + 1) over the pivots i < m selected by
// SweepMask (mode 0) or by ParmStatus below '2' (other modes), then b_new = b_old + step on
// the swept pivots, b_old elsewhere. Returns the number of pivots swept, or −1 when the
// intercepts of b_new are not increasing. b_old and b_new may be the same vector.
int32_t logitas(LogiControl* ctl, int32_t mode, double* A, int32_t m, const double* b_old,
                double* b_new);

// The loop with step halving (RIDGING=NONE) on LogiControl.beta; table is the IterHistory
// table or null. Returns a FitOutcome (−1 when MAXITER is negative). With startPass,
// LogiControl.information already holds the information pass at the estimates and *startPass
// its −2 log L (the fit entry made that pass for the global score statistic).
int32_t logicon(LogiControl* ctl, void* table, const double* startPass = nullptr);

// The loop with ridging on b: mode 0 the model fit over all n parameters, mode 1 the
// intercept-only fit over the first k. Returns a FitOutcome. startPass as for logicon.
int32_t logirid(LogiControl* ctl, double* b, int32_t mode, void* table,
                const double* startPass = nullptr);

// Applies a ridge to the first m diagonal elements of a PackedMatrix: × (1 + λ), or + λ.
void ridgeit(double* matrix, int32_t m, double lambda, int32_t absolute);

// ---------------------------------------------------------------------------------------
// Separation check: 6 complete, 5 quasi-complete, −1 suspicious, 0 nothing found.
int32_t logisep(LogiControl* ctl, const double* b, const double* M);

// ---------------------------------------------------------------------------------------
// Covariance and correlation matrices of the final model.

// Builds in `out` the matrix printed by COVB (correlation = 0) or CORRB (1) from the swept
// matrix V: the in-model parameters in order, a parameter that is not estimable shown as the
// host missing value. Returns the dimension d; out holds d(d+1)/2 doubles.
int32_t logiCovarianceMatrix(LogiControl* ctl, const double* V, double* out, int32_t correlation);

// Prints the COVB and CORRB matrices asked for (LogiControl.covb, LogiControl.corrb).
int32_t logicov(LogiControl* ctl, const double* V);
