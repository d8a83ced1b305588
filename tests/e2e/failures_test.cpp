// Runs that fail must say so: text that is not UTF-8, outputs that cannot be written, stray
// temporary files, errors with their return codes, and system options checked on the command
// line. Each case asserts the exit status, the message and the files left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <sstream>

#include "tests/e2e/support/run_qev.h"
#include "tests/e2e/support/utf8_text.h"

namespace fs = std::filesystem;

namespace {

bool logHas(const QevResult& r, const std::string& text) { return r.log.find(text) != std::string::npos; }

std::string fixture(const std::string& name) {
    return std::string(QEV_SOURCE_DIR) + "/tests/e2e/failures/" + name;
}

// The files of a folder whose names begin with a dot: temporaries of output data sets.
std::vector<std::string> hiddenFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    return names;
}

// A long OUTPUT run: 400000 observations, four statistics each.
const char kLongOutputRun[] = "logistic data=big; model y = x; output out=o p=p xbeta=xb lower=l upper=u; run;";

void writeBigData(const std::string& dir) {
    std::string text = "x,y\n";
    for (int i = 0; i < 400000; i++)
        text += std::to_string(i % 97) + "," + (i % 13 < 6 ? "1" : "0") + "\n";
    writeFile(dir + "/big.csv", text);
}

