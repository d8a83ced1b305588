// The procedure's grammar run through xsparse, the statement check and the effect-list actions:
// every statement and every option, in each of its spellings, parses and lands where its
// first semantic action says; NAMELEN= reaches the effect-list state; DEBUG reaches the trace.
#include <map>
#include <sstream>

#include "design/effects.h"
#include "frame/xsparse.h"
#include "tests/qev/syntax_fixture.h"

namespace {

// Feeds statement text to xsparse with the statement check in the user block, then inspects the
// parse tree left in mb. The grammar's own tables drive the broad tests: each option row's form is
// turned into a shortest sentence, set inside a program chosen by the row's group, and the tree is
// compared with the parameters of the first action that places a value. The narrower tests fix one
// program and look at a slot, a status or the log. SetUp installs mb as the procedure's block and
// parseRun clears it before each program, so results must be read before the next parseRun.
class GrammarFixture : public SyntaxFixture {
protected:
    ModuleBlock* saved = nullptr;

    // The base set-up runs first, so the pointer saved here is the one in force after it; TearDown
    // undoes the two steps in reverse.
    void SetUp() override {
        SyntaxFixture::SetUp();
        saved = v_global_gcb_anchor->task->procedureSlot;
        v_global_gcb_anchor->task->procedureSlot = &mb;
    }
    void TearDown() override {
        v_global_gcb_anchor->task->procedureSlot = saved;
        SyntaxFixture::TearDown();
    }

