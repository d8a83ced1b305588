// zhrdys: the trapezoidal rule after a substitution that maps the range onto the whole line
// (none for the line itself, x = a + c·e^s on [a, inf), x = (a + b·u)/(1 + u), u = c·e^s on
// [a, b]), halving the step until the estimate settles. The integrand may keep its values on
// a moving scale (base^K): the stored sums follow it.
#include <cmath>

#include "numerics/numerics.h"

namespace {

constexpr int FIRST_PASS_NODES = 10000;
constexpr int SIDE_NODE_LIMIT = 32767;

enum QuadKind { QUAD_LINE = 1, QUAD_UPPER = 2, QUAD_FINITE = 3 };

// The terms that must follow the integrand's scale besides the block's own sums.
struct PassTerms {
    double last[3];
    double sum;
};

// Follows a rise of the integrand's scale exponent: every stored sum is brought to it.
void rescaleSums(QuadratureBlock* q, PassTerms* side) {
    if (!q->rescale || q->scale <= q->storedScale) return;
    double f = std::pow(q->base, -(static_cast<double>(q->scale) - q->storedScale));
    q->passSum *= f;
    q->integral *= f;
    q->lastValue *= f;
    if (side) {
        side->sum *= f;
        for (double& v : side->last) v *= f;
    }
    q->storedScale = q->scale;
}

// The abscissa and weight of the node s.
void map(const QuadratureBlock* q, double c, double s, double* x, double* w) {
    switch (q->kind) {
    case QUAD_LINE:
        *x = c + s;
        *w = 1.0;
        break;
    case QUAD_UPPER: {
        double e = c * std::exp(s);
        *x = q->lower + e;
        *w = e;
        break;
    }
    default: {
        double u = c * std::exp(s);
        *x = (q->lower + q->upper * u) / (1.0 + u);
        *w = u / ((1.0 + u) * (1.0 + u));
        break;
    }
    }
}

// Adds the weighted integrand at node s; 0, 1 on an integrand failure or a sum beyond 2^512,
// or the end-of-range code when the node reached a limit while still significant.
int add(QuadratureBlock* q, double c, double s, PassTerms* side) {
    double x, w;
    map(q, c, s, &x, &w);
    if (!(std::fabs(x) <= NUM_BIG_SCALE)) return 1;
    bool atLimit = (q->kind == QUAD_UPPER && x == q->lower) ||
                   (q->kind == QUAD_FINITE && (x == q->lower || x == q->upper));
    if (atLimit) {
        if (std::fabs(q->lastValue) >
            q->tau * std::fabs(q->integral + q->h * (q->passSum + side->sum)))
            return q->endCode;
        // The node sits on the limit: it adds nothing, and counts as a negligible term.
        q->lastValue = 0.0;
        side->last[2] = side->last[1];
        side->last[1] = side->last[0];
        side->last[0] = 0.0;
        return 0;
    }
    double v;
    if (q->integrand(x, q->userData, &v) != 0) return 1;
    rescaleSums(q, side);
    double term = v * w;
    q->lastValue = term;
    side->sum += term;
    side->last[2] = side->last[1];
    side->last[1] = side->last[0];
    side->last[0] = term;
    if (!(std::fabs(side->sum) <= NUM_BIG_SCALE)) {
        q->abortFlag = 1;
        return 1;
    }
    return 0;
}

// The first pass: the centre, then nodes outward on each side until the last three terms are
// negligible or the side's budget is spent. Counts the nodes used on each side.
int shaccum(QuadratureBlock* q, double c, int* rightCount, int* leftCount) {
    PassTerms centre = {{0, 0, 0}, 0.0};
    int r = add(q, c, 0.0, &centre);
    if (r) return r;
    if (!(std::fabs(centre.sum) >= (1.0 / q->tau) / DBL_MAX)) return 1;
    q->passSum = centre.sum;
    for (int direction = 1; direction >= -1; direction -= 2) {
        PassTerms side = {{0, 0, 0}, 0.0};
        int budget = direction > 0 ? q->rightBudget : q->leftBudget;
        int n = 0;
        while (n < budget) {
            n++;
            r = add(q, c, direction * n * q->h, &side);
            if (r) return r;
            double recent = std::fabs(side.last[0]) + std::fabs(side.last[1]) +
                            std::fabs(side.last[2]);
            if (n >= 3 && recent <= q->tau3 * std::fabs(q->passSum + side.sum)) break;
        }
        rescaleSums(q, nullptr);
        q->passSum += side.sum;
        (direction > 0 ? *rightCount : *leftCount) = n;
    }
    return 0;
}

}  // namespace

// Integrates the block's integrand over its range; 0 with the integral in *integral (and in
// the block, on the scale base^scale when rescaling is on), or a failure code.
int zhrdys(QuadratureBlock* q, double* integral) {
    q->tau3 = q->tau / 3.0;
    if (q->leftBudget <= 0) q->leftBudget = FIRST_PASS_NODES;
    if (q->rightBudget <= 0) q->rightBudget = FIRST_PASS_NODES;
    q->storedScale = q->scale;
    q->abortFlag = 0;
    q->halvings = 0;
    q->integral = 0.0;
    q->passSum = 0.0;
    q->lastValue = 0.0;
    double c = q->centre;
    if (q->kind == QUAD_UPPER) {
        c = q->centre - q->lower;
        if (!(c > 0.0)) c = q->h0;
    } else if (q->kind == QUAD_FINITE) {
        q->width = q->upper - q->lower;
        c = (q->centre - q->lower) / (q->upper - q->centre);
        if (c < 0.0 || std::fabs(q->upper - q->centre) <= NUM_SMALL_STEP * std::fabs(q->upper))
            c = 1.0;
    }
    q->h = q->h0;
    int rightCount = 0, leftCount = 0;
    int r = shaccum(q, c, &rightCount, &leftCount);
    if (r) return r;
    q->integral = q->h * q->passSum;
    double sqrtTau = std::sqrt(q->tau);
    q->estimate = NUM_BIG_SCALE;
    for (;;) {
        double current = q->integral;
        if (q->rescale && current != 0.0)
            current = std::log(std::fabs(current)) * q->invLogBase + q->scale;
        double change = std::fabs(current - q->estimate);
        double bound = sqrtTau * std::fabs(current);
        if (q->convMode == 0 && bound < q->tau) bound = q->tau;
        q->lastChange = current != 0.0 ? change / std::fabs(current) : change;
        q->estimate = current;
        if (change < bound) break;
        if (q->halvings >= q->maxHalvings) return 1;
        if (2 * rightCount > SIDE_NODE_LIMIT || 2 * leftCount > SIDE_NODE_LIMIT) return 1;
        q->halfStep = 0.5 * q->h;
        q->passSum = 0.0;
        for (int direction = 1; direction >= -1; direction -= 2) {
            PassTerms side = {{0, 0, 0}, 0.0};
            int count = direction > 0 ? rightCount : leftCount;
            for (int i = 0; i < count; i++) {
                r = add(q, c, direction * (2 * i + 1) * q->halfStep, &side);
                if (r) return r;
            }
            rescaleSums(q, nullptr);
            q->passSum += side.sum;
        }
        rightCount *= 2;
        leftCount *= 2;
        q->integral = 0.5 * (q->integral + q->h * q->passSum);
        q->h = q->halfStep;
        q->halvings++;
    }
    if (q->kind == QUAD_FINITE) q->integral *= q->width;
    *integral = q->integral;
    return 0;
}
