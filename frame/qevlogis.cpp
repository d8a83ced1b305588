// The procedure entry: one call runs one invocation of the procedure, from its statements to
// the host exit with the procedure return code.
#include <cstring>

#include "frame/frame.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

constexpr int DEBUG_LOCAL_BYTES = 200;

// Sets the syntax and semantic trace flags from the DEBUG system option: the value is
// upper-cased on a copy and searched for "SYN" and "SEM" anywhere.
void readDebugOption(ModuleBlock* mb) {
    int32_t status = 0;
    const char* value = xoptcgt("DEBUG", &status);
    if (!value) return;
    int32_t length = static_cast<int32_t>(std::strlen(value));
    if (length == 0 || wzstrip(value, length) == 0) return;

    char local[DEBUG_LOCAL_BYTES];
    char* copy = local;
    AllocatorObject* heap = v_global_gcb_anchor->allocator;
    if (length > DEBUG_LOCAL_BYTES) {
        copy = static_cast<char*>(vmalcp_handler(heap, static_cast<size_t>(length), 0));
        if (!copy) {
            xmemmsg();
            xexit(EXIT_MEMORY);
            return;
        }
    }
    std::memcpy(copy, value, static_cast<size_t>(length));
    wztxxlt(XLT_UPPER, copy, copy, length);
    if (wzstndx(copy, length, "SYN", 3) >= 0) mb->traceSyntax = 1;
    if (wzstndx(copy, length, "SEM", 3) >= 0) mb->traceSemantics = 1;
    if (copy != local) vmfree_handler(heap, copy, length, 4);
}

}  // namespace

ModuleBlock* moduleBlock() { return v_global_gcb_anchor->task->procedureSlot; }

// Module start-up of one run: the module block, the print handles and the trace flags.
void xinit() {
    AllocatorObject* heap = v_global_gcb_anchor->allocator;
    ModuleBlock* mb = static_cast<ModuleBlock*>(vmalcp_handler(heap, sizeof(ModuleBlock), ALLOC_MODULE_BLOCK));
    if (!mb) {
        // Without its block the procedure cannot run at all.
        xmemmsg();
        xexit(EXIT_MEMORY);
        return;
    }
    std::memset(mb, 0, sizeof *mb);
    TaskBlock* task = v_global_gcb_anchor->task;
    task->procedureSlot = mb;

    xpopen(task->taskHandle);
    xpoutl(task->taskHandle, &mb->printLayout);
    mb->printHandle = xppprn();
    mb->logHandle = xpplog();
    mb->messageHandle = xppmsg();
    xpdest(-2);
    readDebugOption(mb);
}

// Statement-stage initialisation: a zeroed control block with its defaults, the two run pools,
// then the statements and the run set-up. Returns 1 when the statements are in error.
int logiini(LogiControl* ctl) {
    std::memset(ctl, 0, sizeof *ctl);
    logiDefaults(ctl);
    ctl->poolA = xmpoolc(nullptr, 1024, POOL_RUN_A);
    ctl->poolB = xmpoolc(nullptr, 1024, POOL_RUN_B);
    if (!ctl->poolA || !ctl->poolB) {
        xmemmsg();
        xexit(EXIT_MEMORY);
        return 1;
    }
    if (parse(ctl) != 0) return 1;
    setin(ctl);
    housekeeping(ctl);
    return 0;
}

// The procedure entry. Does not return in normal operation: the run ends in xexit.
int qevlogis() {
    LogiControl ctl;
    xinit();
    if (logiini(&ctl) != 0) xexit(EXIT_STATEMENTS);

    xbyrwnd(ctl.dataSet, 'F');
    ctl.estimateTablesSwitch = 1;
    ctl.byGroupNumber = 0;
    while (xbynext(ctl.dataSet)) {
        ctl.byGroupNumber++;
        ctl.dataUnusable = 0;
        ctl.inestResync = 1;
        ctl.byPool = xmpoolc(nullptr, 1024, POOL_BY_GROUP);
        if (!ctl.byPool) xexit(EXIT_NO_BY_POOL);
        int dataStatus = logidat(&ctl);
        if (dataStatus != 0) ctl.dataUnusable = 1;
        logiana(&ctl, dataStatus);
        xmpoold(ctl.byPool);
        ctl.byPool = nullptr;
    }
    xexit(ctl.returnCode);
    return 1;
}
