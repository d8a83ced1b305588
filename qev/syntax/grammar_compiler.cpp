// Compiles the module's grammar (statements, option groups and value forms written in the
// notation of host/qevhost.h) into the processor's own graph of grammar nodes.
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "qev/syntax/processor.h"

namespace qev {

namespace {

// Each form is read by recursive descent: words splits it at blanks, alternatives handles "|",
// sequence reads up to a closing mark, and item builds one element, going back through group for
// brackets. All nodes lie in one vector and name each other by index, which stays valid while the
// vector grows. compile first adds empty nodes for value forms and option groups and gives them
// children later. The first error is kept as text in the result, and compiling still goes on, so
// every step has to return a usable index.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A lone "$" is left as it is, so the result is never emptied by this.
std::string withoutDollar(const std::string& s) {
    return s.size() > 1 && s.back() == '$' ? s.substr(0, s.size() - 1) : s;
}

// Null text gives no words. Since only blanks separate, "[ A ]" is three elements while "[A]" is
// one word and would be taken as a keyword.
std::vector<std::string> words(const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text ? text : "");
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// One instance serves the whole grammar: the names and nodes build up, while the items, the
// position and the keyword state are set afresh by form for each text.
struct Compiler {
    CompiledGrammar& g;
    std::map<std::string, int> named;        // productions and option groups
    std::vector<std::string> items;
    size_t at = 0;
    int keywordNode = -1;                    // the statement's or option's keyword (^)
    bool keywordPlaced = false;
    std::string where;

    // Hands back an index, not a reference, because the next push_back may move the nodes.
    int add(GrammarNode n) {
        g.nodes.push_back(std::move(n));
        return static_cast<int>(g.nodes.size()) - 1;
    }

    // Later errors are often consequences of the first, so only that one is kept.
    void fail(const std::string& what) {
        if (g.error.empty()) g.error = where + ": " + what;
    }

    // Spellings are stored in upper case because the parser compares upper-cased names. "var$"
    // gives the spellings VAR$ and VAR, and the keyword is VAR.
    int keyword(const std::string& word, const std::vector<std::string>& others) {
        GrammarNode n;
        n.item = GrammarItem::Keyword;
        n.keyword = withoutDollar(upper(word));
        for (const std::string& w : others) {
            std::string u = upper(w);
            n.spellings.push_back(u);
            if (u.size() > 1 && u.back() == '$') n.spellings.push_back(withoutDollar(u));
        }
        return add(n);
    }

    // The written order is kept, as the parser takes the first alternative that matches. A single
    // alternative gets no Choice node.
    int alternatives() {
        std::vector<int> alts{sequence()};
        while (at < items.size() && items[at] == "|") {
            at++;
            alts.push_back(sequence());
        }
        if (alts.size() == 1) return alts[0];
        GrammarNode n;
        n.item = GrammarItem::Choice;
        n.children = alts;
        return add(n);
    }

    // Stops before "|" or a closing mark and leaves it for the caller to judge. An empty sequence
    // is allowed and matches nothing, so "A |" makes A optional.
    int sequence() {
        GrammarNode n;
        n.item = GrammarItem::Sequence;
        while (at < items.size()) {
            const std::string& w = items[at];
            if (w == "|" || w == ")" || w == "]" || w == "}") break;
            n.children.push_back(item());
        }
        return add(n);
    }

    // Entered with the opening mark already consumed. If the closing one is missing, the inner
    // node is still returned to keep the graph valid.
    int group(GrammarItem kind, const char* close) {
        int inner = alternatives();
        if (at >= items.size() || items[at] != close) {
            fail(std::string("missing ") + close);
            return inner;
        }
        at++;
        // Round brackets only group, so they need no node of their own.
        if (kind == GrammarItem::Sequence) return inner;
        GrammarNode n;
        n.item = kind;
        n.children = {inner};
        return add(n);
    }

    // Reads "#type" or "#type:p,p": "#12:3,4" becomes type 12 with count 2 and the parameters 3
    // and 4. A type without digits reads as 0 and fails the range test.
    int action(const std::string& w) {
        GrammarNode n;
        n.item = GrammarItem::Action;
        std::string body = w.substr(1);
        size_t colon = body.find(':');
        n.action.type = static_cast<int16_t>(std::atoi(body.substr(0, colon).c_str()));
        if (n.action.type < 1 || n.action.type > 39) fail("action type in " + w);
        if (colon != std::string::npos) {
            std::stringstream params(body.substr(colon + 1));
            std::string p;
            while (std::getline(params, p, ',')) {
                if (n.action.count >= 8) {
                    fail("too many parameters in " + w);
                    break;
                }
                n.action.params[n.action.count++] = static_cast<int16_t>(std::atoi(p.c_str()));
            }
        }
        return add(n);
    }

