// Line-printer lines and print options for the procedures' character plots.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

namespace qev {

void fillLinePrinter(HostVector& v);

// Best-fit or fixed formatting of one number into a field of `width` characters (right-aligned,
// not terminated); false when it does not fit (the field is then all '*').
bool formatField(double value, int32_t width, int32_t decimals, char* text);

}  // namespace qev
