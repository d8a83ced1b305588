// Text handles of the output layer: literal, formatted and catalogue texts that stay valid
// until the end of the run.
#pragma once

#include <string>

#include "host/qevhost.h"

namespace qev {

// A new handle holding the text.
const TextHandle* makeTextHandle(std::string text);
// The message set that set 0 stands for (the set registered with the output manager).
void setManagerMessageSet(int set);
// Releases every handle of the run.
void releaseTextHandles();

void fillTextHandles(HostVector& v);

}  // namespace qev
