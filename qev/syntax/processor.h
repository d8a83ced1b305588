// Inside the syntax processor: the compiled grammar, the parser and the semantic routine.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "host/qevhost.h"
#include "qev/syntax/tokenizer.h"

namespace qev {

// ---- The grammar in the processor's own form -----------------------------------------

enum class GrammarItem {
    Sequence, Choice, Optional, Repeat, Not, Keyword, Punct, Class, Action, Reference,
};

struct GrammarNode {
    GrammarItem item = GrammarItem::Sequence;
    std::vector<int> children;
    std::vector<std::string> spellings;   // Keyword: the accepted upper-case spellings
    std::string keyword;                  // Keyword: the text handed on (no final $)
    char punct = 0;                       // Punct
    int16_t terminal = 0;                 // Class
    SemanticAction action{};              // Action
    int target = -1;                      // Reference: the node of the production or group
};

struct CompiledStatement {
    std::string name;
    int form = -1;
};

struct CompiledGrammar {
    std::vector<GrammarNode> nodes;
    std::vector<CompiledStatement> statements;
    std::string error;                    // "" when the grammar is sound
};

// The compiled form of a grammar, built once per grammar and kept.
const CompiledGrammar& compileGrammar(const GrammarControl* grammar);

// ---- Parsing one statement --------------------------------------------------------------

// What a recognised statement hands to the semantic routine, in order.
struct ParseEvent {
    bool isAction = false;
    SemanticAction action{};
    Token token;                          // for a token event
};

struct StatementParse {
    bool ok = false;
    int statement = -1;                   // index into CompiledGrammar::statements
    std::vector<ParseEvent> events;
    // On failure: the offending token and what was expected there.
    Token offending;
    std::vector<std::string> expected;
    bool tooComplex = false;
};

StatementParse parseStatement(const CompiledGrammar& grammar, const SourceText& source,
                              const StatementRange& range);

// ---- The semantic routine -----------------------------------------------------------------

// Starts and ends the semantic state of one xsproc call.
void beginSemantics(ModuleBlock* mb, int32_t traceFlags, const SourceText* source);
void endSemantics();
// The statement whose events follow.
void beginStatement(const std::string& name, int line);

// xsem: one event (an action, or a token when action is null); nonzero when the statement is
// in error (the message is logged).
int32_t semanticEvent(ModuleBlock* mb, const SemanticAction* action, const SyntaxToken* token);

// Logs a statement error (or warning) of set 20 at a line and column.
void statementMessage(int line, int column, int number, std::initializer_list<std::string> texts);

// Allocations of the parse tree, from the host's parse-time pool; zero-filled.
void* parseAllocate(size_t bytes);

}  // namespace qev
