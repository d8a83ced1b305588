// The per-observation pass and its pieces: the link terms of one observation, the coding of a
// re-read observation, the regression diagnostics and the classification counts.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"
#include "core/requests.h"
#include "design/levreg.h"
#include "plot/plot.h"

// The link terms of one observation at linear predictor eta.
struct LinkTerms {
    double A;    // p, the event probability
    double B;    // 1 - p
    double Cv;   // p (1 - p)
    double D;    // Newton correction of the weight (0 under Fisher scoring)
    double E;    // Fisher weight
};

// Diagnostic routines of the three links: newton is 1 under TECHNIQUE=NEWTON; a = -log F(eta)
// and b = -log(1 - F(eta)).
typedef void (*LinkTermsFn)(int32_t newton, double eta, double a, double b, LinkTerms* out);
void lg(int32_t newton, double eta, double a, double b, LinkTerms* out);
void nm(int32_t newton, double eta, double a, double b, LinkTerms* out);
void wb(int32_t newton, double eta, double a, double b, LinkTerms* out);

typedef double (*CdfFn)(double x);

// Individual (ip, k + 1 values) and cumulative (cp, k values) probabilities of the levels at
// the intercepts alpha and the linear part xb; returns the most probable level (ties to the
// lower one).
int32_t Predict(CdfFn cdf, int32_t k, const double* alpha, double xb, double* ip, double* cp);

// Codes the current observation like zlevrgd, with the bits of the per-observation pass: 2 for
// an unknown or missing explanatory value, a missing OFFSET or an absent GLM cell, 4 for a
// missing response (the response CLASS variable at responseClass, or events or trials), 1
// for a bad WEIGHT or FREQ value. With bit 2 the effect products are not formed.
int32_t Modified_zlevrgd(LevRegRequest* design, int32_t responseClass, int32_t hasOffset, double* y,
                         double* w, double* f);

// The design row of an observation with missing explanatory values: every column missing but
// those of the effects in the model whose values are all known.
void GetPartialMissingX(LevRegRequest* design, double* x, const char* effectStatus);

// What the diagnostics of one observation need (Fisher or Newton terms, the weight after the
// NORMALIZE factor and the Williams division, the trials n (1 for a single response), the
// events e or the indicator y, q0 = xfull' V0 xfull, a = -log p and b = -log(1 - p)).
struct ObsDiagInput {
    LinkTerms t;
    double w;
    double n;
    double e;
    double q0;
    double a;
    double b;
    int32_t eventsTrials;
};

// Fills row slots 4 .. p + 11 (RESCHI, RESDEV, H, the DFBETAs, C, CBAR, DIFDEV, DIFCHISQ).
void obsDiagnostics(LogiControl* ctl, const ObsDiagInput& in, const double* xfull, const double* V0,
                    int32_t n, double* row);

// Classification: one (event indicator, deletion probability, count) part of an observation,
// counted into the PPROB= cut records at once.
void ctableCount(CtableRequest* request, double event, double probability, double count);
// Allocates the PPROB= cut records (BY-group pool).
void ctableCuts(LogiControl* ctl, CtableRequest* request);
// Builds the grid from pmin and pmax and counts the `records` classification records of the
// request's file; returns the number of cut-points.
int32_t calc(LogiControl* ctl, CtableRequest* request, double pmin, double pmax, int64_t records);
// Prints the Classification table.
void logicls(LogiControl* ctl, CtableRequest* request, double pmin, double pmax, int64_t records);

// The scratch file of the Influence table: per case the design row x (p doubles) and the row
// slots 0 .. p + 11.
struct InfluenceFile {
    UtilFile* file;
    bool own;            // opened for this pass (the analysis records must stay), closed after it
    int32_t p;
};
// Frees the BY group's in-memory analysis records and empties the analysis utility file for
// the pass's scratch records, or, when the exact analysis still needs them, opens a file.
void beginInfluenceFile(LogiControl* ctl, InfluenceFile* file);
// Appends one case to the influence file: the design row's p values, then the p + 12 statistics.
void writeInfluenceCase(InfluenceFile* file, const double* x, int32_t p, const double* row);
// Closes the influence file when the pass opened it, else empties the analysis file it borrowed.
void endInfluenceFile(InfluenceFile* file);
// Defines the Influence table of the BY group (bound to x, the OUTPUT row and the bar headers).
void* logipr4(LogiControl* ctl, double* x, char* headers);
// Prints the Influence table from the scratch file: each statistic beside a 19-character bar.
void influence(LogiControl* ctl, InfluenceFile* file, int32_t ncases, const double* minima,
               const double* maxima);

// One index plot: the statistic's row slot, its plot, vertical axis and title, and the two
// description lines printed with a plot that stands alone.
struct IndexPlot {
    int32_t slot;
    bool used;                 // false for a DFBETA of a parameter not shown
    PlotBlock* block;
    const TextHandle* title;
    AxisLabel label;
    AxisScale scale;
    int32_t line1;
    int32_t line2;
};
struct IndexPlotSet {
    int32_t count;             // p + 8: RESCHI, RESDEV, H, DFBETA 0..p, C, CBAR, DIFDEV, DIFCHISQ
    IndexPlot* plots;
};
// Prepares one plot per statistic from the column extremes (indexed by row slot).
void logipli(LogiControl* ctl, const double* minima, const double* maxima, IndexPlotSet* set);
// Draws the index plots of the diagnostics on the scratch file against the case number.
void indexplots(LogiControl* ctl, InfluenceFile* file, int32_t ncases, const double* minima,
                const double* maxima);
