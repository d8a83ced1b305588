// Temporary files that are renamed into place once written whole (output data sets, their
// schema files, the HTML page and the JSON document), and the old schema file while its data
// set is replaced. Each is named after its target and the process that writes it, is removed
// when the process ends by SIGINT or SIGTERM, and is removed by a later process once the
// process that wrote it no longer exists.
#pragma once

#include <cstdio>
#include <string>

namespace qev {

// A temporary of a target: its file (while it is open), its hidden name beside the target,
// unique to this process (DIR/.NAME.tmp-PID-N), and the slot that remembers it.
struct TemporaryFile {
    FILE* file = nullptr;
    std::string path;
    int slot = -1;
};
// A temporary name for the target, remembered but not created: for a file moved to it.
TemporaryFile reserveTemporary(const std::string& target);
// Creates a new temporary file for the target and remembers it; false, with errno set, when it
// cannot be created.
bool createTemporaryFile(const std::string& target, TemporaryFile* temporary);
// Flushes the temporary's file to the disk and closes it; false, with errno set, when one of
// these fails (the temporary stays remembered either way).
bool closeTemporaryFile(TemporaryFile* temporary);
// Creates a temporary for the target, writes the text to it, flushes it to the disk and closes
// it; false, with errno set, when one step fails (removeTemporaryFile then removes it).
bool writeTemporaryFile(const std::string& target, const std::string& text, TemporaryFile* temporary);
// Renames the temporary onto the target and forgets it; false, with errno set, when it cannot.
bool renameTemporaryFile(TemporaryFile* temporary, const std::string& target);
// Writes the text to a temporary and renames it onto the target, so that the target is replaced
// only once the text is on the disk whole; false, with errno set and no temporary left, when
// it cannot.
bool writeFileWhole(const std::string& target, const std::string& text);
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

// Removes the temporaries in the folder of the path (an output file of the host) that were left
// by processes that no longer exist.
void removeStrayTemporariesBeside(const std::string& path);

}  // namespace qev
