// The host's sort product: sorts records through the caller's record routines, by the keys
// and options of the request it accepts.
#pragma once

#include <cstdint>
#include <string>

#include "host/qevhost.h"

namespace qev {

void fillHostSort(HostVector& v);

// The byte form of a double whose unsigned byte order is the value order: missing values
// lowest (._ then . then .A to .Z, then other kinds), then the numbers, -0 just before +0.
void comparableDouble(const void* source, void* target);

// Test aid: option names (blank-separated, for example "EQUALS NODUPREC") that the host sort
// refuses on top of those it never takes; "" restores the default.
void setHostSortRefusals(const std::string& names);

// Counters of the host sort over the process; tests read them.
struct HostSortStatistics {
    int64_t offered;     // wzsrini calls
    int64_t declined;    // wzsrini answered 8212 (HOSTSORT=NO)
    int64_t sorted;      // wzsrsor calls that ran the sort
};
const HostSortStatistics& hostSortStatistics();

}  // namespace qev