    // Runs statements as the procedure does: xsparse with the check in the user block.
    int32_t parseRun(const std::string& text, bool semTrace = false) {
        // One test may parse hundreds of programs, so the block is emptied each time; a slot
        // filled by an earlier program would otherwise satisfy a later check. The pointer to once
        // must be set after this, since the reset clears it.
        mb = ModuleBlock{};
        once = 0;
        mb.checkOnce = &once;
        mb.traceSemantics = semTrace;
        qev::setRunText(text, 1, 1);
        ParseUserBlock user{};
        user.check = &check;
        // RunExit is caught inside the lambda, so it never passes through capturingLog. A status
        // returned by xsparse and the code of an exit come back through the same value, and a
        // caller can't tell them apart.
        return capturingLog([&]() -> int32_t {
            try {
                return xsparse(tlogisg(), &user);
            } catch (const qev::RunExit& e) {
                return e.code;
            }
        });
    }
};

// Splits at white space, so the symbols of a grammar form must stand apart to be seen as separate
// words. An empty text gives an empty list, which leaves an option with its keyword alone.
std::vector<std::string> words(const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// A shortest sentence of a form, written independently of the processor: the first
// alternative of each choice, nothing for [ ] and { }, and a sample for each value form.
struct Sample {
    // Every piece is added with a blank before it, so the text can follow a keyword directly.
    std::string text;
    std::vector<std::string> actions;   // the actions met on the way, in order
};

// Looked up with at(), which throws for a name not listed, so a new value form in the grammar
// needs a sample here.
const std::map<std::string, std::string> valueSamples = {
    {"number", "0.5"}, {"integer", "25"}, {"plainnumber", "2"}, {"numlist", "0.2 0.4"},
    {"dataset", "t.small"}, {"variable", "a1"}, {"varelem", "a1"}, {"outname", "phat"},
    {"namelist", "d1 d2"}, {"unsigned", "1"}, {"defaultunit", "1"},
};

// Declared ahead because groups contain sequences and sequences contain items, which may be groups
// again.
void sampleItems(const std::vector<std::string>& w, size_t& i, Sample& out, bool emit);

// Reads one alternative up to | or a closing bracket.
void sampleSequence(const std::vector<std::string>& w, size_t& i, Sample& out, bool emit) {
    // Stops on the bar or bracket without consuming it; sampleGroup needs to see which one ended
    // the alternative.
    while (i < w.size() && w[i] != "|" && w[i] != ")" && w[i] != "]" && w[i] != "}")
        sampleItems(w, i, out, emit);
}

// Later alternatives are still walked, with emit off, because that is how the index reaches the
// closing bracket. For the words ( A | B ) this writes " A" and leaves i after the bracket.
void sampleGroup(const std::vector<std::string>& w, size_t& i, Sample& out, bool emit) {
    sampleSequence(w, i, out, emit);
    while (i < w.size() && w[i] == "|") {
        i++;
        sampleSequence(w, i, out, false);
    }
    i++;   // the closing bracket
}

void sampleItems(const std::vector<std::string>& w, size_t& i, Sample& out, bool emit) {
    // The index moves on before any recursion, so a group starts at the first word inside its
    // bracket.
    const std::string& x = w[i++];
    if (x == "(") return sampleGroup(w, i, out, emit);
    if (x == "[" || x == "{") return sampleGroup(w, i, out, false);
    // The mark and the word after it are both consumed, and neither reaches the sample.
    if (x == "!") {
        i++;
        return;
    }
    // This test has to follow the bracket and mark cases: skipped text must still advance the
    // index past nested groups.
    if (!emit) return;
    // The order of the tests decides the meaning: actions are collected, a quoted character loses
    // its quotes, a lower-case word is a value form, ^ writes nothing, and what remains is a
    // literal word of the language.
    if (x[0] == '#') out.actions.push_back(x);
    else if (x[0] == '\'') out.text += " " + x.substr(1, 1);
    else if (x == "<INT>") out.text += " 3";
    else if (x == "<NBR>") out.text += " 0.5";
    else if (x == "<QS>") out.text += " 'v'";
    else if (x == "<NAME>") out.text += " a1";
    else if (std::islower(static_cast<unsigned char>(x[0]))) out.text += " " + valueSamples.at(x);
    else if (x != "^") out.text += " " + x;
}

Sample sampleOf(const char* form) {
    std::vector<std::string> w = words(form);
    Sample s;
    size_t i = 0;
    while (i < w.size()) sampleItems(w, i, s, true);
    return s;
}

// Where each option group is written, and which node receives it (0 the root, 1 the next).
struct GroupPlace {
    const char* before;
    const char* after;
    // WEIGHT, CLASS and MODEL options land in the root, while statements with a node of their own
    // are at 1, being the sole such statement in their program.
    int node;
};

const std::map<std::string, GroupPlace> places = {
    {"proc", {"logistic data=t.small ", ";", 0}},
    {"exactoption", {"logistic data=t.small exactoptions(", ");", 0}},
    {"model", {"logistic data=t.small; model y = a1 / ", ";", 0}},
    {"classvar", {"logistic data=t.small; class c(", ");", 0}},
    {"classdefault", {"logistic data=t.small; class c / ", ";", 0}},
    {"weight", {"logistic data=t.small; weight b / ", ";", 0}},
    {"test", {"logistic data=t.small; test a1 = 0 / ", ";", 1}},
    {"units", {"logistic data=t.small; units a1 = 1 / ", ";", 1}},
    {"output", {"logistic data=t.small; output ", ";", 1}},
    {"outputopt", {"logistic data=t.small; output / ", ";", 1}},
    {"contrast", {"logistic data=t.small; model y = a1; contrast 'k' a1 1 / ", ";", 1}},
    {"exact", {"logistic data=t.small; model y = a1; exact a1 / ", ";", 1}},
};

// "#33:12,1" gives {12, 1}; an action without a colon gives an empty list, so callers match the
// colon before they use p[0].
std::vector<int> params(const std::string& action) {
    std::vector<int> out;
    size_t colon = action.find(':');
    std::stringstream in(colon == std::string::npos ? "" : action.substr(colon + 1));
    std::string p;
    while (std::getline(in, p, ',')) out.push_back(std::stoi(p));
    return out;
}

TEST_F(GrammarFixture, GrammarCompiles) {
    // An empty string is the success result; otherwise the returned text shows up in the failure.
    EXPECT_EQ(qev::checkGrammar(tlogisg()), "");
}

TEST_F(GrammarFixture, EveryOptionParsesInEachSpellingAndLands) {
    int32_t n = 0;
    const GrammarOption* rows = grammarOptions(&n);
    int checked = 0;
    for (int32_t r = 0; r < n; r++) {
        const GrammarOption& o = rows[r];
        const GroupPlace& place = places.at(o.group);
        Sample sample = sampleOf(o.form);
        std::vector<std::string> spellings = words(o.spellings);
        // The keyword is tried as one more spelling, ahead of the listed ones.
        spellings.insert(spellings.begin(), o.keyword);
        for (std::string spelling : spellings) {
            for (int bare = 0; bare < 2; bare++) {
                // A spelling that ends in $ is written twice, with the sign and without it; others
                // get a single pass.
                if (bare && spelling.back() != '$') continue;
                std::string written = bare ? spelling.substr(0, spelling.size() - 1) : spelling;
                std::string program = std::string(place.before) + written + sample.text + place.after;
                // Stops the test at the first program that fails, because the tree would not be
                // worth examining.
                ASSERT_EQ(parseRun(program), 0) << program << "\n" << logText;
                StatementNode* target = node(place.node);
                ASSERT_NE(target, nullptr) << program;
                // The first action that places a value says where it lands.
                for (const std::string& a : sample.actions) {
                    std::vector<int> p = params(a);
                    // Parameter 0 names the flag bit for #5 and the slot for the others. #33 also
                    // carries the number to be stored, so its value can be compared; for the rest
                    // it is enough that the slot is given.
                    if (a.rfind("#5:", 0) == 0) {
                        EXPECT_TRUE(statementFlag(target, p[0])) << program;
                    } else if (a.rfind("#33:", 0) == 0) {
                        EXPECT_EQ(target->options[p[0]].number, p[1]) << program;
                    } else if ((a.rfind("#6:", 0) == 0 && std::string(o.keyword) != "CHISQCONVERGE$") ||
                               a.rfind("#7:", 0) == 0 || a.rfind("#8:", 0) == 0 ||
                               a.rfind("#17:", 0) == 0 || a.rfind("#26:", 0) == 0) {
                        EXPECT_TRUE(target->options[p[0]].given) << program << " " << a;
                    } else {
                        // Actions that place nothing are passed over until one does, and the break
                        // below ends the search, so a program adds at most one to checked.
                        continue;
                    }
                    checked++;
                    break;
                }
            }
        }
    }
    // A sample with no placing action proves no more than that it parses. This floor keeps the
    // test from passing when few landings were compared.
    EXPECT_GT(checked, 250);
}

TEST_F(GrammarFixture, EveryStatementParsesInEachSpelling) {
    const std::map<std::string, std::string> bodies = {
        {"LOGISTIC", " data=t.small"}, {"MODEL", " y = a1 a2*c a1|a3@2 a2(c) _numeric_"},
        {"CLASS", " c g"}, {"WEIGHT", " b"}, {"FREQ", " b"}, {"BY", " descending g notsorted"},
        {"INITIAL$", " 1 2"}, {"TEST", " a1 = 0"}, {"UNITS", " a1 = sd"},
        {"OUTPUT", " out=t.o p=phat"}, {"CONTRAST", " 'c' intercept(1) 1 a1 1 -1"},
        {"EXACT", " 'e' intercept a1"},
    };
    int32_t n = 0;
    const GrammarStatement* rows = grammarStatements(&n);
    for (int32_t r = 0; r < n; r++) {
        std::vector<std::string> spellings = words(rows[r].spellings);
        spellings.insert(spellings.begin(), rows[r].name);
        for (std::string spelling : spellings) {
            for (int bare = 0; bare < 2; bare++) {
                if (bare && spelling.back() != '$') continue;
                std::string written = bare ? spelling.substr(0, spelling.size() - 1) : spelling;
                std::string statement = written + bodies.at(rows[r].name) + ";";
                // Row 0 is the procedure statement and must open the program; the others follow a
                // header that supplies the CLASS variable and model they refer to. The MODEL row
                // therefore writes a second MODEL, which still returns 0 at this level.
                std::string program = r == 0 ? statement
                                             : "logistic data=t.small; class c; model y = a1 a2 c; " + statement;
                ASSERT_EQ(parseRun(program), 0) << program << "\n" << logText;
            }
        }
    }
}

TEST_F(GrammarFixture, NamelenReachesTheEffectListState) {
    ASSERT_EQ(parseRun("logistic data=t.small namelen=30; model y = a1;"), 0) << logText;
    EXPECT_EQ(once, 30u);
    ASSERT_NE(mb.effectState, nullptr);
    EXPECT_EQ(mb.effectState->nameLimit, 30);
    // The second run omits the option and must fall back to 20, not keep the 30 of the run before.
    ASSERT_EQ(parseRun("logistic data=t.small; model y = a1;"), 0) << logText;
    EXPECT_EQ(once, 20u);
    EXPECT_EQ(mb.effectState->nameLimit, 20);
}

TEST_F(GrammarFixture, ModelEffectsReachTheEffectList) {
    ASSERT_EQ(parseRun("logistic data=t.small; class c; model y = a1|a2 c;"), 0) << logText;
    const OptionSlot& effects = slot(SLOT_EFFECTS);
    // The bar expands a1|a2 to a1, a2 and a1*a2, and c makes the fourth, so the crossed effect is
    // at index 2.
    ASSERT_EQ(effects.count, 4);
    auto* list = static_cast<EffectRec* const*>(effects.entries);
    EXPECT_STREQ(list[2]->name, "a1*a2");
    EXPECT_STREQ(list[3]->name, "c");
}

TEST_F(GrammarFixture, StatementErrorEndsTheRunAtTheNextCheck) {
    // An error in a statement that is not the last: the next statement's check ends the run.
    EXPECT_EQ(parseRun("logistic data=t.small alpha=5; model y = a1;"), 3000);
    // In the last statement: the processor's status comes back.
    EXPECT_EQ(parseRun("logistic data=t.small; model y = a1 / foo;"), 3000);
    // Empty text is no error: the status is 0 and no root node is built.
    EXPECT_EQ(parseRun(""), 0);
    EXPECT_EQ(mb.parseRoot, nullptr);
}

TEST_F(GrammarFixture, DebugFlagsReachTheProcessor) {
    // Semantic tracing is switched on alone, so SEM lines must appear and SYN lines must not.
    ASSERT_EQ(parseRun("logistic data=t.small;", true), 0);
    EXPECT_NE(logText.find("SEM: #1"), std::string::npos) << logText;
    EXPECT_EQ(logText.find("SYN:"), std::string::npos) << logText;
}

}  // namespace
