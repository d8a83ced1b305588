// The estimates step of the model report: the Wald chi-square of every in-model parameter, the
// Type 3 table, the estimability note with its dependency equations, the ParameterEstimates
// rows, the notes on CLASS levels without observations and the hand-over to the odds ratios.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/datainput.h"
#include "core/parmvector.h"
#include "core/reportout.h"
#include "design/levalloc.h"
#include "design/levhyp.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "fit/effectnotes.h"
#include "host/helpers.h"
#include "inference/hypothesis.h"
#include "inference/type3.h"
#include "numerics/numerics.h"
#include "report/modelreport.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kSqrt2 = 1.4142135623730951;
// The special double of the standardized-estimate cell of intercept rows: shown blank.
constexpr int kSpecialInterceptStb = 95;

// Copies a name entry blank-padded into a buffer of the given width.
void putName(const NameEntry* names, int32_t i, char* target, int32_t width) {
    if (target == nullptr || width <= 0) return;
    // A parameter without a name gets a field of blanks, so text left from an earlier row cannot
    // show through.
    if (names == nullptr || names[i].text == nullptr) {
        std::memset(target, ' ', static_cast<size_t>(width));
        return;
    }
    wzstmov(names[i].text, names[i].length, target, width);
}

// The parameter's label into the text buffer (the Label column).
void putLabel(LogiControl* ctl, int32_t t) {
    putName(ctl->parmLabels, t, ctl->textBuffer, sizeof ctl->textBuffer);
}

// The number of entries of a list of empty CLASS levels.
int32_t listLength(const EmptyClassLevel* list) {
    // A null list has length 0, which gives PrintEstimates an empty marks vector.
    int32_t n = 0;
    for (; list != nullptr; list = list->next) n++;
    return n;
}

// True when an effect uses CLASS variable classIndex.
bool effectUsesClassVar(const LevEffect& eff, int32_t classIndex) {
    for (int32_t q = 0; q < eff.nClass; q++)
        if (eff.classVars[q] == classIndex) return true;
    return false;
}

// The length of a blank-padded text without its trailing blanks.
int32_t textLength(const char* text, int32_t width) { return wzstrip(text, width); }

}  // namespace

// Missing input stays missing. The bound is ln(DBL_MAX), about 709.7827, beyond which exp would
// overflow to infinity, so a larger argument returns the largest special value instead. Very
// negative arguments need no guard, since exp simply falls to 0.
double guardedExp(double x) {
    if (wzmis(x)) return hostMissing();
    if (x > 709.78271289339) return hostSpecial(SPECIAL_LARGEST);
    return std::exp(x);
}

// Standard deviation of the error distribution behind each link: 1 for the normal, pi/sqrt(6) or
// about 1.2825 for the extreme value, and pi/sqrt(3) or about 1.8138 for the logistic, which is
// also the default. PrintSlopes divides by it to get standardized estimates.
double linkScale(uint32_t link) {
    switch (link) {
    case LINK_NORMIT: return 1.0;
    case LINK_CLOGLOG: return kPi / (kSqrt3 * kSqrt2);
    default: return kPi / kSqrt3;
    }
}

