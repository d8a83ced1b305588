// The listing of a realistic analysis, kept byte for byte: the birth-weight model with CLASS
// race, CLPARM=BOTH, CLODDS=BOTH and RSQUARE (tests/e2e/golden/birthwt.qev on the reference
// case's data). The kept listing was read line by line when it was made; any change to the
// layout of these tables, their numbers or the page breaks shows up here.
//
// After an intended change, look at the new listing and then regenerate the kept one with
//   QEV_UPDATE_GOLDEN=1 ./e2e_tests --gtest_filter='GoldenListing.*'
// which writes tests/e2e/golden/birthwt.lst in the source tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/support/run_qev.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Where two listings first part, with a few lines of context from each.
std::string firstDifference(const std::string& kept, const std::string& got) {
    const std::vector<std::string> a = linesOf(kept), b = linesOf(got);
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
    std::ostringstream s;
    s << "first difference at line " << i + 1 << " (kept " << a.size() << " lines, now " << b.size()
      << ")\n";
    const size_t from = i >= 2 ? i - 2 : 0;
    for (size_t k = from; k < std::min(a.size(), i + 3); k++) s << "  kept " << k + 1 << ": " << a[k] << "\n";
    for (size_t k = from; k < std::min(b.size(), i + 3); k++) s << "  now  " << k + 1 << ": " << b[k] << "\n";
    if (i == a.size() && i == b.size()) s << "  (the lines agree; the line ends or a form feed differ)\n";
    return s.str();
}

TEST(GoldenListing, BirthWeightModelWithLimitsAndRSquare) {
    const std::string golden = std::string(QEV_SOURCE_DIR) + "/tests/e2e/golden";
    const std::string dir = makeTempDir("golden-birthwt");
    fs::copy_file(std::string(QEV_REFERENCE_DIR) + "/cases/birthwt_logit/data.csv", dir + "/birthwt.csv");
    fs::copy_file(golden + "/birthwt.qev", dir + "/birthwt.qev");
    QevResult r = runQev({"--option", "LINESIZE=132", "--option", "PAGESIZE=60", "birthwt.qev"}, dir);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_FALSE(r.listing.empty()) << r.log;

    const std::string keptPath = golden + "/birthwt.lst";
    const char* update = std::getenv("QEV_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        writeFile(keptPath, r.listing);
        GTEST_SKIP() << "wrote " << keptPath;
    }
    ASSERT_TRUE(fs::exists(keptPath)) << "no kept listing; make it with QEV_UPDATE_GOLDEN=1";
    const std::string kept = readFile(keptPath);
    if (kept != r.listing) {
        const std::string now = dir + "/birthwt.lst";
        writeFile(now, r.listing);
        ADD_FAILURE() << "the listing differs from " << keptPath << "\n"
                      << firstDifference(kept, r.listing) << "compare: diff -u " << keptPath << " " << now
                      << "\nif the change is intended, regenerate with QEV_UPDATE_GOLDEN=1";
    }
}

}  // namespace
