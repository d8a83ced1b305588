// The parser: matches one statement against the compiled grammar by ordered choice with
// backtracking, collecting the tokens and semantic actions of the successful match in order;
// on failure it reports the farthest token reached and what the grammar expected there.
#include <algorithm>
#include <unordered_map>

#include "qev/syntax/processor.h"

namespace qev {

namespace {

// parseStatement tries the statement forms in table order and takes the first that matches up to
// the end of the statement. match walks the node graph recursively, moving pos and mode forward
// and appending events; a failing sequence cuts its events off again, so the next alternative
// starts from the same state. One Parser serves all forms tried on a statement, so they share the
// scanned tokens, the step count and the farthest failure, from which the error report is made.
constexpr long STEP_LIMIT = 2000000;   // matching steps per statement before giving up

struct Parser {
    const CompiledGrammar& g;
    const SourceText& source;
    size_t limit;
    std::unordered_map<uint64_t, Token> cache;
    size_t farthest = 0;
    std::vector<std::string> expected;
    Token farthestToken;
    int quiet = 0;                       // inside a not-predicate: failures are not recorded
    long steps = 0;
    bool tooComplex = false;

    // The text at one position can scan differently by mode, so the key holds both: position 5 in
    // mode 2 gives 22. References into the map stay valid when more tokens are added.
    const Token& tokenAt(size_t pos, int mode) {
        uint64_t key = (static_cast<uint64_t>(pos) << 2) | static_cast<uint64_t>(mode & 3);
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
        return cache.emplace(key, scanToken(source, pos, limit, mode)).first->second;
    }

    void failAt(const Token& t, const std::string& what) {
        if (quiet) return;
        // A farther failure replaces the list, an equal one adds to it and a nearer one is
        // ignored: failures at 10, 14, 14 and 12 leave the two at 14.
        if (expected.empty() || t.begin > farthest) {
            farthest = t.begin;
            expected.clear();
            farthestToken = t;
        } else if (t.begin < farthest) {
            return;
        }
        if (std::find(expected.begin(), expected.end(), what) == expected.end())
            expected.push_back(what);
    }

    static std::string className(int16_t terminal) {
        switch (terminal) {
        case TERM_NAMEX: return "a name";
        case TERM_QS: return "a quoted string";
        case TERM_INT: return "an integer";
        case TERM_NBR: return "a number";
        case TERM_COMPOUND: return "a name lib.member";
        case TERM_DATE: return "a date literal";
        case TERM_TIME: return "a time literal";
        case TERM_DATETIME: return "a datetime literal";
        case TERM_VLITERAL: return "a name literal";
        default: return terminalName(terminal);
        }
    }

    // Moves pos and adds an event only on success.
    bool terminal(const GrammarNode& n, size_t& pos, int mode, std::vector<ParseEvent>& out) {
        const Token& t = tokenAt(pos, mode);
        bool ok = false;
        ParseEvent e;
        e.token = t;
        switch (n.item) {
        case GrammarItem::Keyword:
            if (t.terminal == TERM_NAMEX) {
                std::string u = t.text;
                for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                ok = std::find(n.spellings.begin(), n.spellings.end(), u) != n.spellings.end();
                // The event carries the grammar's keyword, so semantic routines see one form of it
                // for all spellings. Only the copy is changed; the cached token can still match as
                // a name elsewhere.
                e.token.terminal = TERM_KEYWORD;
                e.token.text = n.keyword;
            }
            if (!ok) failAt(t, n.keyword);
            break;
        case GrammarItem::Punct:
            ok = t.terminal == TERM_PUNCT && t.punct == n.punct;
            if (!ok) failAt(t, std::string("'") + n.punct + "'");
            break;
        default:
            ok = t.terminal == n.terminal;
            if (!ok) failAt(t, className(n.terminal));
            break;
        }
        if (!ok) return false;
        out.push_back(std::move(e));
        pos = t.end;
        return true;
    }

