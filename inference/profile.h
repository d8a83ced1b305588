// Profile-likelihood confidence limits of single parameters and of odds ratios: for a linear
// function l′θ of the estimable parameters, the two values at which the profile −log L has
// risen by half the (1 − α) chi-square quantile with one degree of freedom, found for each limit
// by the Newton-type iteration of Venzon and Moolgavkar on a U D U′ factorisation of the
// information matrix, with step shortening.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"
#include "core/requests.h"

// At most this many consecutive shortenings of one step; after that the limit is given up.
constexpr int32_t PL_MAX_SHORTENINGS = 60;

typedef double (*PlLikelihoodFn)(LogiControl* ctl);
typedef int32_t (*PlDerivativesFn)(LogiControl* ctl);
typedef void (*PlHistoryFn)(LogiControl* ctl);
typedef void (*PlPlaceFn)(LogiControl* ctl);

// Profile limits into the lower- and upper-limit arrays of the request's PlWork, indexed by
// parameter. Mode 0: every parameter; mode 1: the intercepts and the slopes of effects of one
// continuous variable; mode 2: the odds ratios of model effect `effect` (its CLASS levels
// against the reference), stored at the parameters of its columns. A parameter that is not
// estimable, or not searched, gets missing limits. Returns 1.
int32_t logilci(LogiControl* ctl, int32_t mode, int32_t effect);

// Both limits of l′θ for the direction and start in `work`: 0, 1 when the work areas are
// missing, 2 when a limit did not converge (it is then the host missing value).
int32_t prci(LogiControl* ctl, PlWork* work, PlLikelihoodFn llentry, PlDerivativesFn ghentry,
             PlHistoryFn ithist, PlPlaceFn myfnt);

// The callbacks of the search, reaching the work block through LogiControl.clRequest.
double llentry(LogiControl* ctl);     // −log L at θ (scaled)
int32_t ghentry(LogiControl* ctl);    // gradient of −log L and the information at θ (scaled)
void ithist(LogiControl* ctl);        // the history callback: does nothing
void myfnt(LogiControl* ctl);         // θ into the full parameter vector