// The estimates step of the report.
int32_t PrintEstimates(LogiControl* ctl, int32_t level, const double* beta, const double* se) {
    const FitDims d = fitDims(ctl);
    const double missing = hostMissing();
    // Both vectors start out missing, so a parameter that the loop skips keeps missing statistics.
    std::vector<double> chiSq(static_cast<size_t>(d.n), missing), pValue(static_cast<size_t>(d.n), missing);
    for (int32_t i = 0; i < d.n; i++) {
        // Written as !(se > 0) so that a NaN is skipped as well as the 0 that logiprt stores for a
        // variance that is not positive.
        if (!inModel(ctl->parmStatus[i]) || ctl->sweepResult[i] == NOT_SWEPT || !(se[i] > 0)) continue;
        const double z = beta[i] / se[i];
        chiSq[i] = z * z;
        // Chi-square with 1 degree of freedom: an estimate of 0.5 with standard error 0.25 gives z
        // = 2, chi-square 4 and a p-value of about 0.0455.
        pValue[i] = zpgx2(z * z, 1);
    }
    // The return value steers logiprt: 0 lets it go on to its own tests for the association and
    // the confidence limits, while 1 ends the report of this model.
    if (level == REPORT_FINAL_DETAILS) return 0;
    if (level == REPORT_NOTHING) return 1;

    EmptyClassLevel* empty = static_cast<EmptyClassLevel*>(ctl->emptyClassLevels);
    // One byte per list entry, in list order. PrintSlopes sets the bytes and tlogpem reads them,
    // so both must walk the same list from its head.
    std::vector<uint8_t> marks(static_cast<size_t>(listLength(empty)), 0);

    if (ctl->modelContent > 1) {
        if (ctl->glmCoding) PrintGlmType3(ctl);
        else PrintType3(ctl);
    }

    int32_t slopesIn = 0;
    for (int32_t i = d.k; i < d.n; i++)
        if (inModel(ctl->parmStatus[i])) slopesIn++;
    // Fewer estimable slopes than slopes in the model means that some depend linearly on others,
    // which calls for the note and the dependency equations. GLM coding with a nonzero
    // modelContent skips both.
    if (static_cast<int32_t>(ctl->nEstimableSlopes) < slopesIn &&
        !(ctl->modelContent != 0 && ctl->glmCoding)) {
        addReportNote(ctl, 2, ruxmsg(PROC_MSG_SET, 521));
        logiplc(ctl, ctl->sweepResult, ctl->covariance);
    }

    EstimateTableBlock* block = &ctl->estimateBlock;
    double* row = reportRow(ctl);
    // Intercepts, estimable slopes and the offset. The template receives at most 5: one intercept,
    // two slopes and an offset pass 4, while one intercept and twelve slopes pass 5.
    int32_t nRows = d.k + static_cast<int32_t>(ctl->nEstimableSlopes) + (ctl->hasOffset ? 1 : 0);
    void* t = openReportInstance(ctl, block->estimatesTable, "Plov.Logistic.ParameterEstimates",
                                 {templateInt("NRows", nRows < 5 ? nRows : 5)});
    // Must agree with the size EstimateTable gave rowText: the name field, then 16 bytes per class
    // column. A nameWidth of 9 and two columns make 41 bytes.
    const int32_t rowWidth = block->nameWidth + 16 * block->nClassColumns;
    for (int32_t i = 0; i < d.k; i++) {
        if (!inModel(ctl->parmStatus[i])) continue;
        // The cells are reused from row to row, so they are reset first; an intercept that was not
        // swept then shows cells 1 to 3 as missing.
        for (int c = 0; c < 5; c++) row[c] = missing;
        if (block->rowText != nullptr) {
            std::memset(block->rowText, ' ', static_cast<size_t>(rowWidth));
            char name[32];
            // The first intercept has no number and the others count from 2: Intercept,
            // Intercept2, Intercept3. EstimateTable makes nameWidth fit, with at least 9 for one
            // intercept and 10 for two to nine.
            int n = i == 0 ? std::snprintf(name, sizeof name, "Intercept")
                           : std::snprintf(name, sizeof name, "Intercept%d", static_cast<int>(i + 1));
            wzstmov(name, n, block->rowText, block->nameWidth);
        }
        putLabel(ctl, i);
        row[0] = beta[i];
        row[4] = hostSpecial(kSpecialInterceptStb);
        // The ExpEst column is bound to oddsRow[0] and not to the row buffer, so this has to be
        // set before the row is emitted.
        ctl->oddsRow[0] = guardedExp(beta[i]);
        if (ctl->sweepResult[i] == SWEPT) {
            row[1] = se[i];
            row[2] = chiSq[static_cast<size_t>(i)];
            row[3] = pValue[static_cast<size_t>(i)];
            row[5] = 1.0;
        } else {
            row[5] = 0.0;
        }
        emitReportRow(t);
    }
    // The slopes go into the same table. PrintSlopes takes its instance from ctl->currentInstance,
    // so it must run before the close below; it also fills marks.
    PrintSlopes(ctl, block, beta, se, chiSq.data(), pValue.data(), marks.data());
    closeReportInstance(ctl, t);

    if (empty != nullptr) tlogpem(ctl, 1, empty, marks.data());

    bool anyEffect = false;
    const LevModel* model = ctl->design.model;
    for (int32_t e = 0; model != nullptr && e < model->nEffects; e++)
        anyEffect = anyEffect || inModel(ctl->effectStatus[e]);
    // The exponential of a slope is an odds ratio under the logit link, and a model with no effect
    // in it has none to list.
    if (ctl->link == LINK_LOGIT && anyEffect) PrintOdds(ctl, block, beta, ctl->covariance);
    return 0;
}

