// Runs that fail must say so: text that is not UTF-8, outputs that cannot be written, stray
// temporary files, errors with their return codes, and system options checked on the command
// line. Each case asserts the exit status, the message and the files left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/e2e/support/run_qev.h"

namespace fs = std::filesystem;

namespace {

bool logHas(const QevResult& r, const std::string& text) { return r.log.find(text) != std::string::npos; }

std::string fixture(const std::string& name) {
    return std::string(QEV_SOURCE_DIR) + "/tests/e2e/failures/" + name;
}

// True when the text is well-formed UTF-8; written apart from the host's own check.
bool wellFormedUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n; k++) {
            unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c >> 6) != 2) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// The files of a folder whose names begin with a dot: temporaries of output data sets.
std::vector<std::string> hiddenFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    return names;
}

// ---- Text that is not UTF-8 -------------------------------------------------------------

// A Latin-1 CSV: the CLASS level M\xfcnchen becomes a parameter name of OUTEST=, the column
// r\xe9gion is copied to OUTPUT OUT=. Both data sets are written; the CSV keeps the bytes, the
// schema, the JSON and the HTML are valid UTF-8, and OUT= reads back with its schema.
TEST(Failures, Latin1DataEndWithTheirReturnCodeAndValidUtf8Files) {
    std::string dir = makeTempDir("latin1");
    fs::copy_file(fixture("latin1.csv"), dir + "/lat.csv");
    QevResult r = runQev({"--html", "out.html", "-e",
                          "logistic data=lat outest=est; class city; model y = city x;"
                          " output out=o p=phat; run;"
                          " logistic data=o; model y = phat; run;"},
                         dir);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(logHas(r, "ended with return code 0.")) << r.log;
    ASSERT_TRUE(r.json.is_object()) << r.log;
    EXPECT_EQ(r.json["runs"].size(), 2u);
    for (const char* file : {"est.schema.json", "o.schema.json", "out.json", "out.html"}) {
        ASSERT_TRUE(fs::exists(dir + "/" + file)) << file;
        EXPECT_TRUE(wellFormedUtf8(readFile(dir + "/" + file))) << file;
    }
    // The data keep their bytes; the schema names the column with U+FFFD in place of \xe9.
    EXPECT_NE(readFile(dir + "/o.csv").find("r\xe9gion"), std::string::npos);
    EXPECT_NE(readFile(dir + "/o.csv").find("M\xfcnchen"), std::string::npos);
    EXPECT_NE(readFile(dir + "/o.schema.json").find("r\xEF\xBF\xBDgion"), std::string::npos);
    EXPECT_TRUE(hiddenFiles(dir).empty());
}

// ---- System options ---------------------------------------------------------------------

struct OptionCase {
    const char* option;
    int status;
    const char* message;
};

TEST(Failures, SystemOptionsAreCheckedOnTheCommandLine) {
    const OptionCase cases[] = {
        {"FOO=1", 2, "qev: the system option FOO is not known"},
        {"MEMSIZE=abc", 2, "qev: the system option MEMSIZE takes a number of bytes"},
        {"LINESIZE=abc", 2, "qev: the system option LINESIZE takes a whole number, not 'abc'"},
        {"LINESIZE=12x", 2, "qev: the system option LINESIZE takes a whole number"},
        {"HOSTSORT=maybe", 2, "qev: the system option HOSTSORT takes YES or NO"},
        {"LINESIZE=20", 0, "WARNING: The system option LINESIZE=20 is below its least value 64; 64 is used."},
        {"PAGESIZE=99999", 0, "WARNING: The system option PAGESIZE=99999 is above its greatest value 32767"},
        {"MEMSIZE=64M", 0, "ended with return code 0."},
    };
    std::string dir = makeTempDir("options");
    writeFile(dir + "/d.csv", "x,y\n1,0\n2,1\n3,0\n4,1\n5,1\n");
    for (const OptionCase& c : cases) {
        QevResult r = runQev({"--option", c.option, "-e", "logistic data=d; model y = x; run;"}, dir);
        EXPECT_EQ(r.status, c.status) << c.option << "\n" << r.log;
        EXPECT_TRUE(logHas(r, c.message)) << c.option << "\n" << r.log;
        // A refused option runs nothing.
        EXPECT_EQ(logHas(r, "ended with return code"), c.status == 0) << c.option;
    }
}

// The listing is cut at the line size that was brought into range.
TEST(Failures, ALineSizeBelowItsLeastIsRaisedToIt) {
    std::string dir = makeTempDir("linesize");
    writeFile(dir + "/d.csv", "x,y\n1,0\n2,1\n3,0\n4,1\n5,1\n");
    QevResult r = runQev({"--option", "LINESIZE=20", "-e", "logistic data=d; model y = x; run;"}, dir);
    ASSERT_EQ(r.status, 0) << r.log;
    size_t longest = 0;
    std::stringstream lines(r.listing);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '\f') line.erase(0, 1);
        longest = std::max(longest, line.size());
    }
    EXPECT_GT(longest, 20u);
    EXPECT_LE(longest, 64u);
}

}  // namespace
