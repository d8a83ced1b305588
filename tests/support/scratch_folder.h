// Sets TMPDIR, the folder of the host's scratch files, while it lives.
#pragma once

#include <cstdlib>
#include <string>

struct ScratchFolder {
    std::string saved;
    bool had;
    explicit ScratchFolder(const std::string& dir) {
        const char* s = std::getenv("TMPDIR");
        had = s != nullptr;
        if (had) saved = s;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScratchFolder() {
        if (had) setenv("TMPDIR", saved.c_str(), 1);
        else unsetenv("TMPDIR");
    }
};
