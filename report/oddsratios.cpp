// Odds ratios of the model's main effects, and the confidence-limit tables: Wald and
// profile-likelihood limits of the parameters and of the odds ratios per unit of change.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/datainput.h"
#include "core/parmvector.h"
#include "core/reportout.h"
#include "core/requests.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "host/helpers.h"
#include "inference/profile.h"
#include "numerics/numerics.h"
#include "report/modelreport.h"

namespace {

// True for a main effect: one CLASS variable alone or one continuous variable alone.
bool isEffectMain(const LevEffect& e) {
    // Exactly one variable in total passes: counts (0 CLASS, 1 continuous) or (1 CLASS, 0
    // continuous). Counts of (0, 2) or (1, 1) fail, and PrintOdds then gives the effect no row.
    return (e.nClass == 0 && e.nCont == 1) || (e.nClass == 1 && e.nCont == 0);
}

// Another in-model effect lists the same continuous (or CLASS) variable.
bool variableShared(const LogiControl* ctl, const LevModel* model, int32_t self) {
    // The effect at `self` must already have passed isEffectMain. Just one of its two lists then
    // has an entry, and nClass tells which list's index 0 may be read.
    const LevEffect& e = model->effects[self];
    for (int32_t o = 0; o < model->nEffects; o++) {
        // Effects outside the model are passed over, so a candidate interaction that selection has
        // not entered does not suppress the odds ratio of its main effect.
        if (o == self || !inModel(ctl->effectStatus[o])) continue;
        const LevEffect& other = model->effects[o];
        if (e.nClass == 0) {
            for (int32_t q = 0; q < other.nCont; q++)
                if (other.contVars[q] == e.contVars[0]) return true;
        } else {
            for (int32_t q = 0; q < other.nClass; q++)
                if (other.classVars[q] == e.classVars[0]) return true;
        }
    }
    return false;
}

// The entry of the empty-level list for CLASS variable classIndex, or null.
const EmptyClassLevel* emptyEntry(const LogiControl* ctl, int32_t classIndex) {
    // The list hangs on the control block as an untyped pointer, hence the cast. The search is
    // linear and returns the first entry for the variable.
    for (const EmptyClassLevel* x = static_cast<const EmptyClassLevel*>(ctl->emptyClassLevels);
         x != nullptr; x = x->next)
        if (x->classIndex == classIndex) return x;
    return nullptr;
}

// True when an empty-level entry lists the level.
bool entryHasLevel(const EmptyClassLevel* x, int32_t level) {
    // The null test sits in the loop condition, so a variable without an entry gives false and
    // callers can pass the result of emptyEntry directly.
    for (int32_t q = 0; x != nullptr && q < x->count; q++)
        if (x->levels[q] == level) return true;
    return false;
}

// A level's text without its trailing blanks.
std::string levelText(const LevVar& v, int32_t level) {
    // The texts lie in one block of fields LEV_TEXT bytes wide, so level 3 starts at 3 * LEV_TEXT.
    // The length comes from stripping the field, not from a terminator.
    const char* t = v.levelTexts + static_cast<size_t>(level) * LEV_TEXT;
    return std::string(t, static_cast<size_t>(wzstrip(t, LEV_TEXT)));
}

// Copies a text into a blank-padded target of the width; nothing without a target.
void putText(const char* text, int32_t length, char* target, int32_t width) {
    if (target != nullptr && width > 0) wzstmov(text, length, target, width);
}

// True when the odds ratios get confidence limits (profile or Wald).
bool oddsLimitsAsked(const LogiControl* ctl) {
    return ctl->clRequest != nullptr && (ctl->clRequest->oddsProfile || ctl->clRequest->oddsWald);
}

// The units of change of a continuous variable: its own UNITS entry, else DEFAULT=; none when
// neither gives any. The standard-deviation code scales by the variable's deviation.
std::vector<double> unitsOf(const LogiControl* ctl, const LevEffect& e) {
    const UnitsRequest* u = ctl->unitsRequest;
    const ClRequest* cl = ctl->clRequest;
    // A CLASS effect, or a request without units, yields the single unit 1. The caller's loop over
    // units then runs once and leaves the log odds ratio unscaled.
    if (e.nCont == 0 || cl == nullptr || !cl->units || u == nullptr) return {1.0};
    const UnitsEntry* entry = nullptr;
    const int32_t var = e.contVars[0];
    // An own entry counts only when it holds at least one value. A variable whose entry has count
    // 0 falls through to the default entry.
    if (u->entries != nullptr && var >= 0 && static_cast<uint32_t>(var) < u->nEntries &&
        u->entries[var].count > 0)
        entry = &u->entries[var];
    else if (u->defaultEntry != nullptr && u->defaultEntry->count > 0)
        entry = u->defaultEntry;
    std::vector<double> units;
    // An empty list differs from {1.0}: the callers loop over the units, so an effect with no
    // units prints no rows at all.
    if (entry == nullptr) return units;
    const double sd = ctl->columnStats != nullptr ? ctl->columnStats[var] : hostMissing();
    for (uint32_t q = 0; q < entry->count; q++) {
        const double value = entry->values[q];
        // With a deviation of 3.5, the value 2 coded UNIT_SD becomes 7, while an uncoded 2 stays
        // 2. The sign is kept, so negative units reach expo.
        units.push_back(entry->codes != nullptr && entry->codes[q] == UNIT_SD ? value * sd : value);
    }
    return units;
}

}  // namespace

