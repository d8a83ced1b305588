// Temporaries and signals: a file moved to a reserved temporary name (the old schema of a data
// set being replaced) is removed when SIGTERM ends the process, as a created temporary is.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qev/temporaries/temporaries.h"

namespace fs = std::filesystem;

namespace {

TEST(Temporaries, AFileMovedToAReservedNameIsRemovedOnSigterm) {
    const fs::path dir = fs::temp_directory_path() / ("qev-temporaries-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string target = (dir / "o.schema.json").string();
    std::ofstream(target) << "{}\n";
    pid_t child = ::fork();
    if (child == 0) {
        qev::installTemporaryCleanup();
        qev::TemporaryFile aside = qev::reserveTemporary(target);
        if (std::rename(target.c_str(), aside.path.c_str()) != 0) ::_exit(1);
        ::raise(SIGTERM);
        ::_exit(2);
    }
    int raw = 0;
    ::waitpid(child, &raw, 0);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM) << raw;
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

}  // namespace
