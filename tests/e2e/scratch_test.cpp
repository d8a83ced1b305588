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
