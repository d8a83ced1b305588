// qev: runs the procedure statements of a program through the procedure modules.
//
//   qev [options] PROGRAM
//   qev [options] -e 'TEXT'
//
// The exit status is the highest procedure return code of the program modulo 256; the log
// states every code in full. The host's own failures have codes of their own (see usage()).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qev/datasets/datasets.h"
#include "qev/datasets/store.h"
#include "qev/messages/messages.h"
#include "qev/options/options.h"
#include "qev/output/output.h"
#include "qev/pools/pools.h"
#include "qev/runtime/module.h"
#include "qev/datasets/output_routines.h"
#include "qev/runtime/runtime.h"
#include "qev/syntax/syntax.h"
#include "qev/temporaries/temporaries.h"

namespace {

// Exit codes of the host itself.
constexpr int EXIT_USAGE = 2;        // a wrong command line or an unreadable program
constexpr int EXIT_NO_MODULE = 3;    // the procedure's module cannot be loaded
constexpr int EXIT_OUTPUT_FILE = 5;  // an output file of qev cannot be opened or written

// The procedures this host knows: the statement's first word, the module file, the procedure.
struct ProcedureModule {
    const char* statement;
    const char* file;
    const char* procedure;
};
const ProcedureModule kProcedures[] = {
    {"LOGISTIC", "libqevlogis.so", "qevlogis"},
    {"LOGIST", "libqevlogis.so", "qevlogis"},
    {"TLOGISTIC", "libqevlogis.so", "qevlogis"},
};

const ProcedureModule* findProcedure(const std::string& word) {
    for (const ProcedureModule& p : kProcedures)
        if (word == p.statement) return &p;
    return nullptr;
}

std::vector<std::string> procedureWords() {
    std::vector<std::string> words;
    for (const ProcedureModule& p : kProcedures) words.push_back(p.statement);
    return words;
}

// The --option line of the usage: every system option the host knows, wrapped to the width of
// the other lines.
std::string optionLines() {
    const size_t width = 92;
    const std::string indent(23, ' ');
    std::string text = "  --option NAME=VALUE  set a system option:";
    size_t lineLength = text.size();
    std::istringstream names(qev::systemOptionNames());
    for (std::string name; names >> name;) {
        if (lineLength + 1 + name.size() > width) {
            text += "\n" + indent + name;
            lineLength = indent.size() + name.size();
        } else {
            text += " " + name;
            lineLength += 1 + name.size();
        }
    }
    return text + "\n";
}

void usage(FILE* f) {
    std::fprintf(f,
        "usage: qev [options] PROGRAM\n"
        "       qev [options] -e 'TEXT'\n"
        "\n"
        "Runs the procedure statements of PROGRAM (or of TEXT). A run begins with a procedure\n"
        "statement (LOGISTIC ...;) and ends at RUN;, the next procedure statement or the end.\n"
        "\n"
        "options:\n"
        "  --lib NAME=DIR       assign the data library NAME to the folder DIR (default library:\n"
        "                       the current folder)\n"
        "  --data NAME          the default input data set of a run without DATA=\n"
        "  --module DIR         where the procedure modules are (default: beside qev)\n"
        "  --listing FILE       write the listing to FILE instead of standard output ('-': none)\n"
        "  --log FILE           write the log to FILE instead of standard error\n"
        "  --html FILE          also write the output as an HTML page\n"
        "  --json FILE          also write the output as JSON, every value at full precision\n"
        "%s"
        "  -e TEXT              run the statements in TEXT\n"
        "  --help               show this text\n"
        "\n"
        "exit status: the highest procedure return code modulo 256 (0, 4, 108, 112 and 116 as\n"
        "they are; 1008, 1012, 1016, 1020, 2000 and 3000 become 240, 244, 248, 252, 208 and 184);\n"
        "2 for a wrong command line or an unreadable program, 3 when a module cannot be loaded,\n"
        "at least 5 when one of its output files (--listing, --log, --html, --json) cannot be\n"
        "opened or written.\n",
        optionLines().c_str());
}

std::string moduleDirectory(const std::string& given) {
    if (!given.empty()) return given;
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string p(path);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

bool splitAssignment(const std::string& text, std::string* name, std::string* value) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *name = text.substr(0, eq);
    *value = text.substr(eq + 1);
    return true;
}

constexpr int RC_OUT_OF_MEMORY = 1016;
constexpr int RC_INTERNAL_ERROR = 1020;

int reportOutOfMemory() {
    qev::logMessage(qev::MESSAGE_SET_HOST, qev::HOST_MSG_OUT_OF_MEMORY, nullptr, 0);
    return RC_OUT_OF_MEMORY;
}

int reportInternalError(const std::string& procedure, const std::string& what) {
    qev::logHostMessage(qev::HOST_MSG_INTERNAL_ERROR, {procedure, what});
    return RC_INTERNAL_ERROR;
}

// The level of the closing line of a run: codes above 4 are errors, 4 a warning.
qev::MessageLevel levelOfCode(int code) {
    return code > 4 ? qev::LEVEL_ERROR : code == 4 ? qev::LEVEL_WARNING : qev::LEVEL_NOTE;
}

// Runs the procedure's entry. Whatever it throws ends the run with a message and a code:
// the host exit its code, a memory shortage the out-of-memory message and 1016, anything
// else an internal-error message and 1020.
int runProcedure(const qev::LoadedModule& module, const std::string& procedure) {
    try {
        return module.entry();
    } catch (const qev::RunExit& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return reportOutOfMemory();
    } catch (const std::exception& e) {
        return reportInternalError(procedure, e.what());
    } catch (...) {
        return reportInternalError(procedure, "an exception of unknown kind");
    }
}

}  // namespace

