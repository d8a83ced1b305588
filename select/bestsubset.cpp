// SELECTION=SCORE: at the intercept-only estimates, the score chi-square of adding each subset
// of the slopes, and for each subset size the BEST subsets with the largest statistic. The
// search works on the intercept-adjusted information bordered by the score vector with the
// corner set to 1, so that the residual after pivoting a subset S is 1 - g_S' A_SS^-1 g_S.
#include "select/bestsubset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/parmvector.h"
#include "core/reportout.h"
#include "core/tabledef.h"
#include "design/levnames.h"
#include "fit/effectnotes.h"
#include "fit/fit.h"
#include "select/selection.h"

namespace {

constexpr int32_t MSG_NO_SLOPES = 281;
constexpr int32_t MSG_DEPENDENT = 524;
constexpr int32_t MSG_TITLE = 261;
constexpr int32_t MSG_NUMBER = 262;
constexpr int32_t MSG_SCORE = 263;
constexpr int32_t MSG_VARIABLES = 264;
constexpr int32_t MSG_SEARCH_FIRST = 271;   // codes 3 .. 12 map to 271 .. 280
constexpr int32_t MSG_SET_LIBRARY = 210;
constexpr int32_t MSG_FORCED_SINGULAR = 220;
constexpr int32_t MSG_SMALL_PIVOT = 222;
constexpr double kEps = 1.110223024625157e-16;

// The index of element (i, j) of a packed lower triangle, either order of the indices.
inline size_t at(int32_t i, int32_t j) {
    // Row i starts at i(i+1)/2, so (1, 3) is swapped to (3, 1) and gives 6 + 1 = 7. The index of
    // the last diagonal plus one is therefore the length of the whole triangle.
    if (i < j) std::swap(i, j);
    return static_cast<size_t>(i) * (static_cast<size_t>(i) + 1) / 2 + static_cast<size_t>(j);
}

// The working matrix of the search: the standardized candidates 0..q-1 and the border q.
struct Work {
    // Held by value: copying a Work copies the matrix, which is how each branch of the search
    // keeps its parent's state intact.
    int32_t order;
    std::vector<double> a;
    // Element (i, j) of the packed working matrix, either order.
    double& operator()(int32_t i, int32_t j) { return a[at(i, j)]; }
};

// Pivots variable v out of the unpivoted rows (Schur complement over the rest).
void pivot(Work& w, int32_t v, const std::vector<char>& done) {
    // The caller makes sure the pivot is not near zero and marks v as done afterwards. With a
    // pivot of 1 and w(i, v) = 0.6, a diagonal of 1 falls to 1 - 0.36 = 0.64, the part of i that v
    // does not explain.
    const double d = w(v, v);
    for (int32_t i = 0; i < w.order; i++) {
        if (i == v || done[static_cast<size_t>(i)]) continue;
        const double f = w(i, v) / d;
        for (int32_t j = 0; j <= i; j++) {
            // Column v is read throughout the update and so must not change. Rows already done
            // keep old values that nobody reads again.
            if (j == v || done[static_cast<size_t>(j)]) continue;
            w(i, j) -= f * w(j, v);
        }
    }
}

struct Search {
    BestSubsetState* st;
    int32_t q;                   // candidates without the border
    double eps;                  // pivot tolerance on the standardized scale
    std::vector<int32_t> order;  // the free candidates in search order
    // Indexed by candidate number, not by position in the search order. It always has exactly size
    // entries set, apart from the moment between the two updates in walk.
    std::vector<uint8_t> mask;   // current subset
    int32_t size = 0;
};

// Offers a subset of size s (1-based) with residual r to its list.
void offer(BestSubsetState* st, int32_t s, double r, const std::vector<uint8_t>& mask) {
    // Each size has its own run of st->best entries, sorted by rising residual: with best = 3,
    // size 2 uses entries 3 to 5. Sizes outside START..STOP are dropped.
    if (s < st->start || s > st->stop || s < 1) return;
    const size_t base = static_cast<size_t>(s - 1) * static_cast<size_t>(st->best);
    const size_t last = base + static_cast<size_t>(st->best) - 1;
    // Beating the last entry is enough to get in. Empty entries hold 2.0, and no residual exceeds
    // 1, so they lose to every real subset. The negated test also turns away a residual that is
    // not a number.
    if (!(r < st->residual[last])) return;
    // A subset already in the list is not stored twice.
    for (size_t i = base; i <= last; i++)
        if (st->stored[i] && st->masks[i] == mask) return;
    size_t pos = base;
    while (pos <= last && st->residual[pos] <= r) pos++;
    // Shifting runs from the end so that no entry is overwritten before it has moved; the worst
    // one falls off. Equal residuals stay ahead of the newcomer.
    for (size_t i = last; i > pos; i--) {
        st->residual[i] = st->residual[i - 1];
        st->masks[i] = st->masks[i - 1];
        st->stored[i] = st->stored[i - 1];
    }
    st->residual[pos] = r;
    st->masks[pos] = mask;
    st->stored[pos] = 1;
}

// Whether a subset of size s with residual r would enter its kept list: never outside
// START..STOP, else when r is below the worst kept residual (2 while the list is not full).
bool improves(const BestSubsetState* st, int32_t s, double r) {
    if (s < st->start || s > st->stop) return false;
    // The entry read is the last of the run for size s, the same one that offer compares with.
    return r < st->residual[static_cast<size_t>(s) * static_cast<size_t>(st->best) - 1];
}

// The subsets of the current base with free variables from position `from` of the order.
void walk(Search& s, Work& w, std::vector<char>& done, int32_t from, double residual) {
    // Depth first, each branch using only later positions, so every subset comes up at most once.
    // For the order a, b, c the sequence is a, ab, abc, ac, b, bc, c. On return mask, size and
    // done are as they were on entry.
    const int32_t nFree = static_cast<int32_t>(s.order.size());
    if (from >= nFree) return;
    wtpoll();
    // Bound: no subset below this node has a residual under that of base + every free one.
    {
        // Adding variables can only lower the residual, so the value with all free ones added is a
        // floor for the whole branch. It is worked out on copies because the real state is still
        // needed below.
        Work all = w;
        std::vector<char> d2 = done;
        double r = residual;
        int32_t added = 0;
        for (int32_t p = from; p < nFree; p++) {
            int32_t v = s.order[static_cast<size_t>(p)];
            if (all(v, v) <= s.eps) continue;
            r -= all(s.q, v) * all(s.q, v) / all(v, v);
            pivot(all, v, d2);
            d2[static_cast<size_t>(v)] = 1;
            added++;
        }
        bool improvable = false;
        // The same floor is held against each size the branch can reach. If it beats the worst
        // kept residual for none of them, the branch is abandoned without listing its subsets.
        for (int32_t k = 1; k <= added && !improvable; k++) improvable = improves(s.st, s.size + k, r);
        if (!improvable) return;
    }
    for (int32_t p = from; p < nFree; p++) {
        int32_t v = s.order[static_cast<size_t>(p)];
        // The pivot is what is left of v after the variables already in the subset. At or below
        // the tolerance v depends on them and adds nothing, so the subset is skipped.
        const double d = w(v, v);
        if (d <= s.eps) continue;
        s.st->smallestPivot = std::min(s.st->smallestPivot, d);
        // Only one division is needed per subset. From a residual of 1, with w(q, v) = 3 and a
        // pivot of 1, the new residual is 1 - 9 = -8, a score statistic of 9.
        const double r = residual - w(s.q, v) * w(s.q, v) / d;
        s.mask[static_cast<size_t>(v)] = 1;
        s.size++;
        offer(s.st, s.size, r, s.mask);
        // At the last position no variable is left to add, so the costly copy of the matrix is
        // avoided.
        if (p + 1 < nFree) {
            Work child = w;
            pivot(child, v, done);
            done[static_cast<size_t>(v)] = 1;
            s.st->work++;
            walk(s, child, done, p + 1, r);
            // Takes back the mark for the next sibling, which works on w without v pivoted.
            done[static_cast<size_t>(v)] = 0;
        }
        s.mask[static_cast<size_t>(v)] = 0;
        s.size--;
    }
}

// The BestSubsets table; 0.
int32_t logirsp(LogiControl* ctl, BestSubsetState* st) {
    if (ctl->outputManager == nullptr) return 0;
    const int32_t q = st->nCandidates;
    std::vector<std::string> names(static_cast<size_t>(q));
    int32_t width = 0;
    // The column is made wide enough for all candidates together, one separator each, so the
    // largest subset fits. Names of 3 and 5 characters need 4 + 6 = 10.
    for (int32_t c = 0; c < q; c++) {
        const char* n = st->names[static_cast<size_t>(st->candidates[static_cast<size_t>(c)])];
        names[static_cast<size_t>(c)] = std::string(n, static_cast<size_t>(trimmedLength(n, st->nameLength)));
        width += static_cast<int32_t>(names[static_cast<size_t>(c)].size()) + 1;
    }
    width = std::max(width, 1);
    std::vector<char> text(static_cast<size_t>(width) + 1, ' ');
    char control = ' ';
    int32_t number = 0;
    double score = 0.0;
    void* t = createDataObject(ctl->outputManager, "BestSubsets", msgText(MSG_TITLE));
    // The columns are bound to these local variables. Each row is made by changing them and then
    // emitting, so they have to live until the instance is closed.
    addColumn(t, COL_CONTROL, "control_var", nullptr, 0, &control);
    addColumn(t, COL_INT, "NumberOfVariables", msgText(MSG_NUMBER), 0, &number);
    addColumn(t, COL_DOUBLE, "ScoreChiSq", msgText(MSG_SCORE), 0, &score);
    addColumn(t, COL_TEXT, "VariablesInModel", msgText(MSG_VARIABLES), width, text.data());
    t = endDefinition(t);
    void* inst = openReportInstance(ctl, t, "plov.Tlogistic.BestSubsets");
    for (int32_t s = 1; s <= q; s++) {
        bool first = true;
        for (int32_t b = 0; b < st->best; b++) {
            const size_t e = static_cast<size_t>(s - 1) * static_cast<size_t>(st->best) + static_cast<size_t>(b);
            // A size may have fewer subsets than BEST, or lie outside START..STOP; its unfilled
            // entries give no rows.
            if (!st->stored[e]) continue;
            std::fill(text.begin(), text.end(), ' ');
            size_t pos = 0;
            number = 0;
            // Variables in the order of the matrix (slope order).
            std::vector<int32_t> in;
            for (int32_t c = 0; c < q; c++)
                if (st->masks[e][static_cast<size_t>(c)]) in.push_back(c);
            std::sort(in.begin(), in.end(), [&](int32_t x, int32_t y) {
                return st->candidates[static_cast<size_t>(x)] < st->candidates[static_cast<size_t>(y)];
            });
            for (int32_t c : in) {
                const std::string& n = names[static_cast<size_t>(c)];
                std::memcpy(text.data() + pos, n.data(), std::min(n.size(), text.size() - pos));
                pos = std::min(text.size(), pos + n.size() + 1);
                number++;
            }
            // Reverses the corner of 1: a residual of -11.5 is a score chi-square of 12.5. Entries
            // are sorted by rising residual, so the rows of a size come out with the largest
            // statistic first.
            score = 1.0 - st->residual[e];
            // Marks the first row of each subset size; the other rows carry a blank.
            control = first ? '1' : ' ';
            first = false;
            emitReportRow(inst);
        }
    }
    closeReportInstance(ctl, inst);
    return 0;
}

}  // namespace