// The slope rows, effect by effect, and the OFFSET row.
void PrintSlopes(LogiControl* ctl, EstimateTableBlock* block, const double* beta,
                 const double* se, const double* chiSq, const double* pValue, uint8_t* marks) {
    const FitDims d = fitDims(ctl);
    const double missing = hostMissing();
    LevModel* model = ctl->design.model;
    double* row = reportRow(ctl);
    void* t = ctl->currentInstance;
    PolyLevelNames* poly = static_cast<PolyLevelNames*>(ctl->polyLevelNames);
    const bool fullRank = !ctl->glmCoding;
    // Paired with tlogrcl at the end of the method, with the same arguments. An early return added
    // between the two would skip the second call.
    if (fullRank) tlogscl(model->nClass, model->classVars, poly);
    const int32_t rowWidth = block->nameWidth + 16 * block->nClassColumns;
    const double kappa = linkScale(ctl->link);

    // parm indexes the full parameter vector, which has room for effects outside the model too, so
    // a skipped effect must still advance it. With one intercept and effects of 2, 3 and 1
    // columns, the second one out, the rows use parameters 1, 2 and 6.
    int32_t parm = d.k;
    for (int32_t e = 0; e < model->nEffects; e++) {
        const LevEffect& eff = model->effects[e];
        if (!inModel(ctl->effectStatus[e])) {
            parm += eff.nColumns;
            continue;
        }
        int32_t entry = 0;
        // Marks are set here and not cleared, so a variable used by several effects still has one
        // mark and tlogpem handles its list entry once.
        for (EmptyClassLevel* x = static_cast<EmptyClassLevel*>(ctl->emptyClassLevels); x != nullptr;
             x = x->next, entry++)
            if (effectUsesClassVar(eff, x->classIndex)) marks[entry] = 1;
        if (block->rowText != nullptr) {
            std::memset(block->rowText, ' ', static_cast<size_t>(rowWidth));
            // The name stays in place for all rows of the effect; the level slots behind it are
            // what changes from row to row.
            wzstmov(eff.name, static_cast<int32_t>(std::strlen(eff.name)), block->rowText, block->nameWidth);
        }
        for (int32_t j = 0; j < eff.nColumns; j++, parm++) {
            // cells holds nClass level indexes per column, one column after another: with nClass
            // 2, column 3 starts at index 6.
            const int32_t* levels = eff.cells != nullptr && eff.nClass > 0
                                        ? eff.cells + static_cast<size_t>(j) * static_cast<size_t>(eff.nClass)
                                        : nullptr;
            for (int32_t q = 0; q < eff.nClass && levels != nullptr && block->rowText != nullptr; q++) {
                const LevVar& v = model->classVars[eff.classVars[q]];
                const char* texts = v.levelTexts;
                // A nesting variable shows its own level texts, not the coding's names.
                if (q >= eff.nCrossed && fullRank && poly != nullptr && poly[eff.classVars[q]].marked)
                    texts = poly[eff.classVars[q]].names;
                // An index outside the variable's levels copies nothing. Slot q starts at
                // nameWidth + 16 * q, so with a nameWidth of 9 the second slot starts at byte 25.
                if (texts != nullptr && levels[q] >= 0 && levels[q] < v.nLevels)
                    std::memcpy(block->rowText + block->nameWidth + 16 * q,
                                texts + static_cast<size_t>(levels[q]) * LEV_TEXT, LEV_TEXT);
            }
            putLabel(ctl, parm);
            // Such a parameter gets no row, but the loop header still advances parm together with
            // j.
            if (!inModel(ctl->parmStatus[parm]) ||
                (ctl->parmIndicator != nullptr && ctl->parmIndicator[parm] == '0'))
                continue;
            row[0] = beta[parm];
            double logOdds = beta[parm];
            // A parameter that was not swept still shows its estimate, with 0 degrees of freedom
            // and no statistics; logOdds turns missing so that ExpEst does too.
            if (ctl->sweepResult[parm] == NOT_SWEPT) {
                for (int c = 1; c < 5; c++) row[c] = missing;
                row[5] = 0.0;
                logOdds = missing;
            } else if (se[parm] > 0) {
                row[1] = se[parm];
                row[2] = chiSq[parm];
                row[3] = pValue[parm];
                // Standardized estimates exist just for an effect made of a single continuous
                // variable. With an estimate of 0.5, a column statistic of 2 and the logit link,
                // the cell is 0.5 * 2 / 1.8138, about 0.551.
                row[4] = eff.nClass == 0 && eff.nCont == 1 && ctl->columnStats != nullptr
                             ? beta[parm] * ctl->columnStats[eff.contVars[0]] / kappa
                             : missing;
                row[5] = 1.0;
            } else {
                // No usable standard error: nothing of the row can be reported, and no cell may
                // keep the previous row's value.
                for (int c = 0; c < 5; c++) row[c] = missing;
                row[5] = 0.0;
                logOdds = missing;
            }
            ctl->oddsRow[0] = guardedExp(logOdds);
            emitReportRow(t);
            // Blank the level slots but keep the effect name, because a slot that the next row
            // does not fill would otherwise repeat this row's text.
            if (block->rowText != nullptr && rowWidth > block->nameWidth)
                std::memset(block->rowText + block->nameWidth, ' ',
                            static_cast<size_t>(rowWidth - block->nameWidth));
        }
    }

    if (ctl->hasOffset && ctl->design.nResponse > 0 && ctl->design.responseVars[0] != nullptr) {
        const VarDesc* var = ctl->design.responseVars[0]->var;
        if (block->rowText != nullptr) {
            std::memset(block->rowText, ' ', static_cast<size_t>(rowWidth));
            wzstmov(var->name, var->nameLength, block->rowText, block->nameWidth);
        }
        std::memset(ctl->textBuffer, ' ', sizeof ctl->textBuffer);
        // The coefficient is 1 by definition, so it has a standard error of 0 and no test,
        // standardized value or odds ratio.
        row[0] = 1.0;
        row[1] = 0.0;
        row[2] = row[3] = row[4] = missing;
        row[5] = 0.0;   // the offset is fixed, not estimated
        ctl->oddsRow[0] = missing;
        emitReportRow(t);
    }
    if (fullRank) tlogrcl(model->nClass, model->classVars, poly);
}

