// The host's syntax processor: token classes, value forms, variable lists, TO/BY lists, error
// positions, keyword spellings and the split of a program into runs.
#include <cmath>

#include "qev/syntax/tokenizer.h"
#include "tests/qev/syntax_fixture.h"

namespace {

// Checks the syntax processor from single tokens up to whole programs. The tokenizer and
// run-splitting tests call scanToken and splitRuns directly; the others parse a program with the
// fixture's run() and then read slots, flags or log text. Many cases sit in tables of input and
// expected result, and the failure messages name the input so that the failing row can be found.
struct TokenCase {
    const char* text;
    int16_t terminal;
    const char* tokenText;
    double number;
};

// Times count seconds: 12:30 is 12 * 3600 + 30 * 60 = 45000, and one minute into 2 January 1960 is
// 86400 + 60 = 86460. An unclosed quote, an impossible date and a number beyond the range of a
// double all give TERM_UNKNOWN, with the text kept but without its quotes.
TEST(Tokenizer, ClassesOfTokens) {
    // Dates count days from 1 January 1960: 1 March 2000 is 40 * 365 + 10 leap days + 31 + 29.
    const TokenCase cases[] = {
        {"abc", TERM_NAMEX, "abc", 0},
        {"MAXIT$", TERM_NAMEX, "MAXIT$", 0},
        {"'it''s'", TERM_QS, "it's", 0},
        {"\"dq\"", TERM_QS, "dq", 0},
        {"42", TERM_INT, "42", 42},
        {"4.5e-1", TERM_NBR, "4.5e-1", 0.45},
        {".5", TERM_NBR, ".5", 0.5},
        {"'01jan1960'd", TERM_DATE, "01jan1960", 0},
        {"'01MAR2000'd", TERM_DATE, "01MAR2000", 14670},
        {"'12:30't", TERM_TIME, "12:30", 45000},
        {"'02jan1960:00:01:00'dt", TERM_DATETIME, "02jan1960:00:01:00", 86460},
        {"'my var'n", TERM_VLITERAL, "my var", 0},
        {"lib.mem", TERM_COMPOUND, "lib.mem", 0},
        {"a.b.c", TERM_CATNAME, "a.b.c", 0},
        {"best12.", TERM_FMT, "best12.", 0},
        {"=", TERM_PUNCT, "=", 0},
        {"@", TERM_PUNCT, "@", 0},
        {"|", TERM_PUNCT, "|", 0},
        {";", TERM_ENDJB, "", 0},
        {"'open", qev::TERM_UNKNOWN, "open", 0},
        {"'31feb2001'd", qev::TERM_UNKNOWN, "31feb2001", 0},
        {"1e999", qev::TERM_UNKNOWN, "1e999", 0},
        {"#", qev::TERM_UNKNOWN, "#", 0},
    };
    for (const TokenCase& c : cases) {
        qev::SourceText src;
        // The blanks and the comment in front make every case also prove that scanning skips them
        // and keeps them out of the token text.
        src.setText(std::string("  /* note */ ") + c.text, 1, 1);
        qev::Token t = qev::scanToken(src, 0, src.text.size(), qev::MODE_NORMAL);
        EXPECT_EQ(t.terminal, c.terminal) << c.text;
        EXPECT_EQ(t.text, c.tokenText) << c.text;
        // Only integers, decimals, dates, times and datetimes have their number compared; the 0 in
        // the other rows is not checked.
        if (c.terminal != TERM_PUNCT && c.terminal != TERM_ENDJB && c.terminal != qev::TERM_UNKNOWN &&
            c.terminal != TERM_NAMEX && c.terminal != TERM_QS && c.terminal != TERM_VLITERAL &&
            c.terminal != TERM_COMPOUND && c.terminal != TERM_CATNAME && c.terminal != TERM_FMT) {
            EXPECT_DOUBLE_EQ(t.number, c.number) << c.text;
        }
    }
    qev::SourceText missing;
    missing.setText(".A", 1, 1);
    qev::Token t = qev::scanToken(missing, 0, 2, qev::MODE_NORMAL);
    EXPECT_EQ(t.terminal, TERM_MISSING);
    // A missing value is recognised with isMissing, not by comparing it with an ordinary number,
    // so this case stands outside the table.
    EXPECT_TRUE(qev::isMissing(t.number));
}

// The parenthesis after where= opens a level, the one in quotes does not count, and the next
// closes the level. The following one has no partner, so it ends the token and stays out of its
// text.
TEST(Tokenizer, RawModeStopsAtTheClosingParenthesis) {
    qev::SourceText src;
    src.setText("where=(y>0 and c=')')) x", 1, 1);
    qev::Token t = qev::scanToken(src, 0, src.text.size(), qev::MODE_RAW_PARENTHESES);
    EXPECT_EQ(t.terminal, TERM_RAW);
    EXPECT_EQ(t.text, "where=(y>0 and c=')')");
}

TEST(Runs, ProgramSplitsAtProcedureStatementsAndRun) {
    std::string program =
        "options x;\n"
        "logistic data=a;\n model y=x;\nrun;\n"
        "  LOGISTIC data=b; model y=z;\n"
        "logist$ data=c;\n";
    qev::ProgramRuns r = qev::splitRuns(program, {"LOGISTIC", "LOGIST$", "LOGIST", "TLOGISTIC"});
    ASSERT_EQ(r.runs.size(), 3u);
    EXPECT_EQ(r.runs[0].text, "logistic data=a;\n model y=x;");
    EXPECT_EQ(r.runs[0].firstLine, 2);
    EXPECT_EQ(r.runs[1].text, "LOGISTIC data=b; model y=z;");
    EXPECT_EQ(r.runs[1].firstLine, 5);
    EXPECT_EQ(r.runs[1].firstColumn, 3);
    EXPECT_EQ(r.runs[2].procedure, "LOGIST$");
    ASSERT_EQ(r.stray.size(), 1u);
    EXPECT_EQ(r.stray[0].text, "options x");
}

TEST_F(SyntaxFixture, ValuesLandInTheirSlots) {
    ASSERT_EQ(run("logistic data=t.small alpha=0.1 maxiter=7 order=freq namelen=30 noprint desc;"), 0)
        << logText;
    EXPECT_EQ(slot(SLOT_PROC_ALPHA).number, 0.1);
    EXPECT_EQ(slot(SLOT_MAXITER).number, 7);
    // The keyword is stored as a number, 3 for freq. Keywords in the CLASS slots come out negative
    // instead, as order=data does further down.
    EXPECT_EQ(slot(SLOT_ORDER).number, 3);
    EXPECT_EQ(slot(SLOT_NAMELEN).number, 30);
    EXPECT_TRUE(statementFlag(node(0), FLAG_NOPRINT));
    EXPECT_TRUE(statementFlag(node(0), FLAG_DESCENDING));
    EXPECT_FALSE(statementFlag(node(0), FLAG_SIMPLE));
    EXPECT_EQ(slot(SLOT_DATA).kind, OPTION_DATASET);
    // Both must be the same data set, because variableNames() looks variable numbers up through
    // mb.
    EXPECT_EQ(mb.inputDataSet, slot(SLOT_DATA).dataSet);
    // Statement names fill eight characters, padded with blanks when shorter, so the length is
    // given explicitly.
    EXPECT_EQ(std::string(node(0)->name, 8), "LOGISTIC");
}

// Case is ignored, the dollar sign may be left out, and short and long spellings reach the same
// slot: mi and MI$ both set SLOT_MAXITER, printc and printcov both set FLAG_COVB.
TEST_F(SyntaxFixture, KeywordsWithAndWithoutDollar) {
    const char* forms[] = {"mi=5 printc$", "MI$=5 PrintC", "Mi$=5 printcov"};
    for (const char* f : forms) {
        ASSERT_EQ(run(std::string("logistic data=t.small ") + f + ";"), 0) << f << logText;
        EXPECT_EQ(slot(SLOT_MAXITER).number, 5) << f;
        EXPECT_TRUE(statementFlag(node(0), FLAG_COVB)) << f;
    }
    ASSERT_EQ(run("logist data=t.small; model y = / maxit=3 sw halving;"), 0) << logText;
    // The option was written on MODEL but is read from node 0: CLASS and MODEL share the procedure
    // statement's slots, whereas TEST, UNITS and OUTPUT get nodes of their own.
    EXPECT_EQ(slot(SLOT_MAXITER).number, 3);
    EXPECT_TRUE(statementFlag(node(0), FLAG_STEPWISE));
    EXPECT_TRUE(statementFlag(node(0), FLAG_HALVING));
}

struct ListCase {
    const char* list;
    std::vector<double> values;
};

// Without BY the step is 1, the end value is included, and 2 to 2 gives a single value. Commas,
// blanks and enclosing parentheses are all accepted, and date literals become day counts.
TEST_F(SyntaxFixture, NumberListsWithToAndBy) {
    const ListCase cases[] = {
        {"0.1 to 0.5 by 0.2", {0.1, 0.3, 0.5}},
        {"(0.1, 0.2 0.3)", {0.1, 0.2, 0.3}},
        {"1 to 3", {1, 2, 3}},
        {"5 to 1 by -2", {5, 3, 1}},
        {"-1 2 to 2", {-1, 2}},
        {"'01jan1960'd '02jan1960'd", {0, 1}},
    };
    for (const ListCase& c : cases) {
        ASSERT_EQ(run(std::string("logistic data=t.small pprob=") + c.list + ";"), 0) << c.list << logText;
        std::vector<double> got = numbers(slot(SLOT_PPROB));
        ASSERT_EQ(got.size(), c.values.size()) << c.list;
        // Compared with a tolerance, since steps such as 0.2 have no exact binary form.
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], c.values[i], 1e-12) << c.list;
    }
    // Refused are a zero step, a step leading away from the end value, a range of 100000 values,
    // and a step that is not a number.
    for (const char* bad : {"1 to 3 by 0", "1 to 3 by -1", "1 to 100000", "1 to 3 by x"}) {
        EXPECT_EQ(run(std::string("logistic data=t.small pprob=") + bad + ";"), SYNTAX_STATUS_ERROR) << bad;
        EXPECT_NE(logText.find("ERROR"), std::string::npos) << bad;
    }
}