    // On failure pos, mode and out are as they were before the call, which the alternatives rely
    // on. Giving up at the step limit is the exception, as the result is then discarded.
    bool match(int index, size_t& pos, int& mode, std::vector<ParseEvent>& out) {
        if (++steps > STEP_LIMIT) tooComplex = true;
        // Once the limit is passed every further call fails at once, so the whole recursion
        // unwinds.
        if (tooComplex) return false;
        const GrammarNode& n = g.nodes[static_cast<size_t>(index)];
        switch (n.item) {
        case GrammarItem::Sequence: {
            // Works on copies of position and mode, so a child failing halfway leaves the caller's
            // values alone.
            size_t p = pos, mark = out.size();
            int m = mode;
            for (int child : n.children) {
                if (!match(child, p, m, out)) {
                    out.resize(mark);
                    return false;
                }
            }
            pos = p;
            mode = m;
            return true;
        }
        // The first match is final and is not revisited if a later element fails. With "A | A B"
        // the text "A B" gives only A, so longer alternatives must come first.
        case GrammarItem::Choice:
            for (int child : n.children)
                if (match(child, pos, mode, out)) return true;
            return false;
        case GrammarItem::Optional:
            match(n.children[0], pos, mode, out);
            return true;
        case GrammarItem::Repeat:
            for (;;) {
                size_t before = pos, mark = out.size();
                // A round that fails ends the repetition successfully, even the very first one.
                if (!match(n.children[0], pos, mode, out)) return !tooComplex;
                // A round of only actions or absent optional parts would otherwise repeat until
                // the step limit.
                if (pos == before) {  // an empty round ends the repetition
                    out.resize(mark);
                    return true;
                }
            }
        // Looks ahead without consuming: position, mode and events of the inner match are thrown
        // away. quiet is a count because negations can nest.
        case GrammarItem::Not: {
            size_t p = pos;
            int m = mode;
            std::vector<ParseEvent> scratch;
            quiet++;
            bool inner = match(n.children[0], p, m, scratch);
            quiet--;
            // Giving up also makes the inner match fail, which must not pass for a successful
            // negation.
            return !inner && !tooComplex;
        }
        case GrammarItem::Action:
            // Tokenizer modes take effect while matching; every action is also handed on.
            if (n.action.type == 30 && n.action.count > 0) {
                // The first parameter is the new mode, and 100 or more means back to normal. An
                // enclosing sequence that fails later undoes the change.
                int m = n.action.params[0];
                mode = m >= 100 ? MODE_NORMAL : m;
            }
            out.push_back(ParseEvent{true, n.action, Token{}});
            return true;
        case GrammarItem::Reference:
            return n.target >= 0 && match(n.target, pos, mode, out);
        default:
            return terminal(n, pos, mode, out);
        }
    }
};

}  // namespace

StatementParse parseStatement(const CompiledGrammar& grammar, const SourceText& source,
                              const StatementRange& range) {
    StatementParse result;
    Parser p{grammar, source, range.end};
    p.farthest = range.begin;
    for (size_t i = 0; i < grammar.statements.size(); i++) {
        size_t pos = range.begin;
        int mode = MODE_NORMAL;
        std::vector<ParseEvent> events;
        if (!p.match(grammar.statements[i].form, pos, mode, events)) continue;
        // A form has to use up the whole statement; leftover text counts as a failure here and the
        // next form is tried.
        const Token& end = p.tokenAt(pos, MODE_NORMAL);
        if (end.terminal == TERM_ENDJB) {
            result.ok = true;
            result.statement = static_cast<int>(i);
            result.events = std::move(events);
            return result;
        }
        p.failAt(end, "the end of the statement");
    }
    result.tooComplex = p.tooComplex;
    // If no failure was recorded, as when only a negation refused the text, the statement's first
    // token is blamed.
    result.offending = p.expected.empty() ? p.tokenAt(range.begin, MODE_NORMAL) : p.farthestToken;
    result.expected = p.expected;
    return result;
}

}  // namespace qev