// Notes on the CLASS levels without observations of the effects printed.
void tlogpem(LogiControl* ctl, int32_t printing, EmptyClassLevel* list, const uint8_t* marks) {
    const LevModel* model = ctl->design.model;
    int32_t entry = 0;
    for (EmptyClassLevel* x = list; x != nullptr; x = x->next, entry++) {
        if (!marks[entry]) continue;
        const LevVar& v = model->classVars[x->classIndex];
        const HostArg name = hostText(v.var->name, wzstrip(v.var->name, v.var->nameLength));
        bool referenceEmpty = false;
        for (int32_t q = 0; q < x->count; q++) {
            const int32_t L = x->levels[q];
            const char* text = v.levelTexts + static_cast<size_t>(L) * LEV_TEXT;
            const HostArg level = hostText(text, textLength(text, LEV_TEXT));
            // printing governs the report note alone; the xpmlog call is made either way.
            if (printing) addReportNote(ctl, 1, ruxmsgs(PROC_MSG_SET, 634, {name, level}));
            xpmlog(PROC_MSG_SET, 634, {name, level});
            if (L == v.ref) referenceEmpty = true;
        }
        // Under full-rank effect or reference coding an empty v.ref gets a second message, which
        // names the level stored in x->reference, and raises the return code to a warning.
        if (!ctl->glmCoding && referenceEmpty &&
            (v.param == LEV_PARAM_EFFECT || v.param == LEV_PARAM_REFERENCE)) {
            const char* text = v.levelTexts + static_cast<size_t>(x->reference) * LEV_TEXT;
            const HostArg ref = hostText(text, textLength(text, LEV_TEXT));
            const int32_t number = v.param == LEV_PARAM_EFFECT ? 636 : 637;
            if (printing) addReportNote(ctl, 1, ruxmsgs(PROC_MSG_SET, number, {name, ref, name}));
            xpmlog(PROC_MSG_SET, number, {name, ref, name});
            raiseReturnCode(ctl, RC_WARNING);
        }
    }
}

