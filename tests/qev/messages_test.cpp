// The host's formatting of message and text directives.
#include <gtest/gtest.h>

#include "qev/messages/messages.h"

namespace {

HostArg intArg(int64_t v) {
    HostArg a{};
    a.kind = HOST_ARG_INT;
    a.value.i = v;
    return a;
}
HostArg dblArg(double v) {
    HostArg a{};
    a.kind = HOST_ARG_DOUBLE;
    a.value.d = v;
    return a;
}
HostArg textArg(const char* t, int32_t len = -1) {
    HostArg a{};
    a.kind = HOST_ARG_TEXT;
    a.length = len;
    a.value.text = t;
    return a;
}

struct DirectiveCase {
    const char* format;
    std::vector<HostArg> args;
    const char* expected;
};

TEST(FormatDirectives, PrintfLikeDirectives) {
    const DirectiveCase cases[] = {
        {"Intercept%i", {intArg(2)}, "Intercept2"},
        {"%*s vs %*s", {intArg(2), textArg("abXX"), intArg(3), textArg("cdeYY")}, "ab vs cde"},
        {"1 / ( 1 + %8g * (%*s - 1) )", {dblArg(0.25), intArg(1), textArg("n")},
         "1 / ( 1 +     0.25 * (n - 1) )"},
        // Column 7 is six blanks in; then 3.2 right-aligned in 12.
        {"%7t%12.1f|", {dblArg(3.25)}, "      " "         3.2|"},
        {"%s%+2t|", {textArg("ab")}, "ab  |"},
        {"a%nb", {}, "a\nb"},
        {"%3zData are spilled to disk.", {}, "NOTE: Data are spilled to disk."},
        {"100%% %d", {intArg(-5)}, "100% -5"},
        {"%6.2f", {dblArg(1.005)}, "  1.00"},
        {"freq  = %ld.", {intArg(7)}, "freq  = 7."},
    };
    for (const DirectiveCase& c : cases)
        EXPECT_EQ(qev::formatDirectives(c.format, -1, c.args.data(), static_cast<int>(c.args.size())),
                  c.expected)
            << c.format;
}

TEST(FormatMessage, DoublesKeepTwelveDigitsAndAShortExponent) {
    qev::CatalogEntry e{372, 9998, qev::LEVEL_NOTE, "GCONV=%1 XCONV=%2 %3 %4"};
    HostArg args[] = {dblArg(1e-8), dblArg(2.5e+20), dblArg(0.1), dblArg(-1.25e-100)};
    EXPECT_EQ(qev::formatMessage(e, args, 4), "GCONV=1E-8 XCONV=2.5E20 0.1 -1.25E-100");
}

TEST(FormatMessage, PlaceholdersTakeTheArgumentsInOrder) {
    qev::CatalogEntry e{372, 9999, qev::LEVEL_NOTE, "%2 then %1, %3."};
    HostArg args[] = {textArg("first"), intArg(2), dblArg(0.5)};
    EXPECT_EQ(qev::formatMessage(e, args, 3), "2 then first, 0.5.");
}

}  // namespace

namespace {

// Every message that the convergence status shows as its reason fits the 64 characters of
// that cell whole (the criterion of message 312 at its longest: "ABSFCONV" and a 12-digit
// value).
TEST(ConvergenceReasons, FitTheirCell) {
    const int reasons[] = {312, 388, 318, 559, 238, 237, 320, 319, 418, 447};
    const HostArg args[] = {textArg("ABSFCONV"), dblArg(-1.23456789012e-300)};
    for (int number : reasons) {
        const qev::CatalogEntry* e = qev::findMessage(372, number);
        ASSERT_NE(e, nullptr) << number;
        const std::string text = qev::formatMessage(*e, args, 2);
        EXPECT_LE(text.size(), 64u) << number << ": " << text;
    }
}

// The two text lines over a plot that has its page alone stand on lines of the least line
// size, 64 characters, whole.
TEST(IndexPlotTexts, FitTheLeastLineSize) {
    const int texts[] = {145, 146, 150, 147, 148, 236, 149, 63, 64, 65, 66, 141, 142, 143, 144};
    for (int number : texts) {
        const qev::CatalogEntry* e = qev::findMessage(372, number);
        ASSERT_NE(e, nullptr) << number;
        EXPECT_LE(std::string(e->text).size(), 64u) << number << ": " << e->text;
    }
}

}  // namespace