void OddsRatioValue(double x, double* out) { *out = guardedExp(x); }

void expo(double* row, double u) {
    const double missing = hostMissing();
    row[0] = wzmis(row[0]) ? missing : row[0] * u;
    // The swap keeps lower below upper, because a negative factor reverses order. With limits 0.2
    // and 0.8 and u = -2, the swap and scaling give -1.6 and -0.4, which exponentiate to about
    // 0.20 and 0.67.
    if (u < 0) std::swap(row[1], row[2]);
    // Each limit is tested by itself, so one missing limit does not stop the other from being
    // scaled.
    for (int c = 1; c < 3; c++)
        if (!wzmis(row[c])) row[c] *= u;
    for (int c = 0; c < 3; c++) row[c] = guardedExp(row[c]);
}

double StandardError(const double* V, int32_t n, double* l, int32_t t) {
    double var;
    if (l == nullptr) {
        // V is packed, so the variance of parameter t is read at its diagonal position and not at
        // t * n + t.
        var = V[diagonalAt(t)];
    } else {
        // The caller's vector holds what is added to every column of the effect, and the 1 adds
        // the column itself. For effect coding with two columns, l = (1, 1) and t = 0 give (2, 1),
        // so the variance is 4 V00 + 4 V01 + V11, matching the estimate 2 b0 + b1.
        l[t] += 1.0;
        var = 0.0;
        for (int32_t i = 0; i < n; i++) {
            // Zero weights are skipped, so entries of V for parameters outside the contrast do not
            // enter the sum.
            if (l[i] == 0.0) continue;
            for (int32_t j = 0; j < n; j++)
                if (l[j] != 0.0) var += l[i] * V[packedIndex(i, j)] * l[j];
        }
        // PrintOdds passes the same vector for each column of an effect, so the added 1 must be
        // taken off again before returning.
        l[t] -= 1.0;
    }
    // The comparison is also false for a NaN variance, which therefore gives 0 as a negative one
    // does.
    return var >= 0 ? std::sqrt(var) : 0.0;
}

int64_t oddsRecordLength(const EstimateTableBlock* block) {
    // The two doubles follow the text without padding. A text width of 40 gives 40 + 16 = 56
    // bytes, and the writer and the reader both size their buffers from this value.
    return block->oddsEffectWidth + 2 * static_cast<int64_t>(sizeof(double));
}

