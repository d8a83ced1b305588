// Axis scaling: a tick increment that is an acceptable mantissa times a power of 10, axis ends
// on multiples of it, the number of tick intervals and the print positions per interval.
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "plot/plot.h"

namespace {

const double def_accept[5] = {1.0, 2.0, 2.5, 5.0, 10.0};
constexpr double RELATIVE_FUZZ = 1.053671212772351e-08;
constexpr double TINY = 1000.0 * DBL_MIN;
constexpr double MANTISSA_FUZZ = 1000.0 * DBL_EPSILON / 2.0;   // 1000 x 1.11e-16

constexpr uint32_t CPT_SETTLED = 1;
constexpr uint32_t TICKS_SETTLED = 2;
constexpr uint32_t INCREMENT_SETTLED = 4;
constexpr uint32_t DONE = 8;

struct ScaleWork {
    double dataMinimum;
    double dataMaximum;
    double range;          // working range
    double fuzz;
    double wanted;
    int32_t m;             // smallest acceptable cells per tick
    int32_t P;             // preferred cells per tick
    bool cptGiven;
    bool incrementInForce;
    uint32_t state;
    int32_t r;
};

// The half-cell margin rule with q cells.
void minmax(int32_t q, AxisScale* s, ScaleWork* w) {
    s->cellWidth = (w->dataMaximum - w->dataMinimum) / (q + 1);
    s->minimum = w->dataMinimum + s->cellWidth / 2.0 - w->fuzz;
    s->maximum = w->dataMaximum - s->cellWidth / 2.0 - w->fuzz;
    w->range = s->maximum - s->minimum;
}

// The increment: the range over the ticks, rounded up to an acceptable mantissa times a power
// of 10 (a whole acceptable mantissa for integer axes).
void nice(AxisScale* s, ScaleWork* w) {
    const int32_t ticks = s->ticks > 0 ? s->ticks : 1;
    double inc = w->range / ticks;
    if (!(inc > 0.0)) inc = 1.0;
    const double e = std::floor(std::log10(inc));
    const double power = std::pow(10.0, e);
    const double m0 = inc / power - MANTISSA_FUZZ;
    int32_t i = 0;
    while (i < s->multiplierCount - 1 && s->multipliers[i] < m0) i++;
    inc = s->multipliers[i] * power;
    if (s->flags & SCALE_INTEGER) {
        inc = std::ceil(inc - w->fuzz);
        if (inc > 1.0 && inc < 10.0 && power == 1.0) {
            int32_t j = 0;
            while (j < s->multiplierCount - 1 && s->multipliers[j] < inc) j++;
            while (j < s->multiplierCount - 1 && s->multipliers[j] != std::floor(s->multipliers[j])) j++;
            inc = s->multipliers[j];
        }
    }
    s->increment = inc;
}

// Rounds the axis ends outward to multiples of the increment.
void zcsround(AxisScale* s, ScaleWork* w) {
    s->minimum = std::floor((s->minimum + w->fuzz) / s->increment) * s->increment;
    s->maximum = std::ceil((s->maximum - w->fuzz) / s->increment) * s->increment;
    w->range = s->maximum - s->minimum;
}

// Puts the inputs in order: the default mantissas, the ends ascending, at least one cell and a
// degenerate range widened around its centre; then the fuzz and the data range of the work.
void prepareRange(AxisScale* s, ScaleWork* w) {
    if (s->multipliers == nullptr || s->multiplierCount <= 0) {
        s->multipliers = def_accept;
        s->multiplierCount = 5;
    }
    if (s->minimum > s->maximum) {
        const double t = s->minimum;
        s->minimum = s->maximum;
        s->maximum = t;
    }
    if (s->cells < 1) s->cells = 1;
    // A degenerate range is widened around its centre.
    const double d = s->maximum - s->minimum;
    if (std::fabs(d) <= RELATIVE_FUZZ * std::fmax(std::fabs(s->minimum), std::fabs(s->maximum)) ||
        std::fabs(d) <= TINY) {
        const double mid = (s->minimum + s->maximum) * 0.5;
        double h;
        if (std::fabs(s->increment) > TINY) {
            h = std::fabs(s->increment);
        } else {
            h = std::fabs(mid);
            s->increment = h;
            if (h <= TINY) h = s->increment = 1.0;
        }
        s->minimum = mid - h;
        s->maximum = mid + h;
    }
    w->fuzz = (s->maximum - s->minimum) * RELATIVE_FUZZ;
    w->dataMinimum = s->minimum;
    w->dataMaximum = s->maximum;
    w->range = s->maximum - s->minimum;
    w->wanted = s->increment;
}

// Lays the axis out as a single interval when the cells per tick cover every cell or one
// increment spans the range; false when it needs more than one.
bool singleInterval(AxisScale* s, ScaleWork* w) {
    if (!(std::abs(s->cellsPerTick) >= s->cells || std::fabs(s->minimum + s->increment - s->maximum) <= w->fuzz))
        return false;
    s->ticks = 1;
    if (s->cellsPerTick != 0) {
        if (std::abs(s->cellsPerTick) > s->cells) s->cellsPerTick = s->cells;
        s->cellsPerTick = std::abs(s->cellsPerTick);
        s->cells = s->cellsPerTick;
    } else {
        s->cells = s->cellsPerTick = 2 * s->cells / 3 + 1;
    }
    s->increment = w->range;
    s->cellWidth = w->range / s->cells;
    return true;
}

// What the caller settled: the smallest cells per tick, a wanted increment that fits the cells,
// the settled flags of a given cells-per-tick and increment, and the preferred cells per tick.
void settleGiven(AxisScale* s, ScaleWork* w) {
    if (std::abs(s->cellsPerTick) > s->cells) s->cellsPerTick = s->cellsPerTick < 0 ? -s->cells : s->cells;
    w->m = std::abs(s->cellsPerTick) > 1 ? std::abs(s->cellsPerTick) : 1;
    minmax(s->cells, s, w);
    if (w->wanted != 0.0 && std::fabs(w->wanted) * (s->cells / w->m) < w->range) w->wanted = 0.0;
    s->increment = w->wanted;
    if (s->cellsPerTick >= 1) {
        w->state |= CPT_SETTLED;
        w->cptGiven = true;
    }
    if (s->increment != 0.0) {
        w->state |= INCREMENT_SETTLED;
        w->incrementInForce = true;
    }
    if (w->cptGiven || w->m > 1) {
        w->P = w->m;
    } else {
        w->P = s->cells / 2 < 5 ? s->cells / 2 : 5;
        if (w->P < 1) w->P = 1;
    }
}

// One step of the search: settles whichever of the increment, the ticks and the cells per tick
// the state still lacks, or checks a settled layout and marks it done when it holds.
void scaleStep(AxisScale* s, ScaleWork* w, bool refined) {
    const uint32_t st = w->state & 7;
    if (st == 0) {
        s->cellsPerTick = w->P;
        s->ticks = s->cells / w->P > 0 ? s->cells / w->P : 1;
        minmax(s->ticks * w->P, s, w);
        nice(s, w);
        w->state |= INCREMENT_SETTLED;
    } else if (st == INCREMENT_SETTLED) {
        minmax(s->cells, s, w);
        zcsround(s, w);
        s->ticks = static_cast<int32_t>(std::fmax(1.0, (w->range + w->fuzz) / s->increment));
        w->state |= TICKS_SETTLED;
    } else if ((st & CPT_SETTLED) && !(st & TICKS_SETTLED)) {
        s->ticks = s->cells / s->cellsPerTick > 0 ? s->cells / s->cellsPerTick : 1;
        w->state |= TICKS_SETTLED;
    } else if ((st & TICKS_SETTLED) && !(st & CPT_SETTLED)) {
        s->cellsPerTick = s->cells / s->ticks;
        if (refined && w->r < 7 &&
            ((s->ticks == 2 && s->cellsPerTick > (w->P + 1) / 2) ||
             (s->ticks <= 1 && s->cellsPerTick > (w->P + 2) / 3))) {
            s->ticks += 1;
            if (!w->incrementInForce) w->state &= ~INCREMENT_SETTLED;
            return;
        }
        if (refined && w->r < 4) {
            const int32_t Pm = w->P < s->cells ? w->P : s->cells;
            if (s->cellsPerTick >= (3 * Pm + 1) / 2) {
                const int32_t a = s->cells / (s->ticks + 2) > Pm ? s->cells / (s->ticks + 2) : Pm;
                if (s->cellsPerTick > a) s->cellsPerTick = (s->cellsPerTick + a) / 2;
            }
        }
        if (s->cellsPerTick < w->m) s->ticks = s->cells / w->m > 0 ? s->cells / w->m : 1;
        else w->state |= CPT_SETTLED;
    } else if (st == (CPT_SETTLED | TICKS_SETTLED)) {
        minmax(s->ticks * s->cellsPerTick, s, w);
        nice(s, w);
        zcsround(s, w);
        s->cellWidth = w->range / (s->ticks * s->cellsPerTick);
        if (s->ticks * s->increment + w->fuzz < w->range) nice(s, w);
        w->state |= INCREMENT_SETTLED;
    } else {
        minmax(s->ticks * s->cellsPerTick, s, w);
        zcsround(s, w);
        const int32_t t = static_cast<int32_t>((w->range + w->fuzz) / s->increment);
        if (t > s->ticks) {
            w->state &= ~TICKS_SETTLED;
            if (!w->incrementInForce) w->state &= ~INCREMENT_SETTLED;
            w->incrementInForce = false;
        } else if (t < s->ticks) {
            s->ticks = t > 0 ? t : 1;
            if (refined && w->r < 10 && !w->cptGiven) w->state &= ~CPT_SETTLED;
        }
        if (t == s->ticks && (w->state & 7) == 7) w->state |= DONE;
    }
}

// The layout when the search did not settle: the given (or at most 10) cells per tick, the
// ticks they allow, and the increment that divides the range evenly.
void fallbackLayout(AxisScale* s, const ScaleWork* w) {
    s->cellsPerTick = w->cptGiven ? w->m : (s->cells < 10 ? s->cells : 10);
    if (s->cellsPerTick < 1) s->cellsPerTick = 1;
    s->ticks = s->cells / s->cellsPerTick > 0 ? s->cells / s->cellsPerTick : 1;
    s->cellsPerTick = s->cells / s->ticks;
    s->increment = (s->maximum - s->minimum) / s->ticks;
}

}  // namespace

int32_t zscale(AxisScale* s) {
    ScaleWork w{};
    prepareRange(s, &w);
    if (singleInterval(s, &w)) return 0;
    settleGiven(s, &w);
    const bool refined = (s->flags & SCALE_REFINED) != 0;
    const int32_t iterations = refined ? 13 : 10;
    for (w.r = 0; w.r < iterations && !(w.state & DONE); w.r++) scaleStep(s, &w, refined);
    if (!(w.state & DONE)) fallbackLayout(s, &w);
    s->cells = s->ticks * s->cellsPerTick;
    s->cellWidth = (s->maximum - s->minimum) / s->cells;
    return (w.state & DONE) ? 0 : -1;
}
