// Listings of realistic analyses, kept byte for byte, each run on a reference case's data
// (tests/e2e/golden/NAME.qev): the birth-weight model with CLASS race, limits and RSQUARE; an
// iteration history with a halved step; the classification table at PPROB= cut-points under
// two PEVENT= priors; the best-subsets table; the Hosmer-Lemeshow test; index plots on a
// 64-character line (several to a page, and one to a page with its two text lines); an exact
// analysis; a stepwise selection with DETAILS. Each kept listing
// was read line by line when it was made; any change to the layout of these tables, their
// numbers or the page breaks shows up here. The HTML page of each run must be valid UTF-8.
//
// After an intended change, look at the new listing and then regenerate the kept ones with
//   QEV_UPDATE_GOLDEN=1 ./e2e_tests --gtest_filter='GoldenListing.*'
// which writes tests/e2e/golden/NAME.lst in the source tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/support/run_qev.h"
#include "tests/e2e/support/utf8_text.h"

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

struct GoldenCase {
    const char* name;                                       // NAME.lst, and NAME.qev unless
    const char* program;                                    // ... this program is given
    std::vector<std::pair<const char*, const char*>> data;  // reference case -> data set name
    std::vector<const char*> options;
    const char* startValues;                                // a data set beside the program, or null
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class GoldenListing : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenListing, StaysAsKept) {
    const GoldenCase& c = GetParam();
    const std::string golden = std::string(QEV_SOURCE_DIR) + "/tests/e2e/golden";
    const std::string dir = makeTempDir(std::string("golden-") + c.name);
    for (const auto& d : c.data)
        fs::copy_file(std::string(QEV_REFERENCE_DIR) + "/cases/" + d.first + "/data.csv",
                      dir + "/" + d.second + ".csv");
    if (c.startValues)
        fs::copy_file(golden + "/" + c.name + "_" + c.startValues + ".csv", dir + "/" + c.startValues + ".csv");
    const std::string program = std::string(c.program ? c.program : c.name) + ".qev";
    fs::copy_file(golden + "/" + program, dir + "/" + program);
    std::vector<std::string> args{"--option", "PAGESIZE=60", "--html", "page.html"};
    for (const char* o : c.options) args.push_back(o);
    args.push_back(program);
    QevResult r = runQev(args, dir);
    ASSERT_LE(r.status, 4) << r.log;
    ASSERT_FALSE(r.listing.empty()) << r.log;
    const std::string page = readFile(dir + "/page.html");
    EXPECT_FALSE(page.empty());
    EXPECT_TRUE(wellFormedUtf8(page)) << "the HTML page of " << c.name << " is not valid UTF-8";

    const std::string keptPath = golden + "/" + c.name + ".lst";
    const char* update = std::getenv("QEV_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        writeFile(keptPath, r.listing);
        GTEST_SKIP() << "wrote " << keptPath;
    }
    ASSERT_TRUE(fs::exists(keptPath)) << "no kept listing; make it with QEV_UPDATE_GOLDEN=1";
    const std::string kept = readFile(keptPath);
    if (kept != r.listing) {
        const std::string now = dir + "/" + c.name + ".lst";
        writeFile(now, r.listing);
        ADD_FAILURE() << "the listing differs from " << keptPath << "\n"
                      << firstDifference(kept, r.listing) << "compare: diff -u " << keptPath << " " << now
                      << "\nif the change is intended, regenerate with QEV_UPDATE_GOLDEN=1";
    }
}

const std::vector<std::pair<const char*, const char*>> BIRTHWT{{"birthwt_logit", "birthwt"}};
const char* const WIDE = "LINESIZE=132";

INSTANTIATE_TEST_SUITE_P(
    Listings, GoldenListing,
    ::testing::Values(GoldenCase{"birthwt", nullptr, BIRTHWT, {"--option", WIDE}, nullptr},
                      GoldenCase{"halving", nullptr, BIRTHWT, {"--option", WIDE}, "start"},
                      GoldenCase{"ctable", nullptr, BIRTHWT, {"--option", WIDE}, nullptr},
                      GoldenCase{"bestsubsets", nullptr, BIRTHWT, {"--option", WIDE}, nullptr},
                      GoldenCase{"lackfit", nullptr, BIRTHWT, {"--option", WIDE}, nullptr},
                      GoldenCase{"iplots", nullptr, {{"beetle_trials_logit", "beetle"}}, {"--option", "LINESIZE=64"}, nullptr},
                      GoldenCase{"iplots_single", "iplots", {{"beetle_trials_logit", "beetle"}},
                                 {"--option", "LINESIZE=64", "--option", "PAGESIZE=30"}, nullptr},
                      GoldenCase{"exact", nullptr, {{"exact_2x2", "twobytwo"}}, {"--option", WIDE}, nullptr},
                      GoldenCase{"stepwise", nullptr, BIRTHWT, {"--option", WIDE}, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
