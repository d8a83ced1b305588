// The host's run time: the global control block, the task block, the vector of routines and
// the run of one procedure. Each service folder fills its own routines into the vector.
#pragma once

#include <string>
#include <vector>

#include "host/qevhost.h"

namespace qev {

// Thrown by xexit; caught around the procedure entry. Every frame in between unwinds.
struct RunExit {
    int code;
};

// Each service fills its routines into the vector.
void fillConnection(HostVector& v);
void fillMessages(HostVector& v);
void fillPrint(HostVector& v);
void fillPools(HostVector& v);
void fillOptions(HostVector& v);
void fillDataSets(HostVector& v);
void fillUtilFiles(HostVector& v);
void fillOutput(HostVector& v);
void fillVectorArithmetic(HostVector& v);
void fillBytes(HostVector& v);

// The global control block of this process, built on first use.
HostGlobal* hostGlobal();
void* processAnchor();

// The table of special doubles and the host missing value.
double missingValue();
bool isMissing(double x);

// Starts and ends the host's side of one run of a procedure: the run's pools, utility files
// and output objects are released at the end.
void beginRun();
void endRun();

}  // namespace qev
