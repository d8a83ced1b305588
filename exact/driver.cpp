// The exact conditional analysis of one BY group: the binary-response check, the exact tests,
// the linear-dependency check, the engine's parameter block, and the collapse of the analysis
// records into one row per covariate pattern.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/logicontrol.h"
#include "core/records.h"
#include "design/effects.h"
#include "design/levalloc.h"
#include "design/levmodel.h"
#include "exact/exact.h"
#include "host/hostcalls.h"
#include "host/outobj.h"
#include "sort/sort.h"

namespace {

constexpr int32_t OUTPUT_MANAGER_STATE = 442;
constexpr int32_t EXACT_POOL_BLOCK = 1024;
constexpr int32_t EXACT_POOL_FLAGS = 6;
// Every collapsed row ends in this many counts, so it has to agree with nlev, which logixct sets
// to nIntercepts + 1. ExactAnalysis turns away a model with other than one intercept, which makes
// both 2.
constexpr int32_t RESPONSE_LEVELS = 2;
constexpr size_t NAME_BUFFER_BYTES = 256;

enum ExactDriverMessage : int32_t {
    MSG_NOTHING_TO_PRODUCE = 679,
    MSG_NOT_BINARY = 689,
    MSG_NO_PARAMETER = 702,
    MSG_DEPENDENT = 708,
    MSG_NO_ENGINE = 980,
};


// Column `column` of the effect as "name(level level ...)", bounded to the text buffer.
std::string classColumnName(const LevModel* m, const LevEffect& e, int32_t column) {
    std::string text = e.name ? e.name : "";
    text += '(';
    // The cells table is row-major with nClass level numbers per design column of the effect, so
    // the model-wide column is first made relative to the effect. With firstColumn 4 and two
    // variables, column 6 is row 2 and its levels are cells[4] and cells[5].
    int32_t row = column - e.firstColumn;
    for (int32_t v = 0; v < e.nClass; v++) {
        const LevVar& var = m->classVars[e.classVars[v]];
        int32_t level = e.cells ? e.cells[static_cast<size_t>(row) * static_cast<size_t>(e.nClass) + static_cast<size_t>(v)] : -1;
        std::string value;
        if (var.levelTexts && level >= 0 && level < var.nLevels) {
            value.assign(var.levelTexts + static_cast<size_t>(level) * LEV_TEXT, LEV_TEXT);
            // The explicit count of 2 puts the NUL into the set along with the blank; as a plain C
            // string the set would end before it. A text of nothing but padding gives npos, and
            // npos + 1 wraps to 0, so the value becomes empty.
            value.erase(value.find_last_not_of(" \0", std::string::npos, 2) + 1);
        }
        if (v > 0) text += ' ';
        text += value;
    }
    text += ')';
    if (text.size() > NAME_BUFFER_BYTES - 1) text.resize(NAME_BUFFER_BYTES - 1);
    return text;
}

// Says why a dropped test cannot be computed.
void reportDependent(LogiControl* ctl, const ExactTest& t) {
    const LevEffect* e = t.effect;
    const LevModel* m = ctl->design.model;
    // The joint placeholder has no columns of its own, so the names come from its EXACT statement,
    // found by walking placeholderStatement links down the list. This case goes first because the
    // marker is not a real column count and must not reach the comparisons below.
    if (e && e->nColumns == EXACT_JOINT_COLUMNS) {
        std::string line = "Due to linear dependency, it is infeasible to compute the exact conditional distribution for ";
        const ExactStatement* s = ctl->exactOptions->statements;
        for (int32_t i = 0; s && i < t.placeholderStatement; i++) s = s->next;
        if (s)
            for (uint32_t i = 0; i < s->nEffects; i++)
                if (s->effects[i] && s->effects[i]->name) line += std::string(s->effects[i]->name) + " ";
        line += "given the other variables.";
        xpslog("%2z%s", {hostText(line.c_str())});
        return;
    }
    // The test covers the whole effect, so the effect's name is enough. A one-column effect also
    // ends here, which leaves the next case to single columns of wider CLASS effects.
    if (e && e->nColumns == t.nparms) {
        procMessage(MSG_DEPENDENT, {hostText(e->name ? e->name : "")});
        return;
    }
    if (e && t.nparms == 1 && e->nClass > 0 && m) {
        // Exact parameters count the intercept as 0 when there is one, while classColumnName
        // expects a design column. With an intercept, parameter 3 is column 2; under NOINT it is
        // column 3.
        int32_t column = t.parms[0] - (ctl->noInt ? 0 : 1);
        std::string name = classColumnName(m, *e, column);
        std::memset(ctl->textBuffer, ' ', sizeof ctl->textBuffer);
        std::memcpy(ctl->textBuffer, name.data(), name.size());
        procMessage(MSG_DEPENDENT, {hostText(ctl->textBuffer, static_cast<int32_t>(name.size()))});
        return;
    }
    xpslog("%1zInternal error: a dependent exact test cannot be described.");
}

// Position of element (i, j) in a packed lower triangle, in either order.
int64_t packedIndex(int32_t i, int32_t j) {
    if (i < j) std::swap(i, j);
    // The widening comes before the multiplication, so a large row number cannot overflow 32 bits.
    // Elements (2, 1) and (1, 2) both give 2 * 3 / 2 + 1 = 4.
    return static_cast<int64_t>(i) * (i + 1) / 2 + j;
}

}  // namespace

