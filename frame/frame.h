// The procedure's road through one run: entry, start-up, statements, set-up, BY groups.
#pragma once

#include "core/logicontrol.h"

int qevlogis();
void xinit();
int logiini(LogiControl* ctl);

// Statements into the control block (0 success).
int parse(LogiControl* ctl);
// Run set-up before the first BY group.
void setin(LogiControl* ctl);
// Builds the parameter-name and label tables of the run (intercepts first, then one entry per
// design column) and the longest name; the longest label and the longest variable label go
// to the optional arguments. Returns 0.
int32_t logimn(LogiControl* ctl, uint32_t* maxLabelLength = nullptr,
               uint32_t* maxVarLabelLength = nullptr);
void housekeeping(LogiControl* ctl);
// One BY group: its data into analysis records (0 usable), then the analysis.
int logidat(LogiControl* ctl);
void logiana(LogiControl* ctl, int dataStatus);

// The module block of the running procedure, found through the task's procedure slot.
ModuleBlock* moduleBlock();

// Allocation flags of the module's requests to the host.
enum PoolFlags : int32_t {
    POOL_BY_GROUP = 2,
    POOL_RUN_A = 4098,
    POOL_RUN_B = 4100,
    ALLOC_MODULE_BLOCK = 4102,
};
