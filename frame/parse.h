// Reading the parse tree into the control block: the pieces of parse (the readers of a
// statement node's option record that they share are in core/optionrecord.h).
#pragma once

#include <cstdint>

#include "core/logicontrol.h"
#include "core/optionrecord.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

struct LevModel;

// The option reading after the syntax processor has run: the procedure and MODEL options,
// the CLASS options and the secondary statements, from the parse tree's root. Returns the
// deferred statement error (0 or 1); fatal conditions end the run through xexit.
int parseStatements(LogiControl* ctl, StatementNode* root);

// Applies the CLASS statement's options (the root's slots 54 to 72) to the model's CLASS
// variables and defaults.
void ParseClass(LevModel* model, const StatementNode* root);

// Walks the statements after the root: TEST, UNITS, OUTPUT and CONTRAST into their request
// records. `procAlpha` is the procedure ALPHA=; sets *deferred on a deferred error.
void ParseSecondary(LogiControl* ctl, StatementNode* root, double procAlpha, int* deferred);
