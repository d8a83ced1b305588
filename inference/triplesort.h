// Sorting the small three-double records of the ROC points and of the Hosmer-Lemeshow test with
// the record sort, through the BY group's two scratch files.
#pragma once

#include <cstdint>

#include "frame/logicontrol.h"

// Sorts n records of three doubles by the double at byte `keyOffset`, ascending or descending;
// the sorted records replace `records`. 0, or the sort's status (reported to the log).
uint32_t SortTriples(LogiControl* ctl, double* records, int64_t n, uint32_t keyOffset, bool descending);
