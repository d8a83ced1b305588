// qev --help: the usage names every system option that --option accepts.
#include <gtest/gtest.h>

#include "tests/e2e/support/run_qev.h"

namespace {

TEST(Help, TheUsageNamesEverySystemOption) {
    // The options the README's table documents.
    const char* names[] = {"DEBUG", "VALIDVARNAME", "FORMCHAR", "SORTSEQ", "SORTSIZE", "HOSTSORT",
                           "LINESIZE", "PAGESIZE", "MEMSIZE", "UTILMEM", "THREADS", "EXACTMEM"};
    QevResult r = runQev({"--help"}, makeTempDir("help"));
    ASSERT_EQ(r.status, 0) << r.log;
    const size_t at = r.listing.find("--option NAME=VALUE");
    ASSERT_NE(at, std::string::npos) << r.listing;
    const std::string optionPart = r.listing.substr(at, r.listing.find("  -e TEXT", at) - at);
    for (const char* name : names) EXPECT_NE(optionPart.find(name), std::string::npos) << name << "\n" << optionPart;
    // PROBSIG is accepted but changes no output, so the usage does not offer it.
    EXPECT_EQ(optionPart.find("PROBSIG"), std::string::npos) << optionPart;
}

}  // namespace
