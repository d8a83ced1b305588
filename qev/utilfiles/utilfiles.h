// Utility files: temporary files of records on disk, removed when closed or at the end of the run.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

namespace qev {

// Closes and removes every utility file the run left open.
void closeRunUtilFiles();
// Number of utility files open now.
int64_t openUtilFileCount();

}  // namespace qev
