#include <vector>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "design/levpass.h"
#include "tests/design/design_fixture.h"

namespace {

using Rows = std::vector<std::vector<double>>;

TEST(DesignRows, CrossedClassByContinuousUnderReferenceCoding) {
    // REFERENCE coding, reference last: A at its second level times x = 0.5 gives (0, 0.5).
    DesignFixture f("A,x\na,1\nb,0.5\nc,2\n");
    f.effect("A*x", {0}, {0});
    f.build({"x"}, {"A"});
    f.cls(0).param = LEV_PARAM_REFERENCE;
    ASSERT_EQ(f.setUp(), 0);
    f.model.flags |= LEV_RAW_CONT;
    EXPECT_EQ(f.model.nColumns, 3);
    EXPECT_EQ(f.rows(), (Rows{{1, 1, 0}, {1, 0, 0.5}, {1, 0, 0}}));
}

TEST(DesignRows, NestedAndCrossedClassEffects) {
    // x(A) with A at its second of three levels: (0, product, 0) in the effect's columns.
    // A*B under EFFECT coding, reference last: rows of A times rows of B.
    DesignFixture f("A,B,x\na,p,1\nb,q,0.5\nc,q,2\n");
    f.effect("x(A)", {0}, {}, {0});
    f.effect("A*B", {}, {0, 1});
    f.build({"x"}, {"A", "B"});
    ASSERT_EQ(f.setUp(), 0);
    f.model.flags |= LEV_RAW_CONT;
    ASSERT_EQ(f.model.nColumns, 1 + 3 + 2);
    EXPECT_EQ(f.model.effects[1].firstColumn, 1);
    EXPECT_EQ(f.model.effects[2].firstColumn, 4);
    EXPECT_EQ(zlevedf(&f.model, 2), 2);
    EXPECT_EQ(f.rows(), (Rows{{1, 1, 0, 0, 1, 0}, {1, 0, 0.5, 0, -0, -1}, {1, 0, 0, 2, 1, 1}}));
}

TEST(DesignRows, StandardisedContinuousAndNoInterceptIndicator) {
    // x in [0, 4]: centre 2, half-range 2. Without an intercept the first effect's first
    // CLASS variable gets one indicator column per level.
    DesignFixture f("A,x\na,0\nb,4\na,3\n");
    f.effect("A", {}, {0});
    f.effect("x", {0}, {});
    f.build({"x"}, {"A"}, true, true);
    ASSERT_EQ(f.setUp(), 0);
    EXPECT_EQ(f.model.nColumns, 3);
    EXPECT_EQ(f.rows(), (Rows{{1, 0, -1}, {0, 1, 1}, {1, 0, 0.5}}));
}

TEST(DesignRows, GlmCellsInKeyOrder) {
    // Only (1,2), (2,1), (1,1) occur: three columns in the order (1,1), (1,2), (2,1).
    DesignFixture f("A,B\n1,2\n2,1\n1,1\n1,2\n");
    f.effect("A*B", {}, {0, 1});
    f.build({}, {"A", "B"}, false);
    ASSERT_EQ(f.setUp(), 0);
    const LevEffect& e = f.model.effects[1];
    ASSERT_EQ(e.nCells, 3);
    EXPECT_EQ(std::vector<int32_t>(e.cells, e.cells + 6), (std::vector<int32_t>{0, 0, 0, 1, 1, 0}));
    EXPECT_EQ(f.rows(), (Rows{{1, 0, 1, 0}, {1, 0, 0, 1}, {1, 1, 0, 0}, {1, 0, 1, 0}}));
    // A combination the cell pass never saw is not a cell.
    int32_t levels[2] = {1, 1};
    EXPECT_EQ(zlevwel(&e, levels), 3);
}

TEST(DesignRows, ResultBits) {
    DesignFixture f("A,y,w\na,1,1\nb,0,0\nb,.,2\n");
    f.effect("A", {}, {0});
    f.build({}, {"A"});
    LevVar yv{}, wv{};
    VarDesc yd{}, wd{};
    std::memcpy(yd.name, "y", 1);
    yd.nameLength = 1;
    std::memcpy(wd.name, "w", 1);
    wd.nameLength = 1;
    yv.var = &yd;
    wv.var = &wd;
    LevVar* resp[1] = {&yv};
    f.request.nResponse = 1;
    f.request.responseVars = resp;
    f.request.weightVar = &wv;
    ASSERT_EQ(f.setUp(), 0);
    std::vector<int32_t> bits;
    f.request.GetInit(&f.request);
    while (f.request.GetNext(&f.request)) {
        double y, w;
        bits.push_back(zlevrgd(&f.request, &y, &w, nullptr));
    }
    EXPECT_EQ(bits, (std::vector<int32_t>{0, LEV_BAD_WEIGHT, LEV_BAD_RESPONSE}));
}

TEST(DesignRows, LevelLookupLeftJustifies) {
    DesignFixture f("A\nA\nB\n");
    f.build({}, {"A"});
    ASSERT_EQ(f.setUp(), 0);
    char text[17] = "   A            ";
    EXPECT_EQ(zlevlwh(nullptr, &f.cls(0), text), 0);
    char other[17] = "Z               ";
    EXPECT_EQ(zlevlwh(nullptr, &f.cls(0), other), -1);
}

// Every level of a variable with many levels is found at its own index, by text, and a text
// that is no level is not; also after two levels' texts were exchanged in place.
TEST(DesignRows, LevelLookupAmongManyLevels) {
    std::string csv = "A\n";
    for (int i = 0; i < 700; i++) csv += "L" + std::to_string((i * 337) % 700) + "\n";
    DesignFixture f(csv);
    f.build({}, {"A"});
    ASSERT_EQ(f.setUp(), 0);
    LevVar& v = f.cls(0);
    ASSERT_EQ(v.nLevels, 700);
    auto textOf = [&v](int i) { return std::string(v.levelTexts + static_cast<size_t>(i) * LEV_TEXT, LEV_TEXT); };
    auto lookUp = [&v](std::string text) {
        text.resize(LEV_TEXT, ' ');
        return zlevlwh(nullptr, &v, text.data());
    };
    int wrong = 0;
    for (int i = 0; i < v.nLevels; i++) wrong += lookUp(textOf(i)) != i;
    EXPECT_EQ(wrong, 0);
    for (const char* miss : {"L700", "L", "K0", "M0", "L-1"}) EXPECT_EQ(lookUp(miss), -1) << miss;
    std::string first = textOf(3), second = textOf(650);
    std::memcpy(v.levelTexts + 3 * LEV_TEXT, second.data(), LEV_TEXT);
    std::memcpy(v.levelTexts + 650 * LEV_TEXT, first.data(), LEV_TEXT);
    EXPECT_EQ(lookUp(first), 650);
    EXPECT_EQ(lookUp(second), 3);
    wrong = 0;
    for (int i = 0; i < v.nLevels; i++) wrong += lookUp(textOf(i)) != i;
    EXPECT_EQ(wrong, 0);
}

TEST(DesignSetUp, ClassVariableWithoutLevelsCannotBeCoded) {
    DesignFixture f("A,x\n,1\n,2\n");
    f.effect("A", {}, {0});
    f.build({"x"}, {"A"});
    EXPECT_EQ(f.setUp(), 1);
    EXPECT_EQ(f.request.levelIndex, nullptr);   // nothing left behind to be mistaken for rows
    EXPECT_EQ(f.model.nColumns, 0);
}

TEST(DesignSetUp, CopyIsNotLevelizedAndKeepsClassOptions) {
    DesignFixture f("A,x\na,1\nb,2\n");
    f.effect("A", {}, {0});
    f.build({"x"}, {"A"});
    f.cls(0).param = LEV_PARAM_REFERENCE;
    f.cls(0).cprefix = 3;
    ASSERT_EQ(f.setUp(), 0);
    LevModel* copy = DupModel(&f.model, v_global_gcb_anchor->parsePool);
    EXPECT_EQ(copy->classVars[0].nLevels, 0);
    EXPECT_EQ(copy->classVars[0].param, LEV_PARAM_REFERENCE);
    EXPECT_EQ(copy->classVars[0].cprefix, 3);
    EXPECT_NE(copy->effects[1].strides, f.model.effects[1].strides);
    EXPECT_EQ(copy->effects[1].name, f.model.effects[1].name);
}

}  // namespace