// Starts qev in `dir` with its log and listing in files there; with `fileSizeLimit` the files it
// writes cannot grow past that many bytes (a full disk as the process sees it).
// With `addressSpaceLimit` its memory cannot grow past that many bytes.
pid_t startQev(const std::vector<std::string>& args, const std::string& dir, rlim_t fileSizeLimit = 0,
               rlim_t addressSpaceLimit = 0) {
    std::vector<std::string> argv = {QEV_BINARY, "--module", QEV_MODULE_DIR};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (fileSizeLimit > 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        struct rlimit limit = {fileSizeLimit, fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (addressSpaceLimit > 0) {
        struct rlimit limit = {addressSpaceLimit, addressSpaceLimit};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
}

int waitFor(pid_t pid) {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return raw;
}

// The id of a process that has ended, as a crashed writer of temporaries leaves it.
pid_t deadProcessId() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    waitFor(pid);
    return pid;
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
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

// A memory shortage that the host's allocator meets outside the pools (2.5 million rows read
// within 64 MB of address space) ends the run with the out-of-memory message and 1016, and qev
// with its return-code line. The sanitizers' own reservations do not fit in such a limit.
TEST(Failures, AMemoryShortageAnywhereEndsWith1016) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not leave room for the sanitizers";
#endif
    std::string dir = makeTempDir("bad-alloc");
    std::string text = "x,y\n";
    text.reserve(13000000);
    for (int i = 0; i < 2500000; i++) text += std::to_string(i % 97) + "," + (i % 13 < 6 ? "1\n" : "0\n");
    writeFile(dir + "/huge.csv", text);
    int raw = waitFor(startQev({"-e", "logistic data=huge; model y = x; run;"}, dir, 0, rlim_t{64} << 20));
    std::string log = readFile(dir + "/stderr.txt");
    ASSERT_TRUE(WIFEXITED(raw)) << log;
    EXPECT_EQ(WEXITSTATUS(raw), 248) << log;
    EXPECT_EQ(countOf(log, "ERROR: There is not enough memory for the procedure"), 1) << log;
    EXPECT_NE(log.find("ERROR: The procedure LOGISTIC ended with return code 1016."), std::string::npos) << log;
}

// ---- Outputs that cannot be written ------------------------------------------------------

// An OUTPUT OUT= or OUTEST= data set in a missing or read-only folder: one message naming the
// file and the system's reason, the run a data-set error (1008, exit 240), nothing left behind.
// As root a folder's mode does not stop writing, so /sys stands in for a read-only folder. A
// device at the data set's path is not replaced.
TEST(Failures, AnOutputDataSetThatCannotBeWrittenIsADataSetError) {
    std::string dir = makeTempDir("output-folders");
    writeFile(dir + "/big.csv", "x,y\n1,0\n2,1\n3,0\n4,1\n5,1\n");
    fs::create_directories(dir + "/ro");
    fs::permissions(dir + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string readOnly = ::geteuid() == 0 ? std::string("/sys") : dir + "/ro";
    struct Case {
        std::string statements;
        std::string file;
        std::string reason;
    };
    const Case cases[] = {
        {"logistic data=big; model y = x; output out='" + dir + "/missing/o' p=p; run;", dir + "/missing/o",
         "No such file or directory"},
        {"logistic data=big outest='" + dir + "/missing/e'; model y = x; run;", dir + "/missing/e",
         "No such file or directory"},
        {"logistic data=big; model y = x; output out='" + readOnly + "/o' p=p; run;", readOnly + "/o",
         "Permission denied"},
        {"logistic data=big; model y = x; output out='/dev/full' p=p; run;", "/dev/full", "not a regular file"},
    };
    for (const Case& c : cases) {
        QevResult r = runQev({"-e", c.statements}, dir);
        EXPECT_EQ(r.status, 240) << c.statements << "\n" << r.log;
        EXPECT_EQ(countOf(r.log, "ERROR:"), 2) << r.log;  // the data set, and the return code
        EXPECT_TRUE(logHas(r, "cannot be written: " + c.file + ": " + c.reason)) << r.log;
        EXPECT_TRUE(logHas(r, "ended with return code 1008.")) << r.log;
    }
    fs::permissions(dir + "/ro", fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(dir + "/ro"));
    EXPECT_TRUE(hiddenFiles(dir).empty());
}

// A disk that fills while 400000 rows are written: one message, 1008, and neither the data set
// nor a temporary file is left.
TEST(Failures, AFullDiskDuringOutputIsOneMessageAndADataSetError) {
    std::string dir = makeTempDir("output-full");
    writeBigData(dir);
    int raw = waitFor(startQev({"-e", kLongOutputRun}, dir, 1 << 20));
    ASSERT_TRUE(WIFEXITED(raw));
    std::string log = readFile(dir + "/stderr.txt");
    EXPECT_EQ(WEXITSTATUS(raw), 240) << log;
    EXPECT_EQ(countOf(log, "ERROR:"), 2) << log;
    EXPECT_NE(log.find("The output data set WORK.O cannot be written: ./o.csv: File too large"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(dir + "/o.csv"));
    EXPECT_TRUE(hiddenFiles(dir).empty());
}

// qev's own output files: a missing folder is found before anything runs, a full device when
// the file is written; either way one message with the system's reason and exit status 5.
TEST(Failures, AQevOutputFileThatCannotBeOpenedOrWrittenEndsWithStatus5) {
    struct Case {
        const char* option;
        const char* path;
        bool runs;          // the runs went ahead (the file failed only when written)
        const char* message;
    };
    const Case cases[] = {
        {"--listing", "missing/l.lst", false, "ERROR: The output file missing/l.lst cannot be opened: No such file or directory"},
        {"--listing", "/dev/full", true, "ERROR: The output file /dev/full cannot be written: No space left on device"},
        {"--json", "missing/j.json", false, "ERROR: The output file missing/j.json cannot be opened: No such file or directory"},
        {"--json", "/dev/full", true, "ERROR: The output file /dev/full cannot be written: No space left on device"},
        {"--html", "missing/h.html", false, "ERROR: The output file missing/h.html cannot be opened: No such file or directory"},
        {"--html", "/dev/full", true, "ERROR: The output file /dev/full cannot be written: No space left on device"},
        {"--log", "missing/q.log", false, "qev: the log file missing/q.log cannot be opened: No such file or directory"},
        {"--log", "/dev/full", true, "qev: the log file /dev/full cannot be written: No space left on device"},
    };
    std::string dir = makeTempDir("qev-files");
    writeFile(dir + "/d.csv", "x,y\n1,0\n2,1\n3,0\n4,1\n5,1\n");
    for (const Case& c : cases) {
        int raw = waitFor(startQev({c.option, c.path, "-e", "logistic data=d; model y = x; run;"}, dir));
        std::string log = readFile(dir + "/stderr.txt");
        ASSERT_TRUE(WIFEXITED(raw)) << c.option << " " << c.path;
        EXPECT_EQ(WEXITSTATUS(raw), 5) << c.option << " " << c.path << "\n" << log;
        EXPECT_EQ(countOf(log, c.message), 1) << log;
        if (std::string(c.option) != "--log") {
            EXPECT_EQ(log.find("ended with return code") != std::string::npos, c.runs) << log;
        }
    }
    EXPECT_FALSE(fs::exists(dir + "/missing"));
    EXPECT_TRUE(hiddenFiles(dir).empty());
}

// ---- No half-written or stray files -------------------------------------------------------

// SIGTERM while the OUTPUT rows are written: qev ends by the signal and leaves no temporary; the
// old data set stays as it was.
TEST(Failures, ATerminatedRunLeavesNoTemporaryFile) {
    std::string dir = makeTempDir("sigterm");
    writeBigData(dir);
    writeFile(dir + "/o.csv", "old\n1\n");
    for (int signalNumber : {SIGTERM, SIGINT}) {
        pid_t pid = startQev({"-e", kLongOutputRun}, dir);
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; i++) {
            seen = !hiddenFiles(dir).empty();
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ASSERT_TRUE(seen) << "no temporary file appeared";
        ::kill(pid, signalNumber);
        int raw = waitFor(pid);
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signalNumber) << raw;
        EXPECT_TRUE(hiddenFiles(dir).empty());
        EXPECT_EQ(readFile(dir + "/o.csv"), "old\n1\n");
    }
}

// Temporaries of a process that no longer exists are removed by the next run into the folder;
// those of a live process and other hidden files stay.
TEST(Failures, ALaterRunRemovesTheTemporariesOfADeadProcess) {
    std::string dir = makeTempDir("strays");
    writeFile(dir + "/d.csv", "x,y\n1,0\n2,1\n3,0\n4,1\n5,1\n");
    const pid_t dead = deadProcessId();
    const std::string live = std::to_string(::getpid());
    const std::string gone = std::to_string(dead);
    for (const std::string& name : std::vector<std::string>{".o.csv.tmp-" + gone + "-0", ".o.schema.json.tmp-" + gone + "-1",
                                    ".o.csv.tmp-" + live + "-0", ".notes.tmp-x", ".keep"})
        writeFile(dir + "/" + name, "stray");
    QevResult r = runQev({"-e", "logistic data=d; model y = x; output out=o p=p; run;"}, dir);
    EXPECT_EQ(r.status, 0) << r.log;
    std::vector<std::string> left = hiddenFiles(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, std::vector<std::string>({".keep", ".notes.tmp-x", ".o.csv.tmp-" + live + "-0"}));
    EXPECT_EQ(readCsvCells(dir + "/o.csv").size(), 6u);
}

// The folders of qev's own output files are cleared of a dead process's temporaries as well.
TEST(Failures, ARunRemovesTheDeadTemporariesBesideItsOwnOutputFiles) {
    std::string dir = makeTempDir("file-strays");
    writeFile(dir + "/d.csv", "x,y\n1,0\n2,1\n3,0\n4,1\n5,1\n");
    const pid_t dead = deadProcessId();
    const std::string live = ".page.html.tmp-" + std::to_string(::getpid()) + "-0";
    const std::string gone = ".page.html.tmp-" + std::to_string(dead) + "-0";
    for (const char* option : {"--listing", "--log", "--html", "--json"}) {
        const std::string folder = dir + "/" + (option + 2);
        fs::create_directories(folder);
        writeFile(folder + "/" + live, "stray");
        writeFile(folder + "/" + gone, "stray");
        QevResult r = runQev({option, folder + "/file", "-e", "logistic data=d; model y = x; run;"}, dir);
        EXPECT_EQ(r.status, 0) << option << "\n" << r.log;
        EXPECT_EQ(hiddenFiles(folder), std::vector<std::string>({live})) << option;
    }
}

// ---- Errors come with their return codes -------------------------------------------------

// An ERROR line in the log never ends a run with 0: where the run goes on without part of what
// its statements asked, the return code is at least 4.
TEST(Failures, AnErrorInTheLogRaisesTheReturnCode) {
    const struct {
        const char* statements;
        const char* message;
    } cases[] = {
        {"logistic data=d; class b(ref='zz'); model y = b x; run;", "ERROR: Invalid reference value for b; set to LAST."},
        {"logistic data=d; model y = x / scale=p aggregate=(v); run;",
         "ERROR: Observations with the same AGGREGATE= values have different design rows"},
    };
    std::string dir = makeTempDir("error-codes");
    writeFile(dir + "/d.csv", "y,b,v,x\n1,a,1,1\n0,a,1,2\n1,b,2,3\n0,b,2,1\n1,c,1,4\n0,c,2,2\n1,a,2,5\n0,b,1,0\n");
    for (const auto& c : cases) {
        QevResult r = runQev({"-e", c.statements}, dir);
        EXPECT_EQ(r.status, 4) << c.statements << "\n" << r.log;
        EXPECT_TRUE(logHas(r, c.message)) << r.log;
        EXPECT_TRUE(logHas(r, "WARNING: The procedure LOGISTIC ended with return code 4.")) << r.log;
    }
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
        // Without the sequence the exact analysis would be left unsorted and silently dropped.
        {"SORTSEQ=NOSUCH", 2, "qev: the system option SORTSEQ names the collating sequence 'NOSUCH', which the host does not hold"},
        {"SORTSEQ=ascii", 0, "ended with return code 0."},
        {"LINESIZE=20", 0, "WARNING: The system option LINESIZE=20 is below its least value 64; 64 is used."},
        {"PAGESIZE=99999", 0, "WARNING: The system option PAGESIZE=99999 is above its greatest value 32767"},
        {"MEMSIZE=64M", 0, "ended with return code 0."},
        {"SORTSIZE=MAX", 0, "ended with return code 0."},
        {"SORTSIZE=lots", 2, "qev: the system option SORTSIZE takes a number of bytes, optionally with K, M or G, or MAX"},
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
