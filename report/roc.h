// The OUTROC= points (logisro and compileroc are declared with the tables and the per-model
// report) and the grouping of the sorted points into rows.
#pragma once

#include <cstdint>

// Row-buffer cells of the OUTROC= variables.
enum RocCell : int32_t {
    ROC_PROB = 0, ROC_POS = 1, ROC_FALNEG = 2, ROC_FALPOS = 3, ROC_NEG = 4, ROC_SENSIT = 5,
    ROC_1MSPEC = 6, ROC_STEP = 7,
};

// One ROC point: the response level (0 the event), the predicted event probability and the
// record's count.
struct RocPoint {
    double level;
    double p;
    double n;
};

// The rows of n points ordered by p descending, E events and F nonevents in all: a group runs
// while p lies within eps of its first point's p and shows its last p; each row is left in
// `row` (cells RocCell) and handed to emit. Returns the number of rows.
int32_t RocRows(const RocPoint* points, int64_t n, double E, double F, double eps, double* row,
                void (*emit)(void*), void* context);
