// Running the host's syntax processor over the procedure's statements.
#pragma once

#include "host/qevhost.h"

// Runs the processor with the grammar and the user block; returns its status.
int32_t xsparse(GrammarControl* grammar, ParseUserBlock* userBlock);

// The statement check the processor calls (through the user block); 0 unless it ends the run.
int32_t check();

// Creates and installs the effect-list state.
EffectParseState* zefprsi(int16_t nameLimit, int16_t mode);

void xsctok(GrammarControl* grammar, void* routine);
void xscsem(GrammarControl* grammar, void* routine);
void xsctrak(GrammarControl* grammar, void* anchor);
