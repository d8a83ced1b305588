// Temporary files that are renamed into place once written whole (output data sets, their
// schema files, the HTML page and the JSON document). Each is named after its target and the
// process that writes it, is removed when the process ends by SIGINT or SIGTERM, and is removed
// by a later process once the process that wrote it no longer exists.
#pragma once

#include <cstdio>
#include <string>

namespace qev {

// A hidden name beside the target, unique to this process: DIR/.NAME.tmp-PID-N.
std::string temporaryPathFor(const std::string& target);

// Creates a new temporary file for the target (its name from temporaryPathFor) and remembers
// it; null, with errno set, when it cannot be created.
struct TemporaryFile {
    FILE* file = nullptr;
    std::string path;
    int slot = -1;
};
bool createTemporaryFile(const std::string& target, TemporaryFile* temporary);
// Forgets the temporary and removes its file (closing it first when it is still open).
void removeTemporaryFile(TemporaryFile* temporary);

// Remembers a temporary file for removal on SIGINT and SIGTERM; returns its slot (-1 when every
// slot is taken, and the file is then not removed on a signal).
int rememberTemporary(const std::string& path);
// Forgets the file of a slot (renamed into place or removed); -1 does nothing.
void forgetTemporary(int slot);

// Installs the handlers of SIGINT and SIGTERM, which remove the remembered files and then end
// the process by the same signal.
void installTemporaryCleanup();

// Removes the temporaries in the directory that were left by processes that no longer exist.
void removeStrayTemporaries(const std::string& directory);

}  // namespace qev