namespace {

int runProgram(int argc, char** argv) {
    std::string programPath, programText, moduleDir, defaultData;
    bool haveText = false;
    qev::OutputDestinations destinations;
    std::vector<std::string> optionWarnings;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        auto next = [&](std::string* into) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "qev: %s needs a value\n", a.c_str());
                std::exit(EXIT_USAGE);
            }
            *into = args[++i];
        };
        std::string name, value, v;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--lib") {
            next(&v);
            if (!splitAssignment(v, &name, &value)) {
                std::fprintf(stderr, "qev: --lib wants NAME=DIR, not %s\n", v.c_str());
                return EXIT_USAGE;
            }
            std::string problem = qev::setLibrary(name, value);
            if (!problem.empty()) {
                std::fprintf(stderr, "qev: %s\n", problem.c_str());
                return EXIT_USAGE;
            }
        } else if (a == "--option") {
            next(&v);
            if (!splitAssignment(v, &name, &value)) {
                std::fprintf(stderr, "qev: --option wants NAME=VALUE, not %s\n", v.c_str());
                return EXIT_USAGE;
            }
            qev::OptionCheck check = qev::checkSystemOption(name, value);
            if (!check.ok) {
                std::fprintf(stderr, "qev: %s\n", check.message.c_str());
                return EXIT_USAGE;
            }
            qev::setSystemOption(name, check.value);
            if (!check.message.empty()) optionWarnings.push_back(check.message);
        } else if (a == "--data") {
            next(&defaultData);
        } else if (a == "--module") {
            next(&moduleDir);
        } else if (a == "--listing") {
            next(&destinations.listingPath);
        } else if (a == "--log") {
            next(&v);
            std::string reason;
            if (!qev::setLogFile(v, &reason)) {
                std::fprintf(stderr, "qev: the log file %s cannot be opened: %s\n", v.c_str(), reason.c_str());
                return EXIT_OUTPUT_FILE;
            }
        } else if (a == "--html") {
            next(&destinations.htmlPath);
        } else if (a == "--json") {
            next(&destinations.jsonPath);
        } else if (a == "-e") {
            next(&programText);
            haveText = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "qev: unknown option %s\n", a.c_str());
            usage(stderr);
            return EXIT_USAGE;
        } else if (programPath.empty()) {
            programPath = a;
        } else {
            std::fprintf(stderr, "qev: only one program can be given\n");
            return EXIT_USAGE;
        }
    }
    if (!haveText) {
        if (programPath.empty()) {
            usage(stderr);
            return EXIT_USAGE;
        }
        std::ifstream in(programPath, std::ios::binary);
        struct stat st {};
        if (::stat(programPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "qev: cannot read the program %s: it is a folder\n", programPath.c_str());
            return EXIT_USAGE;
        }
        if (!in) {
            std::fprintf(stderr, "qev: cannot read the program %s\n", programPath.c_str());
            return EXIT_USAGE;
        }
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) {
            std::fprintf(stderr, "qev: cannot read the program %s\n", programPath.c_str());
            return EXIT_USAGE;
        }
        programText = text.str();
    }
    if (!programPath.empty()) destinations.programName = std::filesystem::path(programPath).filename().string();
    // Warnings go to the log, which is known only once the whole command line is read.
    for (const std::string& w : optionWarnings) qev::logLine(qev::LEVEL_WARNING, w);
    qev::setOutputDestinations(destinations);
    qev::keepItemsForDocuments(!destinations.htmlPath.empty() || !destinations.jsonPath.empty());
    if (!qev::openOutputDestinations()) return EXIT_OUTPUT_FILE;
    qev::installTemporaryCleanup();
    if (!defaultData.empty()) qev::setDefaultInput(defaultData);

    qev::ProgramRuns split = qev::splitRuns(programText, procedureWords());
    int highest = 0;
    // Text outside every run is a statement error of its own; one that cannot even be read as
    // a statement (an unclosed comment) is flagged as the statement check flags it.
    constexpr int STATEMENT_ERROR = 1012;
    constexpr int STATEMENT_CHECK_ERROR = 3000;
    for (const qev::StrayStatement& e : split.stray) {
        std::string where = "Line " + std::to_string(e.line) + ", column " + std::to_string(e.column) + ": ";
        if (!e.error.empty()) {
            qev::logLine(qev::LEVEL_ERROR, where + e.error);
            highest = std::max(highest, STATEMENT_CHECK_ERROR);
        } else {
            qev::logLine(qev::LEVEL_ERROR, where + "the statement belongs to no procedure: " + qev::shownText(e.text));
            highest = std::max(highest, STATEMENT_ERROR);
        }
    }

    int runNumber = 0;
    for (const qev::RunText& run : split.runs) {
        const ProcedureModule* proc = findProcedure(run.procedure);
        runNumber++;
        qev::beginRun();
        qev::beginRunOutput(proc->procedure, runNumber);
        qev::setRunText(run.text, run.firstLine, run.firstColumn);
        std::string error;
        qev::LoadedModule module{};
        std::string path = moduleDirectory(moduleDir) + "/" + proc->file;
        if (!qev::loadModule(path, proc->procedure, &module, &error)) {
            qev::logLine(qev::LEVEL_ERROR, "The module " + path + " cannot be loaded: " + error + ".");
            qev::endRunOutput();
            qev::endRun();
            highest = std::max(highest, EXIT_NO_MODULE);
            continue;
        }
        const int64_t errorsBefore = qev::logCount(qev::LEVEL_ERROR);
        int code = runProcedure(module, run.procedure);
        // An error in the log comes with a raised return code: a run that logged one and went
        // on without part of what its statements asked ends with at least 4.
        constexpr int RC_WARNING = 4;
        if (code < RC_WARNING && qev::logCount(qev::LEVEL_ERROR) > errorsBefore) code = RC_WARNING;
        // Data that could not be read to their end (BY data out of order) make the run a
        // data-set error, whatever the procedure made of the groups it was given.
        constexpr int DATA_SET_ERROR = 1008;
        if (qev::anyRunDataSetFailed()) code = std::max(code, DATA_SET_ERROR);
        // An output data set that cannot be written whole is a data-set error too.
        if (code >= 1000) qev::abandonRunOutputDataSets();
        else if (!qev::commitRunOutputDataSets()) code = std::max(code, DATA_SET_ERROR);
        qev::recordRunFact("returnCode", code);
        const qev::PoolStatistics& pools = qev::poolStatistics();
        qev::recordRunFact("poolsCreated", static_cast<double>(pools.poolsCreated));
        qev::recordRunFact("poolsDeletedInRun", static_cast<double>(pools.poolsDeleted));
        qev::recordRunFact("poolHighWater", static_cast<double>(pools.highWater));
        qev::recordRunFact("groupPoolsCreated", static_cast<double>(pools.groupPoolsCreated));
        qev::recordRunFact("groupPoolsDeleted", static_cast<double>(pools.groupPoolsDeleted));
        qev::logLine(levelOfCode(code), "The procedure " + run.procedure + " ended with return code " +
                                            std::to_string(code) + ".");
        qev::endRunOutput();
        qev::endRun();
        highest = std::max(highest, code);
    }
    qev::finishOutput();
    int status = highest % 256;
    if (qev::outputFilesFailed() || qev::logFileFailed()) status = std::max(status, EXIT_OUTPUT_FILE);
    return status;
}

}  // namespace

// A memory shortage outside a procedure (reading the program, writing the documents) ends qev
// with the out-of-memory message and its exit status too.
int main(int argc, char** argv) {
    try {
        return runProgram(argc, argv);
    } catch (const std::bad_alloc&) {
        return reportOutOfMemory() % 256;
    }
}
