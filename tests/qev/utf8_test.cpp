// The UTF-8 mending of the host's writers: valid text stands, each maximal ill-formed
// subsequence becomes one U+FFFD.
#include <gtest/gtest.h>

#include "qev/text/utf8.h"

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Case {
    const char* what;
    std::string in;
    std::string out;
};

// Expected texts follow the rule of the Unicode Standard's chapter 3 ("U+FFFD substitution of
// maximal subparts"), worked by hand byte by byte.
const Utf8Case kCases[] = {
    {"ascii", "abc", "abc"},
    {"empty", "", ""},
    {"two, three and four bytes", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"latin-1 u umlaut", "M\xFCnchen", "M" + R + "nchen"},
    {"latin-1 e acute before a letter", "r\xE9gion", "r" + R + "gion"},
    {"lone continuation", "a\x80" "b", "a" + R + "b"},
    {"overlong two-byte lead", "\xC0\xAF", R + R},
    {"surrogate", "\xED\xA0\x80", R + R + R},
    {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
    {"truncated at the end", "a\xE2\x82", "a" + R},
    {"the standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    {"bytes F5 to FF", "\xF5\xFF", R + R},
};

TEST(Utf8, EachIllFormedSubsequenceBecomesOneReplacementCharacter) {
    for (const Utf8Case& c : kCases) {
        EXPECT_EQ(qev::validUtf8(c.in), c.out) << c.what;
        EXPECT_EQ(qev::isValidUtf8(c.in), c.in == c.out) << c.what;
        EXPECT_TRUE(qev::isValidUtf8(qev::validUtf8(c.in))) << c.what;
    }
}

struct PrefixCase {
    std::string text;
    int width;
    size_t bytes;   // the bytes of the leading part of at most `width` characters
};

// Cuts come where a character begins: two-byte u umlaut, three-byte euro sign, four-byte emoji.
const PrefixCase kPrefixCases[] = {
    {"abc", 2, 2},
    {"abc", 5, 3},
    {"", 3, 0},
    {"\xC3\xBC\xC3\xBC\xC3\xBC", 2, 4},
    {"a\xE2\x82\xAC\xE2\x82\xAC", 2, 4},
    {"\xF0\x9F\x98\x80x", 1, 4},
    {"\xE2\x82\xAC", 0, 0},
};

TEST(Utf8, PrefixesOfAWidthEndWhereACharacterBegins) {
    for (const PrefixCase& c : kPrefixCases)
        EXPECT_EQ(qev::prefixOfWidth(c.text, c.width), c.bytes) << c.text << " in " << c.width;
}

// A cut to a number of bytes steps back to where the character it would split begins.
TEST(Utf8, PrefixesOfALengthEndWhereACharacterBegins) {
    const struct {
        std::string text;
        size_t limit, bytes;
    } cases[] = {
        {"abc", 2, 2}, {"abc", 9, 3}, {"", 4, 0},
        {"a\xE2\x82\xAC", 2, 1}, {"a\xE2\x82\xAC", 3, 1}, {"a\xE2\x82\xAC", 4, 4},
        {"\xC3\xBC\xC3\xBC", 3, 2}, {"\xF0\x9F\x98\x80", 3, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(qev::prefixOfBytes(c.text, c.limit), c.bytes) << c.text << " to " << c.limit;
}

}  // namespace
