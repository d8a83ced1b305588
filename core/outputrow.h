// The layout that the OUTPUT statement's variables are bound to, shared by their definitions
// (logioup) and the per-observation pass that fills them.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"

// LogiControl.outputFlags.
enum OutputFlagBits : uint32_t {
    OUT_LEVEL_STATS = 1,        // PREDICTED, LOWER, UPPER, XBETA or STDXBETA
    OUT_PREDPROBS = 2,
    OUT_INDIVIDUAL = 4,
    OUT_CUMULATIVE = 8,
    OUT_CROSSVALIDATE = 16,
};

// Slots of the OUTPUT row buffer (LogiControl.outputRow) for p design columns.
enum OutputRowSlot : int32_t {
    ROW_CASE = 0,
    ROW_PREDICTED = 1,
    ROW_LOWER = 2,
    ROW_UPPER = 3,
    ROW_RESCHI = 4,
    ROW_RESDEV = 5,
    ROW_H = 6,
    ROW_DFBETA = 7,             // 7 + j for parameter j (intercept first)
};
// The slots after the p + 1 DFBETAs: C, CBAR, DIFDEV, DIFCHISQ, then the linear predictor
// XBETA and its standard error STDXBETA.
inline int32_t rowC(int32_t p) { return p + 8; }
inline int32_t rowCbar(int32_t p) { return p + 9; }
inline int32_t rowDifdev(int32_t p) { return p + 10; }
inline int32_t rowDifchisq(int32_t p) { return p + 11; }
inline int32_t rowXbeta(int32_t p) { return p + 12; }
inline int32_t rowStdxbeta(int32_t p) { return p + 13; }

// Length of the _FROM_ and _INTO_ texts: 8 for events/trials, else the response's formatted
// width, at most 16.
int32_t predProbsTextLength(const LogiControl* ctl);

// The PREDPROBS buffer: IP at 0, CP at L, XP at 2L (L + 2 doubles under events/trials), then
// _FROM_ and _INTO_ of predProbsTextLength characters each. The places are given in the control
// block's buffer, or in another of the same layout (a worker's of the per-observation pass).
inline double* predIP(const LogiControl*, double* buffer) { return buffer; }
inline double* predCP(const LogiControl* ctl, double* buffer) { return buffer + ctl->responseLevels; }
inline double* predXP(const LogiControl* ctl, double* buffer) { return buffer + 2 * ctl->responseLevels; }
inline double* predIP(const LogiControl* ctl) { return predIP(ctl, ctl->predProbs); }
inline double* predCP(const LogiControl* ctl) { return predCP(ctl, ctl->predProbs); }
inline double* predXP(const LogiControl* ctl) { return predXP(ctl, ctl->predProbs); }
inline int32_t predDoubles(const LogiControl* ctl) {
    return 3 * static_cast<int32_t>(ctl->responseLevels) + (ctl->eventsTrials ? 2 : 0);
}
// The _FROM_ text, right after the doubles.
inline char* predFrom(const LogiControl* ctl, double* buffer) { return reinterpret_cast<char*>(buffer + predDoubles(ctl)); }
inline char* predFrom(const LogiControl* ctl) { return predFrom(ctl, ctl->predProbs); }
// The _INTO_ text, right after _FROM_.
inline char* predInto(const LogiControl* ctl, double* buffer) { return predFrom(ctl, buffer) + predProbsTextLength(ctl); }
inline char* predInto(const LogiControl* ctl) { return predInto(ctl, ctl->predProbs); }
// The whole buffer in doubles: the doubles, then the two texts rounded up to whole doubles.
inline int32_t predBufferDoubles(const LogiControl* ctl) { return predDoubles(ctl) + (2 * predProbsTextLength(ctl) + 7) / 8; }