struct VariableCase {
    const char* list;
    std::vector<std::string> names;
};

// One dash runs through numbered names, while two dashes run through data set order, which here is
// y a1 a2 a3 c b g x01 x02. So a2--c takes a2, a3 and c, and a1-numeric-g spans a1 to g but drops
// c and g. Numbered ranges keep leading zeros, and B finds b.
TEST_F(SyntaxFixture, VariableListForms) {
    const VariableCase cases[] = {
        {"a1-a3", {"a1", "a2", "a3"}},
        {"a2--c", {"a2", "a3", "c"}},
        {"a1-numeric-g", {"a1", "a2", "a3", "b"}},
        {"a1-character-g", {"c", "g"}},
        {"a:", {"a1", "a2", "a3"}},
        {"_numeric_", {"y", "a1", "a2", "a3", "b", "x01", "x02"}},
        {"_character_", {"c", "g"}},
        {"_char_", {"c", "g"}},
        {"_all_", {"y", "a1", "a2", "a3", "c", "b", "g", "x01", "x02"}},
        {"x01-x02 B 'g'n", {"x01", "x02", "b", "g"}},
    };
    for (const VariableCase& c : cases) {
        ASSERT_EQ(run(std::string("logistic data=t.small; class ") + c.list + ";"), 0) << c.list << logText;
        EXPECT_EQ(variableNames(slot(SLOT_CLASS)), c.names) << c.list;
    }
    // These fail for a range that runs backwards by number or by position, an end without a
    // number, a prefix that matches nothing, and an unknown name.
    for (const char* bad : {"a3-a1", "a1-b", "c--a1", "q:", "nosuch"}) {
        EXPECT_EQ(run(std::string("logistic data=t.small; class ") + bad + ";"), SYNTAX_STATUS_ERROR) << bad;
        // The fixed text before the list is 29 characters long, so column 30 is where the list
        // begins, even when the fault lies in the second name of a range.
        EXPECT_NE(logText.find("Line 1, column 30"), std::string::npos) << bad << logText;
    }
}

