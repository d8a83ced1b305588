// System options: values brought into their ranges, and numeric options handed to the module
// already read, a size in bytes.
#include <gtest/gtest.h>

#include "host/hostcalls.h"
#include "qev/options/options.h"

namespace {

// The warning field must never be null, because the loop reads its first character to tell "" from
// an expected text.
struct RangeCase {
    const char* name;
    const char* value;
    const char* used;      // the value set
    const char* warning;   // a part of the warning, or "" for none
};

TEST(SystemOptions, AValueOutOfRangeBecomesTheNearestAllowedOne) {
    const RangeCase cases[] = {
        {"PROBSIG", "7", "2", "PROBSIG=7 is above its greatest value 2; 2 is used."},
        {"PROBSIG", "-1", "0", "PROBSIG=-1 is below its least value 0; 0 is used."},
        {"PROBSIG", "1", "1", ""},
        {"THREADS", "0", "1", "THREADS=0 is below its least value 1; 1 is used."},
        {"LINESIZE", "300", "256", "LINESIZE=300 is above its greatest value 256; 256 is used."},
    };
    for (const RangeCase& c : cases) {
        qev::OptionCheck check = qev::checkSystemOption(c.name, c.value);
        // A value out of range is still accepted: ok stays true, and the correction shows in value
        // and message.
        EXPECT_TRUE(check.ok) << c.name << "=" << c.value;
        EXPECT_EQ(check.value, c.used) << c.name << "=" << c.value;
        // The warning is searched for within the message, so other text may surround it, while a
        // value in range must leave the message empty.
        if (*c.warning) EXPECT_NE(check.message.find(c.warning), std::string::npos) << check.message;
        else EXPECT_EQ(check.message, "") << c.name << "=" << c.value;
    }
}

struct NumberCase {
    const char* name;
    const char* value;
    double expected;   // by hand: K, M and G are 1024, 1024^2 and 1024^3
};

TEST(SystemOptions, ANumericOptionComesInBytesOrAsItsWholeNumber) {
    // Suffixes work in either case and after a fraction: 1.5m is 1.5 * 1048576 = 1572864. 3G gives
    // 3221225472, which a 32-bit integer could not hold.
    const NumberCase cases[] = {
        {"SORTSIZE", "2K", 2048},
        {"SORTSIZE", "1.5m", 1572864},
        {"EXACTMEM", "3G", 3221225472.0},
        {"MEMSIZE", "4096", 4096},
        {"LINESIZE", "100", 100},
        {"PROBSIG", "2", 2},
    };
    for (const NumberCase& c : cases) {
        qev::setSystemOption(c.name, c.value);
        // Starting at -1 proves that the call itself stored the 0.
        int32_t status = -1;
        EXPECT_EQ(xoptigt(c.name, &status), c.expected) << c.name << "=" << c.value;
        EXPECT_EQ(status, 0) << c.name << "=" << c.value;
    }
    // Options set here outlast the test, so they are cleared for whatever runs next.
    qev::clearSystemOptions();
}

TEST(SystemOptions, SortSizeMaxIsBeyondEveryBudget) {
    qev::setSystemOption("SORTSIZE", "MAX");
    int32_t status = -1;
    // The bound lies just under 2^63, about 9.22e18, so the test does not fix the exact number
    // that MAX stands for.
    EXPECT_GE(xoptigt("SORTSIZE", &status), 9.0e18);
    EXPECT_EQ(status, 0);
    qev::clearSystemOptions();
}

TEST(SystemOptions, AnOptionWithoutANumberHasStatus1) {
    int32_t status = 0;
    // The result 0 is also a possible value, so a caller must look at the status to tell the two
    // apart.
    EXPECT_EQ(xoptigt("NOSUCH", &status), 0);
    EXPECT_EQ(status, 1);
}

}  // namespace
