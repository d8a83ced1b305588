// Utility files held in memory or moved to the scratch folder give the same fit; the scratch
// folder is TMPDIR; a scratch folder that cannot take a file ends the run with the data-set
// return code and a message naming the folder and the system's reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/e2e/support/run_qev.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {


// Runs a case in a folder of its own with TMPDIR set to `scratch`.
QevResult runCase(const std::string& name, const std::string& tag, std::vector<std::string> options,
                  const std::string& scratch) {
    std::string dir = makeTempDir("scratch-" + name + "-" + tag);
    fs::copy_file(caseDir(name) + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    options.push_back("-e");
    options.push_back(readFile(caseDir(name) + "/program.qev"));
    ScratchFolder folder(scratch);
    return runQev(options, dir);
}

class ScratchCases : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Cases, ScratchCases,
                         ::testing::Values("birthwt_logit", "housing_ordinal", "beetle_trials_probit"));

TEST_P(ScratchCases, InMemoryAndOnDiskGiveTheSameResults) {
    std::string scratch = makeTempDir(std::string("scratch-folder-") + GetParam());
    QevResult memory = runCase(GetParam(), "memory", {}, scratch);
    QevResult disk = runCase(GetParam(), "disk", {"--option", "UTILMEM=0"}, scratch);
    ASSERT_EQ(memory.status, 0) << memory.log;
    ASSERT_EQ(disk.status, 0) << disk.log;
    EXPECT_EQ(memory.json["runs"][0]["items"], disk.json["runs"][0]["items"]);
    EXPECT_EQ(memory.listing, disk.listing);
    EXPECT_TRUE(fs::is_empty(scratch));   // the files were unnamed and are gone
}

// Records that pass UTILMEM= on the way go to the scratch folder and are read from there, by the
// parallel passes block by block and by the other readers in order: the results and the OUTPUT
// data set are the same as with every record in memory and with every utility file on disk.
// The 100,000 rows give 6 to 8 MB of records, past the 4M limit, in blocks of several rounds;
// with BY groups the file moves in the first group and the later groups are read from disk.
TEST(ScratchLarge, RecordsThatPassTheLimitOnTheWayGiveTheSameResults) {
    const char* programs[] = {
        "LOGISTIC DATA=big DESCENDING; CLASS c; MODEL y = x1 x2 x3 x4 x5 c / CLPARM=PL LACKFIT; "
        "OUTPUT OUT=pred P=phat; RUN;",
        "LOGISTIC DATA=big; MODEL y4 = x1 x2 x3 x4 x5 / SELECTION=STEPWISE; RUN;",
        "LOGISTIC DATA=big; MODEL y = x1 x2 x3 / LINK=PROBIT TECHNIQUE=NEWTON; RUN;",
        "LOGISTIC DATA=big; BY g; CLASS k; WEIGHT z; MODEL e/t = x1 x2 k / LINK=CLOGLOG; RUN;",
    };
    std::string scratch = makeTempDir("scratch-folder-large");
    std::string data = seededHundredThousandRows();
    for (const char* program : programs) {
        std::vector<QevResult> results;
        std::vector<std::string> predictions;
        for (const char* limit : {"512M", "4M", "0"}) {
            std::string dir = makeTempDir(std::string("scratch-large-") + limit);
            writeFile(dir + "/big.csv", data);
            ScratchFolder folder(scratch);
            results.push_back(runQev({"--option", std::string("UTILMEM=") + limit, "-e", program}, dir));
            ASSERT_EQ(results.back().status, 0) << results.back().log;
            predictions.push_back(fs::exists(dir + "/pred.csv") ? readFile(dir + "/pred.csv") : "");
        }
        for (size_t i = 1; i < results.size(); i++) {
            EXPECT_EQ(results[0].json["runs"][0]["items"], results[i].json["runs"][0]["items"]) << program << " " << i;
            EXPECT_EQ(predictions[0], predictions[i]) << program << " " << i;
        }
        EXPECT_TRUE(fs::is_empty(scratch));
    }
}

TEST(ScratchFolder, AFolderThatCannotBeWrittenEndsTheRun) {
    std::string missing = makeTempDir("scratch-missing") + "/no-such-folder";
    QevResult r = runCase("birthwt_logit", "missing", {"--option", "UTILMEM=0"}, missing);
    EXPECT_EQ(r.status, 1008 % 256) << r.log;
    EXPECT_NE(r.log.find("ERROR: A utility file cannot be created in the folder " + missing +
                         ": No such file or directory"),
              std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("ended with return code 1008."), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("out of memory"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("not enough memory"), std::string::npos) << r.log;
}

}  // namespace
