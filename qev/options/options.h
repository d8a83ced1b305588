// System options: NAME=VALUE pairs given with --option, read by name.
#pragma once

#include <cstdint>
#include <string>

namespace qev {

// A system option given on the command line, checked against the options the host knows.
struct OptionCheck {
    bool ok = true;          // false: an unknown option or a malformed value (`message` says which)
    std::string value;       // the value to set: as given, or the nearest allowed one
    std::string message;     // when ok: a warning that the value was brought into range, or ""
};
OptionCheck checkSystemOption(const std::string& name, const std::string& value);

// The names of the system options the host knows, in the order of its table, comma-separated.
std::string systemOptionNames();

// Sets a system option (names are kept in upper case). A value replaces an earlier one.
void setSystemOption(const std::string& name, const std::string& value);
// The option's text, or "" when it was not given and has no default.
std::string systemOption(const std::string& name);
// Removes every option given (the defaults stay).
void clearSystemOptions();

// Line size and page size of the listing (LINESIZE, PAGESIZE; defaults 132 and 60).
int lineSize();
int pageSize();

// Bytes the utility files may hold in memory (UTILMEM; default 512M, or a quarter of the
// physical memory when that is less).
int64_t utilityMemoryLimit();

}  // namespace qev
