// The fit's results are the same, bit for bit, with one thread and with many (THREADS=): the
// passes over the records sum fixed blocks and combine the block sums in block order. Shown on
// reference cases and on a 100,000-row data set made by a seeded generator, for the binary,
// cumulative, probit and Newton passes and the post-fit pass (with records of zero weight), and
// for the per-observation pass, whose OUTPUT= data set files are the same byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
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

// The OUTPUT= data set (written as o) of a program is the same, byte for byte, with one thread
// and with many, and so are the printed results.
void expectSameOutputFiles(const std::string& dir, const std::string& program) {
    QevResult one = runWithThreads(dir, program, "1");
    ASSERT_EQ(one.status, 0) << one.log;
    const std::string csv = readFile(dir + "/o.csv"), schema = readFile(dir + "/o.schema.json");
    ASSERT_GT(std::count(csv.begin(), csv.end(), '\n'), 1000) << program;
    fs::remove(dir + "/o.csv");
    QevResult many = runWithThreads(dir, program, "13");
    ASSERT_EQ(many.status, 0) << many.log;
    EXPECT_TRUE(readFile(dir + "/o.csv") == csv) << program;
    EXPECT_TRUE(readFile(dir + "/o.schema.json") == schema) << program;
    EXPECT_EQ(one.json["runs"][0]["items"], many.json["runs"][0]["items"]) << program;
}

// Every statistic of the OUTPUT statement, with BY groups, missing covariates (x2) and
// responses (ym), CLASS levels, the classification table from its records and from PPROB= cut
// points, events/trials under Williams' method with FREQ and WEIGHT, and an ordinal response
// with one row per cumulative level. The ordinal PREDPROBS carry the last level's cumulative
// probability, which stays missing from the first observation that cannot be scored on (the
// first of each BY group here).
TEST(ThreadsLarge, TheOutputDataSetIsTheSameFileWithOneThreadAndMany) {
    std::string dir = makeTempDir("threads-output");
    writeFile(dir + "/big.csv", seededHundredThousandRows());
    const char* programs[] = {
        "LOGISTIC DATA=big DESCENDING; BY g; CLASS c; MODEL ym = x1 x2 x3 c / CTABLE; "
        "OUTPUT OUT=o P=p L=l U=u XBETA=xb STDXBETA=sxb RESCHI=rc RESDEV=rd H=h C=c1 CBAR=cb DIFDEV=dd DIFCHISQ=dc "
        "DFBETAS=_ALL_ PREDPROBS=(I C X); RUN;",
        "LOGISTIC DATA=big; CLASS c; FREQ f; WEIGHT w; MODEL e/t = x1 x2 c / SCALE=WILLIAMS CTABLE PPROB=(0.2 0.5 0.7); "
        "OUTPUT OUT=o P=p L=l U=u RESCHI=rc H=h DFBETAS=_ALL_ C=c1 DIFDEV=dd PREDPROBS=(I X); RUN;",
        "LOGISTIC DATA=big; BY g; MODEL y4 = x1 x2 x3 x4 / LINK=PROBIT; "
        "OUTPUT OUT=o P=p L=l U=u XBETA=xb STDXBETA=sxb PREDPROBS=(I C); RUN;",
    };
    for (const char* program : programs) expectSameOutputFiles(dir, program);
}

// The Influence table and the index plots come from the pass's scratch records: the same with
// one thread and with many, on 5,000 rows (three blocks of observations).
TEST(ThreadsLarge, TheInfluenceTableAndIndexPlotsAreTheSameWithOneThreadAndMany) {
    std::string dir = makeTempDir("threads-influence");
    const std::string rows = seededHundredThousandRows();
    size_t end = 0;
    for (int line = 0; line <= 5000; line++) end = rows.find('\n', end) + 1;   // the header and 5,000 rows
    writeFile(dir + "/big.csv", rows.substr(0, end));
    expectSameOutputFiles(dir, "LOGISTIC DATA=big; CLASS c; MODEL ym = x1 x2 c / INFLUENCE IPLOTS; "
                               "OUTPUT OUT=o P=p RESCHI=rc DFBETAS=_ALL_; RUN;");
}

}  // namespace
