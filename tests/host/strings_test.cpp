// Texts: moves, comparisons, justification, searching, translation and the name-list reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/helpers.h"

namespace {

// A length of -1 means the text ends at its NUL. The expected value is the 1-based position of the
// first difference, negative when a sorts lower, and 0 for equal texts.
struct CompareCase {
    const char* a;
    int32_t aLength;
    const char* b;
    int32_t bLength;
    int32_t expected;
};

class TextCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(TextCompare, ReturnsSignedPositionOfFirstDifference) {
    const CompareCase& c = GetParam();
    EXPECT_EQ(wzstcom(c.a, c.aLength, c.b, c.bLength), c.expected);
}

// The shorter text is compared as if extended with blanks. "AB" against "A" differs at position 2,
// where B meets a blank and is higher, giving 2. "AB" against "AC" also differs there, but B is
// lower, giving -2.
INSTANTIATE_TEST_SUITE_P(Cases, TextCompare, ::testing::Values(
    CompareCase{"AB", 2, "AB  ", 4, 0},          // trailing blanks do not count
    CompareCase{"AB", 2, "AC", 2, -2},
    CompareCase{"AB", 2, "A", 1, 2},             // B is above the extending blank
    CompareCase{"A", 1, "A\t", 2, 2},            // the tab is below the blank
    CompareCase{"\xE9", 1, "e", 1, 1},           // bytes compare unsigned
    CompareCase{"ab", -1, "ab ", 3, 0},          // NUL-terminated
    CompareCase{nullptr, 0, "  ", 2, 0},         // null is empty
    CompareCase{"abc", 3, "abd", -1, -3}));

TEST(TextCompare, CollatingCompareIgnoresCaseAndKeepsTheExtendingBlank) {
    EXPECT_EQ(wzstcmn("Intercept", 9, "INTERCEPT", 9), 0);
    EXPECT_EQ(wzstcmn("ab", 2, "AB ", 3), 0);
    // In plain byte order 'a' (0x61) is above 'B' (0x42), so the negative result depends on case
    // being ignored.
    EXPECT_EQ(wzstcmn("a", 1, "B", 1), -1);
    EXPECT_EQ(wzstcmn("x", 1, "x\t", 2), 2);
}

TEST(TextMove, CopiesAndBlankFills) {
    char field[8];
    std::memset(field, 'x', sizeof field);
    // The return value counts the text characters moved, without fill or terminator. Six
    // characters into a field of 4 give 4, and the fifth byte must keep its 'x'.
    EXPECT_EQ(wzstmov("abcdef", 6, field, 4), 4);
    EXPECT_EQ(std::string(field, 5), "abcdx");
    EXPECT_EQ(wzstmov("ab", 2, field, 5), 2);
    EXPECT_EQ(std::string(field, 6), "ab   x");
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(wzstmov("ab", 2, field, -5), 2);  // NUL-terminated target of 4 usable bytes
    // A NUL-terminated target gets no blank fill: the terminator follows the text directly and the
    // bytes after it stay as they were.
    EXPECT_EQ(std::string(field, 4), std::string("ab\0x", 4));
    EXPECT_EQ(wzstmov("abcdef", 6, field, -5), 4);
    EXPECT_EQ(std::string(field, 6), std::string("abcd\0x", 6));
    EXPECT_EQ(wzstmov(nullptr, 3, field, 3), 0);
    EXPECT_EQ(std::string(field, 3), "   ");
    std::memset(field, 'x', sizeof field);
    // Unlike in wzstcom, -1 as a source length does not mean NUL-terminated here. Code moving
    // between the two calls must not carry that convention over.
    EXPECT_EQ(wzstmov("abc", -1, field, 3), 0);  // a negative source length is an empty text
    EXPECT_EQ(std::string(field, 4), "   x");
    char overlap[] = "abcdef";
    // Source and target overlap. The four characters "bcde" have to be moved before the last two
    // positions are blanked, because the blanks fall on the source's own final byte.
    EXPECT_EQ(wzstmov(overlap + 1, 4, overlap, 6), 4);
    EXPECT_EQ(std::string(overlap), "bcde  ");
}

TEST(TextStrip, CountsWithoutTrailingBlanks) {
    EXPECT_EQ(wzstrip("ab  ", 4), 2);
    EXPECT_EQ(wzstrip("ab  ", -1), 2);
    EXPECT_EQ(wzstrip("    ", 4), 0);
    EXPECT_EQ(wzstrip(nullptr, 5), 0);
    EXPECT_EQ(wzstlen("abc"), 3);
    EXPECT_EQ(wzstlen(nullptr), 0);
}

// textLength leaves out the surrounding blanks but counts inner ones, so "a b" is 3. offset is the
// 0-based place of the text after the move.
struct JustifyCase {
    const char* field;
    char mode;
    const char* expected;
    int32_t textLength;
    int32_t offset;
};

class TextJustify : public ::testing::TestWithParam<JustifyCase> {};

TEST_P(TextJustify, MovesTheTextAndReportsLengthAndOffset) {
    const JustifyCase& c = GetParam();
    std::string s = c.field;
    // Seeded with -1 so that the zeros expected for an all-blank field must have been written by
    // the call.
    int32_t n = -1, off = -1;
    wzstjls(s.data(), static_cast<int32_t>(s.size()), c.mode, &n, &off);
    EXPECT_EQ(s, c.expected);
    EXPECT_EQ(n, c.textLength);
    EXPECT_EQ(off, c.offset);
}

// Centring puts half of the blanks, rounded down, on the left: a field of 9 with 2 characters has
// 7 blanks, so 3 go left and 4 right. The modes 'N' and '?' leave the field alone but still report
// length and offset.
INSTANTIATE_TEST_SUITE_P(Cases, TextJustify, ::testing::Values(
    JustifyCase{"  ab    ", 'C', "   ab   ", 2, 3},
    JustifyCase{"  ab     ", 'c', "   ab    ", 2, 3},   // the odd blank goes to the right
    JustifyCase{"  a b ", 'L', "a b   ", 3, 0},
    JustifyCase{"  a b ", 'r', "   a b", 3, 3},
    JustifyCase{"  a b ", 'N', "  a b ", 3, 2},
    JustifyCase{"  a b ", '?', "  a b ", 3, 2},
    JustifyCase{"    ", 'L', "    ", 0, 0}));

TEST(TextJustify, ReturnsTextLength) {
    std::string s = " xyz  ";
    EXPECT_EQ(wzstjus(s.data(), 6, 'R'), 3);
    EXPECT_EQ(s, "   xyz");
}

TEST(TextSearch, IndexPositionVerifyOption) {
    // Positions from the search functions are 0-based and -1 means not found, unlike the 1-based
    // results of the comparisons.
    EXPECT_EQ(wzstndx("abcabc", 6, "ca", 2), 2);
    EXPECT_EQ(wzstndx("abcabc", 0, "ca", 2), -1);
    EXPECT_EQ(wzstndx("abc", 3, "abcd", 4), -1);
    EXPECT_EQ(wzstndx("abc", 3, "xy", 2), -1);
    // An empty search text is found at 0, and a null one counts as empty.
    EXPECT_EQ(wzstndx("abc", 3, "zz", 0), 0);
    EXPECT_EQ(wzstndx("abc", 3, "bc", -1), 1);
    EXPECT_EQ(wzstndx("abc", 3, nullptr, -1), 0);

    EXPECT_EQ(wzstpos("a,b", 3, ','), 1);
    EXPECT_EQ(wzstpos("a,b", -1, ';'), -1);
    EXPECT_EQ(wzstpos(nullptr, 3, ','), -1);

    // wzstver looks for the first character outside the given set. With an empty set the first
    // character already qualifies, giving 0, while an empty text gives -1.
    EXPECT_EQ(wzstver("  x ", 4, " ", 1), 2);
    EXPECT_EQ(wzstver("    ", 4, " ", 1), -1);
    EXPECT_EQ(wzstver("ab", 2, "", 0), 0);
    EXPECT_EQ(wzstver("ab", 0, "a", 1), -1);

    // The order of the text decides, not that of the option list: 'x' is no option, and 'R' comes
    // before 'L' in "xRLc". The last argument is the result when nothing matches.
    EXPECT_EQ(wzstopt("xRLc", 4, "LRC", 3, 'N'), 'R');
    EXPECT_EQ(wzstopt("xyz", 3, "LRC", 3, 'N'), 'N');
    EXPECT_EQ(wzstopt(nullptr, 3, "LRC", 3, 'N'), 'N');
}

TEST(TextSearch, AllEqualTestGivesFlagAndNextAddress) {
    const char* blanks = "    ";
    const char* next = nullptr;
    EXPECT_EQ(vzatl(' ', blanks, 4, &next), 1);
    EXPECT_EQ(next, blanks + 4);
    const char* mixed = "  x ";
    EXPECT_EQ(vzatl(' ', mixed, 4, &next), 0);
    // On a mismatch the address is one past the differing byte, not the byte itself: 'x' is at
    // index 2, so next is mixed + 3.
    EXPECT_EQ(next, mixed + 3);
    EXPECT_EQ(vzatl(' ', mixed, 0, nullptr), 1);
}

TEST(TextTranslate, NumberedTablesAndCallerTable) {
    char buf[] = "debug=Syn";
    char out[] = ".........";
    EXPECT_EQ(wztxxlt(5, buf, out, 9), WZ_BAD_TABLE);
    EXPECT_STREQ(out, ".........");
    EXPECT_EQ(wztxxlt(-1, buf, out, 9), WZ_BAD_TABLE);
    EXPECT_EQ(wztxxlt(XLT_UPPER, buf, buf, 9), 0u);  // in place
    EXPECT_STREQ(buf, "DEBUG=SYN");

    unsigned char swapAB[256];
    // Starts as the identity so that only A and B change. "ABBA" becoming "BAAB" shows each byte
    // is looked up once, since a second pass would swap them back.
    for (int c = 0; c < 256; c++) swapAB[c] = static_cast<unsigned char>(c);
    swapAB['A'] = 'B';
    swapAB['B'] = 'A';
    char text[] = "ABBA";
    wzsttbl(text, 4, swapAB);
    EXPECT_STREQ(text, "BAAB");
    wzsttbl(text, 0, swapAB);
    EXPECT_STREQ(text, "BAAB");
}

// A chain of name-list chunks as the host's syntax processor builds them.
class NameList : public ::testing::Test {
protected:
    void build(const std::vector<std::vector<std::string>>& chunks) {
        // The storage gets its full size before any next pointer is set, because the chunks point
        // into this vector and a later reallocation would leave those pointers dangling.
        storage.assign(chunks.size(), HostNameChunk{});
        int16_t index = -1;
        for (size_t c = 0; c < chunks.size(); c++) {
            int pos = 0;
            for (const std::string& name : chunks[c]) {
                storage[c].names[pos++] = static_cast<signed char>(name.size());
                std::memcpy(storage[c].names + pos, name.data(), name.size());
                pos += static_cast<int>(name.size());
                index++;
            }
            // The index runs on across chunks. For chunks of 2, 1 and 3 names the values are 1, 2
            // and 5, which lets a reader skip a whole chunk without walking its names.
            storage[c].lastIndex = index;
            storage[c].next = c + 1 < chunks.size() ? &storage[c + 1] : nullptr;
        }
    }
    const HostNameChunk* list() const { return storage.data(); }
    std::vector<HostNameChunk> storage;
};

TEST_F(NameList, FindsEveryNameAcrossChunks) {
    build({{"age", "weight"}, {"dose"}, {"x1", "x2", "treatment"}});
    const std::vector<std::string> want = {"age", "weight", "dose", "x1", "x2", "treatment"};
    for (int32_t i = 0; i < 6; i++) {
        const char* text = nullptr;
        int32_t length = -1;
        ASSERT_EQ(zgetnmr(list(), i, &text, &length), 0);
        EXPECT_EQ(std::string(text, length), want[i]);
    }
    // These sentinels check that a failed lookup leaves both outputs alone, so callers must test
    // the return code before using them.
    const char* text = "untouched";
    int32_t length = 99;
    EXPECT_EQ(zgetnmr(list(), 6, &text, &length), 1);  // one past the last name
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(length, 99);
    EXPECT_EQ(zgetnmr(nullptr, 0, &text, &length), 1);
}

TEST_F(NameList, CopiesAllNamesIntoBlankPaddedFields) {
    build({{"age", "weight"}, {"dose"}});
    // Three fields of 6 plus one guard byte. The '*' that survives at the end shows that padding
    // the last name stops at its field.
    char fields[3 * 6 + 1];
    std::memset(fields, '*', sizeof fields);
    EXPECT_EQ(zgetnma(list(), fields, 6), 0);
    EXPECT_EQ(std::string(fields, 19), "age   weightdose  *");
}

TEST_F(NameList, BrokenLengthByteIsNoName) {
    build({{"a", "b"}});
    // The bytes are 1, 'a', 1, 'b', so index 2 is the second length. lastIndex still admits name
    // 1, so the refusal has to come from the length byte itself.
    storage[0].names[2] = -3;  // the second name's length byte
    const char* text = nullptr;
    int32_t length = 0;
    EXPECT_EQ(zgetnmr(list(), 0, &text, &length), 0);
    EXPECT_EQ(zgetnmr(list(), 1, &text, &length), 1);
}

}  // namespace
