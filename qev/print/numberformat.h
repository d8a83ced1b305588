// The host's number formatter zfmt.
#pragma once

#include "host/qevhost.h"

namespace qev {

// Fills the number-formatting routine into the vector.
void fillNumberFormat(HostVector& v);

}  // namespace qev
