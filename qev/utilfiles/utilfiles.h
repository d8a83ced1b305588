// Utility files: files of records held in memory up to the limit UTILMEM=, past it on disk in
// the scratch folder; removed when closed or at the end of the run.
#pragma once

#include <cstdint>
#include <string>

#include "host/qevhost.h"

namespace qev {

// Closes and removes every utility file the run left open.
void closeRunUtilFiles();
// Number of utility files open now.
int64_t openUtilFileCount();
// Bytes that utility files hold in memory now.
int64_t utilFileBytesInMemory();

// What a utility-file call returns when its file cannot be created or written on disk.
constexpr int32_t STATUS_UTIL_IO = 2;
// The host messages of a scratch file that cannot be created or written (folder, reason).
constexpr int HOST_MSG_UTIL_CREATE = 80;
constexpr int HOST_MSG_UTIL_WRITE = 81;
constexpr int HOST_MSG_UTIL_READ = 82;

// The folder of temporary files: TMPDIR when set, else /tmp.
std::string scratchFolder();
// Opens a new unnamed temporary file for reading and writing in the scratch folder: its
// descriptor, or -1 with errno set.
int openScratchFile();

}  // namespace qev