// The OddsRatios rows.
void PrintOdds(LogiControl* ctl, EstimateTableBlock* block, const double* beta, const double* V) {
    const FitDims d = fitDims(ctl);
    const double missing = hostMissing();
    const LevModel* model = ctl->design.model;
    if (block->effectText == nullptr) return;   // the table was not defined
    // These limits use modelAlpha, while PrintConfidenceLimits takes its own alpha from the
    // request. An alpha of 0.05 asks for the 0.975 quantile, about 1.96.
    const double z = zprobit(1 - 0.5 * ctl->modelAlpha);
    const bool useFile = oddsLimitsAsked(ctl);
    if (useFile) {
        // The file is opened on first need and kept on the control block; later calls only empty
        // it. When the open fails the pointer is null, and the table is still printed, just
        // without records.
        if (ctl->oddsFile == nullptr) {
            UtilFileDesc desc{{'U', 'T', 'I', 'L', 'I', 'T', 'Y', ' '}, 0x80000008u, 0};
            if (xcopen(&ctl->oddsFile, &desc) != 0) ctl->oddsFile = nullptr;
        }
        if (ctl->oddsFile != nullptr) xcpoint(ctl->oddsFile, UTIL_POINT_EMPTY);
        if (block->oddsIndex == nullptr && ctl->byPool != nullptr)
            block->oddsIndex = static_cast<int32_t*>(
                vmalcp_handler(ctl->byPool, sizeof(int32_t) * static_cast<size_t>(d.n), 0));
        // -1 means that the parameter has no record, which printOddsLimits tests for. The array
        // outlives this call, so positions left from an earlier model have to be cleared.
        for (int32_t i = 0; block->oddsIndex != nullptr && i < d.n; i++) block->oddsIndex[i] = -1;
    }
    const bool writing = useFile && ctl->oddsFile != nullptr && block->oddsIndex != nullptr;
    std::vector<char> record(static_cast<size_t>(oddsRecordLength(block)));
    std::vector<double> l(static_cast<size_t>(d.n), 0.0);

    void* t = openReportInstance(ctl, block->oddsTable, "Plov.Logistic.OddsRatios",
                                 {templateDouble("confid1", 100 * (1 - ctl->modelAlpha))});
    for (int32_t e = 0; e < model->nEffects; e++) {
        if (!inModel(ctl->effectStatus[e])) continue;
        const LevEffect& eff = model->effects[e];
        // If x is in the model together with x*z, the odds ratio of x depends on z and no single
        // value describes it, so such an effect gets no row.
        if (!isEffectMain(eff) || variableShared(ctl, model, e)) continue;
        const LevVar* cv = eff.nClass == 1 ? &model->classVars[eff.classVars[0]] : nullptr;
        if (cv != nullptr && cv->param != LEV_PARAM_EFFECT && cv->param != LEV_PARAM_REFERENCE) continue;
        // Slopes follow the k intercepts in beta, sweepResult and V, so with k = 2 an effect whose
        // first column is 3 starts at parameter 5.
        const int32_t c0 = d.k + eff.firstColumn;
        putText(eff.name, static_cast<int32_t>(std::strlen(eff.name)), block->effectText, block->oddsEffectWidth);

        // S is the amount added to each estimate of the effect to turn it into a difference from
        // the reference level, and l holds the matching weights for the variance. Both start at
        // zero, which suits continuous variables and reference coding.
        double S = 0.0;
        bool contrast = false;
        std::fill(l.begin(), l.end(), 0.0);
        const EmptyClassLevel* empty = cv != nullptr ? emptyEntry(ctl, eff.classVars[0]) : nullptr;
        if (cv != nullptr && ctl->glmCoding) {
            const int32_t last = c0 + eff.nColumns - 1;
            // Under GLM coding the difference is b_j - b_last. If the last column was not swept, S
            // stays 0 and the plain variance V_tt is enough.
            if (ctl->sweepResult[last] == SWEPT) {
                S = -beta[last];
                l[static_cast<size_t>(last)] = -1.0;
                contrast = true;
            }
        } else if (cv != nullptr && cv->param == LEV_PARAM_EFFECT &&
                   (empty == nullptr || !entryHasLevel(empty, cv->ref))) {
            // In effect coding the reference level's effect is minus the sum of the others, so
            // level j against the reference is b_j + S. With estimates 0.5 and 0.2, S is 0.7 and
            // the first log odds ratio is 1.2. No sum is formed when the reference level itself is
            // listed as empty.
            for (int32_t j = 0; j < eff.nColumns; j++) {
                S += beta[c0 + j];
                // Only swept columns get a weight here, so covariances of the unswept ones are not
                // brought in through the sum.
                if (ctl->sweepResult[c0 + j] == SWEPT) l[static_cast<size_t>(c0 + j)] = 1.0;
            }
            contrast = true;
        }
        int32_t r = -1;
        // The reference recorded in the empty-level entry takes precedence, then the last level
        // under GLM coding, then the variable's own reference. For a continuous variable r stays
        // -1, which no column number equals.
        if (cv != nullptr) r = empty != nullptr ? empty->reference : ctl->glmCoding ? cv->nLevels - 1 : cv->ref;

        for (int32_t j = 0; j < eff.nColumns; j++) {
            const int32_t parm = c0 + j;
            int32_t v = j;
            if (cv != nullptr) {
                // `cells` translates a column into a level. With three levels and reference 1, the
                // columns may hold levels 0 and 2, so column 1 must be labelled with level 2.
                v = eff.cells != nullptr ? eff.cells[j] : j;
                if (block->effectText != nullptr && block->oddsEffectWidth > block->effectWidth) {
                    char* tail = block->effectText + block->effectWidth;
                    const int32_t room = block->oddsEffectWidth - block->effectWidth;
                    // The tail is blanked for each column, so an out-of-range level leaves it
                    // empty instead of showing the previous column's pair.
                    std::memset(tail, ' ', static_cast<size_t>(room));
                    if (v >= 0 && v < cv->nLevels && r >= 0 && r < cv->nLevels) {
                        std::string pair = " " + levelText(*cv, v) + " vs " + levelText(*cv, r);
                        putText(pair.data(), static_cast<int32_t>(pair.size()), tail, room);
                    }
                }
            }
            double lambda;
            // A missing estimate is passed on as it is, without adding S to it.
            if (!inModel(ctl->parmStatus[parm])) lambda = missing;
            else lambda = wzmis(beta[parm]) ? beta[parm] : beta[parm] + S;
            // An unswept parameter with a zero estimate was not estimated. Without this test it
            // would be printed as an odds ratio built from S alone.
            if (ctl->sweepResult[parm] != SWEPT && beta[parm] == 0.0) lambda = missing;
            // Coding with a column per level includes the reference, which would be compared with
            // itself. Leaving before the write keeps its oddsIndex at -1.
            if (v == r) continue;
            const double se = StandardError(V, d.n, contrast ? l.data() : nullptr, parm);
            if (writing) {
                // The position is noted before the write, so it marks the start of the record that
                // printOddsLimits later seeks to.
                block->oddsIndex[parm] = static_cast<int32_t>(xcnote(ctl->oddsFile));
                std::memcpy(record.data(), block->effectText, static_cast<size_t>(block->oddsEffectWidth));
                std::memcpy(record.data() + block->oddsEffectWidth, &lambda, sizeof lambda);
                std::memcpy(record.data() + block->oddsEffectWidth + sizeof lambda, &se, sizeof se);
                xcwriteAll(ctl->oddsFile, record.data(), static_cast<int64_t>(record.size()));
            }
            const bool known = !wzmis(lambda);
            // The limits are formed on the log scale and then exponentiated. With lambda 0.7, se
            // 0.2 and z 1.96, the row holds about 2.01, 1.36 and 2.98.
            ctl->oddsRow[0] = guardedExp(lambda);
            ctl->oddsRow[1] = known ? guardedExp(lambda - z * se) : missing;
            ctl->oddsRow[2] = known ? guardedExp(lambda + z * se) : missing;
            emitReportRow(t);
        }
    }
    closeReportInstance(ctl, t);
}

