// Wald tests of linear hypotheses L b + h = 0 over the fitted parameters, shared by the
// CONTRAST and TEST statements and the GLM-coded Type 3 tests, and the GLM set-up of a BY
// group (the Hermite matrix and the contrast model with one intercept column per intercept).
#pragma once

#include <cstdint>

struct LogiControl;
struct HermiteBlock;

// M (packed, order r + 1) = L V L' bordered by the row L b + h (h may be null), corner 0;
// V = LogiControl.covariance, b = LogiControl.beta; L holds r rows of n = k + p doubles.
void hypothesisMatrix(const LogiControl* ctl, const double* L, int32_t r, const double* h,
                      double* M);

// Sweeps rows 0 .. r-1 of M, row i with tolerance factor * M(i,i) as it was before sweeping;
// returns the number of rows swept. *chiSq = minus the corner afterwards. status: r + 1 bytes,
// work: r + 1 doubles.
int32_t sweepHypothesis(double* M, int32_t r, double factor, char* status, double* work,
                        double* chiSq);

// Sets to 0 the coefficients of parameters the fit could not estimate (SweepResult '0').
void dropInestimable(const LogiControl* ctl, double* L, int32_t r);

// The Hermite matrix H = A^- A of the information matrix A at the intercept-only start of the
// current group: H (n x n, row-major), marks[i] = 1 when pivot i was swept.
void hermite(LogiControl* ctl, int32_t n, double* H, int16_t* marks);

// The current group's Hermite block, or null when none was made for it.
HermiteBlock* groupHermite(const LogiControl* ctl);

struct ContrastStmt;
struct HypothesisBlock;
// The coefficient rows of a CONTRAST statement over the columns of request->model, from the
// request's pool; null when an entry names no effect with columns.
HypothesisBlock* zlevcon(ContrastStmt* request);