    // Consumes at least one word, which is what keeps the loop in sequence moving; the caller must
    // have checked that one is left.
    int item() {
        std::string w = items[at++];
        GrammarNode n;
        if (w == "!") {
            if (at >= items.size()) {
                fail("! at the end");
                return add(n);
            }
            n.item = GrammarItem::Not;
            // "!" covers the next item only: in "! A B" just A is negated, and B must still match.
            n.children = {item()};
            return add(n);
        }
        if (w == "[") return group(GrammarItem::Optional, "]");
        if (w == "{") return group(GrammarItem::Repeat, "}");
        if (w == "(") return group(GrammarItem::Sequence, ")");
        if (w == "^") {
            if (keywordNode < 0) fail("^ outside a statement or option");
            // Noting the placement stops form from putting the same keyword in front as well.
            keywordPlaced = true;
            return keywordNode;
        }
        if (w.size() == 3 && w.front() == '\'' && w.back() == '\'') {
            n.item = GrammarItem::Punct;
            n.punct = w[1];
            return add(n);
        }
        if (w.size() > 2 && w.front() == '<' && w.back() == '>') {
            static const std::map<std::string, int16_t> classes = {
                {"NAME", TERM_NAMEX}, {"QS", TERM_QS}, {"INT", TERM_INT}, {"NBR", TERM_NBR},
                {"COMPOUND", TERM_COMPOUND}, {"FMT", TERM_FMT}, {"DATE", TERM_DATE},
                {"TIME", TERM_TIME}, {"DATETIME", TERM_DATETIME}, {"MISSING", TERM_MISSING},
                {"VLITERAL", TERM_VLITERAL}, {"CATNAME", TERM_CATNAME}, {"QEVDS", TERM_QEVDS},
                {"RAW", TERM_RAW}};
            auto it = classes.find(w.substr(1, w.size() - 2));
            if (it == classes.end()) fail("unknown token class " + w);
            n.item = GrammarItem::Class;
            n.terminal = it == classes.end() ? TERM_UNKNOWN : it->second;
            return add(n);
        }
        if (w[0] == '#') return action(w);
        // Case matters here: a word starting with a lower-case letter names a value form or option
        // group, and one that reaches the last line becomes a keyword. An unknown name gets target
        // -1, which the parser never matches.
        if (std::islower(static_cast<unsigned char>(w[0]))) {
            auto it = named.find(w);
            if (it == named.end()) fail("unknown value form " + w);
            n.item = GrammarItem::Reference;
            n.target = it == named.end() ? -1 : it->second;
            return add(n);
        }
        return keyword(w, {w});
    }

    // Compiles one form; with a keyword, the keyword stands at ^ or first.
    int form(const char* text, int keywordAt) {
        items = words(text);
        at = 0;
        keywordNode = keywordAt;
        keywordPlaced = false;
        int body = alternatives();
        // A stray closing mark ends alternatives early: "A ) B" stops at ")" with two words left
        // over.
        if (at != items.size()) fail("unexpected " + items[at]);
        if (keywordAt < 0 || keywordPlaced) return body;
        GrammarNode n;
        n.item = GrammarItem::Sequence;
        n.children = {keywordAt, body};
        return add(n);
    }
};

void compile(const GrammarControl* grammar, CompiledGrammar& g) {
    Compiler c{g};
    // Placeholders first, so that forms may name each other in any order.
    for (int32_t i = 0; i < grammar->productionCount; i++) {
        GrammarNode n;
        n.item = GrammarItem::Sequence;
        c.named[grammar->productions[i].name] = c.add(n);
    }
    for (int32_t i = 0; i < grammar->optionCount; i++) {
        const char* group = grammar->options[i].group;
        // Options with the same group name share one Choice node, added at the first of them.
        if (c.named.count(group)) continue;
        GrammarNode n;
        n.item = GrammarItem::Choice;
        c.named[group] = c.add(n);
    }
    for (int32_t i = 0; i < grammar->productionCount; i++) {
        const GrammarProduction& p = grammar->productions[i];
        c.where = std::string("value form ") + p.name;
        // The body is compiled before g.nodes is indexed, because compiling can move the vector's
        // elements.
        int body = c.form(p.body, -1);
        g.nodes[c.named[p.name]].children = {body};
    }
    for (int32_t i = 0; i < grammar->optionCount; i++) {
        const GrammarOption& o = grammar->options[i];
        c.where = std::string("option ") + o.group + " " + o.keyword;
        std::vector<std::string> spellings{o.keyword};
        for (const std::string& s : words(o.spellings)) spellings.push_back(s);
        int kw = c.keyword(o.keyword, spellings);
        int alt = c.form(o.form, kw);
        // Options are tried in table order, so one that matches early hides a later one that
        // starts the same way.
        g.nodes[c.named[o.group]].children.push_back(alt);
    }
    for (int32_t i = 0; i < grammar->statementCount; i++) {
        const GrammarStatement& s = grammar->statements[i];
        c.where = std::string("statement ") + s.name;
        std::vector<std::string> spellings{s.name};
        for (const std::string& w : words(s.spellings)) spellings.push_back(w);
        int kw = c.keyword(s.name, spellings);
        CompiledStatement cs;
        cs.name = withoutDollar(upper(s.name));
        cs.form = c.form(s.form, kw);
        g.statements.push_back(cs);
    }
    // An earlier error is not overwritten, as it tells more.
    if (g.statements.empty() && g.error.empty()) g.error = "the grammar has no statement";
}

}  // namespace

// The reference stays valid until the process ends, since the map holds pointers and drops
// nothing. Grammars that share a statement table share one result, and a failed compilation is
// cached with its error too.
const CompiledGrammar& compileGrammar(const GrammarControl* grammar) {
    // One compiled form per grammar table (the module's tables stay put while it is loaded).
    static std::map<const void*, std::unique_ptr<CompiledGrammar>> cache;
    auto& slot = cache[grammar->statements];
    if (!slot) {
        slot = std::make_unique<CompiledGrammar>();
        compile(grammar, *slot);
    }
    return *slot;
}

// Also fills the cache, so a later xsproc call finds the grammar compiled.
std::string checkGrammar(const GrammarControl* grammar) { return compileGrammar(grammar).error; }

}  // namespace qev
