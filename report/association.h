// The rank-correlation statistics of predicted probabilities and observed responses: the
// Association factoid of the per-model report.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"

// The statistics from the concordance counts. nc and nd count every pair once from each side;
// T is the number of ordered pairs with different responses, A = N(N − 1).
struct AssociationStats {
    double percentConcordant;
    double percentDiscordant;
    double percentTied;
    double pairs;        // T / 2
    double somersD;
    double gamma;
    double tauA;
    double c;
};
AssociationStats associationStats(double nc, double nd, double T, double A);

// Prints the Association factoid (or, without counts, note 60, or 403 for a response with a
// single observed level). Returns 2.
int32_t PrintAssociation(LogiControl* ctl);
