// The Hosmer-Lemeshow test (logihlt, declared with the other analysis steps) and the two steps
// it is built from: merging records of practically equal probability and the partition.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"

// One lack-of-fit record: the predicted event probability, the events and the nonevents.
struct LackFitRecord {
    double p;
    double events;
    double nonevents;
};

// One group of the partition: expected events sum p·t, observed events and nonevents.
struct LackFitGroup {
    double expected;
    double events;
    double nonevents;
};

// Merges, in records ordered by p ascending, each record whose p lies within 0.0001 of the
// current merged record's (first) p into it; returns the number of merged records.
int64_t MergeLackFitRecords(LackFitRecord* records, int64_t n);
// Cuts the merged records into groups of about a tenth of the total frequency each; a last
// group of at most a twentieth joins the one before. Returns the number of groups.
int32_t PartitionLackFit(const LackFitRecord* merged, int64_t n, double totalFreq,
                         LackFitGroup* groups, int32_t capacity);
