// Loading a procedure module: dlopen, the module entry, the image-information block and the
// procedure list.
#pragma once

#include <string>

namespace qev {

typedef int (*ProcedureEntry)();

struct LoadedModule {
    void* image;
    ProcedureEntry entry;
};

// Loads the module file and finds the procedure of the given 8-character name. On failure
// returns false and says why in `error`.
bool loadModule(const std::string& path, const std::string& procedure, LoadedModule* out,
                std::string* error);

}  // namespace qev
