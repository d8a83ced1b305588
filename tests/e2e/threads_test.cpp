// The fit's results are the same, bit for bit, with one thread and with many (THREADS=): the
// passes over the records sum fixed blocks and combine the block sums in block order. Shown on
// reference cases and on a 100,000-row data set made by a seeded generator, for the binary,
// cumulative, probit and Newton passes and the post-fit pass (with records of zero weight).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/support/run_qev.h"

namespace fs = std::filesystem;

namespace {

QevResult runWithThreads(const std::string& dir, const std::string& program, const std::string& threads) {
    return runQev({"--option", "THREADS=" + threads, "-e", program}, dir);
}

void expectSameResults(const std::string& dir, const std::string& program) {
    QevResult one = runWithThreads(dir, program, "1");
    ASSERT_EQ(one.status, 0) << one.log;
    for (const char* many : {"13"}) {
        QevResult other = runWithThreads(dir, program, many);
        ASSERT_EQ(other.status, 0) << other.log;
        EXPECT_EQ(one.json["runs"][0]["items"], other.json["runs"][0]["items"]) << program << " THREADS=" << many;
    }
}

class ThreadsReference : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Cases, ThreadsReference,
                         ::testing::Values("birthwt_logit", "housing_ordinal", "beetle_trials_cloglog"));

TEST_P(ThreadsReference, OneThreadAndManyAgree) {
    std::string dir = makeTempDir(std::string("threads-") + GetParam());
    fs::copy_file(caseDir(GetParam()) + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    expectSameResults(dir, readFile(caseDir(GetParam()) + "/program.qev"));
}

TEST(ThreadsLarge, OneThreadAndManyAgreeOnAHundredThousandRows) {
    std::string dir = makeTempDir("threads-large");
    writeFile(dir + "/big.csv", seededHundredThousandRows());
    const char* programs[] = {
        "LOGISTIC DATA=big DESCENDING; CLASS c; MODEL y = x1 x2 x3 x4 x5 c / CLPARM=PL; RUN;",
        "LOGISTIC DATA=big; MODEL y4 = x1 x2 x3 x4 x5; RUN;",
        "LOGISTIC DATA=big; CLASS c; WEIGHT z; MODEL y4 = x1 x2 c / LINK=CLOGLOG; RUN;",
        "LOGISTIC DATA=big; MODEL y = x1 x2 x3 / LINK=PROBIT TECHNIQUE=NEWTON; RUN;",
        "LOGISTIC DATA=big; CLASS c; FREQ f; WEIGHT w; MODEL e/t = x1 x2 c / SCALE=WILLIAMS; RUN;",
        "LOGISTIC DATA=big; BY g; CLASS c; MODEL y = x1 x2 c; RUN;",
        "LOGISTIC DATA=big; CLASS k(ORDER=DATA) c(ORDER=FREQ); MODEL y4 = k c x1 / NOFIT; RUN;",
    };
    for (const char* program : programs) expectSameResults(dir, program);
}

}  // namespace
