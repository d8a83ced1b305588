/*
 * Compares the names and labels of design columns and model parameters with texts worked out by
 * hand. Each test gives a small CSV to a DesignFixture, declares an effect, calls build, changes
 * CLASS options where needed and only then calls setUp, which fills the model that the checks
 * read. Effects refer to variables by their index in the lists passed to build. The last test
 * hands the finished model on to logimn.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/logicontrol.h"
#include "design/levnames.h"
#include "frame/frame.h"
#include "qev/options/options.h"
#include "tests/design/design_fixture.h"

namespace {

std::vector<std::string> names(const LevModel& m) {
    std::vector<std::string> out;
    for (int i = 0; i < m.nColumns; i++) out.push_back(m.columnNames[i]);
    return out;
}

struct NameCase {
    const char* what;
    const char* validVarName;
    std::string csv;
    // Borrowed pointers: the long-name case points into longName, which is declared before the
    // table and so outlives it.
    std::vector<const char*> cont, cls;
    int param;
    std::vector<std::string> expected;
};

TEST(ColumnNames, TableOfCases) {
    const std::string longName = "AVERYLONGVARIABLENAMEOFTHIRTYTWO";   // 32 characters
    // With two levels and the last as reference, only the first level names a column. In the
    // long-name case the level text AB takes two characters, leaving 32 - 2 = 30 for the variable
    // name.
    const std::vector<NameCase> cases = {
        {"effect coding", "V7", "GROUP\n1\n2\n", {}, {"GROUP"}, LEV_PARAM_EFFECT, {"Intercept", "GROUP1"}},
        {"under V6", "V6", "GROUP\n1\n2\n", {}, {"GROUP"}, LEV_PARAM_EFFECT, {"Intercept", "GROUP1"}},
        {"V6 cuts the prefix to 6", "V6", "GROUPING\n1\n2\n", {}, {"GROUPING"}, LEV_PARAM_EFFECT, {"Intercept", "GROUPI1"}},
        {"signs and points", "V7", "c\n-0.5\n3\n", {}, {"c"}, LEV_PARAM_REFERENCE, {"Intercept", "cN0D5"}},
        {"letters stay", "V7", "c\nABC\nZ\n", {}, {"c"}, LEV_PARAM_REFERENCE, {"Intercept", "cABC"}},
        {"polynomial", "V7", "c\n1\n2\n5\n", {}, {"c"}, LEV_PARAM_POLYNOMIAL, {"Intercept", "cP1", "cP2"}},
        {"long name cut to 32", "V7", longName + "\nAB\nCD\n", {}, {longName.c_str()},
         LEV_PARAM_EFFECT, {"Intercept", longName.substr(0, 30) + "AB"}},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        qev::setSystemOption("VALIDVARNAME", c.validVarName);
        DesignFixture f(c.csv);
        f.effect("e", {}, {0});
        f.build(c.cont, c.cls);
        // Must precede setUp, which derives the columns from the coding: POLYNOMIAL turns three
        // levels into cP1 and cP2.
        f.cls(0).param = c.param;
        ASSERT_EQ(f.setUp(), 0);
        EXPECT_EQ(names(f.model), c.expected);
        // The V6 bound is 9 because Intercept alone has nine characters.
        for (const std::string& n : names(f.model)) EXPECT_LE(n.size(), std::string(c.validVarName) == "V6" ? 9u : 32u);
    }
    qev::setSystemOption("VALIDVARNAME", "V7");
}

TEST(ColumnNames, CrossedContinuousBudgetsAndLabels) {
    // Three long continuous names crossed: each later variable keeps at least one character.
    std::string a(20, 'A'), b(20, 'B'), c(20, 'C');
    DesignFixture f(a + "," + b + "," + c + "\n1,2,3\n2,3,4\n");
    f.effect("e", {0, 1, 2}, {});
    f.build({a.c_str(), b.c_str(), c.c_str()}, {});
    ASSERT_EQ(f.setUp(), 0);
    // Of 32 characters A takes 20 and C keeps one, so B gets 32 - 20 - 1 = 11. The label is not
    // cut.
    EXPECT_EQ(std::string(f.model.columnNames[1]), a + std::string(11, 'B') + "C");
    EXPECT_EQ(std::string(f.model.columnLabels[1]), a + " * " + b + " * " + c);
}

TEST(ColumnNames, GlmCellsAndReferenceFirst) {
    DesignFixture f("A\nx\ny\nz\n");
    f.effect("A", {}, {0});
    f.build({}, {"A"}, false);
    // One column per level leaves no reference level out, so Ax stays.
    f.cls(0).ref = LEV_REF_FIRST;
    ASSERT_EQ(f.setUp(), 0);
    EXPECT_EQ(names(f.model), (std::vector<std::string>{"Intercept", "Ax", "Ay", "Az"}));
    EXPECT_EQ(std::string(f.model.columnLabels[2]), "A y");
}

TEST(ColumnNames, EffectCodingReferenceFirstNamesNonReferenceLevels) {
    DesignFixture f("A\nx\ny\nz\n");
    f.effect("A", {}, {0});
    f.build({}, {"A"});
    // Here the reference level x loses its column, and y moves up to column 1.
    f.cls(0).ref = LEV_REF_FIRST;
    ASSERT_EQ(f.setUp(), 0);
    EXPECT_EQ(names(f.model), (std::vector<std::string>{"Intercept", "Ay", "Az"}));
}

TEST(ParameterNames, InterceptsThenColumns) {
    DesignFixture f("x\n1\n2\n");
    f.effect("x", {0}, {});
    f.build({"x"}, {});
    ASSERT_EQ(f.setUp(), 0);
    LogiControl ctl{};
    ctl.poolA = v_global_gcb_anchor->parsePool;
    ctl.design.model = &f.model;
    // Three response levels give two intercepts, so the design columns start at entry 2.
    ctl.responseLevels = 3;
    uint32_t longestLabel = 0;
    ASSERT_EQ(logimn(&ctl, &longestLabel), 0);
    // Takes the stored length rather than relying on a terminating null.
    auto text = [](const NameEntry& e) { return std::string(e.text, static_cast<size_t>(e.length)); };
    EXPECT_EQ(text(ctl.parmNames[0]), "Intercept");
    EXPECT_EQ(text(ctl.parmNames[1]), "Intercept2");
    EXPECT_EQ(text(ctl.parmLabels[0]), "Intercept 1");
    EXPECT_EQ(text(ctl.parmLabels[1]), "Intercept 2");
    EXPECT_EQ(text(ctl.parmNames[2]), "Intercept");    // design column 0, the intercept effect
    EXPECT_EQ(text(ctl.parmNames[3]), "x");
    // Intercept2 has 10 characters and Intercept 1 has 11.
    EXPECT_EQ(ctl.maxParmNameLen, 10u);
    EXPECT_EQ(longestLabel, 11u);
}

}  // namespace
