// Utility files: temporary files of records, held in memory within a budget and on disk beyond
// it, removed when closed or at the end of the run.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

namespace qev {

// Closes and removes every utility file the run left open.
void closeRunUtilFiles();
// Number of utility files open now.
int64_t openUtilFileCount();
// Test aid: the bytes utility files may hold in memory (0: every file on disk; -1: the default,
// an eighth of the physical memory, none under a MEMSIZE limit).
void setUtilFileMemoryBudget(int64_t bytes);

}  // namespace qev
