// Names and labels of design columns and parameters.
#pragma once

#include <cstdint>

#include "design/levmodel.h"
#include "design/levreg.h"


// A counted reference to a name or label: the shape of a counted-text output attribute.
struct NameEntry {
    uint16_t zero;
    int16_t length;
    const char* text;
};

// Names and labels every design column of the request's model (LevModel::columnNames and
// columnLabels, from the request's pool). Returns 0.
int32_t ParmName(LevRegRequest* request);

// Makes a level text usable inside a variable name (mode 0): left-justified, blanked from its
// first NUL, and a number's '+', '-' and '.' written P, N and D unless VALIDVARNAME is ANY.
// A nonzero last argument makes the text a valid name instead. Returns the text's length.
int32_t zmzname(int32_t mode, char* text, int32_t length, int32_t mode2);

// Name width of the run: 8 under VALIDVARNAME=V6, else 32.
int32_t LevNameWidth();