namespace {

// The limits of one parameter: Wald b -+ z se, or the profile search's; missing without a
// standard error.
void parameterLimits(const LogiControl* ctl, bool profile, int32_t i, double z, const double* se,
                     double* row) {
    // A standard error of 0 also comes from StandardError when the variance is negative. Such a
    // parameter keeps its row, with both limits missing.
    if (se[i] == 0.0) {
        row[5] = row[6] = hostMissing();
    } else if (profile) {
        // These arrays are valid only after logilci has run, which PrintConfidenceLimits does
        // before it asks for a profile table.
        row[5] = ctl->clRequest->plWork->lower[i];
        row[6] = ctl->clRequest->plWork->upper[i];
    } else {
        row[5] = ctl->beta[i] - z * se[i];
        row[6] = ctl->beta[i] + z * se[i];
    }
}

// One table of the parameters' confidence limits (profile or Wald): a row per estimated
// intercept and per estimated column of each in-model effect, with its CLASS levels.
void printParameterLimits(LogiControl* ctl, bool profile, double z, const double* se) {
    const FitDims d = fitDims(ctl);
    const ClRequest* cl = ctl->clRequest;
    const LevModel* model = ctl->design.model;
    EstimateTableBlock* block = &ctl->estimateBlock;
    double* row = reportRow(ctl);
    const char* path = profile ? "Plov.Logistic.ClparmPL" : "Plov.Logistic.ClparmWald";
    // limitTables holds the parameter tables at 0 (profile) and 1 (Wald), and the odds-ratio
    // tables at 2 and 3.
    void* t = openReportInstance(ctl, cl->limitTables[profile ? 0 : 1], path,
                                 {templateDouble("confid1", 100 * (1 - cl->alpha)),
                                  templateText("cltype", path)});
    // The row text is the name field followed by one 16-byte field per CLASS column of the table.
    const int32_t rowWidth = block->nameWidth + 16 * block->nClassColumns;
    const NameEntry* names = ctl->currentParmNames != nullptr ? ctl->currentParmNames : ctl->parmNames;
    for (int32_t i = 0; i < d.k; i++) {
        if (ctl->sweepResult[i] == NOT_SWEPT) continue;
        if (block->rowText != nullptr) {
            std::memset(block->rowText, ' ', static_cast<size_t>(rowWidth));
            if (names != nullptr) putText(names[i].text, names[i].length, block->rowText, block->nameWidth);
        }
        row[0] = ctl->beta[i];
        parameterLimits(ctl, profile, i, z, se, row);
        emitReportRow(t);
    }
    for (int32_t e = 0; e < model->nEffects; e++) {
        if (!inModel(ctl->effectStatus[e])) continue;
        const LevEffect& eff = model->effects[e];
        if (block->rowText != nullptr) {
            std::memset(block->rowText, ' ', static_cast<size_t>(rowWidth));
            putText(eff.name, static_cast<int32_t>(std::strlen(eff.name)), block->rowText, block->nameWidth);
        }
        for (int32_t j = 0; j < eff.nColumns; j++) {
            const int32_t parm = d.k + eff.firstColumn + j;
            if (ctl->sweepResult[parm] != SWEPT) continue;
            if (block->rowText != nullptr && eff.cells != nullptr) {
                for (int32_t q = 0; q < eff.nClass; q++) {
                    const LevVar& v = model->classVars[eff.classVars[q]];
                    // `cells` is stored by column with nClass levels each. With two CLASS
                    // variables, the second level of column 3 is at 3 * 2 + 1 = 7.
                    const int32_t level = eff.cells[static_cast<size_t>(j) * eff.nClass + q];
                    if (level >= 0 && level < v.nLevels)
                        std::memcpy(block->rowText + block->nameWidth + 16 * q,
                                    v.levelTexts + static_cast<size_t>(level) * LEV_TEXT, LEV_TEXT);
                }
            }
            row[0] = ctl->beta[parm];
            parameterLimits(ctl, profile, parm, z, se, row);
            emitReportRow(t);
        }
    }
    closeReportInstance(ctl, t);
}

// One table of the odds ratios' confidence limits (profile or Wald) for the main effects, from
// the odds records: a row per odds ratio and unit of change.
void printOddsLimits(LogiControl* ctl, bool profile, double z, const double* se) {
    const FitDims d = fitDims(ctl);
    const ClRequest* cl = ctl->clRequest;
    const LevModel* model = ctl->design.model;
    EstimateTableBlock* block = &ctl->estimateBlock;
    double* row = reportRow(ctl);
    // The records and their index come from PrintOdds, so it must have run for this model with
    // odds-ratio limits asked for; otherwise there is nothing to print.
    if (ctl->oddsFile == nullptr || block->oddsIndex == nullptr || block->effectText == nullptr) return;
    xcpoint(ctl->oddsFile, UTIL_POINT_START);
    const char* path = profile ? "Plov.Logistic.CloddsPL" : "Plov.Logistic.CloddsWald";
    void* t = openReportInstance(ctl, cl->limitTables[profile ? 2 : 3], path,
                                 {templateDouble("confid2", 100 * (1 - cl->alpha))});
    std::vector<char> record(static_cast<size_t>(oddsRecordLength(block)));
    for (int32_t e = 0; e < model->nEffects; e++) {
        if (!inModel(ctl->effectStatus[e])) continue;
        const LevEffect& eff = model->effects[e];
        if (eff.nClass > 1 || eff.nCont > 1 || (eff.nClass == 1 && eff.nCont == 1)) continue;
        const int32_t c0 = d.k + eff.firstColumn;
        bool anyRecord = false;
        // Effects for which PrintOdds wrote no record are dropped here, before a profile search is
        // spent on them.
        for (int32_t j = 0; j < eff.nColumns; j++) anyRecord = anyRecord || block->oddsIndex[c0 + j] >= 0;
        if (!anyRecord) continue;
        // A CLASS effect gets its own logilci call just before its rows are read from plWork. A
        // continuous effect relies on the call already made in PrintConfidenceLimits.
        if (profile && eff.nClass == 1) logilci(ctl, 2, e);
        const std::vector<double> units = unitsOf(ctl, eff);
        for (int32_t j = 0; j < eff.nColumns; j++) {
            const int32_t parm = c0 + j;
            if (block->oddsIndex[parm] < 0) continue;
            // Each record is read at its own position, so that a row left out never shifts
            // the texts or values of the rows after it.
            if (xcpntd(ctl->oddsFile, block->oddsIndex[parm]) != 0 ||
                xcreadAll(ctl->oddsFile, record.data(), static_cast<int64_t>(record.size())) != 0)
                continue;
            // The Effect text goes back into the buffer bound to the table, so this row shows the
            // same label as in the OddsRatios table.
            std::memcpy(block->effectText, record.data(), static_cast<size_t>(block->oddsEffectWidth));
            double lambda, recordSe;
            std::memcpy(&lambda, record.data() + block->oddsEffectWidth, sizeof lambda);
            std::memcpy(&recordSe, record.data() + block->oddsEffectWidth + sizeof lambda, sizeof recordSe);
            // Written as a negated test so that a NaN standard error is skipped too.
            if (!(se[parm] > 0) || ctl->sweepResult[parm] != SWEPT) continue;
            double lower, upper;
            if (profile) {
                lower = cl->plWork->lower[parm];
                upper = cl->plWork->upper[parm];
            } else if (wzmis(lambda)) {
                lower = upper = hostMissing();
            } else {
                // recordSe belongs to the contrast with the reference level. The parameter's own
                // se[parm] would give wrong limits for effect coding.
                lower = lambda - z * recordSe;
                upper = lambda + z * recordSe;
            }
            for (double u : units) {
                // expo changes its row in place, so the array is rebuilt for each unit; otherwise
                // the second unit would scale values already exponentiated.
                double limits[3] = {lambda, lower, upper};
                expo(limits, u);
                row[0] = u;
                row[1] = limits[0];
                row[2] = limits[1];
                row[3] = limits[2];
                emitReportRow(t);
            }
        }
    }
    closeReportInstance(ctl, t);
}

// The odds-ratio estimates of each in-model effect with one continuous variable (and at most one
// CLASS variable): one row per unit of change.
void printOddsEstimates(LogiControl* ctl) {
    const FitDims d = fitDims(ctl);
    const LevModel* model = ctl->design.model;
    EstimateTableBlock* block = &ctl->estimateBlock;
    double* row = reportRow(ctl);
    if (block->effectText == nullptr) return;
    void* t = openReportInstance(ctl, ctl->clRequest->limitTables[2], "Plov.Logistic.OddsEst");
    for (int32_t e = 0; e < model->nEffects; e++) {
        if (!inModel(ctl->effectStatus[e])) continue;
        const LevEffect& eff = model->effects[e];
        if (eff.nClass > 1 || eff.nCont != 1) continue;
        putText(eff.name, static_cast<int32_t>(std::strlen(eff.name)), block->effectText, block->oddsEffectWidth);
        const double b = ctl->beta[d.k + eff.firstColumn];
        for (double u : unitsOf(ctl, eff)) {
            row[0] = u;
            // With b = 0.03 and a unit of 10 the estimate is exp(0.3), about 1.35.
            row[1] = wzmis(b) ? hostMissing() : guardedExp(b * u);
            emitReportRow(t);
        }
    }
    closeReportInstance(ctl, t);
}

}  // namespace

