// Connection and termination: the module-connection hook, the run's exit, host-callable
// pointers and internal-error reports.
#include <string>

#include "qev/messages/messages.h"
#include "qev/runtime/runtime.h"

namespace qev {

namespace {

void hostHimodcn() {}

// Ends the run: the exception unwinds every frame of the module up to the host's call of the
// procedure entry.
void hostXexit(int32_t code, int32_t) { throw RunExit{code}; }

// On this machine a routine's address can be called by the host as it stands.
int32_t hostVir2g(void* routine, void** callable, void*, void*) {
    if (!routine || !callable) return 1;
    *callable = routine;
    return 0;
}

void hostXebug(const char* text) {
    logLine(LEVEL_ERROR, std::string("Internal error: ") + (text ? text : "(no text)"));
}

}  // namespace

void fillConnection(HostVector& v) {
    v.himodcn = hostHimodcn;
    v.xexit = hostXexit;
    v.vir2g = hostVir2g;
    v.xebug = hostXebug;
}

}  // namespace qev
