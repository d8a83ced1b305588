// Williams' method for overdispersed events/trials data (logiwil, declared with the other
// routines the data input calls in frame/setupcalls.h) and its pieces.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"

// Per link: the empirical value z and weight w at the proportion p̂ of t trials, and the
// fitted mean, variance function and dη/dμ at η (nonzero when they cannot be computed).
typedef void (*WilliamsEmpiricalFn)(double phat, double t, double* z, double* w);
typedef int32_t (*WilliamsFittedFn)(double eta, double* mu, double* V, double* D);
struct WilliamsLink {
    WilliamsEmpiricalFn empirical;
    WilliamsFittedFn fitted;
};
WilliamsLink williamsLink(uint32_t link);
void lg1(double p, double t, double* z, double* w);
void nm1(double p, double t, double* z, double* w);
void wb1(double p, double t, double* z, double* w);
int32_t lg2(double eta, double* mu, double* V, double* D);
int32_t nm2(double eta, double* mu, double* V, double* D);
int32_t wb2(double eta, double* mu, double* V, double* D);

// Doubles after the compacted design row of a work record: f, W′, e, t, z, w, offset.
constexpr int32_t WILLIAMS_TAIL = 7;

// The state of the estimate: m work records of r + WILLIAMS_TAIL doubles, the bordered
// normal equations of order r + 1 (packed), the solution, φ and its bound.
struct WilliamsState {
    int32_t r;
    int64_t m;
    double* records;
    double* xwx;
    double* beta;
    double* work;
    WilliamsLink link;
    double phi;
    double phiMin;
    double previous;      // the chi-square of the previous iteration
    double chiSq;
    double tolerance;
};

// One iteration: solve the normal equations, the Pearson chi-square at φ, the moment update of
// φ and the new weights. 0 converged, 1 go on, -1 a link computation failed.
int32_t oneiter(WilliamsState* s);
// Adds one work record to the bordered normal equations.
void WilliamsAccumulate(WilliamsState* s, const double* record);
// oneiter until it converges or fails, at most maxIter + 1 times; its last result.
int32_t WilliamsIterate(WilliamsState* s, uint32_t maxIter);
// Σ f·t / Σ f·W·t over the valid observations of the BY group.
double normalize(LogiControl* ctl);