// The Type 3 table of the effects in the model.
void PrintType3(LogiControl* ctl) {
    const LevModel* model = ctl->design.model;
    double* row = reportRow(ctl);
    void* t = openReportInstance(ctl, ctl->type3Table, "Plov.Logistic.Type3Analysis");
    for (int32_t e = 0; e < model->nEffects; e++) {
        if (!inModel(ctl->effectStatus[e])) continue;
        wzstmov(model->effects[e].name, static_cast<int32_t>(std::strlen(model->effects[e].name)),
                ctl->textBuffer, sizeof ctl->textBuffer);
        const Type3Result& r = ctl->type3Results[e];
        // With no degrees of freedom there is no test, so the chi-square is shown as missing and
        // not as the stored number.
        row[0] = static_cast<int64_t>(r.df) == 0 ? hostMissing() : r.chiSq;
        row[1] = r.pValue;
        row[2] = r.df;
        emitReportRow(t);
    }
    closeReportInstance(ctl, t);
}

// The Type 3 table under GLM coding: each effect's hypothesis rows come from the Hermite
// matrix (zlevss); their Wald chi-square has the rank of L V L' as its degrees of freedom.
// Without a Hermite block for the group the Wald tests of the effects' parameters stand in.
void PrintGlmType3(LogiControl* ctl) {
    HermiteBlock* hermite = groupHermite(ctl);
    if (hermite == nullptr) {
        PrintType3(ctl);
        return;
    }
    const LevModel* full = hermite->model;
    double* row = reportRow(ctl);
    void* t = openReportInstance(ctl, ctl->type3Table, "Plov.Logistic.Type3Analysis");
    AllocatorObject* pool = levPool();
    // Effect 0 of the Hermite model has no entry in effectStatus, so the loop starts at 1 and the
    // status of effect e is found at e - 1.
    for (int32_t e = 1; e < full->nEffects; e++) {
        if (!inModel(ctl->effectStatus[e - 1])) continue;
        // Each effect starts from the restored matrix, so its hypothesis does not depend on the
        // effects handled before it.
        RestoreHermite(hermite);
        HypothesisBlock* h = zlevss(3, e, hermite, pool);
        // A null block counts as zero rows: the effect keeps its table row, with missing
        // statistics and 0 degrees of freedom.
        const int32_t r = h != nullptr ? h->rows : 0;
        double chi = 0.0;
        int32_t rank = 0;
        if (r > 0) {
            dropInestimable(ctl, h->L, r);
            std::vector<double> M(static_cast<size_t>(borderedSize(r)));
            std::vector<double> work(static_cast<size_t>(r) + 1);
            std::vector<char> status(static_cast<size_t>(r) + 1);
            hypothesisMatrix(ctl, h->L, r, nullptr, M.data());
            // The sweep counts the independent rows and leaves the chi-square in chi. Three
            // hypothesis rows of which one depends on the others give 2 degrees of freedom, not 3.
            rank = sweepHypothesis(M.data(), r, 1e-12, status.data(), work.data(), &chi);
        }
        row[0] = rank > 0 ? chi : hostMissing();
        row[1] = rank > 0 ? zpgx2(chi, rank) : hostMissing();
        row[2] = rank;
        const char* name = full->effects[e].name;
        wzstmov(name, static_cast<int32_t>(std::strlen(name)), ctl->textBuffer, sizeof ctl->textBuffer);
        emitReportRow(t);
    }
    // The pool was handed to zlevss for every effect, so it is released after the last hypothesis
    // has been used.
    xmpoold(pool);
    closeReportInstance(ctl, t);
}
