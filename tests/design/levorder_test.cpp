#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qev/messages/messages.h"
#include "tests/design/design_fixture.h"

namespace {

struct OrderCase {
    const char* what;
    const char* column;             // the values of c, one per row
    int32_t order;
    int32_t descending;
    int32_t ref;
    const char* refText;
    std::vector<std::string> levels;   // expected level order
    int32_t refIndex;
    int errors;                        // error lines logged
};

std::string csvOf(const char* column) {
    std::string csv = "c\n";
    for (const char* p = column; *p; p++) csv += *p == ' ' ? '\n' : *p;
    return csv + "\n";
}

TEST(LevelOrder, TableOfCases) {
    const std::vector<OrderCase> cases = {
        {"formatted text", "B A C A", 'M', 0, LEV_REF_LAST, nullptr, {"A", "B", "C"}, 2, 0},
        {"formatted descending", "B A C A", 'M', 1, LEV_REF_FIRST, nullptr, {"C", "B", "A"}, 0, 0},
        // Numbers without a format order by value, not by text ("-10" "10" "2").
        {"numeric unformatted", "10 2 -10 2", 'M', 0, LEV_REF_LAST, nullptr, {"-10", "2", "10"}, 2, 0},
        {"internal descending", "10 2 -10", 'I', 1, LEV_REF_LAST, nullptr, {"10", "2", "-10"}, 2, 0},
        {"data", "C A C B", 'D', 0, LEV_REF_LAST, nullptr, {"C", "A", "B"}, 2, 0},
        {"data descending", "C A C B", 'D', 1, LEV_REF_LAST, nullptr, {"B", "A", "C"}, 2, 0},
        // Frequencies A 5, B 3, C 5: gap 1 exchanges only unequal neighbours.
        {"freq ties", "A A A A A B B B C C C C C", 'F', 0, LEV_REF_LAST, nullptr, {"A", "C", "B"}, 2, 0},
        {"freq descending", "A A B B B C", 'F', 1, LEV_REF_LAST, nullptr, {"C", "A", "B"}, 2, 0},
        {"unset order takes the default", "B A", 'U', 0, LEV_REF_LAST, nullptr, {"A", "B"}, 1, 0},
        {"ref by value", "B A C", 'M', 0, LEV_REF_VALUE, "B", {"A", "B", "C"}, 1, 0},
        {"ref by value not found", "B A C", 'M', 0, LEV_REF_VALUE, "x", {"A", "B", "C"}, 2, 1},
        {"ref index out of range", "B A C", 'M', 0, 7, nullptr, {"A", "B", "C"}, 2, 0},
        {"ref index kept", "B A C", 'M', 0, 1, nullptr, {"A", "B", "C"}, 1, 0},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        DesignFixture f(csvOf(c.column));
        f.build({}, {"c"});
        LevVar& v = f.cls(0);
        v.order = c.order;
        v.descending = c.descending;
        v.ref = c.ref;
        char refText[16];
        if (c.refText) {
            std::memset(refText, ' ', 16);
            std::memcpy(refText, c.refText, std::strlen(c.refText));
            v.refText = refText;
        }
        int64_t errorsBefore = qev::logCount(qev::LEVEL_ERROR);
        ASSERT_EQ(f.setUp(), 0);
        std::vector<std::string> got;
        for (int i = 0; i < v.nLevels; i++) got.push_back(f.level(0, i));
        EXPECT_EQ(got, c.levels);
        EXPECT_EQ(v.ref, c.refIndex);
        EXPECT_EQ(qev::logCount(qev::LEVEL_ERROR) - errorsBefore, c.errors);
    }
}

TEST(LevelOrder, FreqTiesFollowTheGapSequence) {
    // Six levels A..F with frequencies 1,2,1,2,1,2: ties end in the order the gaps give.
    DesignFixture f("c\nA\nB\nB\nC\nD\nD\nE\nF\nF\n");
    f.build({}, {"c"});
    f.cls(0).order = 'F';
    ASSERT_EQ(f.setUp(), 0);
    // Keys (text order) 1 2 1 2 1 2. gap 3: j=0 (1,2) swap -> D B C A E F; j=1 (2,1) keep;
    // j=2 (1,2) swap -> D B F A E C. gap 1: i=1 (2,2) keep; i=2 (2,2) keep; i=3 (2,1) keep;
    // i=4 (1,1) keep; i=5 (1,1) keep. Result D B F A E C.
    std::vector<std::string> got;
    for (int i = 0; i < f.cls(0).nLevels; i++) got.push_back(f.level(0, i));
    EXPECT_EQ(got, (std::vector<std::string>{"D", "B", "F", "A", "E", "C"}));
}

TEST(LevelCoding, OnlyVariablesOfAnEffectGetTheirMatrix) {
    // CLASS A B with the one effect A: A (EFFECT coding, reference last) has its three rows
    // (1, 0), (0, 1), (-1, -1); B, which no effect uses, builds no matrix however many levels
    // it has (here 3,000: a full matrix would be 3,000 rows of 2,999 doubles).
    std::string csv = "A,B\n";
    for (int i = 0; i < 3000; i++) csv += std::string(1, static_cast<char>('a' + i % 3)) + "," + std::to_string(i) + "\n";
    DesignFixture f(csv);
    f.effect("A", {}, {0});
    f.build({}, {"A", "B"});
    ASSERT_EQ(f.setUp(), 0);
    const LevVar& a = f.cls(0);
    ASSERT_EQ(a.nLevels, 3);
    ASSERT_NE(a.coding, nullptr);
    EXPECT_EQ(std::vector<double>(a.coding, a.coding + 6), (std::vector<double>{1, 0, 0, 1, -1, -1}));
    EXPECT_EQ(f.cls(1).nLevels, 3000);
    EXPECT_EQ(f.cls(1).coding, nullptr);
}

TEST(Levelization, SkipsAndFrequencies) {
    // Row 2 has a missing CLASS value, row 3 a missing continuous value: neither adds a level
    // or a range. FREQ 0.5 still makes its level (frequency 0).
    DesignFixture f("g,x,w\nA,1,2.7\n,5,1\nB,.,1\nC,3,0.5\n");
    f.build({"x"}, {"g"});
    LevVar freq{};
    VarDesc fd{};
    std::memcpy(fd.name, "w", 1);
    fd.nameLength = 1;
    fd.number = f.number("w");
    freq.var = &fd;
    f.request.freqVar = &freq;
    f.cls(0).order = 'F';
    ASSERT_EQ(f.setUp(), 0);
    ASSERT_EQ(f.cls(0).nLevels, 2);
    EXPECT_EQ(f.level(0, 0), "A");      // frequency 2 before C's 0
    EXPECT_EQ(f.level(0, 1), "C");
    EXPECT_EQ(f.model.contVars[0].centre, 2.0);
    EXPECT_EQ(f.model.contVars[0].halfRange, 1.0);
}

}  // namespace
