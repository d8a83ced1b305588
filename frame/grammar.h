// The procedure's statement grammar, handed to the host's syntax processor; the numbers of the
// option slots and flag bits that its semantic actions fill are in core/statementslots.h.
#pragma once

#include "core/statementslots.h"
#include "host/qevhost.h"

// The grammar control block of the run (allocated from the host; the run ends with exit code
// 1016 when that fails).
GrammarControl* tlogisg();

// The tables themselves, for the grammar's own checks.
const GrammarStatement* grammarStatements(int32_t* count);
const GrammarOption* grammarOptions(int32_t* count);
const GrammarProduction* grammarProductions(int32_t* count);