int32_t zrsqi(const double* matrix, int32_t m, const int32_t* candidates, int32_t nCandidates,
              int32_t best, int32_t forced, int32_t start, int32_t stop, double singular,
              const double* reference, const char* const* names, int32_t nameLength,
              BestSubsetState* st) {
    // Input that cannot be searched is refused with 1 before anything in st is changed.
    if (matrix == nullptr || m < 2 || candidates == nullptr || nCandidates < 1 || best < 1) return 1;
    st->m = m;
    st->matrix.assign(matrix, matrix + at(m - 1, m - 1) + 1);
    st->candidates.assign(candidates, candidates + nCandidates);
    // The border, the last row of the matrix, is appended as an extra entry after the candidates.
    // Loops to q inclusive therefore cover it, and loops below q do not.
    st->candidates.push_back(m - 1);
    st->nCandidates = nCandidates;
    // The forced variables are the leading candidates, so their number cannot exceed the list.
    st->forced = std::clamp(forced, 0, nCandidates);
    st->best = best;
    st->start = std::max(start, 1);
    st->stop = std::max(stop, 1);
    st->singular = singular;
    st->reference.assign(reference, reference + m);
    // Only the pointers are kept. The caller's name texts have to outlive st.
    st->names.assign(names, names + m);
    st->nameLength = nameLength;
    const size_t entries = static_cast<size_t>(best) * static_cast<size_t>(nCandidates);
    // 2.0 marks an empty entry, since residuals start at 1 and only fall.
    st->residual.assign(entries, 2.0);
    st->masks.assign(entries, std::vector<uint8_t>(static_cast<size_t>(nCandidates), 0));
    st->stored.assign(entries, 0);
    return 0;
}

