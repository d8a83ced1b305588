// The host's syntax processor: runs of a program, the text of the current run, and the
// processor's routines in the host vector (xsproc, xttk, xsem, xtanch).
#pragma once

#include <string>
#include <vector>

#include "host/qevhost.h"

namespace qev {

// Fills the syntax processor's routines into the vector.
void fillSyntax(HostVector& v);

// One run of a procedure: its statements from the procedure statement up to (not including)
// RUN;, the next procedure statement or the end of the program.
struct RunText {
    std::string text;
    int firstLine = 1;
    int firstColumn = 1;
    std::string procedure;       // the procedure statement's first word, upper case
};

// A statement outside every run (before the first procedure statement or after RUN;).
struct StrayStatement {
    std::string text;
    std::string error;     // why its first token is none (an unclosed comment), else empty
    int line = 1;
    int column = 1;
};

struct ProgramRuns {
    std::vector<RunText> runs;
    std::vector<StrayStatement> stray;
};

// Splits a program into its runs. `procedureWords` are the words that begin a run
// (compared without case).
ProgramRuns splitRuns(const std::string& program, const std::vector<std::string>& procedureWords);

// The text of the run whose statements xsproc reads next.
void setRunText(const std::string& text, int firstLine = 1, int firstColumn = 1);

// Compiles a grammar without running it: "" when it is sound, else what is wrong.
std::string checkGrammar(const GrammarControl* grammar);

}  // namespace qev