// Position and phrase are sought separately in the log, so the wording around them may change
// without breaking a case.
struct ErrorCase {
    const char* program;
    const char* position;
    const char* phrase;
};

// The position is that of the offending token, not of its statement. For maxiter=-1 the sign is at
// column 31, but the reported column 32 is that of the digit. For link=; it is the semicolon where
// a value was due.
TEST_F(SyntaxFixture, StatementErrorsNameLineAndColumn) {
    const ErrorCase cases[] = {
        {"logistic data=t.small;\nmodel y = a1 / foo;", "Line 2, column 16", "foo is not expected here"},
        {"logistic data=t.small;\n  frobnicate x;", "Line 2, column 3", "is not valid in this procedure"},
        {"logistic data=t.small alpha=2;", "Line 1, column 29", "must lie between 0 and 1"},
        {"logistic data=t.small maxiter=-1;", "Line 1, column 32", "must be at least 0"},
        {"logistic data=t.small;\nmodel y = a1 / link=;", "Line 2, column 21", "ends too early"},
        {"logistic data=t.small namelen=2.5;", "Line 1, column 31", "2.5 is not expected here"},
        {"logistic data=t.small namelen=201;", "Line 1, column 31", "between 20 and 200"},
        {"logistic data=t.small;\nclass 'open;", "Line 2, column 7", "not closed"},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(run(c.program), SYNTAX_STATUS_ERROR) << c.program;
        EXPECT_NE(logText.find(c.position), std::string::npos) << c.program << "\n" << logText;
        EXPECT_NE(logText.find(c.phrase), std::string::npos) << c.program << "\n" << logText;
    }
}