int32_t zrsqfrw(BestSubsetState* st) {
    // Checks the input, scales it, takes in the forced variables, orders the others and starts the
    // walk. Returns 0 on success, 4 for a bad candidate or name, 6 for too many candidates, 7 when
    // no free candidate has a usable pivot, and 12 for a diagonal that is too small.
    const int32_t q = st->nCandidates;
    const int32_t m = st->m;
    // Replaces the corner in the copy held by st, so the caller's matrix is not altered. It makes
    // the border's own scale factor 1, which leaves the score statistic unscaled.
    st->matrix[at(m - 1, m - 1)] = 1.0;
    // Validation of the candidate list and the names.
    std::vector<char> seen(static_cast<size_t>(m), 0);
    // The loop includes the border entry, so a candidate that names the border row is caught as a
    // repeat.
    for (int32_t c = 0; c <= q; c++) {
        int32_t v = st->candidates[static_cast<size_t>(c)];
        if (v < 0 || v >= m || seen[static_cast<size_t>(v)]) return 4;
        seen[static_cast<size_t>(v)] = 1;
    }
    for (int32_t c = 0; c < q; c++) {
        const char* a = st->names[static_cast<size_t>(st->candidates[static_cast<size_t>(c)])];
        if (a == nullptr || a[0] == ' ') return 4;
        // Names are compared over the full nameLength bytes, so each must be padded to that
        // length.
        for (int32_t d = 0; d < c; d++)
            if (std::memcmp(a, st->names[static_cast<size_t>(st->candidates[static_cast<size_t>(d)])], static_cast<size_t>(st->nameLength)) == 0)
                return 4;
    }
    std::vector<double> scale(static_cast<size_t>(q) + 1);
    for (int32_t c = 0; c <= q; c++) {
        int32_t v = st->candidates[static_cast<size_t>(c)];
        double diag = st->matrix[at(v, v)];
        double ref = c < q ? st->reference[static_cast<size_t>(v)] : 1.0;
        // The adjusted diagonal is measured against the reference, its size before adjustment.
        // With a reference of 100 it must exceed about 1.1e-12. Written as negations, the tests
        // also refuse a value that is not a number.
        if (!(diag > kEps * 100.0 * ref) || !(diag > 0.0)) return 12;
        scale[static_cast<size_t>(c)] = 1.0 / std::sqrt(diag);
    }
    // Rounding error is taken to grow with the number of candidates. The limit of 0.01 is reached
    // at 671,089 of them.
    const double qq = q / 67108864.0;   // 2^26
    if (qq >= 0.01) return 6;
    // A criterion outside 0 to 1 is replaced by the size-based value. For q = 10 that value is
    // about 1.5e-7: with singular at 1e-4, eps1 is 1e-4 and eps2 is 1.5e-7. The smaller one
    // decides which pivots are skipped, the larger one when to warn or give up.
    const double eps1 = st->singular >= 0.0 && st->singular < 1.0 ? st->singular : qq;
    const double eps2 = std::min(qq, eps1);

    // The standardized principal submatrix of the candidates and the border.
    Work w{q + 1, std::vector<double>(at(q, q) + 1)};
    for (int32_t i = 0; i <= q; i++)
        for (int32_t j = 0; j <= i; j++)
            w(i, j) = st->matrix[at(st->candidates[static_cast<size_t>(i)], st->candidates[static_cast<size_t>(j)])] *
                      scale[static_cast<size_t>(i)] * scale[static_cast<size_t>(j)];

    Search s{st, q, eps2, {}, std::vector<uint8_t>(static_cast<size_t>(q), 0), 0};
    std::vector<char> done(static_cast<size_t>(q) + 1, 0);
    double residual = 1.0;
    for (int32_t c = 0; c < st->forced; c++) {
        // A forced variable that depends on those before it is reported and left out. It is not
        // among the free candidates either, so no subset will contain it.
        if (w(c, c) < eps2) {
            xpmlog(MSG_SET_LIBRARY, MSG_FORCED_SINGULAR, {hostText(st->names[static_cast<size_t>(st->candidates[static_cast<size_t>(c)])], st->nameLength)});
            continue;
        }
        residual -= w(q, c) * w(q, c) / w(c, c);
        pivot(w, c, done);
        done[static_cast<size_t>(c)] = 1;
        s.mask[static_cast<size_t>(c)] = 1;
        s.size++;
    }
    // The free candidates ordered by their entry gain, largest first, on the forced base.
    {
        // Works on copies, because the walk has to start from the matrix with just the forced
        // variables pivoted. Trying the strongest candidates first fills the lists with low
        // residuals early, and the bound in walk then cuts more branches.
        Work o = w;
        std::vector<char> d2 = done;
        std::vector<int32_t> rest;
        for (int32_t c = st->forced; c < q; c++) rest.push_back(c);
        double largestBound = 0.0;
        while (!rest.empty()) {
            int32_t bestAt = -1;
            double bestGain = -1.0;
            for (size_t r = 0; r < rest.size(); r++) {
                int32_t v = rest[r];
                largestBound = std::max(largestBound, o(v, v));
                if (o(v, v) < eps2) continue;
                double gain = o(q, v) * o(q, v) / o(v, v);
                if (gain > bestGain) {
                    bestGain = gain;
                    bestAt = static_cast<int32_t>(r);
                }
            }
            // Applies to the first round only: if no free candidate has a pivot of at least eps1
            // on the forced base, there is nothing worth searching.
            if (s.order.empty() && largestBound < eps1) return 7;
            if (bestAt < 0) break;
            int32_t v = rest[static_cast<size_t>(bestAt)];
            s.order.push_back(v);
            pivot(o, v, d2);
            d2[static_cast<size_t>(v)] = 1;
            rest.erase(rest.begin() + bestAt);
        }
        // Dependent candidates stay at the end of the order; the walk skips their pivots.
        for (int32_t v : rest) s.order.push_back(v);
    }
    // The forced variables alone form a subset too, which walk never offers since it starts by
    // adding one.
    if (s.size > 0) offer(st, s.size, residual, s.mask);
    walk(s, w, done, 0, residual);
    if (st->smallestPivot < eps1) xpmlog(MSG_SET_LIBRARY, MSG_SMALL_PIVOT);
    return 0;
}

