// Every numbered message that the module issues exists in the host's catalogue: the sources
// are scanned for message calls with a literal set and number, and for the message numbers
// the statement stage keeps in named constants.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qev/messages/messages.h"

namespace {

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* const kModuleDirs[] = {"host", "frame", "design", "numerics", "sort", "fit",
                                   "report", "plot", "inference", "exact"};

TEST(MessageCatalog, EveryMessageTheModuleLogsExists) {
    // xpmlog(372, 246 ...), xpmlog(174, 10 ...), ruxmsg(0, 601) (set 0 is the procedure's).
    const std::regex call(R"((xpmlog|xpmstr[^;]*?,|ruxmsgs?)\s*\(\s*(\d+)\s*,\s*(\d+))");
    std::set<std::pair<int, int>> missing;
    int found = 0;
    for (const char* dir : kModuleDirs) {
        std::filesystem::path root = std::filesystem::path(QEV_SOURCE_DIR) / dir;
        if (!std::filesystem::exists(root)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.path().extension() != ".cpp") continue;
            std::string text = readAll(entry.path());
            for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m) {
                int set = std::stoi((*m)[2]);
                int number = std::stoi((*m)[3]);
                if (set == 0) set = 372;
                found++;
                if (!qev::findMessage(set, number)) missing.insert({set, number});
            }
        }
    }
    EXPECT_GT(found, 0);
    for (const auto& m : missing) ADD_FAILURE() << "message " << m.first << "/" << m.second << " is not in the catalogue";
}

// The statement stage names its set-372 and set-174 messages in constants and enums
// (MSG_... = number) and logs them through procMessage or the effect-list error routine.
TEST(MessageCatalog, EveryNamedStatementMessageExists) {
    const std::regex named(R"(\bMSG_[A-Z0-9_]+\s*=\s*(\d+))");
    const std::regex effect(R"((effectError|xpmlog\(EFFECT_MSG_SET)\s*,?\s*\(?\s*(\d+))");
    const char* const files[] = {"frame/parse.cpp", "frame/statements.cpp", "frame/parse.h"};
    int checked = 0;
    for (const char* f : files) {
        std::string text = readAll(std::filesystem::path(QEV_SOURCE_DIR) / f);
        for (std::sregex_iterator m(text.begin(), text.end(), named), end; m != end; ++m) {
            int number = std::stoi((*m)[1]);
            checked++;
            EXPECT_NE(qev::findMessage(372, number), nullptr) << f << ": 372/" << number;
        }
    }
    std::string effects = readAll(std::filesystem::path(QEV_SOURCE_DIR) / "design/effects.cpp");
    for (std::sregex_iterator m(effects.begin(), effects.end(), effect), end; m != end; ++m) {
        int number = std::stoi((*m)[2]);
        checked++;
        EXPECT_NE(qev::findMessage(174, number), nullptr) << "174/" << number;
    }
    EXPECT_GT(checked, 60);
}

}  // namespace
