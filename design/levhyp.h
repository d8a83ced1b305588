// Linear hypotheses on a levelized model: the containment order of effects, the coefficient
// rows of a CONTRAST statement (with the fill-in of GLM-coded containing effects), their
// estimability against the Hermite matrix H = (X'WX)^- (X'WX), and the Type 3 hypothesis
// rows of one effect formed from H by Gauss-Jordan elimination and Gram-Schmidt steps.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

struct LevModel;
struct LevEffect;

// The Hermite matrix of a model whose columns are the parameters in parameter-vector order.
// H (n x n, row-major, row i for parameter i) and marks are rewritten by the engines; `saved`
// and `savedMarks` keep the originals (RestoreHermite copies them back before each use).
// marks[i] = 1 when row i is a basis row.
struct HermiteBlock {
    LevModel* model;
    int32_t n;
    double* H;
    double* saved;
    int16_t* marks;
    int16_t* savedMarks;
    double zeta;        // tolerance of the engines (1e-8)
    uint32_t byGroup;   // the BY group it was made for (its pool goes with the group)
};

// Rows of a linear hypothesis over the model's columns.
struct HypothesisBlock {
    const LevModel* model;
    int32_t rows;
    double* L;          // rows x model->nColumns doubles
};

// Copies the saved H and marks into the working ones.
void RestoreHermite(HermiteBlock* hermite);

// Containment of two effects: 0 the same effect; when the continuous lists are equal as sets,
// the set comparison of the CLASS lists (0 equal, -1 e1's a proper subset of e2's, i.e. e2
// contains e1, 1 a proper superset, 999 neither); 999 when the continuous lists differ.
int32_t zlevefc(const LevEffect* e1, const LevEffect* e2);


// Spreads the coefficients that row `row` holds on the columns of effect e over the columns of
// effect f, which contains e.
void Fillin(const LevModel* model, double* row, int32_t f, int32_t e);

// Flags the rows l of the block with |l_j - (lH)_j| > max|l| * tolerance for some j
// (flags[i] = 1); without a Hermite block every row is flagged. Returns the flagged count.
int32_t zlevcke(const HypothesisBlock* block, const HermiteBlock* hermite, double tolerance,
                int32_t* flags);

// The Type 3 (op 3) hypothesis rows of effect t of the Hermite block's model, from the pool;
// H and the marks are consumed (restore them from the saved copy first). Other ops give null.
HypothesisBlock* zlevss(int32_t op, int32_t t, HermiteBlock* hermite, AllocatorObject* pool);

// The engine of zlevss over a callback object: op 0 the Gauss-Jordan part, op 3 the
// Gram-Schmidt part; any other op returns op.
struct ZssObject;
int32_t zss(int32_t op, ZssObject* object, int32_t t);
