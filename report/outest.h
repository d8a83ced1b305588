// The OUTEST= data set: its variables, defined once per run (logifo2, declared with the table
// definitions), and after each BY group's analysis its PARMS row and, with COVOUT, its COV rows
// (logifo). The data set has one column per parameter of the model levelized over all
// observations; a BY group's parameters are mapped onto those columns by name.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"

struct NameEntry;

// The row block bound to the OUTEST= variables; the exact analysis writes its rows through it
// as well.
struct OutestRow {
    VarWriter* writer;       // the host's writer of OUTEST=; null when the definitions failed
    char type[8];            // _TYPE_
    char link[8];            // _LINK_: "LOGIT   ", "NORMIT  " or "CLOGLOG "
    char status[11];         // _STATUS_
    char name[32];           // _NAME_, blank-padded
    double* values;          // k' + P + o: intercepts, slopes, the OFFSET value
    double* slopeValues;     // values + k'
    double lnLike;           // _LNLIKE_
};

// Writes the current BY group's rows. Returns 0.
int32_t logifo(LogiControl* ctl);

// The 32-character _NAME_ of the COV row of parameter i (k intercepts; slope names from the
// BY group's slope-name table).
void Rowname(int32_t i, int32_t k, uint32_t shortNames, const NameEntry* slopeNames,
             char* destination);

// Copies one row of BY-group values onto the m model-wide columns. Flag 0: the first m values
// as they stand. Flag 1: each model-wide column takes the value of the BY-group parameter of the
// same name (the group's parameters are met in the model's order; one the model does not have
// is passed over); a column without one is missing.
void logimap(int32_t flag, int32_t m, const NameEntry* modelNames, double* destination,
             int32_t nGroup, const NameEntry* groupNames, const double* source);
