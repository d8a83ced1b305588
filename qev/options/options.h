// System options: NAME=VALUE pairs given with --option, read by name.
#pragma once

#include <cstdint>
#include <string>

namespace qev {

// Sets a system option (names are kept in upper case). A value replaces an earlier one.
void setSystemOption(const std::string& name, const std::string& value);
// The option's text, or "" when it was not given and has no default.
std::string systemOption(const std::string& name);
// Removes every option given (the defaults stay).
void clearSystemOptions();

// Line size and page size of the listing (LINESIZE, PAGESIZE; defaults 132 and 60).
int lineSize();
int pageSize();

// Bytes the utility files may hold in memory (UTILMEM; default a quarter of physical memory).
int64_t utilityMemoryLimit();

}  // namespace qev
