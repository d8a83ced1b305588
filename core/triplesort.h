// Sorting the small three-double records of the ROC points and of the Hosmer-Lemeshow test with
// the record sort, through the BY group's two scratch files.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"
#include "sort/sort.h"

// Sorts the n fixed-length records of `in` into `out` by the keys, with the library's standard
// utility-file exits; 0, or the sort's status. `out` is positioned at its first record.
uint32_t SortUtilFile(UtilFile* in, UtilFile* out, int32_t recordLength, int64_t n, const SortKey* keys,
                      int32_t keyCount);

// Sorts n records of three doubles by the double at byte `keyOffset`, ascending or descending;
// the sorted records replace `records`. 0, or the sort's status (reported to the log).
uint32_t SortTriples(LogiControl* ctl, double* records, int64_t n, uint32_t keyOffset, bool descending);
