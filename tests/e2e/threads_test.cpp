// The fit's results are the same, bit for bit, with one thread and with many (THREADS=): the
// passes over the records sum fixed blocks and combine the block sums in block order. Shown on
// reference cases and on a 100,000-row data set made by a seeded generator, for the binary,
// cumulative, probit and Newton passes and the post-fit pass (with records of zero weight).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>

#include "tests/e2e/support/run_qev.h"

namespace fs = std::filesystem;

namespace {

// 100,000 rows: a 4-level response y4, its binary cut y, five covariates (x2 missing in every
// 997th row), a 3-level CLASS variable, events e out of trials t, a FREQ and a WEIGHT value,
// g, four BY groups in order, k, 20 levels in a random order of first appearance, from a
// fixed linear congruential generator, and a weight z that is 0 on every seventh row.
std::string generatedData() {
    uint64_t state = 20261219;
    auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    };
    std::ostringstream out;
    out << "y,y4,x1,x2,x3,x4,x5,c,e,t,f,w,g,k,z\n";
    for (int i = 0; i < 100000; i++) {
        double x[5];
        for (double& v : x) v = std::round((uniform() * 4.0 - 2.0) * 1000.0) / 1000.0;
        int c = static_cast<int>(uniform() * 3.0);
        double eta = 0.3 + 0.8 * x[0] - 0.5 * x[1] + 0.25 * x[2] + 0.1 * x[3] - 0.3 * x[4] + 0.4 * c;
        double u = uniform();
        double latent = eta + std::log(u / (1.0 - u));
        int y4 = 1 + (latent > -1.0) + (latent > 0.5) + (latent > 2.0);
        out << (latent > 0.5 ? 1 : 0) << "," << y4;
        for (int j = 0; j < 5; j++) {
            if (j == 1 && i % 997 == 0) out << ",.";
            else out << "," << x[j];
        }
        out << "," << "abc"[c] << "," << y4 - 1 << "," << 3 + i % 2 << "," << 1 + i % 3 << "," << 0.5 + (i % 5) * 0.25
            << "," << i / 25000 << "," << static_cast<int>(uniform() * 20.0) << ","
            << (i % 7 == 0 ? 0.0 : 0.5 + i % 3) << "\n";
    }
    return out.str();
}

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
    writeFile(dir + "/big.csv", generatedData());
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