// Both equations are stored end to end in the same lists. A variable without a written coefficient
// still adds a 1 to the numbers, and the 4 after the minus is stored as positive, so the sign must
// come from the codes.
TEST_F(SyntaxFixture, TestEquationCodesNamesAndNumbers) {
    ASSERT_EQ(run("logistic data=t.small; lab: test x1 + x2 = 2 * x3, b{1 2} - 4 = 0 / print;"), 0) << logText;
    // Equation 1: -1 0 -1 0 -4 -1 0 -5; equation 2: -1 0 -6 -2 -3 -4 -1 -3 -5.
    EXPECT_EQ(codes(slot(TEST_CODES, 1)),
              std::vector<int>({-1, 0, -1, 0, -4, -1, 0, -5, -1, 0, -6, -2, -3, -4, -1, -3, -5}));
    // Names come back in upper case. x1, x2 and x3 are not in t.small, yet the statement passes,
    // so parsing does not look them up.
    EXPECT_EQ(names(slot(TEST_NAMES, 1)), std::vector<std::string>({"X1", "X2", "X3", "B"}));
    EXPECT_EQ(numbers(slot(TEST_NUMBERS, 1)), std::vector<double>({1, 1, 2, 1, 1, 4, 0}));
    EXPECT_EQ(numbers(slot(TEST_BRACE_NUMBERS, 1)), std::vector<double>({1, 2}));
    // The numbers in braces have their own list, and this one records where each group ends: the
    // single group ends after 2.
    EXPECT_EQ(codes(slot(TEST_BRACE_ENDS, 1)), std::vector<int>({2}));
    EXPECT_EQ(std::string(slot(TEST_LABEL, 1).text), "lab");
    EXPECT_TRUE(statementFlag(node(1), TEST_FLAG_PRINT));
    EXPECT_EQ(std::string(node(1)->name, 8), "TEST    ");
}

// Each unit adds a code and a value: 0 for a plain number, -1 for a multiple of sd, so -sd is -1
// with value -1 and 3*sd is -1 with value 3. A code of -2 closes each variable's list and has no
// value, which is why seven codes go with five values.
TEST_F(SyntaxFixture, UnitsCodesAndValues) {
    ASSERT_EQ(run("logistic data=t.small; units a1 = 2 -sd sd 3*sd b = +sd / default = 1;"), 0) << logText;
    EXPECT_EQ(variableNames(slot(UNITS_VARIABLES, 1)), std::vector<std::string>({"a1", "b"}));
    EXPECT_EQ(codes(slot(UNITS_CODES, 1)), std::vector<int>({0, -1, -1, -1, -2, -1, -2}));
    EXPECT_EQ(numbers(slot(UNITS_VALUES, 1)), std::vector<double>({2, -1, 1, 3, 1}));
    EXPECT_EQ(codes(slot(UNITS_DEFAULT_CODES, 1)), std::vector<int>({0}));
    EXPECT_EQ(numbers(slot(UNITS_DEFAULT_VALUES, 1)), std::vector<double>({1}));
}

