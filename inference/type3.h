// Wald tests computed from the fitted model's covariance matrix and estimates without a refit:
// the Type 3 chi-square of every effect in the model, and the chi-square of an arbitrary set of
// slopes. Both border the covariance matrix by the estimates and sweep the tested parameters;
// minus the corner is then b_S' V_SS^-1 b_S.
#pragma once

#include <cstdint>

struct LogiControl;

// One entry per model effect plus a spare one at index nEffects (LogiControl.type3Results).
// Entries of effects outside the model keep what an earlier fit left there.
struct Type3Result {
    double chiSq;    // the Wald chi-square
    double pValue;   // its upper tail, the host missing value when df is 0
    double df;       // pivots swept
};

// What logibvb tests: the first slope index k, the number of parameters n, the estimates, the
// covariance matrix (packed, order n or more), the reference diagonal (n values, negatives
// replaced by 0), the sweep work vector (n + 1) and a work matrix of order n + 1.
struct WaldRequest {
    int32_t firstSlope;
    int32_t n;
    const double* beta;
    const double* covariance;
    const double* reference;
    double* work;
    double* matrix;
    char* status;      // n + 1 bytes of sweep status
};

// Fills LogiControl.type3Results for every effect whose EffectStatus is below '2'; the work
// matrix is LogiControl.information, the border row that of LogiControl.covariance.
void logity3(LogiControl* ctl);

// The Wald chi-square of the slopes flagged nonzero in flags (byte j for parameter k + j):
// result[0] chi-square, result[1] p-value, result[2] degrees of freedom.
void logibvb(LogiControl* ctl, WaldRequest* request, const uint8_t* flags, double* result);

// Minus the corner of a bordered matrix of order n + 1 after sweeping the pivots in
// pivots[0..count-1], each with tolerance factor × reference[pivot]; *swept counts the pivots
// taken. The matrix and status (n + 1 bytes, reset to '0') are overwritten.
double borderedWald(double* matrix, int32_t n, const int32_t* pivots, int32_t count,
                    const double* reference, double factor, char* status, double* work,
                    int32_t* swept);
