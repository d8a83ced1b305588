// The syntax processor's entry (xsproc) and its vector routines: reads the statements of the
// current run one at a time, calls the procedure's statement check before each, matches the
// statement against the grammar, reports a statement error with its line and column, and
// hands the recognised statement's tokens and actions to the semantic routine.
#include <algorithm>
#include <cctype>

#include "qev/messages/messages.h"
#include "qev/syntax/processor.h"
#include "qev/syntax/syntax.h"

namespace qev {

namespace {

// Everything here works on source text cut into statements. setRunText stores the current run's
// text in one shared SourceText, and both hostXsproc and the token routine read it there, so it
// has to be set before either is called. hostXsproc compiles the grammar and parses statement by
// statement: a match is replayed as calls of the semantic routine, while a failure becomes a
// message and the next statement is still tried. splitRuns keeps its own SourceText and cuts a
// whole program into runs, whose text and start position fit the arguments of setRunText.
constexpr int MESSAGE_SET_SYNTAX = 20;

SourceText& currentRun() {
    static SourceText run;
    return run;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The end token is displayed as ";" whatever its text is, and a quoted string is put back between
// quotes.
std::string shown(const Token& t) {
    if (t.terminal == TERM_QS) return "'" + t.text + "'";
    if (t.terminal == TERM_ENDJB) return ";";
    return t.text;
}

bool isStatementWord(const GrammarControl* g, const std::string& word) {
    std::string u = upper(word);
    for (int32_t i = 0; i < g->statementCount; i++) {
        std::string spellings = std::string(g->statements[i].name) + " " + g->statements[i].spellings;
        size_t pos = 0;
        while (pos < spellings.size()) {
            size_t end = spellings.find(' ', pos);
            if (end == std::string::npos) end = spellings.size();
            std::string w = upper(spellings.substr(pos, end - pos));
            // A spelling that ends in $ also matches without it: "out$" accepts both OUT and OUT$.
            if (!w.empty() && (w == u || (w.back() == '$' && w.substr(0, w.size() - 1) == u)))
                return true;
            pos = end + 1;
        }
    }
    return false;
}

// Picks one message by a fixed order of tests: matching given up, a token the scanner could not
// read, an unknown statement word, then an unexpected token with what was expected instead.
void reportSyntaxError(const GrammarControl* g, const SourceText& src, const StatementRange& r,
                       const StatementParse& sp) {
    int line = 0, column = 0;
    // This test comes first because an abandoned match says nothing reliable about which token was
    // wrong.
    if (sp.tooComplex) {
        src.position(r.begin, &line, &column);
        statementMessage(line, column, 3, {"The statement is too complex to read."});
        return;
    }
    // The first two tokens are scanned again in normal mode, so the tests below do not depend on
    // the mode in which matching failed.
    Token first = scanToken(src, r.begin, r.end, MODE_NORMAL);
    Token second = scanToken(src, first.end, r.end, MODE_NORMAL);
    const Token& bad = sp.offending;
    src.position(bad.begin, &line, &column);
    if (bad.terminal == TERM_UNKNOWN && !bad.error.empty()) {
        statementMessage(line, column, 3, {bad.error});
        return;
    }
    // A name followed by ":" is not reported as an unknown statement; the farthest token is blamed
    // instead.
    bool labelled = second.terminal == TERM_PUNCT && second.punct == ':';
    // An unknown first word is blamed even if some form got beyond it, since the later position
    // would mislead the user.
    if (bad.begin == first.begin ||
        (first.terminal == TERM_NAMEX && !isStatementWord(g, first.text) && !labelled)) {
        src.position(first.begin, &line, &column);
        statementMessage(line, column, 1, {shown(first)});
        return;
    }
    std::string expected;
    // At most eight expectations are listed; a ninth only adds the dots.
    for (size_t i = 0; i < sp.expected.size() && i < 8; i++)
        expected += (i ? ", " : "") + sp.expected[i];
    if (sp.expected.size() > 8) expected += ", ...";
    // At the end of a statement there is no token worth quoting, so message 14 takes the
    // expectations alone.
    if (bad.terminal == TERM_ENDJB) statementMessage(line, column, 14, {expected});
    else statementMessage(line, column, 2, {shown(bad), expected});
}

// Runs after a successful match, so keywords appear in the grammar's spelling, which the parser
// has put in place of the user's.
void traceStatement(const SourceText& src, const std::string& name, const StatementParse& sp) {
    int line = 0, column = 0;
    for (const ParseEvent& e : sp.events) {
        if (e.isAction) continue;
        src.position(e.token.begin, &line, &column);
        logLine(LEVEL_PLAIN, "SYN:   " + std::string(terminalName(e.token.terminal)) + " " +
                                 shown(e.token) + " at " + std::to_string(line) + ":" +
                                 std::to_string(column));
    }
    logLine(LEVEL_PLAIN, "SYN: statement " + name + " recognised");
}

// Ties endSemantics to every way out of hostXsproc, including an exception such as RunExit thrown
// from a check or a semantic routine.
struct SemanticsScope {
    SemanticsScope(ModuleBlock* mb, int32_t trace, const SourceText* src) {
        beginSemantics(mb, trace, src);
    }
    ~SemanticsScope() { endSemantics(); }
};

int32_t hostXsem(ModuleBlock* mb, const SemanticAction* action, const SyntaxToken* token) {
    return semanticEvent(mb, action, token);
}

// Returns mb->parseStatus, which is not cleared here: a nonzero value already present is kept and
// returned.
int32_t hostXsproc(GrammarControl* grammar, ModuleBlock* mb, int32_t traceFlags,
                   ParseUserBlock* user, void*, void*) {
    if (!grammar || !mb) return SYNTAX_STATUS_ERROR;
    const CompiledGrammar& cg = compileGrammar(grammar);
    if (!cg.error.empty()) {
        // The argument points into the cached grammar's error text, which outlives the call.
        HostArg a{HOST_ARG_TEXT, static_cast<int32_t>(cg.error.size()), {}};
        a.value.text = cg.error.c_str();
        logMessage(MESSAGE_SET_SYNTAX, 11, &a, 1);
        mb->parseStatus = SYNTAX_STATUS_ERROR;
        return mb->parseStatus;
    }
    // A grammar's own semantic routine must have exactly the signature of hostXsem, as the cast
    // checks nothing.
    auto semantic = grammar->semanticRoutine
                        ? reinterpret_cast<decltype(&hostXsem)>(grammar->semanticRoutine)
                        : &hostXsem;
    const SourceText& src = currentRun();
    std::vector<StatementRange> ranges = splitStatements(src);
    SemanticsScope scope(mb, traceFlags, &src);
    for (const StatementRange& r : ranges) {
        if (user && user->check) user->check();
        StatementParse sp = parseStatement(cg, src, r);
        if (!sp.ok) {
            reportSyntaxError(grammar, src, r, sp);
            // The first nonzero status is kept, and the loop goes on so that one run reports all
            // its faulty statements.
            if (!mb->parseStatus) mb->parseStatus = SYNTAX_STATUS_ERROR;
            continue;
        }
        const std::string& name = cg.statements[static_cast<size_t>(sp.statement)].name;
        if (traceFlags & 2) traceStatement(src, name, sp);
        int line = 0, column = 0;
        src.position(r.begin, &line, &column);
        beginStatement(name, line);
        // A form may start with an action, which then receives the statement's first token. Later
        // actions receive the token matched just before them: for the events A, #1, B, #2, action
        // 1 gets A and action 2 gets B.
        Token firstToken = scanToken(src, r.begin, r.end, MODE_NORMAL);
        SyntaxToken last = toSyntaxToken(src, firstToken);
        for (const ParseEvent& e : sp.events) {
            int32_t rc;
            if (e.isAction) {
                rc = semantic(mb, &e.action, &last);
            } else {
                last = toSyntaxToken(src, e.token);
                rc = semantic(mb, nullptr, &last);
            }
            // A nonzero answer drops the remaining events of this statement only.
            if (rc) {
                if (!mb->parseStatus) mb->parseStatus = SYNTAX_STATUS_ERROR;
                break;
            }
        }
    }
    return mb->parseStatus;
}

// The token routine: the run's tokens one after another, ";" as ENDJB.
struct TokenAnchor {
    size_t position = 0;
    Token token;
};

// There is a single anchor, so each call restarts the scan at the beginning of the run, also for
// holders of an earlier pointer.
void* hostXtanch(int32_t) {
    static TokenAnchor anchor;
    anchor = TokenAnchor{};
    return &anchor;
}

// Answers the terminal, -1 for an unreadable token, or 0 at the end; with 0, out is left
// unwritten.
int32_t hostXttk(void* anchorWord, SyntaxToken* out, int32_t mode) {
    auto* anchor = static_cast<TokenAnchor*>(anchorWord);
    const SourceText& src = currentRun();
    if (!anchor || !out) return 0;
    if (anchor->position >= src.text.size()) return 0;
    anchor->token = scanToken(src, anchor->position, src.text.size(), mode);
    // Advances at least one character, so that an empty token cannot hold the scan in place.
    anchor->position = std::max(anchor->token.end, anchor->position + 1);
    // An end token at the end of the text stands for no written ";" and ends the scan.
    if (anchor->token.terminal == TERM_ENDJB && anchor->token.begin >= src.text.size()) return 0;
    *out = toSyntaxToken(src, anchor->token);
    return out->terminal == TERM_UNKNOWN ? -1 : out->terminal;
}

}  // namespace

// The line and column say where the run began in the program, so that messages point into the
// user's source.
void setRunText(const std::string& text, int firstLine, int firstColumn) {
    currentRun().setText(text, firstLine, firstColumn);
}

// With PROCA as a procedure word, "PROCA; X; RUN; Y;" gives one run "PROCA; X;" and the stray
// statement "Y". RUN itself belongs to neither.
ProgramRuns splitRuns(const std::string& program, const std::vector<std::string>& procedureWords) {
    ProgramRuns result;
    SourceText src;
    src.setText(program, 1, 1);
    std::vector<std::string> words;
    for (const std::string& w : procedureWords) words.push_back(upper(w));
    bool inRun = false;
    size_t runBegin = 0, runEnd = 0;
    std::string procedure;
    // Does nothing when no run is open, so it can be called without a test.
    auto close = [&]() {
        if (!inRun) return;
        RunText run;
        run.text = program.substr(runBegin, runEnd - runBegin);
        src.position(runBegin, &run.firstLine, &run.firstColumn);
        run.procedure = procedure;
        result.runs.push_back(run);
        inRun = false;
    };
    for (const StatementRange& r : splitStatements(src)) {
        Token first = scanToken(src, r.begin, r.end, MODE_NORMAL);
        std::string word = first.terminal == TERM_NAMEX ? upper(first.text) : "";
        // A run keeps the ";" of its last statement, which lies at r.end.
        size_t end = r.terminated ? r.end + 1 : r.end;
        if (!word.empty() && std::find(words.begin(), words.end(), word) != words.end()) {
            // A new procedure word ends the run before it, so RUN is optional between procedures.
            close();
            inRun = true;
            runBegin = r.begin;
            runEnd = end;
            procedure = word;
        } else if (word == "RUN") {
            close();
        } else if (inRun) {
            runEnd = end;
        } else {
            StrayStatement stray;
            stray.text = program.substr(r.begin, r.end - r.begin);
            if (first.terminal == TERM_UNKNOWN) stray.error = first.error;
            src.position(r.begin, &stray.line, &stray.column);
            result.stray.push_back(stray);
        }
    }
    // The end of the program closes a run that no RUN has ended.
    close();
    return result;
}

void fillSyntax(HostVector& v) {
    v.xsproc = hostXsproc;
    v.xttk = hostXttk;
    v.xsem = hostXsem;
    v.xtanch = hostXtanch;
}

}  // namespace qev
