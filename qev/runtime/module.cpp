// Module loading: the image must export mcn_main, accept this host's anchors and answer with
// an image-information block whose eye-catcher and fixed words are right; its procedure list
// must name the procedure asked for.
#include "qev/runtime/module.h"

#include <cstring>

#include <dlfcn.h>

#include "host/qevhost.h"
#include "qev/runtime/runtime.h"

namespace qev {

namespace {

// Each stage of loading must pass before the next one reads what the image supplied: open the
// file, find the entry, call it, check the block it returns, then search the procedure list. A
// failure after the file is open closes it again and leaves the reason in the caller's string.
// Only success fills the result, and the image then stays open.
bool checkImage(const ImageInfo* info, std::string* error) {
    if (std::memcmp(info->eyeCatcher, IMAGE_EYE_CATCHER, sizeof IMAGE_EYE_CATCHER) != 0) {
        *error = "its image-information block has no eye-catcher";
        return false;
    }
    if (std::memcmp(info->magic, IMAGE_MAGIC, sizeof IMAGE_MAGIC) != 0 || info->fixedWord != 8) {
        *error = "its image-information block has wrong fixed words";
        return false;
    }
    if (!info->procedures) {
        *error = "it lists no procedures";
        return false;
    }
    return true;
}

bool nodeIsValid(const ProcControlNode* node) {
    return node->fixedHead[0] == 0xFFFF0000u && node->fixedHead[1] == 0x400u &&
           node->fixedHead[2] == 0x400u && node->entry != nullptr;
}

}  // namespace

bool loadModule(const std::string& path, const std::string& procedure, LoadedModule* out,
                std::string* error) {
    // RTLD_NOW resolves the functions the image needs at once, so a missing one fails here with a
    // message and not in the middle of a run.
    void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!image) {
        const char* why = dlerror();
        *error = why ? why : "it cannot be opened";
        return false;
    }
    auto entry = reinterpret_cast<McnMainFn>(dlsym(image, "mcn_main"));
    if (!entry) {
        *error = "it has no module entry";
        dlclose(image);
        return false;
    }
    // hostGlobal builds the control block on first use, so the module receives a complete one.
    const auto* info = static_cast<const ImageInfo*>(entry(hostGlobal(), processAnchor()));
    if (!info) {
        *error = "it refused this host (the host is older than the module)";
        dlclose(image);
        return false;
    }
    if (!checkImage(info, error)) {
        dlclose(image);
        return false;
    }
    // A null pointer ends the list.
    for (const ProcControlNode* const* p = info->procedures; *p; p++) {
        // The length is bounded by the field, since a name that fills it may have no terminator.
        // The match is exact, including case.
        if (std::string((*p)->name, strnlen((*p)->name, sizeof((*p)->name))) == procedure) {
            if (!nodeIsValid(*p)) {
                *error = "its procedure node for " + procedure + " is not valid";
                dlclose(image);
                return false;
            }
            // The entry address lies inside the image, so the handle must not be closed while the
            // entry is in use.
            out->image = image;
            out->entry = (*p)->entry;
            return true;
        }
    }
    *error = "it has no procedure " + procedure;
    dlclose(image);
    return false;
}

}  // namespace qev
