// The message catalogues: numbered texts by set, each with its level, and the log.
#pragma once

#include <cstdint>
#include <string>

#include "host/qevhost.h"

namespace qev {

enum MessageLevel { LEVEL_NOTE = 0, LEVEL_WARNING = 1, LEVEL_ERROR = 2, LEVEL_PLAIN = 3 };

constexpr int MESSAGE_SET_HOST = 1;     // the host's own messages
constexpr int HOST_MSG_OUT_OF_MEMORY = 1;
constexpr int HOST_MSG_INTERNAL_ERROR = 11;

struct CatalogEntry {
    int set;
    int number;
    MessageLevel level;
    const char* text;     // %1 .. %9 stand for the arguments in order
};

// The entry of (set, number), or null when the catalogues have none.
const CatalogEntry* findMessage(int set, int number);
// Every entry, for the checks of the test suite.
const CatalogEntry* catalogEntries(int* count);

// Fills a message's placeholders from typed arguments.
std::string formatMessage(const CatalogEntry& entry, const HostArg* args, int nargs);

// Formats a text with directives: %i and %d integers, %s a text, %*s a length and a text,
// %g a double, %k a text handle, %1z %2z %3z the error, warning and note prefixes, %% itself.
std::string formatDirectives(const char* format, int length, const HostArg* args, int nargs);

// The texts of a level's prefix: "ERROR: ", "WARNING: ", "NOTE: ".
const char* levelPrefix(MessageLevel level);

// Writes a catalogue message to the log; returns 0, or -1 when the message does not exist
// (which is itself logged as an error).
int logMessage(int set, int number, const HostArg* args, int nargs);
// Writes a line to the log as it stands.
void logLine(MessageLevel level, const std::string& text);

// Where the log goes (standard error unless set); every line is also kept for the JSON output.
// False, with the system's reason, when the file cannot be opened (the log then goes to
// standard error).
bool setLogFile(const std::string& path, std::string* reason = nullptr);
// True once a line could not be written to the log.
bool logFileFailed();
int64_t logCount(MessageLevel level);

}  // namespace qev
