// Effect lists: the order of the bar expansion, @n, ranges, repeated effects, nesting, the
// name-length limit and the errors of the effect-list actions. Expectations follow the rules
// of the effect language (for example A|B|C is A, B, A*B, C, A*C, B*C, A*B*C).
#include "tests/frame/frame_fixture.h"

namespace {

const char* kData =
    "y,a,b,c,x,x1,x2,x3,ch,abcdefghijklmno,pqrstuvwxyzabcd\n"
    "1,1,2,3,4,5,6,7,u,1,2\n"
    "0,2,1,3,4,5,6,7,v,2,1\n";

struct ExpansionCase {
    const char* classVars;   // blank-separated CLASS variables
    const char* script;
    std::vector<std::string> effects;
    std::vector<std::string> continuous;
};

class EffectExpansion : public ::testing::TestWithParam<ExpansionCase> {};

TEST_P(EffectExpansion, BuildsTheEffectsInOrder) {
    const ExpansionCase& c = GetParam();
    StatementFixture f(kData);
    std::string cls = c.classVars;
    for (size_t i = 0; i < cls.size();) {
        size_t j = cls.find(' ', i);
        if (j == std::string::npos) j = cls.size();
        if (j > i) f.addVar(SLOT_CLASS, cls.substr(i, j - i).c_str());
        i = j + 1;
    }
    MessageRecorder messages;
    f.run(c.script);
    EXPECT_EQ(f.mb.parseStatus, 0);
    EXPECT_TRUE(messages.numbers(174).empty());
    EXPECT_EQ(f.effectNames(), c.effects);
    EXPECT_EQ(f.listNames(), c.continuous);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EffectExpansion,
    ::testing::Values(
        ExpansionCase{"", "S0 [ a ] | [ b ] | [ c ] ;",
                      {"a", "b", "a*b", "c", "a*c", "b*c", "a*b*c"}, {"a", "b", "c"}},
        ExpansionCase{"", "S0 [ a ] | [ b ] | [ c ] @2 ;",
                      {"a", "b", "a*b", "c", "a*c", "b*c"}, {"a", "b", "c"}},
        // A bar operand or crossing equal to an effect already there adds nothing new.
        ExpansionCase{"", "S0 [ a ] ; [ b ] | [ a ] ;", {"a", "b", "a*b"}, {"a", "b"}},
        ExpansionCase{"", "S0 [ a ] | [ b ] | [ a ] ;", {"a", "b", "a*b"}, {"a", "b"}},
        // A repeated effect is one effect; a repeated variable stays in a crossing.
        ExpansionCase{"", "S0 [ a ] ; [ b ] ; [ a ] ;", {"a", "b"}, {"a", "b"}},
        ExpansionCase{"", "S0 [ x x ] ;", {"x*x"}, {"x"}},
        // A numbered range: three single-variable effects, the list in range order.
        ExpansionCase{"", "S0 [ x1 ] - [ x3 ] ;", {"x1", "x2", "x3"}, {"x1", "x2", "x3"}},
        ExpansionCase{"", "S0 [ x ] ; [ x1 ] - [ x3 ] ;", {"x", "x1", "x2", "x3"}, {"x", "x1", "x2", "x3"}},
        // A positional range a--b in data-set order.
        ExpansionCase{"", "S0 [ a ] -- [ c ] ;", {"a", "b", "c"}, {"a", "b", "c"}},
        // Nesting: both directions are allowed as separate effects...
        ExpansionCase{"a b", "S0 [ a (b ] ; [ b (a ] ;", {"a(b)", "b(a)"}, {}},
        // ...but a crossing in which a variable is both crossed and nesting is left out.
        ExpansionCase{"a b", "S0 [ a (b ] | [ b ] ;", {"a(b)", "b"}, {}},
        ExpansionCase{"a", "S0 [ a x ] ;", {"x*a"}, {"x"}},
        // Two 15-character names under the limit 20: the longer-or-first piece is cut first,
        // one character at a time from length 14 down: 9 and 10 characters remain.
        ExpansionCase{"", "S0 [ abcdefghijklmno pqrstuvwxyzabcd ] ;", {"abcdefghi*pqrstuvwxy"},
                      {"abcdefghijklmno", "pqrstuvwxyzabcd"}}));

struct ErrorCase {
    const char* classVars;
    const char* script;
    int message;            // of set 174
    int16_t status;         // parse status afterwards
};

class EffectErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EffectErrors, LogsTheMessageAndSetsTheStatus) {
    const ErrorCase& c = GetParam();
    StatementFixture f(kData);
    if (*c.classVars) f.addVar(SLOT_CLASS, c.classVars);
    MessageRecorder messages;
    f.run(c.script);
    EXPECT_TRUE(messages.logged(174, c.message)) << c.script;
    EXPECT_EQ(f.mb.parseStatus, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EffectErrors,
    ::testing::Values(
        ErrorCase{"", "S0 [ x (y ] ;", 1, 2000},          // continuous variable nesting
        ErrorCase{"", "S0 [ a ] - [ b ] -- [ c ] ;", 4, 2000},
        ErrorCase{"", "S0 [ nosuch ] ;", 6, 2000},
        ErrorCase{"", "S0 [ a b ] - [ c ] ;", 7, 2000},    // a range end that is a crossing
        ErrorCase{"", "S0 [ ch ] ;", 8, 2000},             // character without CLASS
        ErrorCase{"", "S0 [ a ] @2 ;", 16, 2000},
        ErrorCase{"", "S0 [ c ] - [ a ] ;", 30, 2000},     // not a numbered range
        ErrorCase{"", "S0 [ c ] -- [ a ] ;", 32, 2000}));  // backwards positional range

TEST(EffectLists, CharacterVariableLeavesTheContinuousListAsItWas) {
    StatementFixture f(kData);
    MessageRecorder messages;
    f.run("S0 [ x ] ;");
    f.run("S0 [ ch ] ;");
    EXPECT_TRUE(messages.logged(174, 8));
    EXPECT_EQ(f.listNames(), std::vector<std::string>{"x"});
}

TEST(EffectLists, ContrastEffectMustBeInTheModel) {
    StatementFixture f(kData);
    f.run("S0 [ x ] ; [ a ] ;");
    StatementNode* contrast = f.statement("CONTRAST", CONTRAST_SLOT_COUNT);
    f.mb.currentNode = contrast;
    f.mb.currentSlot = CONTRAST_EFFECTS;
    MessageRecorder messages;
    f.run("S1 [ a + [ x + ");
    EXPECT_EQ(f.effectNames(contrast, CONTRAST_EFFECTS), (std::vector<std::string>{"a", "x"}));
    EXPECT_EQ(f.chainLength(), 2);  // the model's effects are reused, not copied
    EXPECT_EQ(f.mb.parseStatus, 0);
    // A repeated entry is kept in a CONTRAST statement's list.
    f.run("[ a + ");
    EXPECT_EQ(f.effectNames(contrast, CONTRAST_EFFECTS).size(), 3u);
    f.run("[ b + ");
    EXPECT_TRUE(messages.logged(174, 2));
    EXPECT_EQ(f.mb.parseStatus, 2000);
    // The variable that the unknown effect brought in is taken back.
    EXPECT_EQ(f.listNames(), (std::vector<std::string>{"x", "a"}));
}

TEST(EffectLists, InterceptEntryIsAnEffectWithoutVariables) {
    StatementFixture f(kData);
    StatementNode* contrast = f.statement("CONTRAST", CONTRAST_SLOT_COUNT);
    f.mb.currentNode = contrast;
    f.mb.currentSlot = CONTRAST_EFFECTS;
    f.run("S1 [ + ");
    EXPECT_EQ(f.effectNames(contrast, CONTRAST_EFFECTS), std::vector<std::string>{"Intercept"});
    EXPECT_EQ(f.mb.parseStatus, 0);
}

TEST(EffectLists, ActionsDoNothingAfterAnError) {
    StatementFixture f(kData);
    f.mb.parseStatus = 3000;
    f.run("S0 [ a ] ;");
    EXPECT_TRUE(f.effectNames().empty());
    EXPECT_EQ(f.chainLength(), 0);
}

TEST(EffectLists, NumericGroupExpandsToEveryNumericVariable) {
    StatementFixture f("y,s,a,t,b\n1,u,2,v,3\n");
    f.run("S0 _N_ ;");
    EXPECT_EQ(f.effectNames(), (std::vector<std::string>{"y", "a", "b"}));
    StatementFixture g("y,s,a,t,b\n1,u,2,v,3\n");
    g.addVar(SLOT_CLASS, "s");
    g.addVar(SLOT_CLASS, "t");
    g.run("S0 [ a ] -C- [ b ] ;");
    EXPECT_EQ(g.effectNames(), (std::vector<std::string>{"t"}));
    g.run("S0 _C_ ;");
    EXPECT_EQ(g.effectNames(), (std::vector<std::string>{"t", "s"}));
}

TEST(EffectLists, NamesThatCannotFitBecomeLongnameEffect) {
    // Seventeen variables crossed: more parts than a name may have.
    std::string header, row;
    std::string script = "S0 [";
    for (int i = 1; i <= 17; i++) {
        header += (i > 1 ? "," : "") + std::string("v") + std::to_string(i);
        row += (i > 1 ? ",1" : "1");
        script += " v" + std::to_string(i);
    }
    StatementFixture f(header + "\n" + row + "\n");
    MessageRecorder messages;
    f.run(script + " ] ;");
    EXPECT_EQ(f.effectNames(), std::vector<std::string>{"LONGNAME EFFECT"});
    EXPECT_TRUE(messages.logged(174, 10));
    EXPECT_EQ(f.mb.parseStatus, 0);  // only a warning
}

TEST(EffectLists, ThousandAndFirstEffectIsReportedAndKept) {
    std::string header, row;
    for (int i = 1; i <= 1001; i++) {
        header += (i > 1 ? "," : "") + std::string("v") + std::to_string(i);
        row += (i > 1 ? ",1" : "1");
    }
    StatementFixture f(header + "\n" + row + "\n");
    MessageRecorder messages;
    f.run("S0 _N_ ;");
    EXPECT_EQ(f.effectNames().size(), 1001u);
    EXPECT_EQ(messages.numbers(174), std::vector<int>{20});
}

TEST(EffectLists, NestingValueMovesTheVariableToValuedNesting) {
    StatementFixture f(kData);
    f.addVar(SLOT_CLASS, "a");
    f.addVar(SLOT_CLASS, "b");
    f.setNumber(EFFECT_SLOT_NEST_VALUE, 2);
    f.run("S0 [ a (b");
    zeffect(nullptr, nullptr, EffectActionCode{EFA_NESTING_VALUE, 0});
    f.run("] ;");
    EXPECT_EQ(f.effectNames(), std::vector<std::string>{"a(b=2)"});
}

// The list utilities, on lists of 16-bit items.
TEST(EffectLists, ListUtilities) {
    const int16_t a[] = {1, 2, 3}, b[] = {3, 1, 2}, c[] = {1, 2}, d[] = {4, 5}, e[] = {1, 4};
    const int w = sizeof(int16_t);
    EXPECT_EQ(zlstmem(a, 3, &a[2], w), 2);
    EXPECT_EQ(zlstmem(a, 3, &d[0], w), 3);
    EXPECT_EQ(zlstmem(a, 0, &a[0], w), 0);
    EXPECT_EQ(zlstcmp(a, 3, b, 3, w), 0);      // equal sets
    EXPECT_EQ(zlstcmp(c, 2, a, 3, w), -1);     // c a proper subset of a
    EXPECT_EQ(zlstcmp(a, 3, c, 2, w), 1);      // c a proper subset of a, seen from a
    EXPECT_EQ(zlstcmp(a, 3, d, 2, w), 999);    // disjoint
    EXPECT_EQ(zlstcmp(e, 2, a, 3, w), 999);    // overlapping
    int32_t ia[4], ib[4];
    EXPECT_EQ(zlstjn(a, 3, ia, b, 3, ib, w), 3);
    EXPECT_EQ(ia[0], 0);
    EXPECT_EQ(ib[0], 1);
    EXPECT_EQ(ia[2], 2);
    EXPECT_EQ(ib[2], 0);
    const int16_t l1[] = {2, 7, 9}, l2[] = {2, 7, 9}, l3[] = {2, 7, 8};
    EXPECT_EQ(EqualEffLists(l1, l2), 1);
    EXPECT_EQ(EqualEffLists(l1, l3), 0);
}

}  // namespace
