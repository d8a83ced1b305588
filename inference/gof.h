// Goodness of fit over subpopulation profiles and the overdispersion scale (logiovd, declared
// with the other analysis steps), and the pieces it is built from.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"

// Profiles from the analysis records (AGGREGATE= values or design rows): fills the scale
// request's profile count, Pearson chi-square and deviance at b. 0, or 2 when two records of
// one AGGREGATE= profile have different design rows (or memory ran out).
int32_t logipfi(LogiControl* ctl, double* b);
// Events/trials with each observation its own profile, read again from the input.
void noaggregate(LogiControl* ctl, double* b, ScaleRequest* request);
// m·k − (k′ + e): the degrees of freedom of the statistics over `profiles` profiles.
double GoodnessOfFitDF(const LogiControl* ctl, uint32_t profiles);
// The scale of the request's method (missing when it has none) and the label that names it.
double ChooseScale(const ScaleRequest* request, bool haveStatistics, double df, char label[33]);
