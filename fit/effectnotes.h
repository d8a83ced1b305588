// Small services of the fit for the selection steps and the printed estimates: a note listing
// effect names by status, the equations that show how each non-estimable parameter depends on
// the estimable ones, and the swap of the level texts of CLASS variables whose coding names
// its columns P1, P2, ... around the printing of the slopes.
#pragma once

#include <cstdint>
#include <string>

#include "core/logicontrol.h"

struct LevVar;
struct NameEntry;
struct PolyLevelNames;

// The text of entry i of a name list; empty when there is no list or no text.
std::string logiNameText(const NameEntry* names, int32_t i);

// A note of the names selected by relation: 'E'/'e' the model effects whose EffectStatus
// equals status; 'L'/'l' the intercept names (less the first under NOINT) and the effects whose
// status is below it.
void logipvi(LogiControl* ctl, const char* relation, char status);

// The "Linear" equation object: for each in-model slope whose sweepResult byte is not '1',
// its name = the sum of c times the name of each earlier position whose byte is not '0', with
// c the element (i, j) of the swept matrix, shown when |c| > 1e-6.
void logiplc(LogiControl* ctl, const char* sweepResult, const double* swept);

// Swap the level texts of the flagged variables for their coding names, and back. The swap is
// its own inverse: while swapped, the entry holds the variable's own level texts.
void tlogscl(int32_t count, LevVar* classVars, PolyLevelNames* entries);
void tlogrcl(int32_t count, LevVar* classVars, PolyLevelNames* entries);

// The index of the largest diagonal element above 0 among the in-model parameters that were
// not swept; -1 when there is none or n < 1.
int32_t logipiv(const char* parmStatus, const char* sweepResult, const double* packed, int32_t n);