// A new utility file from a fresh descriptor; null (the refusal logged) when the host refuses.
UtilFile* ExactOpenUtilFile() {
    UtilFileDesc desc{};
    std::memcpy(desc.type, "UTILITY ", 8);
    desc.flags = 0x80000008u;
    UtilFile* file = nullptr;
    int32_t rc = xcopen(&file, &desc);
    if (rc != 0) {
        xprlog(rc);
        return nullptr;
    }
    return file;
}

// Marks the tests whose parameters are linear combinations of the other parameters: each is
// swept after all non-test positions of the information at zero; a test none of whose
// parameters can then be swept is dropped.
void CheckDependency(LogiControl* ctl) {
    ExactTestsHeader* header = ctl->exactOptions ? ctl->exactOptions->testsHeader : nullptr;
    if (!header || header->nTests == 0) return;
    const int32_t p = static_cast<int32_t>(ctl->nSlopes);
    const int32_t n = 1 + p;
    // The matrix has the intercept at position 0 even under NOINT, where parameter 0 is the first
    // design column. Adding off turns a parameter number into a matrix position, and starting the
    // sweeps at off leaves the unused intercept out.
    const int32_t off = ctl->noInt ? 1 : 0;
    // The expected information of the binary logit at all parameters zero: every record weighs
    // w/4 times v v' with v = (1, x).
    std::vector<double> info(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
    std::vector<double> v(static_cast<size_t>(n));
    AnalysisRecordReader reader{};
    beginAnalysisRecords(ctl, &reader);
    while (const double* rec = nextAnalysisRecord(&reader)) {
        double level = rec[reader.layout.levelAt];
        // Written as a negated range so that a NaN level, for which both comparisons are false, is
        // skipped too.
        if (!(level >= 0.0 && level <= 1.0)) continue;
        // The binary logit's variance factor is prob * (1 - prob), which is 0.5 * 0.5 = 0.25 when
        // all parameters are zero.
        double w = rec[reader.layout.weightAt] * 0.25;
        if (w == 0.0) continue;
        v[0] = 1.0;
        for (int32_t j = 0; j < p; j++) v[static_cast<size_t>(j) + 1] = rec[j];
        for (int32_t i = 0; i < n; i++)
            for (int32_t j = 0; j <= i; j++) info[static_cast<size_t>(packedIndex(i, j))] += w * v[static_cast<size_t>(i)] * v[static_cast<size_t>(j)];
    }
    std::vector<double> d(static_cast<size_t>(n));
    // The diagonal is kept from before any sweep because sweeping changes it. Each pivot tolerance
    // is thus relative to the column's original size, not to what earlier sweeps left of it.
    for (int32_t i = 0; i < n; i++) d[static_cast<size_t>(i)] = info[static_cast<size_t>(packedIndex(i, i))];
    std::vector<double> work(static_cast<size_t>(n)), A;
    std::vector<char> status(static_cast<size_t>(n));
    for (int32_t ti = 0; ti < header->nTests; ti++) {
        ExactTest& t = header->tests[ti];
        // Sweeps work in place, so each test starts again from the untouched information.
        A = info;
        std::fill(status.begin(), status.end(), '0');
        for (int32_t q = 0; q < t.nparms; q++) {
            int32_t pos = t.parms[q] + off;
            // The mark holds the test's own positions back from the first round of sweeps, which
            // takes just those still at '0'.
            if (pos >= 0 && pos < n) status[static_cast<size_t>(pos)] = '2';
        }
        int32_t offered = 0;
        for (int32_t pos = off; pos < n; pos++) {
            if (status[static_cast<size_t>(pos)] != '0') continue;
            offered++;
            zsweep(A.data(), pos, n, status.data(), work.data(), d[static_cast<size_t>(pos)] * ctl->singular);
        }
        // With no other parameter to condition on, the test cannot depend on the rest and is kept
        // as it is.
        if (offered == 0) continue;
        int32_t swept = 0;
        for (int32_t q = 0; q < t.nparms; q++) {
            int32_t pos = t.parms[q] + off;
            if (pos < 0 || pos >= n) continue;
            // The position is released from '2' before its sweep; a '1' afterwards means that the
            // pivot was accepted.
            status[static_cast<size_t>(pos)] = '0';
            zsweep(A.data(), pos, n, status.data(), work.data(), d[static_cast<size_t>(pos)] * ctl->singular);
            if (status[static_cast<size_t>(pos)] == '1') swept++;
        }
        // One independent parameter is enough to keep the test. If the first of two columns is a
        // combination of the others and the second is not, swept is 1 and the test stays.
        if (swept > 0) continue;
        // Only a wanted part turns to -1. A 0 stays 0, so "not asked for" remains distinct from
        // "dropped".
        if (t.testsWanted != 0) t.testsWanted = -1;
        if (t.estimateKind != 0) t.estimateKind = -1;
        reportDependent(ctl, t);
    }
}

// Collapses the BY group's analysis records into one row per covariate pattern on a new
// utility file: sorted by all design columns first unless sorting is off, then consecutive
// equal rows merged. Accumulates the observed statistics t, the attainable sums, the scales and
// the parameter kinds. Returns 0, or 1 when the rows could not be read or written.
int32_t XctCollapseData(LogiControl* ctl, ExactProblem* problem, double* t, int32_t* kinds,
                        int32_t sortOn) {
    ExactOptions* o = ctl->exactOptions;
    const LevModel* m = ctl->design.model;
    const int32_t p = static_cast<int32_t>(ctl->nSlopes);
    const int32_t h = ctl->noInt ? 0 : 1;
    const int32_t nparm = p + h;
    const int32_t width = nparm + RESPONSE_LEVELS;
    // The row comes from the longer-lived pool and not from problem->pool, because it stays
    // reachable through collapsedBuffer after logixct has given up the problem's pool.
    AllocatorObject* pool = ctl->byPool ? ctl->byPool : ctl->poolA;
    double* row = levNew<double>(pool, static_cast<size_t>(width));
    double* minSum = ExactWorkMin(problem);
    double* maxSum = ExactWorkMax(problem);
    double* scale = ExactWorkScale(problem);

    // The file left from an earlier call is closed before its pointer is overwritten.
    if (o->collapsedFile) xcclose(o->collapsedFile);
    o->collapsedFile = ExactOpenUtilFile();
    o->collapsedCount = 0;
    o->collapsedBuffer = row;
    if (!o->collapsedFile) return 1;

    AnalysisRecord layout = analysisRecordLayout(ctl);
    const int64_t nRecords = ctl->nRecords > 0 ? static_cast<int64_t>(ctl->nRecords) : 0;
    UtilFile* sorted = nullptr;
    UtilFile* input = nullptr;
    std::vector<double> recordBuffer(static_cast<size_t>(layout.length));
    // Without design columns all usable records share one pattern, so there is nothing to sort.
    if (p > 0 && sortOn && nRecords > 0) {
        std::vector<SortKey> keys(static_cast<size_t>(p));
        for (int32_t j = 0; j < p; j++) {
            keys[static_cast<size_t>(j)] = SortKey{static_cast<uint32_t>(8 * j), 8, SORT_KEY_DOUBLE, SORT_DESCENDING, 0};
        }
        if (!ctl->glmCoding && m) {
            for (int32_t e = 0; e < m->nEffects; e++) {
                const LevEffect& eff = m->effects[e];
                for (int32_t v = 0; v < eff.nClass; v++) {
                    int32_t param = m->classVars[eff.classVars[v]].param;
                    if (param != LEV_PARAM_REFERENCE && param != LEV_PARAM_EFFECT) continue;
                    for (int32_t c = eff.firstColumn; c < eff.firstColumn + eff.nColumns && c < p; c++) {
                        // These kinds are set before any row is seen. Being neither 0, 1 nor -1,
                        // they pass unchanged through the sign logic in finish and through the
                        // closing adjustment.
                        kinds[c + h] = param == LEV_PARAM_REFERENCE ? EXACT_KIND_REFERENCE : EXACT_KIND_EFFECT;
                        if (param == LEV_PARAM_EFFECT) keys[static_cast<size_t>(c)].order = 1;
                    }
                    // EFFECT coding wins in an effect that mixes codings: it overwrites an earlier
                    // REFERENCE, and stopping here keeps a later REFERENCE from overwriting it.
                    if (param == LEV_PARAM_EFFECT) break;
                }
            }
        }
        // The sort reads a utility file: records held in memory are written to one first.
        UtilFile* temporary = nullptr;
        input = ctl->analysisFile;
        if (ctl->recordsInMemory) {
            temporary = ExactOpenUtilFile();
            input = temporary;
            for (int64_t i = 0; temporary && i < nRecords; i++)
                if (xcwrite(temporary, ctl->recordsInMemory + i * layout.length, layout.length * 8) != 0) {
                    // Clearing input prevents a sort of incomplete data. The temporary file is
                    // still closed below, and the missing sorted file then makes the function
                    // return 1.
                    input = nullptr;
                    break;
                }
        }
        sorted = input ? ExactOpenUtilFile() : nullptr;
        if (sorted) {
            xcpoint(input, UTIL_POINT_START);
            SortRequest q{};
            q.initExit = zsorxci;
            q.termExit = zsorxct;
            q.sd.input = input;
            q.sd.output = sorted;
            q.sd.recordLength = layout.length * 8;
            // The request's count is 32 bits wide; a larger number of records is passed as -1
            // instead of being truncated.
            q.sd.recordCount = nRecords <= 0x7FFFFFFF ? static_cast<int32_t>(nRecords) : -1;
            q.sd.recordBuffer = reinterpret_cast<unsigned char*>(recordBuffer.data());
            q.sd.keys = keys.data();
            q.sd.keyCount = p;
            q.sd.getExit = zxcget;
            q.sd.putExit = zxcput;
            q.sd.provider = zxcrtn;
            uint32_t rc = zsort(&q);
            // A sort error is logged without leaving the function. If the sorted file then yields
            // fewer than nRecords records, the count check after the loop sets the status to 1.
            if (rc != 0) xprlog(static_cast<int32_t>(rc));
            xcpoint(sorted, UTIL_POINT_START);
        }
        if (temporary) xcclose(temporary);
        if (!sorted) return 1;
    }

    AnalysisRecordReader reader{};
    if (!sorted) beginAnalysisRecords(ctl, &reader);
    int64_t delivered = 0;
    // Gives the merging loop one source for both cases: the sorted file, read into recordBuffer
    // and bounded by nRecords, or the analysis records in their own order. A failed read looks
    // like the end of the data, which is why the loop counts what it gets.
    auto next = [&]() -> const double* {
        if (!sorted) return nextAnalysisRecord(&reader);
        if (delivered >= nRecords) return nullptr;
        if (xcread(sorted, recordBuffer.data(), layout.length * 8) != 0) return nullptr;
        delivered++;
        return recordBuffer.data();
    };

    int32_t status = 0;
    bool open = false;
    // Closes the open pattern: adds it to the totals and writes it. The extremes assume that all
    // or none of its observations have the modelled response. With x = 2 and counts 3 and 1, t
    // grows by 2 and the maximum by 8; with x = -2 the minimum falls by 8.
    auto finish = [&]() {
        double y = row[nparm + 1];
        double total = row[nparm] + row[nparm + 1];
        for (int32_t j = 0; j < nparm; j++) {
            double x = row[j];
            if (y != 0.0) t[j] += y * x;
            if (x > 0) maxSum[j] += total * x;
            else minSum[j] += total * x;
            scale[j] = std::max(scale[j], std::fabs(x));
            int32_t sign = x > 0 ? 1 : (x < 0 ? -1 : 0);
            int32_t& kind = kinds[j];
            // A zero value leaves the kind undecided, the first nonzero one sets its sign, and an
            // opposite sign later makes it mixed for good. Values 0, 1, -1, 1 take it through 0,
            // 1, 2, 2.
            if (kind == 0) kind = sign;
            else if ((kind == 1 || kind == -1) && sign == -kind) kind = EXACT_KIND_MIXED_POS;
        }
        if (xcwrite(o->collapsedFile, row, static_cast<int64_t>(width) * 8) != 0) status = 1;
        o->collapsedCount++;
    };
    auto start = [&](const double* rec, int32_t r) {
        if (h) row[0] = 1.0;
        for (int32_t j = 0; j < p; j++) row[j + h] = rec[j];
        row[nparm] = row[nparm + 1] = 0.0;
        // The counts are stored in reverse: level 0, the modelled one, goes last at nparm + 1 and
        // level 1 goes to nparm. finish relies on this when it takes y from the last place.
        row[nparm + 1 - r] = rec[layout.countAt];
    };
    int64_t read = 0;
    while (const double* rec = next()) {
        // Counted before the level check, so that a skipped record is not mistaken for a failed
        // read at the end.
        read++;
        double level = rec[layout.levelAt];
        if (!(level == 0.0 || level == 1.0)) continue;
        int32_t r = static_cast<int32_t>(level);
        if (open) {
            // Only the open row is compared, so equal patterns merge just when they are adjacent.
            // With sorting off, a pattern that comes back later gets a row of its own.
            bool same = true;
            for (int32_t j = 0; j < p && same; j++) same = rec[j] == row[j + h];
            if (same) {
                row[nparm + 1 - r] += rec[layout.countAt];
                continue;
            }
            finish();
        }
        start(rec, r);
        open = true;
    }
    // The last pattern has no successor to close it. If no record was usable, nothing was opened
    // and no row is written.
    if (open) finish();
    if (read < nRecords) status = 1;

    for (int32_t j = 0; j < nparm; j++) {
        // A column that was zero in all rows counts as positive.
        if (kinds[j] == 0) kinds[j] = EXACT_KIND_POSITIVE;
        // A mixed parameter takes the side with the larger reach. Sums of -5 and 3 give the
        // negative kind, while a tie such as -3 and 3 stays positive.
        if (kinds[j] == EXACT_KIND_MIXED_POS && -minSum[j] > maxSum[j]) kinds[j] = EXACT_KIND_MIXED_NEG;
    }
    std::copy(minSum, minSum + nparm, ExactWorkMinCopy(problem));
    std::copy(maxSum, maxSum + nparm, ExactWorkMaxCopy(problem));
    if (sorted) xcclose(sorted);
    return status;
}

// Fills the engine's parameter block, collapses the data and runs the engine; the OUTSUFF= and
// OUTDIST= writers run whatever the engine returned.
int32_t logixct(LogiControl* ctl) {
    ExactOptions* o = ctl->exactOptions;
    ExactTestsHeader* header = o->testsHeader;
    if (!header || header->nTests == 0) return 1;
    // This value stands when the pool cannot be created.
    int32_t rc = 1;
    AllocatorObject* pool = xmpoolc(ctl->byPool ? ctl->byPool : ctl->poolA, EXACT_POOL_BLOCK, EXACT_POOL_FLAGS);
    if (pool) {
        ExactProblem* problem = levNew<ExactProblem>(pool, 1);
        problem->nparm = ExactParmCount(ctl);
        problem->nlev = static_cast<int32_t>(ctl->nIntercepts) + 1;
        problem->outRow = o->rowBuffer;
        problem->fconv = o->convF;
        problem->absfconv = o->convAbs;
        problem->xconv = o->convX;
        problem->sortOn = o->noSort ? 0 : 1;
        problem->maxIter = static_cast<int32_t>(o->maxIter);
        problem->maxTime = static_cast<int32_t>(o->maxTime);
        problem->statusTime = static_cast<int32_t>(o->statusTime);
        problem->pool = pool;
        // The engine gets the address of the header's slot, so a file stored there can still be
        // found after the problem block is gone.
        problem->utilFileSlot = &header->exactFile;
        problem->noFreqLimit = o->noFreqLimit;
        problem->bugCopy = o->bugCopy;
        problem->bugIter = o->bugIter;
        // XctCollapseData adds to these statistics, so they have to start at zero for each group.
        std::fill(header->observed, header->observed + problem->nparm, 0.0);
        // Both nparm and nlev must be set by now, since they fix this size and the offsets of the
        // ExactWork functions. With nparm 3 and nlev 2 the area has 20 doubles: the row at 0, the
        // minimum sums at 5 and the scales at 17 to 19.
        problem->work = levNew<double>(pool, static_cast<size_t>(6 * problem->nparm + problem->nlev));
        problem->kinds = levNew<int32_t>(pool, static_cast<size_t>(std::max(problem->nparm, 1)));
        int32_t collapsed = XctCollapseData(ctl, problem, header->observed, problem->kinds, problem->sortOn);
        // Taken from the options only after the collapse, which opens the file and counts its
        // rows.
        problem->rowsFile = o->collapsedFile;
        problem->nrows = o->collapsedCount;
        if (collapsed != 0) {
            rc = 1;
        } else if (zxclmsa == nullptr) {
            procMessage(MSG_NO_ENGINE);
            rc = 1;
        } else {
            rc = zxclmsa(problem, header);
        }
        // The problem block, its work area and the kinds belong to this pool, so nothing below may
        // use them; the writers are handed ctl alone.
        xmpoold(pool);
    }
    if (o->outsuffHandle && XctOutSuff) XctOutSuff(ctl);
    if (header->exactFile && XctOutRec) XctOutRec(ctl);
    return rc;
}

// The exact analysis of the BY group.
int32_t ExactAnalysis(LogiControl* ctl) {
    ExactOptions* o = ctl->exactOptions;
    if (!o) return 1;
    if (ctl->nIntercepts != 1) {
        procMessage(MSG_NOT_BINARY);
        return 1;
    }
    if (!ctl->noPrint && ctl->outputManager) {
        OutAttr a[1]{};
        outAttrInt(a[0], OUTPUT_MANAGER_STATE, 2);
        int32_t rc = wobmth(ctl->outputManager, nullptr, OM_SET_ATTRIBUTES, 1, a);
        // A refusal is logged and the analysis goes on.
        if (rc < 0) xprlog(rc);
    }
    logisxc(ctl);
    const LevModel* m = ctl->design.model;
    bool empty = false;
    for (int32_t e = 0; m && e < m->nEffects; e++) {
        if (m->effects[e].nColumns != 0) continue;
        procMessage(MSG_NO_PARAMETER, {hostText(m->effects[e].name ? m->effects[e].name : "")});
        // The loop continues so that each effect without columns is named, and the group is still
        // analysed.
        empty = true;
    }
    // The return code is only ever raised, so a more serious earlier one is kept.
    if (empty && ctl->returnCode < 4) ctl->returnCode = 4;
    // Has to precede the engine run, which receives the tests with the dependent ones already set
    // to -1.
    CheckDependency(ctl);
    ExactTestsHeader* header = o->testsHeader;
    for (int32_t i = 0; i < header->nTests; i++) header->tests[i].status = 0;
    int32_t outdists = 0;
    for (const ExactStatement* s = o->statements; s; s = s->next)
        if (s->outdist) outdists++;
    // Printing, an OUTDIST= data set on any statement or OUTEST= is each reason enough to go on.
    if (ctl->noPrint && outdists == 0 && !ctl->outestSet) {
        procMessage(MSG_NOTHING_TO_PRODUCE);
        return 1;
    }
    // A test that could not be computed prints its rows with missing values and the reason,
    // beside the tests that were; the run goes on without it, with return code at least 4.
    int32_t rc = logixct(ctl);
    bool shown = false, failed = false;
    for (int32_t i = 0; i < header->nTests; i++) {
        shown = shown || header->tests[i].status == 1 || header->tests[i].failure != 0;
        failed = failed || header->tests[i].failure != 0;
    }
    if (failed && ctl->returnCode < 4) ctl->returnCode = 4;
    // An engine error ends the step here only when no test has anything to show. If one test was
    // computed and another hit the time limit, rc is 3, yet the tables are printed and 3 is
    // returned at the end.
    if (rc != 0 && !shown) return rc;
    if (!ctl->noPrint && logixpr) logixpr(ctl);
    bool estimates = false;
    for (int32_t i = 0; i < header->nTests; i++)
        if (header->tests[i].estimateKind == 1 || header->tests[i].estimateKind == 3) estimates = true;
    // Kinds 1 and 3 include parameter estimates. A group with odds ratios alone, or whose
    // estimates were all dropped as dependent, adds no OUTEST= rows.
    if (ctl->outestSet && estimates && logifo3) logifo3(ctl);
    return rc;
}