void zrsqfr(BestSubsetState* st) { *st = BestSubsetState{}; }

int32_t logirsm(LogiControl* ctl) {
    // Printing is the only result of this step, so without it nothing is computed. Otherwise the
    // return is 2 when no slope can be used and 1 once the search has run, even if it failed; a
    // failure shows in the return code raised on ctl.
    if (ctl->noPrint) return 0;
    const FitDims d = fitDims(ctl);
    if (d.p == 0) xpmlog(PROC_MSG_SET, MSG_NO_SLOPES);
    const int32_t order = d.n + 1;
    const size_t size = static_cast<size_t>(borderedSize(d.n));
    std::vector<double> M(size), W(size), work(static_cast<size_t>(order) + 1), tol(static_cast<size_t>(d.n));
    logiscp(ctl, ctl->startVector, M.data());
    std::vector<double> diag(static_cast<size_t>(d.n));
    for (int32_t i = 0; i < d.n; i++) {
        diag[static_cast<size_t>(i)] = M[static_cast<size_t>(diagonalAt(i))];
        // Measured before the intercepts are swept out, so a slope that is nearly constant is
        // judged against its full size.
        tol[static_cast<size_t>(i)] = diag[static_cast<size_t>(i)] > 0.0 ? ctl->singular * diag[static_cast<size_t>(i)] : ctl->singular;
    }
    std::vector<char> status(static_cast<size_t>(order) + 1, NOT_SWEPT);
    // Sweeping the intercepts first makes every later statistic one of adding slopes to the
    // intercept-only model.
    if (!ctl->noInt)
        for (int32_t i = 0; i < d.k; i++) zsweep(M.data(), i, order, status.data(), work.data(), tol[static_cast<size_t>(i)]);
    // The slopes are swept in W only to find those that are independent of the ones before them. M
    // must stay adjusted for the intercepts alone, as the search starts from it.
    W = M;
    std::vector<char> slopeStatus = status;
    std::vector<int32_t> candidates;
    // The 1 added allows for the dummy row 0 of the score matrix: the first slope becomes
    // candidate 1.
    for (int32_t i = d.k; i < d.n; i++)
        if (zsweep(W.data(), i, order, slopeStatus.data(), work.data(), tol[static_cast<size_t>(i)]) == 1)
            candidates.push_back(i - d.k + 1);
    if (static_cast<int32_t>(candidates.size()) < d.p) {
        selectionNote(ctl, 1, MSG_DEPENDENT);
        logiplc(ctl, slopeStatus.data(), W.data());
    }
    if (candidates.empty()) return 2;

    // The score matrix of order p + 2: a dummy row, the adjusted slopes, the score row.
    const int32_t m = d.p + 2;
    std::vector<double> S(at(m - 1, m - 1) + 1, 0.0);
    for (int32_t i = 1; i < m; i++)
        for (int32_t j = 1; j <= i; j++) S[at(i, j)] = M[at(d.k + i - 1, d.k + j - 1)];
    // The border's reference stays 1. The others are the diagonals from before the intercept
    // sweep, against which zrsqfrw measures what is left.
    std::vector<double> reference(static_cast<size_t>(m), 1.0);
    const int32_t lastIntercept = d.k - 1;
    reference[0] = diag[static_cast<size_t>(std::max(lastIntercept, 0))];
    for (int32_t j = 1; j <= d.p; j++) reference[static_cast<size_t>(j)] = diag[static_cast<size_t>(d.k + j - 1)];

    // Names: the last intercept, then the slopes, blank-padded to the longest.
    const NameEntry* pn = ctl->currentParmNames != nullptr ? ctl->currentParmNames : ctl->parmNames;
    int32_t nameLength = 1;
    // One common length is needed because names are compared and printed as fixed-width fields.
    for (int32_t i = std::max(lastIntercept, 0); pn != nullptr && i < d.n; i++) nameLength = std::max<int32_t>(nameLength, pn[i].length);
    std::vector<char> nameBlock(static_cast<size_t>(m) * static_cast<size_t>(nameLength), ' ');
    std::vector<const char*> names(static_cast<size_t>(m));
    for (int32_t j = 0; j < m; j++) {
        char* at0 = nameBlock.data() + static_cast<size_t>(j) * static_cast<size_t>(nameLength);
        int32_t src = j == 0 ? std::max(lastIntercept, 0) : d.k + j - 1;
        if (pn != nullptr && j < m - 1 && pn[src].text != nullptr && pn[src].length > 0)
            std::memcpy(at0, pn[src].text, static_cast<size_t>(std::min<int32_t>(pn[src].length, nameLength)));
        names[static_cast<size_t>(j)] = at0;
    }
    // This text is not padded to nameLength, which is harmless because the name checks and the
    // table use candidates only, never the border.
    names[static_cast<size_t>(m - 1)] = "_response_";

    const int32_t q = static_cast<int32_t>(candidates.size());
    static const int32_t defaults[10] = {1, 2, 3, 6, 10, 20, 35, 70, 126, 252};
    // An explicit BEST= wins. Up to 10 candidates the table decides, for instance 10 subsets per
    // size for 5 candidates; beyond that as many are kept as there are candidates, so 12 for 12.
    int32_t best = ctl->best > 0 ? static_cast<int32_t>(ctl->best) : q <= 10 ? defaults[q - 1] : q;
    BestSubsetState st;
    int32_t rc = zrsqi(S.data(), m, candidates.data(), q, best, static_cast<int32_t>(ctl->include),
                       static_cast<int32_t>(std::max<uint32_t>(ctl->startEffects, 1)),
                       static_cast<int32_t>(std::max<uint32_t>(ctl->stopEffects, 1)), ctl->singular,
                       reference.data(), names.data(), nameLength, &st);
    if (rc != 0) return rc;
    rc = zrsqfrw(&st);
    if (rc == 0) {
        logirsp(ctl, &st);
    } else {
        // The code is turned into its message by an offset of 3, so 7 gives 271 + 7 - 3 = 275.
        xpmlog(PROC_MSG_SET, MSG_SEARCH_FIRST + rc - 3);
        if (rc != 11) raiseReturnCode(ctl, RC_FIT_FAILED);
    }
    zrsqfr(&st);
    return 1;
}
