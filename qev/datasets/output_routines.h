// The module-facing routines of output data sets (xvputi, xvnamei, xvputd, xvputcv, xvpute,
// xyvput, and the type and label items of xoinfo), on top of the data-set service's output
// data sets.
#pragma once

#include "host/qevhost.h"

namespace qev {

// Puts the output data-set routines into the vector. Call after fillDataSets: it takes over
// xoinfo to let items 21 (type) and 22 (label) set those of an output data set, and hands
// every other request to the routine it replaces.
void fillOutputRoutines(HostVector& v);

// Writes whole every output data set that got its definitions through xvputi during the run,
// and forgets the writers. Returns false when some data set could not be written (each failure
// is logged; its old files stay). The run time calls it when a procedure ends.
bool commitRunOutputDataSets();

// Forgets the writers of the run without writing their data sets.
void abandonRunOutputDataSets();

}  // namespace qev
