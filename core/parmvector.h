// The shared vocabulary of the fit: the parameter vector, the information matrix bordered by
// the gradient, the status strings and the sweep over them.
//
// ParmVector: n = k + p doubles, the k intercepts in response-level order, then the p slopes
// in design-column order. Parameters outside the current model hold 0.
//
// BorderedInfo: a PackedMatrix of order n + 1. Rows and columns 0 .. n-1 hold the information
// of the parameters (expected under Fisher scoring, observed under TECHNIQUE=NEWTON); row n,
// columns 0 .. n-1, the gradient of log L; the corner (n, n) starts at 0. Swept over a pivot
// set S it holds +I_SS⁻¹ in the S×S block (the covariance of the estimates), the step
// I_SS⁻¹g_S in row n at the positions of S, and −g_S′I_SS⁻¹g_S in the corner, so minus the
// corner is the score chi-square.
//
// Status strings, one ASCII byte per position: ParmStatus and EffectStatus ('0' included,
// '1' in the model, '2' out of it; below '2' means in the model), SweepMask ('1' sweep this
// pivot) and SweepResult ('1' swept, '0' singular or dependent on earlier pivots).
#pragma once

#include <cstdint>

#include "core/logicontrol.h"
#include "numerics/packed.h"

constexpr char STATUS_INCLUDED = '0';
constexpr char STATUS_IN_MODEL = '1';
constexpr char STATUS_OUT = '2';
constexpr char STATUS_HELD = '3';      // the first intercept under NOINT (never swept)
constexpr char SWEPT = '1';
constexpr char NOT_SWEPT = '0';

// True for a ParmStatus or effect status that counts as in the model.
inline bool inModel(char status) { return status < STATUS_OUT; }

// Dimensions of the current BY group's fit.
struct FitDims {
    int32_t k;   // intercepts
    int32_t p;   // slopes
    int32_t n;   // parameters
};

// The intercepts, slopes and parameters of the current BY group's fit.
inline FitDims fitDims(const LogiControl* ctl) {
    FitDims d;
    d.k = static_cast<int32_t>(ctl->nIntercepts);
    d.p = static_cast<int32_t>(ctl->nSlopes);
    d.n = d.k + d.p;
    return d;
}

// Doubles of a BorderedInfo for n parameters, and the positions of its gradient row and corner.
inline int64_t borderedSize(int32_t n) { return static_cast<int64_t>(n + 1) * (n + 2) / 2; }
inline int64_t gradientAt(int32_t n) { return static_cast<int64_t>(n) * (n + 1) / 2; }
inline int64_t cornerAt(int32_t n) { return static_cast<int64_t>(n) * (n + 3) / 2; }
inline int64_t diagonalAt(int32_t i) { return static_cast<int64_t>(i) * (i + 3) / 2; }

// The two work vectors of the iteration: previous and trial estimates.
inline double* previousEstimates(LogiControl* ctl) { return ctl->workVectors; }
inline double* trialEstimates(LogiControl* ctl) {
    return ctl->workVectors + fitDims(ctl).n;
}

// Doubles that LogiControl.passWork must hold for k intercepts and p slopes.
int64_t logiPassWorkSize(int32_t k, int32_t p);

// Sweeps a BorderedInfo of order n + 1: sets SweepResult to '0' in all n + 1 places, takes the
// tolerance of each pivot from the matrix diagonal (SINGULAR × diagonal when it is above 0,
// else SINGULAR), and sweeps in increasing order the pivots whose SweepMask byte is '1'
// (mode 0) or whose ParmStatus is below '2' (any other mode). Returns the number of '1' bytes
// of SweepResult among positions 0 .. n-1.
int32_t logiswp(LogiControl* ctl, double* matrix, int32_t mode);

// Copies a BorderedInfo of n parameters.
void copyBordered(const double* from, double* to, int32_t n);