// The confidence-limit tables of the request.
void PrintConfidenceLimits(LogiControl* ctl) {
    const ClRequest* cl = ctl->clRequest;
    if (cl == nullptr || ctl->outputManager == nullptr) return;
    const double z = zprobit(1 - 0.5 * cl->alpha);
    // The standard errors are the second vector of length n in workVectors, so they must be there
    // before this is called.
    const double* se = ctl->workVectors + fitDims(ctl).n;
    const bool profileReady = cl->plWork != nullptr && cl->plWork->lower != nullptr;
    // The profile search has to come first because the tables only read its results. Mode 0 is
    // used when parameter limits are asked for, otherwise mode 1; -1 stands in the place where
    // printOddsLimits passes an effect.
    if (cl->anyProfile && profileReady) logilci(ctl, cl->parmProfile ? 0 : 1, -1);
    if (cl->anyParm) {
        // Parameter tables are printed ahead of the odds tables, whose per-effect logilci calls
        // work with the same plWork arrays.
        if (cl->parmProfile && profileReady) printParameterLimits(ctl, true, z, se);
        if (cl->parmWald) printParameterLimits(ctl, false, z, se);
    }
    if (cl->unitsOnly) {
        printOddsEstimates(ctl);
    } else if (cl->anyOdds && ctl->link == LINK_LOGIT) {
        // exp(b) is an odds ratio only under the logit link, so other links get no such limits.
        if (cl->oddsProfile && profileReady) printOddsLimits(ctl, true, z, se);
        if (cl->oddsWald) printOddsLimits(ctl, false, z, se);
    }
}
