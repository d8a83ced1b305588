// The report of one fitted model: fit statistics, R-square, the global tests, the Type 3
// table, the parameter estimates with their notes, the odds ratios and the confidence limits.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"

struct EmptyClassLevel;

// Print levels of logiprt.
enum ReportLevel : int32_t {
    REPORT_FULL = 0,               // a model's full report
    REPORT_FINAL = 1,              // the final model after selection
    REPORT_FINAL_DETAILS = 2,      // the final model after selection with DETAILS
    REPORT_STEP_DETAILS = 3,       // a model during selection with details
    REPORT_NOTHING = 4,            // nothing printed
};

// The report of the model just fitted; V is its covariance matrix (packed, order n). Also
// runs under NOPRINT for what later steps need (Type 3 results, standard errors). Returns 0.
int32_t logiprt(LogiControl* ctl, double* V, int32_t level);

// The global Wald chi-square of the slopes whose sweepResult byte is '1': the covariance
// matrix bordered by the estimates in LogiControl.information, swept over those slopes.
double Wald(LogiControl* ctl, int32_t n, const double* beta, const double* V,
            const char* sweepResult);

// The generalized R-square of a fit and its max-rescaled form from -2 log L of the
// intercept-only model (A0) and of the model (A) over T observations; missing without A0.
void rSquare(double A0, double A, double T, double* r2, double* rescaled);

// ---------------------------------------------------------------------------------------
// Parameter estimates.

// Wald chi-squares of the in-model parameters, the Type 3 table, the notes on estimability
// and empty levels, the ParameterEstimates rows and, under LINK=LOGIT, the odds ratios.
// Returns 0, or 1 at level 4 (the caller then ends its report).
int32_t PrintEstimates(LogiControl* ctl, int32_t level, const double* beta, const double* se);

// The slope rows and the OFFSET row of ParameterEstimates; marks the empty-level entries of
// the printed effects' CLASS variables in `marks` (one byte per list entry).
void PrintSlopes(LogiControl* ctl, EstimateTableBlock* block, const double* beta,
                 const double* se, const double* chiSq, const double* pValue, uint8_t* marks);

// The notes on CLASS levels without observations, for the list entries marked.
void tlogpem(LogiControl* ctl, int32_t printing, EmptyClassLevel* list, const uint8_t* marks);

// The Type 3 table from LogiControl.type3Results, and its GLM-coded form.
void PrintType3(LogiControl* ctl);
void PrintGlmType3(LogiControl* ctl);

// The link constant of the standardized estimate (pi / sqrt 3, 1, pi / sqrt 6).
double linkScale(uint32_t link);

// ---------------------------------------------------------------------------------------
// Odds ratios and confidence limits.

// The OddsRatios rows of the model's main effects; with odds-ratio limits asked for, also the
// log odds ratio and its standard error of each row on LogiControl.oddsFile.
void PrintOdds(LogiControl* ctl, EstimateTableBlock* block, const double* beta, const double* V);

// The confidence-limit tables of the request: of the parameters, of the odds ratios per
// unit, or the odds-ratio estimates alone.
void PrintConfidenceLimits(LogiControl* ctl);

// The guarded exponential of one value into *out.
void OddsRatioValue(double x, double* out);
// One limit row scaled by the unit u: row[0] estimate, row[1] lower, row[2] upper (log
// scale) become the odds ratio of u units and its limits, exchanged when u < 0.
void expo(double* row, double u);
// sqrt(l' V l) with 1 added to l[t] for the computation (l restored), or sqrt(V_tt) without
// a contrast vector; 0 when the variance is negative.
double StandardError(const double* V, int32_t n, double* l, int32_t t);

// One odds-ratio record of LogiControl.oddsFile: the Effect text then the log odds ratio and
// its standard error.
int64_t oddsRecordLength(const EstimateTableBlock* block);

// ---------------------------------------------------------------------------------------
// The ROC points of OUTROC= (k = 1): the number of rows written, or -1 when the points could
// not be gathered.
int32_t compileroc(LogiControl* ctl);