// An option's list has entries only for the variables that gave it, and the matching POS list says
// which, counting from 1 in the CLASS statement and not in the data set: c is 1, g is 2. Options
// after the slash go to the separate DEFAULT slots.
TEST_F(SyntaxFixture, ClassOptionsPerVariableAndDefaults) {
    ASSERT_EQ(run("logistic data=t.small; class c(ref='v' param=ref) g(ref='n' desc) / param=glm order=data;"), 0)
        << logText;
    EXPECT_EQ(codes(slot(SLOT_CLASS_REF)), std::vector<int>({-3, -3}));
    EXPECT_EQ(codes(slot(SLOT_CLASS_REF_POS)), std::vector<int>({1, 2}));
    const OptionSlot& texts = slot(SLOT_CLASS_REF_TEXT);
    ASSERT_EQ(texts.count, 2);
    EXPECT_EQ(std::string(static_cast<const char*>(texts.entries)), "v               ");
    // The texts lie at a fixed distance of entryWidth, each padded with blanks and ended by a
    // null, which the string constructor needs.
    EXPECT_EQ(std::string(static_cast<const char*>(texts.entries) + texts.entryWidth), "n               ");
    EXPECT_EQ(codes(slot(SLOT_CLASS_PARAM)), std::vector<int>({-2}));
    EXPECT_EQ(codes(slot(SLOT_CLASS_PARAM_POS)), std::vector<int>({1}));
    EXPECT_EQ(codes(slot(SLOT_CLASS_DESC_POS)), std::vector<int>({2}));
    EXPECT_EQ(codes(slot(SLOT_CLASS_PARAM_DEFAULT)), std::vector<int>({-6}));
    EXPECT_EQ(codes(slot(SLOT_CLASS_ORDER_DEFAULT)), std::vector<int>({-1}));
}

// Lists gather over both MODEL statements. Only the first has a trials variable, so SLOT_TRIALS is
// shorter than SLOT_RESPONSE and the two cannot be paired by index. Nothing after the equals sign
// is accepted, and RIDGING without a value parses but leaves its slot not given.
TEST_F(SyntaxFixture, ModelResponseTwoModelsAndEmptyEffects) {
    ASSERT_EQ(run("logistic data=t.small; model a1/a2 = ; model y = / ridging;"), 0) << logText;
    EXPECT_EQ(variableNames(slot(SLOT_RESPONSE)), std::vector<std::string>({"a1", "y"}));
    EXPECT_EQ(variableNames(slot(SLOT_TRIALS)), std::vector<std::string>({"a2"}));
    EXPECT_EQ(numbers(slot(SLOT_MODEL_COUNT)), std::vector<double>({1, 1}));
    EXPECT_FALSE(slot(SLOT_RIDGING).given);
}

TEST_F(SyntaxFixture, DataSetOptionsAndDefaultOutput) {
    ASSERT_EQ(run("logistic data=t.small(where=(y>0)); output p=phat dfbetas=(d1-d3 e) / alpha=0.1;"), 0)
        << logText;
    EXPECT_NE(logText.find("where=(y>0)"), std::string::npos) << logText;
    EXPECT_EQ(slot(SLOT_DATA).kind, OPTION_DATASET);
    EXPECT_EQ(names(slot(OUTPUT_PREDICTED, 1)), std::vector<std::string>({"phat"}));
    // d1-d3 is expanded by its numbers alone, as these are new names that t.small does not
    // contain. Unlike the names in TEST, they keep their case.
    EXPECT_EQ(names(slot(OUTPUT_DFBETAS, 1)), std::vector<std::string>({"d1", "d2", "d3", "e"}));
    EXPECT_EQ(slot(OUTPUT_OUT, 1).kind, OPTION_DATASET);   // the default output data set
    // The OUTPUT statement keeps its own alpha in its own node, apart from SLOT_PROC_ALPHA of the
    // procedure statement.
    EXPECT_EQ(slot(OUTPUT_ALPHA, 1).number, 0.1);
}

TEST_F(SyntaxFixture, TracesUnderSynAndSem) {
    ASSERT_EQ(run("logistic data=t.small simple;", 3), 0);
    EXPECT_NE(logText.find("SYN: statement LOGISTIC"), std::string::npos) << logText;
    EXPECT_NE(logText.find("SEM: #5:1"), std::string::npos) << logText;
    ASSERT_EQ(run("logistic data=t.small simple;", 0), 0);
    // The run above wrote SYN: lines to the same log path, so this holds only if each run's log
    // starts empty.
    EXPECT_EQ(logText.find("SYN:"), std::string::npos);
}

}  // namespace
