// The network algorithm: for each exact test, the conditional distribution of the test's
// sufficient statistics given the observed values of all the others. Stage i of a network adds
// collapsed row i: every partial-sum vector of the rows before it (a node, with its count of
// response vectors) spawns one child per number of events y = 0..m of the row, weighted by
// C(m, y); children that can no longer reach the observed conditioning statistics are dropped.
//
// Each column's values are integer multiples of a step (its lattice), so a node's partial sums
// are exact integers, packed into one or a few 64-bit words: the conditioning parameters in the
// high fields, the test's parameters below. A stage is a list of blocks of nodes with the same
// conditioning sums, each block two flat arrays (keys and counts) in key order. A block of the
// next stage is the merge of the sorted runs "parent block plus y times the row" that lead to it,
// equal keys adding their counts; blocks are merged in pieces of consecutive keys (by several
// threads when THREADS allows), and a parent block is freed once the last piece it feeds is
// built.
//
// Counts share one power-of-two exponent per stage, renormalised as they grow (doubles for small
// networks, long doubles past them): they never overflow and keep double precision relative to
// one another.
#include "exact/network.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <new>
#include <numeric>
#include <thread>

#include "host/hostcalls.h"
#include "host/threads.h"

namespace {

// A stage's counts are renormalised when their largest leaves [2^-RENORMALISE_BITS, 2^RENORMALISE_BITS].
constexpr int RENORMALISE_BITS = 8192;
// Column sums stay below this in lattice units, and a key word packs fields up to it.
constexpr double LATTICE_LIMIT = 4611686018427387904.0;   // 2^62
constexpr uint64_t WORD_CAPACITY = uint64_t{1} << 62;
const double POWERS_OF_TEN[EXACT_MAX_DECIMALS + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// Reads every collapsed row (nparm + nlev doubles each) from the start of the rows file.
bool ReadRows(ExactProblem* problem, std::vector<double>* rows) {
    const int32_t width = problem->nparm + problem->nlev;
    rows->assign(static_cast<size_t>(problem->nrows) * width, 0.0);
    if (problem->nrows == 0) return true;
    if (problem->rowsFile == nullptr || xcpoint(problem->rowsFile, UTIL_POINT_START) != 0) return false;
    for (int32_t i = 0; i < problem->nrows; i++)
        if (xcread(problem->rowsFile, rows->data() + static_cast<size_t>(i) * width,
                   static_cast<int64_t>(width) * 8) != 0)
            return false;
    return true;
}

// Number of subjects of a collapsed row.
double RowTotal(const double* row, int32_t nparm, int32_t nlev) {
    double m = 0.0;
    for (int32_t l = 0; l < nlev; l++) m += row[nparm + l];
    return m;
}

// True when all n values are zero.
bool AllZero(const double* x, int32_t n) {
    for (int32_t j = 0; j < n; j++)
        if (x[j] != 0.0) return false;
    return true;
}

// The integer a value stands for before the column's common step is divided out.
double RawMultiple(const ColumnLattice& c, double x) {
    return c.grid ? std::nearbyint(std::ldexp(x / c.scale, EXACT_GRID_BITS))
                  : std::nearbyint(x * POWERS_OF_TEN[c.decimals]);
}

// A value as its count of the column's common steps.
int64_t LatticeMultiple(const ColumnLattice& c, double x) {
    return static_cast<int64_t>(RawMultiple(c, x)) / c.step;
}

// The lattice of column j: the fewest decimals that give back every value exactly, and the
// greatest common divisor of the integers; the grid when no such decimals exist or the column's
// total would leave the exact integers.
ColumnLattice FindLattice(const std::vector<double>& rows, int32_t nrows, int32_t width, int32_t nparm,
                          int32_t nlev, int32_t j, double scale) {
    ColumnLattice c{false, 0, 1, scale};
    bool found = false;
    for (int32_t d = 0; d <= EXACT_MAX_DECIMALS && !found; d++) {
        c.decimals = d;
        found = true;
        double total = 0;
        for (int32_t i = 0; i < nrows && found; i++) {
            const double* row = rows.data() + static_cast<size_t>(i) * width;
            const double q = std::nearbyint(row[j] * POWERS_OF_TEN[d]);
            total += std::fabs(q) * RowTotal(row, nparm, nlev);
            found = q / POWERS_OF_TEN[d] == row[j] && total < LATTICE_LIMIT;
        }
    }
    if (!found) {
        c.grid = true;
        c.decimals = 0;
    }
    int64_t g = 0;
    for (int32_t i = 0; i < nrows; i++)
        g = std::gcd(g, static_cast<int64_t>(std::fabs(RawMultiple(c, rows[static_cast<size_t>(i) * width + j]))));
    c.step = g > 0 ? g : 1;
    return c;
}

// One field of a packed key: a parameter's partial sum, offset by its least attainable value.
struct KeyField {
    int32_t parm;
    int32_t word;
    uint64_t radix;
    uint64_t range;
    int64_t low;
};

// The packing of a network's keys: fields from the most significant, conditioning parameters
// first; a field never straddles two words.
struct KeyLayout {
    int32_t nwords = 0;
    int32_t nconditioning = 0;
    std::vector<KeyField> fields;
    // The block of a key: its words before blockWord and word blockWord divided by blockRadix
    // (blockWord -1: no conditioning parameter, a single block).
    int32_t blockWord = -1;
    uint64_t blockRadix = 1;
};

// Lays out the fields from each parameter's attainable range; false when a field is too wide.
bool LayoutKeys(const std::vector<int64_t>& low, const std::vector<int64_t>& high,
                const std::vector<uint8_t>& testMask, KeyLayout* k) {
    const int32_t nparm = static_cast<int32_t>(low.size());
    k->fields.clear();
    for (int32_t pass = 0; pass < 2; pass++)
        for (int32_t j = 0; j < nparm; j++)
            if ((testMask[j] != 0) == (pass == 1))
                k->fields.push_back(KeyField{j, 0, 1, static_cast<uint64_t>(high[j] - low[j]) + 1, low[j]});
    k->nconditioning = 0;
    for (int32_t j = 0; j < nparm; j++)
        if (testMask[j] == 0) k->nconditioning++;
    int32_t word = 0;
    uint64_t used = 1;
    for (KeyField& f : k->fields) {
        if (f.range > WORD_CAPACITY) return false;
        if (used > WORD_CAPACITY / f.range) {
            word++;
            used = 1;
        }
        f.word = word;
        used *= f.range;
    }
    k->nwords = word + 1;
    uint64_t radix = 1;
    for (size_t q = k->fields.size(); q-- > 0;) {
        if (q + 1 < k->fields.size() && k->fields[q + 1].word != k->fields[q].word) radix = 1;
        k->fields[q].radix = radix;
        radix *= k->fields[q].range;
    }
    if (k->nconditioning > 0) {
        const KeyField& last = k->fields[static_cast<size_t>(k->nconditioning - 1)];
        k->blockWord = last.word;
        k->blockRadix = last.radix;
    }
    return true;
}

// The sum one field of a key holds.
int64_t FieldValue(const KeyField& f, const uint64_t* key) {
    return static_cast<int64_t>(key[f.word] / f.radix % f.range) + f.low;
}

// The key of the sums `sums` (one per parameter).
void EncodeKey(const KeyLayout& k, const std::vector<int64_t>& sums, uint64_t* key) {
    std::fill(key, key + k.nwords, 0);
    for (const KeyField& f : k.fields) key[f.word] += static_cast<uint64_t>(sums[f.parm] - f.low) * f.radix;
}

// Orders two keys word by word: -1, 0 or 1.
int CompareKeys(const uint64_t* a, const uint64_t* b, int32_t nwords) {
    for (int32_t w = 0; w < nwords; w++)
        if (a[w] != b[w]) return a[w] < b[w] ? -1 : 1;
    return 0;
}

// One stage of a network: nwords key words per node and the nodes' counts, in key order.
// Counts are doubles when the counts of one stage cannot span more than the double range
// (at most DOUBLE_COUNT_SUBJECTS subjects), long doubles otherwise.
constexpr double DOUBLE_COUNT_SUBJECTS = 480;
template <typename Count>
struct StageBlock {
    std::vector<uint64_t> keys;
    std::vector<Count> counts;
};
// The nodes of a stage are in blocks of equal conditioning sums, blocks in key order.
template <typename Count>
struct Stage {
    std::vector<StageBlock<Count>> blocks;
    int64_t exponent = 0;   // count of node i = counts[i] · 2^exponent
};

// The exponent past which a stage's counts are renormalised.
template <typename Count>
constexpr int RenormaliseBits() { return sizeof(Count) == sizeof(double) ? 256 : RENORMALISE_BITS; }

// A collapsed row in lattice units, with its binomial coefficients.
struct NetworkRow {
    std::vector<int64_t> q;              // per parameter
    int32_t m = 0;
    bool zero = false;
    std::vector<uint64_t> delta;         // the packed row: added y times to a parent's key words
    std::vector<long double> binomial;   // C(m, y) · 2^-binomialExponent, y = 0..m
    int64_t binomialExponent = 0;
    int32_t firstOver = 0;               // the first y whose coefficient exact counts cannot hold (m + 1: none)
};

// The binomial coefficients of a row. firstOver follows the exact counts' recurrence
// C·(m − y + 1)/y rounded at each step, which stops at the first C past 2^53; the coefficients
// themselves are exact below 2^64 and renormalised past 2^RENORMALISE_BITS.
void RowBinomials(NetworkRow* r) {
    const int32_t m = r->m;
    r->firstOver = m + 1;
    double C = 1.0;
    for (int32_t y = 1; y <= m; y++) {
        double ratio = static_cast<double>(m - y + 1) / y;
        if (C > EXACT_COUNT_LIMIT / ratio) {
            r->firstOver = y;
            break;
        }
        C = std::floor(C * ratio + 0.5);
    }
    r->binomial.assign(static_cast<size_t>(m) + 1, 1.0L);
    r->binomialExponent = 0;
    const long double exactLimit = 18446744073709551616.0L;   // 2^64
    long double c = 1.0L;
    for (int32_t y = 1; y <= m; y++) {
        const long double product = c * static_cast<long double>(m - y + 1);
        const bool exact = r->binomialExponent == 0 && product < exactLimit;
        c = exact ? std::nearbyint(product / y) : product / y;
        if (c > std::ldexp(1.0L, RENORMALISE_BITS)) {
            for (int32_t z = 0; z < y; z++) r->binomial[z] = std::ldexp(r->binomial[z], -RENORMALISE_BITS);
            c = std::ldexp(c, -RENORMALISE_BITS);
            r->binomialExponent += RENORMALISE_BITS;
        }
        r->binomial[y] = c;
    }
}

// The network's rows in lattice units, in file order.
std::vector<NetworkRow> LatticeRows(const std::vector<double>& rows, int32_t nrows, int32_t nparm, int32_t nlev,
                                    const std::vector<ColumnLattice>& lattice) {
    const int32_t width = nparm + nlev;
    std::vector<NetworkRow> out(static_cast<size_t>(nrows));
    for (int32_t i = 0; i < nrows; i++) {
        const double* row = rows.data() + static_cast<size_t>(i) * width;
        NetworkRow& r = out[i];
        r.m = static_cast<int32_t>(RowTotal(row, nparm, nlev));
        r.zero = AllZero(row, nparm);
        r.q.resize(static_cast<size_t>(nparm));
        for (int32_t j = 0; j < nparm; j++) r.q[j] = LatticeMultiple(lattice[j], row[j]);
        if (!r.zero) RowBinomials(&r);
    }
    return out;
}

// The state one network's stages share.
struct NetworkState {
    ExactProblem* problem;
    NetworkBlock* block;
    KeyLayout layout;
    std::vector<int64_t> remainingLow, remainingHigh;   // attainable sums over the rows still to come
    bool countFlag = false, countNoted = false, binomFlag = false, binomNoted = false;
    bool statusStarted = false;
    int32_t stage = 0;
};

// The one-time notes, the status line, the time limit and the host poll, between parents.
// Returns 0, or 3 past MAXTIME (message 843 logged).
int32_t BetweenParents(NetworkState* s, double parentsDone, double parentsInStage) {
    ExactProblem* problem = s->problem;
    if (s->countFlag && !s->countNoted) {
        xpmlog(PROC_MSG_SET, 853, {hostDouble(EXACT_COUNT_LIMIT)});
        s->countNoted = true;
    }
    if (problem->noFreqLimit && s->binomFlag && !s->binomNoted) {
        xpmlog(PROC_MSG_SET, 849);
        s->binomNoted = true;
    }
    const double now = wzdttme();
    const double elapsed = now - s->block->startTime;
    if (problem->statusTime != 0 && s->block->lastStatusTime < now - problem->statusTime) {
        if (!s->statusStarted) {
            xpmlog(PROC_MSG_SET, 852, {hostInt(problem->nrows)});
            s->statusStarted = true;
        }
        double percent = parentsInStage > 0 ? parentsDone * 100.0 / parentsInStage : 100.0;
        xpslog("%7t%12.1f   %12d      %6.2f", {hostDouble(elapsed), hostInt(s->stage), hostDouble(percent)});
        s->block->lastStatusTime = now;
    }
    if (elapsed > problem->maxTime) {
        xpmlog(PROC_MSG_SET, 843, {hostInt(problem->maxTime)});
        return 3;
    }
    wtpoll();
    return 0;
}

// The y values the children of each block of parents may take: the y loop of one parent runs
// up, a child being infeasible when some conditioning sum can no longer reach its observed
// value (the first such parameter decides), and stops at the first infeasible y after which
// every larger y is infeasible too.
struct StageBlocks {
    std::vector<uint8_t> feasible;    // per block, m + 1 flags
    int32_t lastReached = 0;          // the largest y any parent's loop reaches
};

// Marks, per block of parents, the y values whose children can still reach every observed conditioning sum.
template <typename Count>
void FindBlocks(NetworkState* s, const Stage<Count>& parents, const NetworkRow& row, StageBlocks* b) {
    const KeyLayout& k = s->layout;
    const size_t span = static_cast<size_t>(row.m) + 1;
    const std::vector<int64_t>& t = s->block->observed;
    b->feasible.assign(parents.blocks.size() * span, 0);
    b->lastReached = 0;
    std::vector<int64_t> sums(static_cast<size_t>(k.nconditioning));
    for (size_t bl = 0; bl < parents.blocks.size(); bl++) {
        const uint64_t* first = parents.blocks[bl].keys.data();
        for (int32_t c = 0; c < k.nconditioning; c++) sums[c] = FieldValue(k.fields[c], first);
        int32_t reached = row.m;
        for (int32_t y = 0; y <= row.m; y++) {
            bool feasible = true, stop = false;
            for (int32_t c = 0; c < k.nconditioning && feasible; c++) {
                const int32_t j = k.fields[c].parm;
                const int64_t child = sums[c] + y * row.q[j];
                if (child + s->remainingLow[j] > t[j]) {
                    feasible = false;
                    stop = row.q[j] >= 0;
                } else if (child + s->remainingHigh[j] < t[j]) {
                    feasible = false;
                    stop = row.q[j] <= 0;
                }
            }
            b->feasible[bl * span + y] = feasible ? 1 : 0;
            if (!feasible && stop) {
                reached = y;
                break;
            }
        }
        b->lastReached = std::max(b->lastReached, reached);
    }
}

// The conditioning part of a key: its words up to the block word, that word cut below the
// block radix (empty without conditioning parameters).
void ConditioningPart(const KeyLayout& k, const uint64_t* key, uint64_t* part) {
    for (int32_t w = 0; w < k.blockWord; w++) part[w] = key[w];
    if (k.blockWord >= 0) part[k.blockWord] = key[k.blockWord] / k.blockRadix;
}

// One run feeding a block of the next stage: the parents of a block, each plus y times the row.
struct Feed {
    size_t block;
    int32_t y;
};

// The memory a stage being built holds, shared by the threads that build it.
struct StageMemory {
    std::atomic<int64_t> bytes{0};
    double budget;
    std::atomic<bool> over{false};
    // Takes `more` bytes; false (and the stage marked over) past the budget.
    bool take(int64_t more) {
        if (static_cast<double>(bytes.fetch_add(more) + more) > budget) {
            over = true;
            return false;
        }
        return true;
    }
};

// One piece of a block of the next stage: the merge of its feeding runs in key order, each
// run cut to the nodes first[f]..last[f] of its parent block, equal keys adding their counts (a
// binary heap of the runs by their child's first key word, the top replaced once per child;
// equal keys in the order of y, so a piece holds the same nodes and counts as that key range of
// the whole block). FIXED_W is the number of key words when it is known at compile time (0:
// k.nwords). The piece grows in `out`, its capacity taken from the memory budget; false past it.
template <typename Count, int FIXED_W>
bool MergePiece(const KeyLayout& k, const Stage<Count>& parents, const NetworkRow& row,
                const std::vector<Count>& binomial, const Feed* feeds, size_t nfeeds, const size_t* first,
                const size_t* last, StageMemory* memory, StageBlock<Count>* out) {
    const size_t W = FIXED_W > 0 ? static_cast<size_t>(FIXED_W) : static_cast<size_t>(k.nwords);
    const int64_t nodeBytes = static_cast<int64_t>(W * sizeof(uint64_t) + sizeof(Count));
    auto compare = [W](const uint64_t* a, const uint64_t* c) {
        if (FIXED_W == 1) return a[0] == c[0] ? 0 : a[0] < c[0] ? -1 : 1;
        return CompareKeys(a, c, static_cast<int32_t>(W));
    };
    std::vector<size_t> at(first, first + nfeeds);
    std::vector<uint64_t> child(nfeeds * W);
    auto settle = [&](size_t f) -> bool {   // the child of run f's current parent
        if (at[f] >= last[f]) return false;
        const uint64_t* key = parents.blocks[feeds[f].block].keys.data() + at[f] * W;
        for (size_t w = 0; w < W; w++) child[f * W + w] = key[w] + static_cast<uint64_t>(feeds[f].y) * row.delta[w];
        return true;
    };
    struct Head {
        uint64_t first;
        size_t f;
    };
    auto before = [&](const Head& a, const Head& c) {
        if (a.first != c.first) return a.first < c.first;
        if (FIXED_W != 1) {
            int cmp = compare(child.data() + a.f * W, child.data() + c.f * W);
            if (cmp != 0) return cmp < 0;
        }
        return feeds[a.f].y < feeds[c.f].y;
    };
    std::vector<Head> heap;
    auto siftDown = [&](size_t i) {
        const size_t n = heap.size();
        const Head moving = heap[i];
        while (true) {
            size_t next = 2 * i + 1;
            if (next >= n) break;
            if (next + 1 < n && before(heap[next + 1], heap[next])) next++;
            if (!before(heap[next], moving)) break;
            heap[i] = heap[next];
            i = next;
        }
        heap[i] = moving;
    };
    size_t expected = 0;
    for (size_t f = 0; f < nfeeds; f++) {
        expected = std::max(expected, last[f] - first[f]);
        if (settle(f)) heap.push_back(Head{child[f * W], f});
    }
    for (size_t i = heap.size() / 2; i-- > 0;) siftDown(i);
    StageBlock<Count>* built = out;
    if (!memory->take(static_cast<int64_t>(expected) * nodeBytes)) return false;
    built->counts.reserve(expected);
    built->keys.reserve(expected * W);
    while (!heap.empty()) {
        const size_t f = heap[0].f;
        const uint64_t* key = child.data() + f * W;
        const StageBlock<Count>& b = parents.blocks[feeds[f].block];
        const Count c = b.counts[at[f]] * binomial[feeds[f].y];
        const size_t n = built->counts.size();
        if (n > 0 && compare(built->keys.data() + (n - 1) * W, key) == 0) {
            built->counts[n - 1] += c;
        } else {
            if (n == built->counts.capacity()) {
                const size_t capacity = n + n / 2 + 1024;
                if (!memory->take(static_cast<int64_t>(capacity - n) * nodeBytes)) return false;
                built->counts.reserve(capacity);
                built->keys.reserve(capacity * W);
            }
            for (size_t w = 0; w < W; w++) built->keys.push_back(key[w]);
            built->counts.push_back(c);
        }
        at[f]++;
        if (settle(f)) {
            heap[0] = Head{child[f * W], f};
        } else {
            heap[0] = heap.back();
            heap.pop_back();
        }
        if (!heap.empty()) siftDown(0);
    }
    return true;
}

// A block of the next stage is merged in pieces of about this many feeding nodes, so that all
// the threads work on the first blocks of the stage and the parents they read are freed early.
constexpr size_t PIECE_NODES = size_t{1} << 18;

// The pieces of the block fed by feeds[0..nfeeds): split keys taken evenly from its longest run,
// and for each split and run the first node whose child reaches the split key. Piece p holds
// the nodes bounds[p·nfeeds + f] .. bounds[(p + 1)·nfeeds + f] of run f (npieces + 1 rows of
// bounds). The split depends only on the data, never on the number of threads.
template <typename Count>
size_t SplitBlock(const KeyLayout& k, const Stage<Count>& parents, const NetworkRow& row, const Feed* feeds,
                  size_t nfeeds, std::vector<size_t>* bounds) {
    const size_t W = static_cast<size_t>(k.nwords);
    size_t total = 0, longest = 0, lf = 0;
    for (size_t f = 0; f < nfeeds; f++) {
        const size_t size = parents.blocks[feeds[f].block].counts.size();
        total += size;
        if (size > longest) {
            longest = size;
            lf = f;
        }
    }
    const size_t npieces = std::max<size_t>(1, std::min(longest, total / PIECE_NODES));
    bounds->assign((npieces + 1) * nfeeds, 0);
    for (size_t f = 0; f < nfeeds; f++) (*bounds)[npieces * nfeeds + f] = parents.blocks[feeds[f].block].counts.size();
    std::vector<uint64_t> split(W), probe(W);
    auto childOf = [&](size_t f, size_t node, uint64_t* key) {
        const uint64_t* parent = parents.blocks[feeds[f].block].keys.data() + node * W;
        for (size_t w = 0; w < W; w++) key[w] = parent[w] + static_cast<uint64_t>(feeds[f].y) * row.delta[w];
    };
    for (size_t p = 1; p < npieces; p++) {
        childOf(lf, p * longest / npieces, split.data());
        for (size_t f = 0; f < nfeeds; f++) {
            size_t lo = 0, hi = parents.blocks[feeds[f].block].counts.size();
            while (lo < hi) {
                const size_t mid = lo + (hi - lo) / 2;
                childOf(f, mid, probe.data());
                if (CompareKeys(probe.data(), split.data(), static_cast<int32_t>(W)) < 0) lo = mid + 1;
                else hi = mid;
            }
            (*bounds)[p * nfeeds + f] = lo;
        }
    }
    return npieces;
}

// The next stage from the parents: every parent's children over the feasible y. Children with
// the same conditioning sums form one block of the new stage, fed by the (parent block, y)
// runs whose conditioning sums lead there. Each block is merged in pieces of consecutive keys,
// taken in key order by up to THREADS threads, and copied at its size once its last piece is
// built; a parent block is freed as soon as the last piece it feeds is built. So the threads
// hold only the pieces they merge, the stage grows in key order as the parents shrink, and each
// block comes out the same whatever the number of threads. The budget counts the parents, the
// blocks built, the pieces' capacity and the runs. Only this thread calls the host (clock,
// poll, messages). Returns 0, 1 past the memory budget, 3 past MAXTIME.
template <typename Count>
int32_t BuildStage(NetworkState* s, Stage<Count>* parents, const NetworkRow& row, const StageBlocks& b,
                   Stage<Count>* out) {
    const KeyLayout& k = s->layout;
    const size_t W = static_cast<size_t>(k.nwords);
    const size_t span = static_cast<size_t>(row.m) + 1;
    const size_t CW = static_cast<size_t>(k.blockWord + 1);
    out->blocks.clear();
    out->exponent = parents->exponent + row.binomialExponent;
    std::vector<Count> binomial(row.binomial.begin(), row.binomial.end());

    // The runs, grouped by the conditioning part of the block they feed, in key order.
    std::vector<Feed> feeds;
    std::vector<uint64_t> target, child(W);
    for (size_t bl = 0; bl < parents->blocks.size(); bl++)
        for (int32_t y = 0; y <= b.lastReached && y <= row.m; y++) {
            if (!b.feasible[bl * span + y]) continue;
            const uint64_t* first = parents->blocks[bl].keys.data();
            for (size_t w = 0; w < W; w++) child[w] = first[w] + static_cast<uint64_t>(y) * row.delta[w];
            feeds.push_back(Feed{bl, y});
            target.resize(target.size() + CW);
            ConditioningPart(k, child.data(), target.data() + target.size() - CW);
        }
    std::vector<size_t> order(feeds.size());
    std::iota(order.begin(), order.end(), size_t{0});
    auto targetOf = [&](size_t i) { return target.data() + i * CW; };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t c) {
        return CompareKeys(targetOf(a), targetOf(c), static_cast<int32_t>(CW)) < 0;
    });
    std::vector<Feed> sorted;
    std::vector<size_t> groupStart;
    for (size_t q = 0; q < order.size(); q++) {
        if (q == 0 || CompareKeys(targetOf(order[q - 1]), targetOf(order[q]), static_cast<int32_t>(CW)) != 0)
            groupStart.push_back(sorted.size());
        sorted.push_back(feeds[order[q]]);
    }
    groupStart.push_back(sorted.size());
    const size_t ngroups = groupStart.size() - 1;
    out->blocks.resize(ngroups);

    size_t parentNodes = 0;
    for (const StageBlock<Count>& pb : parents->blocks) parentNodes += pb.counts.size();
    const size_t nodeBytes = W * sizeof(uint64_t) + sizeof(Count);
    StageMemory memory;
    memory.budget = s->block->memoryBudget;
    memory.bytes = static_cast<int64_t>(parentNodes * nodeBytes +
                                        sorted.size() * (2 * sizeof(Feed) + CW * sizeof(uint64_t) + sizeof(size_t)));

    // The pieces of every block, in key order: piece q is piece q - pieceStart[g] of block g.
    std::vector<size_t> pieceStart(ngroups + 1, 0), pieceGroup;
    std::vector<std::vector<size_t>> bounds(ngroups);
    for (size_t g = 0; g < ngroups; g++) {
        const size_t n = SplitBlock(k, *parents, row, sorted.data() + groupStart[g], groupStart[g + 1] - groupStart[g],
                                    &bounds[g]);
        pieceStart[g + 1] = pieceStart[g] + n;
        pieceGroup.insert(pieceGroup.end(), n, g);
    }
    const size_t npieces = pieceStart[ngroups];
    std::vector<StageBlock<Count>> pieces(npieces);
    std::vector<std::atomic<size_t>> piecesLeft(ngroups);
    for (size_t g = 0; g < ngroups; g++) piecesLeft[g] = pieceStart[g + 1] - pieceStart[g];
    // How many pieces still read each parent block.
    std::vector<std::atomic<int32_t>> remaining(parents->blocks.size());
    for (size_t g = 0; g < ngroups; g++)
        for (size_t q = groupStart[g]; q < groupStart[g + 1]; q++)
            remaining[sorted[q].block] += static_cast<int32_t>(pieceStart[g + 1] - pieceStart[g]);
    for (size_t bl = 0; bl < parents->blocks.size(); bl++)
        if (remaining[bl] == 0) {
            memory.bytes -= static_cast<int64_t>(parents->blocks[bl].counts.size() * nodeBytes);
            parents->blocks[bl] = StageBlock<Count>();
        }
    // The block of its pieces, at its size; each piece is given back as it is copied.
    auto assemble = [&](size_t g) -> bool {
        size_t nodes = 0;
        for (size_t q = pieceStart[g]; q < pieceStart[g + 1]; q++) nodes += pieces[q].counts.size();
        if (!memory.take(static_cast<int64_t>(nodes * nodeBytes))) return false;
        StageBlock<Count>& made = out->blocks[g];
        made.keys.reserve(nodes * W);
        made.counts.reserve(nodes);
        for (size_t q = pieceStart[g]; q < pieceStart[g + 1]; q++) {
            made.keys.insert(made.keys.end(), pieces[q].keys.begin(), pieces[q].keys.end());
            made.counts.insert(made.counts.end(), pieces[q].counts.begin(), pieces[q].counts.end());
            memory.bytes -= static_cast<int64_t>(pieces[q].counts.capacity() * nodeBytes);
            pieces[q] = StageBlock<Count>();
        }
        return true;
    };
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    // Merges the next piece not yet taken, and its block when it is the block's last; false when
    // there are none left (or the stage stopped).
    auto mergeNext = [&]() -> bool {
        size_t q;
        if (stop || (q = next.fetch_add(1)) >= npieces) return false;
        const size_t g = pieceGroup[q], p = q - pieceStart[g];
        const Feed* f = sorted.data() + groupStart[g];
        const size_t n = groupStart[g + 1] - groupStart[g];
        const size_t* first = bounds[g].data() + p * n;
        const size_t* last = first + n;
        // Built in this thread's own record (the records of neighbouring pieces share cache lines).
        StageBlock<Count> built;
        bool ok = W == 1 ? MergePiece<Count, 1>(k, *parents, row, binomial, f, n, first, last, &memory, &built)
                         : MergePiece<Count, 0>(k, *parents, row, binomial, f, n, first, last, &memory, &built);
        pieces[q] = std::move(built);
        if (ok && piecesLeft[g].fetch_sub(1) == 1) ok = assemble(g);
        if (!ok) {
            stop = true;
            return false;
        }
        // A parent block no later piece needs is freed at once.
        for (size_t i = 0; i < n; i++) {
            StageBlock<Count>& pb = parents->blocks[f[i].block];
            if (remaining[f[i].block].fetch_sub(1) == 1) {
                memory.bytes -= static_cast<int64_t>(pb.counts.size() * nodeBytes);
                pb = StageBlock<Count>();
            }
        }
        return true;
    };
    const int32_t nthreads = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(moduleThreads()), npieces));
    std::vector<std::thread> helpers;
    for (int32_t i = 1; i < nthreads; i++)
        helpers.emplace_back([&]() {
            while (mergeNext()) {
            }
        });
    // This thread merges too, looking at the clock between its pieces.
    int32_t rc = 0;
    while (mergeNext())
        if ((rc = BetweenParents(s, static_cast<double>(next), static_cast<double>(npieces))) != 0) stop = true;
    for (std::thread& t : helpers) t.join();
    if (memory.over) return 1;
    if (rc != 0) return rc;
    return 0;
}

// Brings a stage's largest count back near 1 when it has drifted far, and flags counts past 2^53.
template <typename Count>
void FinishStage(NetworkState* s, Stage<Count>* st) {
    Count largest = 0;
    for (const StageBlock<Count>& b : st->blocks)
        for (Count c : b.counts) largest = std::max(largest, c);
    if (largest <= 0) return;
    const int e = std::ilogb(largest);
    if (e > RenormaliseBits<Count>() || e < -RenormaliseBits<Count>()) {
        for (StageBlock<Count>& b : st->blocks)
            for (Count& c : b.counts) c = std::ldexp(c, -e);
        st->exponent += e;
        largest = std::ldexp(largest, -e);
    }
    if (std::ilogb(largest) + st->exponent >= 53 &&
        (st->exponent > 64 || std::ldexp(largest, static_cast<int>(st->exponent)) > EXACT_COUNT_LIMIT))
        s->countFlag = true;
}

// The final nodes as a distribution in key order: each point's sums in the data's units and
// scaled. Returns 0, 1 past the memory budget, 2 when the observed point is not among them.
template <typename Count>
int32_t FinalDistribution(NetworkState* s, const Stage<Count>& st, const double* scale, ExactDistribution* dist,
                          long double* observedCount) {
    const KeyLayout& k = s->layout;
    const int32_t W = k.nwords;
    const int32_t nparm = s->problem->nparm;
    std::vector<uint64_t> observed(static_cast<size_t>(W));
    EncodeKey(k, s->block->observed, observed.data());
    bool found = false;
    size_t G = 0;
    for (const StageBlock<Count>& b : st.blocks) G += b.counts.size();
    // The distribution is held beside the last stage: both within the budget.
    const double pointBytes = 2.0 * nparm * sizeof(double) + sizeof(long double);
    const double nodeBytes = W * sizeof(uint64_t) + sizeof(Count);
    if (static_cast<double>(G) * (pointBytes + nodeBytes) > s->block->memoryBudget) return 1;
    dist->npoints = static_cast<int32_t>(G);
    dist->exponent = st.exponent;
    dist->counts.resize(G);
    dist->values.resize(G * nparm);
    dist->keys.resize(G * nparm);
    size_t i = 0;
    for (const StageBlock<Count>& b : st.blocks)
        for (size_t node = 0; node < b.counts.size(); node++, i++) {
            const uint64_t* key = b.keys.data() + node * W;
            if (CompareKeys(key, observed.data(), W) == 0) {
                *observedCount = b.counts[node];
                found = true;
            }
            dist->counts[i] = b.counts[node];
            for (const KeyField& f : k.fields) {
                double v = LatticeValue(s->block->lattice[f.parm], FieldValue(f, key));
                dist->values[i * nparm + f.parm] = v;
                dist->keys[i * nparm + f.parm] = scale[f.parm] == 0.0 ? v : v / scale[f.parm];
            }
        }
    if (!found) {
        xpmlog(PROC_MSG_SET, 842);
        return 2;
    }
    return 0;
}

// The stages of a network, one per row, then its final distribution.
template <typename Count>
int32_t RunStages(NetworkState* s, const std::vector<NetworkRow>& rows, ExactDistribution* dist,
                  long double* observedCount) {
    ExactProblem* problem = s->problem;
    const int32_t nparm = problem->nparm;
    const int32_t W = s->layout.nwords;
    // Stage 0: the empty sum.
    Stage<Count> parents, next;
    parents.blocks.resize(1);
    parents.blocks[0].keys.resize(static_cast<size_t>(W));
    EncodeKey(s->layout, std::vector<int64_t>(static_cast<size_t>(nparm), 0), parents.blocks[0].keys.data());
    parents.blocks[0].counts.push_back(1);
    StageBlocks blocks;
    for (s->stage = 1; s->stage <= problem->nrows; s->stage++) {
        const NetworkRow& row = rows[s->stage - 1];
        if (int32_t rc = BetweenParents(s, 0, static_cast<double>(parents.blocks.size()))) return rc;
        if (row.zero) {
            // Every child is its parent: the counts take the factor 2^m.
            parents.exponent += row.m;
            if (row.m * std::log(2.0) > std::log(EXACT_COUNT_LIMIT)) s->countFlag = true;
            continue;
        }
        for (int32_t j = 0; j < nparm; j++) (row.q[j] > 0 ? s->remainingHigh : s->remainingLow)[j] -= row.m * row.q[j];
        FindBlocks(s, parents, row, &blocks);
        if (blocks.lastReached >= row.firstOver) {
            if (!problem->noFreqLimit) {
                xpmlog(PROC_MSG_SET, 841, {hostDouble(row.m), hostDouble(static_cast<double>(row.firstOver))});
                return 2;
            }
            s->binomFlag = true;
        }
        if (int32_t rc = BuildStage(s, &parents, row, blocks, &next)) return rc;
        std::swap(parents, next);
        next = Stage<Count>();
        FinishStage(s, &parents);
    }
    if (int32_t rc = BetweenParents(s, 0, 0)) return rc;
    return FinalDistribution(s, parents, ExactWorkScale(problem), dist, observedCount);
}

}  // namespace

double LatticeValue(const ColumnLattice& c, int64_t multiple) {
    const double raw = static_cast<double>(multiple * c.step);
    return c.grid ? std::ldexp(raw, -EXACT_GRID_BITS) * c.scale : raw / POWERS_OF_TEN[c.decimals];
}

// Reorders the collapsed rows for one base network by its conditioning parameters (mask 0):
// CLASS columns first (EFFECT-coded ascending, REFERENCE-coded descending), then the columns
// of one sign (negative ascending, positive descending), then the mixed-sign columns on a
// derived value that puts the large values of the dominant sign first.
int32_t SortData(ExactProblem* problem, const std::vector<uint8_t>& testMask) {
    const int32_t nparm = problem->nparm;
    const int32_t width = nparm + problem->nlev;
    std::vector<int32_t> keys;
    std::vector<bool> descending;
    auto addKeys = [&](auto wanted) {
        for (int32_t j = 0; j < nparm; j++) {
            if (testMask[j] != 0) continue;
            int32_t kind = problem->kinds[j];
            int desc = wanted(kind);
            if (desc < 0) continue;
            keys.push_back(j);
            descending.push_back(desc == 1);
        }
    };
    addKeys([](int32_t k) { return k == EXACT_KIND_EFFECT ? 0 : k == EXACT_KIND_REFERENCE ? 1 : -1; });
    addKeys([](int32_t k) { return k == EXACT_KIND_NEGATIVE ? 0 : (k == 1 || k == 0) ? 1 : -1; });
    addKeys([](int32_t k) {
        return k == EXACT_KIND_MIXED_NEG ? 0 : k == EXACT_KIND_MIXED_POS ? 1 : -1;
    });
    if (keys.empty() || problem->nrows < 2) return 0;

    std::vector<double> rows;
    try {
        if (!ReadRows(problem, &rows)) return 1;
        const double* scale = ExactWorkScale(problem);
        // Key values per row: the row value, or the derived value of a mixed-sign column.
        const size_t nk = keys.size();
        std::vector<double> keyValues(static_cast<size_t>(problem->nrows) * nk);
        for (int32_t i = 0; i < problem->nrows; i++) {
            const double* row = rows.data() + static_cast<size_t>(i) * width;
            for (size_t q = 0; q < nk; q++) {
                int32_t j = keys[q];
                double x = row[j], s = scale[j], v = x;
                if (problem->kinds[j] == EXACT_KIND_MIXED_POS) v = x > 0 ? x + s : -x;
                if (problem->kinds[j] == EXACT_KIND_MIXED_NEG) v = x < 0 ? x - s : -x;
                keyValues[static_cast<size_t>(i) * nk + q] = v;
            }
        }
        std::vector<int32_t> order(static_cast<size_t>(problem->nrows));
        for (int32_t i = 0; i < problem->nrows; i++) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
            for (size_t q = 0; q < nk; q++) {
                double va = keyValues[static_cast<size_t>(a) * nk + q];
                double vb = keyValues[static_cast<size_t>(b) * nk + q];
                if (va == vb) continue;
                return descending[q] ? va > vb : va < vb;
            }
            return false;
        });
        if (xcpoint(problem->rowsFile, UTIL_POINT_EMPTY) != 0) return 2;
        int32_t status = 0;
        for (int32_t i : order)
            status = xcwrite(problem->rowsFile, rows.data() + static_cast<size_t>(i) * width,
                             static_cast<int64_t>(width) * 8);
        return status;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

// Builds the network of one base test over the collapsed rows (in file order) and leaves its
// final distribution in dist. Returns 0, 1 past the memory budget, 2 a binomial coefficient past
// 2^53 or the observed point unreachable, 3 the time limit.
int32_t BuildNetwork(ExactProblem* problem, ExactTest* test, ExactDistribution* dist, long double* observedCount,
                     const std::vector<uint8_t>& testMask,
                     NetworkBlock* block) {
    const int32_t nparm = problem->nparm;
    const bool conditions = test->nparms < nparm;
    *observedCount = 0;
    dist->nparm = nparm;
    dist->npoints = 0;
    dist->keys.clear();
    dist->values.clear();
    dist->counts.clear();
    dist->exponent = 0;
    try {
        std::vector<double> rowData;
        if (!ReadRows(problem, &rowData)) return 1;
        std::vector<NetworkRow> rows = LatticeRows(rowData, problem->nrows, nparm, problem->nlev, block->lattice);
        rowData = std::vector<double>();

        NetworkState s{problem, block, {}, {}, {}};
        // Without conditioning (the test holds every parameter) every child is feasible.
        std::vector<uint8_t> mask = conditions ? testMask : std::vector<uint8_t>(static_cast<size_t>(nparm), 1);
        std::vector<int64_t> low(static_cast<size_t>(nparm), 0), high(static_cast<size_t>(nparm), 0);
        for (const NetworkRow& r : rows)
            for (int32_t j = 0; j < nparm; j++) (r.q[j] > 0 ? high : low)[j] += r.m * r.q[j];
        if (!LayoutKeys(low, high, mask, &s.layout)) return 1;
        s.remainingLow = low;
        s.remainingHigh = high;
        const int32_t W = s.layout.nwords;
        for (NetworkRow& r : rows) {
            r.delta.assign(static_cast<size_t>(W), 0);
            for (const KeyField& f : s.layout.fields) r.delta[f.word] += static_cast<uint64_t>(r.q[f.parm]) * f.radix;
        }

        double subjects = 0;
        for (const NetworkRow& r : rows) subjects += r.m;
        if (subjects <= DOUBLE_COUNT_SUBJECTS) return RunStages<double>(&s, rows, dist, observedCount);
        return RunStages<long double>(&s, rows, dist, observedCount);
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

// Cuts a base network's final distribution down to a test inside it: the points whose
// components outside the test equal the observed statistics.
int32_t TrimNetwork(const ExactDistribution& base, ExactDistribution* dist, const double* t,
                    long double* observedCount, const std::vector<uint8_t>& testMask) {
    const int32_t nparm = base.nparm;
    *observedCount = 0;
    dist->nparm = nparm;
    dist->npoints = 0;
    dist->keys.clear();
    dist->values.clear();
    dist->counts.clear();
    dist->exponent = base.exponent;
    bool foundObserved = false;
    try {
        for (int32_t i = 0; i < base.npoints; i++) {
            const double* key = base.keys.data() + static_cast<size_t>(i) * nparm;
            bool keep = true, isObserved = true;
            for (int32_t j = 0; j < nparm; j++) {
                bool equal = std::fabs(key[j] - t[j]) <= EXACT_KEY_TOLERANCE;
                if (!equal) isObserved = false;
                if (testMask[j] == 0 && !equal) keep = false;
            }
            if (!keep) continue;
            const double* values = base.values.data() + static_cast<size_t>(i) * nparm;
            dist->keys.insert(dist->keys.end(), key, key + nparm);
            dist->values.insert(dist->values.end(), values, values + nparm);
            dist->counts.push_back(base.counts[i]);
            dist->npoints++;
            if (isObserved && !foundObserved) {
                *observedCount = base.counts[i];
                foundObserved = true;
            }
        }
    } catch (const std::bad_alloc&) {
        return 1;
    }
    if (!foundObserved) {
        xpmlog(PROC_MSG_SET, 842);
        return 2;
    }
    return 0;
}

namespace {

// The memory one network may hold: the EXACTMEM system option, which the host hands over in
// bytes (its default a share of the machine's memory); unlimited when it is absent or not a
// positive size.
double NetworkMemoryBudget() {
    int32_t status = 0;
    const double v = xoptigt("EXACTMEM", &status);
    return status == 0 && v > 0 ? v : DBL_MAX;
}

// The lattice of every column and the observed statistics in lattice units; t becomes the
// exact observed statistics, scaled.
int32_t PrepareLattice(ExactProblem* problem, NetworkBlock* block, double* t) {
    const int32_t nparm = problem->nparm;
    const int32_t width = nparm + problem->nlev;
    const double* scale = ExactWorkScale(problem);
    std::vector<double> rows;
    if (!ReadRows(problem, &rows)) return 1;
    block->lattice.resize(static_cast<size_t>(nparm));
    block->observed.assign(static_cast<size_t>(nparm), 0);
    for (int32_t j = 0; j < nparm; j++)
        block->lattice[j] = FindLattice(rows, problem->nrows, width, nparm, problem->nlev, j, scale[j]);
    for (int32_t i = 0; i < problem->nrows; i++) {
        const double* row = rows.data() + static_cast<size_t>(i) * width;
        const int64_t y = static_cast<int64_t>(row[nparm + 1]);
        for (int32_t j = 0; j < nparm; j++) block->observed[j] += y * LatticeMultiple(block->lattice[j], row[j]);
    }
    for (int32_t j = 0; j < nparm; j++) {
        t[j] = LatticeValue(block->lattice[j], block->observed[j]);
        if (scale[j] != 0.0) t[j] /= scale[j];
    }
    return 0;
}

// One flag per parameter, set for the parameters of the test.
std::vector<uint8_t> MaskOf(const ExactTest* test, int32_t nparm) {
    std::vector<uint8_t> mask(static_cast<size_t>(nparm), 0);
    for (int32_t q = 0; q < test->nparms; q++)
        if (test->parms[q] >= 0 && test->parms[q] < nparm) mask[test->parms[q]] = 1;
    return mask;
}

// Sets a test's statistics to missing before it is computed (all of them for a base test,
// the p-values for a test cut from one).
void PresetResult(ExactTest* test, bool all) {
    ExactResult* r = test->result;
    if (!r) return;
    const double missing = hostMissing();
    r->probP = r->probMidP = r->scoreP = r->scoreMidP = missing;
    if (all) r->pointProb = r->scoreValue = missing;
}

// True when the test asks for neither an estimate nor a test.
bool NothingWanted(const ExactTest* test) { return test->estimateKind < 1 && test->testsWanted < 1; }

// The inference of one test on its distribution; status 1 unless memory ran out.
int32_t EvaluateTest(ExactProblem* problem, ExactTest* test, const ExactDistribution& dist, const double* t,
                     long double observedCount, UtilFile* exactFile, int64_t* positionNote) {
    int32_t code = zxclpvl(problem, test, dist, t, observedCount, exactFile, positionNote);
    if (code == 1) return 1;
    test->status = 1;
    return 0;
}

// Marks a failed base test and the tests cut from it that were left uncomputed with the code.
void MarkFailed(ExactTestsHeader* header, int32_t i, int32_t code) {
    ExactTest* base = &header->tests[i];
    for (int32_t d = i; d < header->nTests; d++) {
        ExactTest* t = &header->tests[d];
        if ((t == base || t->base == base) && t->status == 0 && !NothingWanted(t)) t->failure = code;
    }
}

// A base test: its network, its inference, then every test cut from it. Returns the first
// nonzero code.
int32_t ComputeBaseTest(ExactProblem* problem, ExactTestsHeader* header, int32_t i, const double* t,
                        NetworkBlock* block, UtilFile* exactFile, int64_t* positionNote) {
    const int32_t nparm = problem->nparm;
    ExactTest* test = &header->tests[i];
    PresetResult(test, true);
    std::vector<uint8_t> mask = MaskOf(test, nparm);
    int32_t code = problem->sortOn ? SortData(problem, mask) : 0;
    ExactDistribution dist{};
    long double observedCount = 0;
    if (code == 0) code = BuildNetwork(problem, test, &dist, &observedCount, mask, block);
    if (code == 0) code = EvaluateTest(problem, test, dist, t, observedCount, exactFile, positionNote);
    for (int32_t d = i + 1; d < header->nTests && code == 0; d++) {
        ExactTest* derived = &header->tests[d];
        if (derived->base != test || derived->status != 0) continue;
        if (NothingWanted(derived)) {
            derived->status = -1;
            continue;
        }
        PresetResult(derived, false);
        ExactDistribution trimmed{};
        long double dObserved = 0;
        code = TrimNetwork(dist, &trimmed, t, &dObserved, MaskOf(derived, nparm));
        if (code == 0) code = EvaluateTest(problem, derived, trimmed, t, dObserved, exactFile, positionNote);
    }
    if (code == 1) xpmlog(PROC_MSG_SET, 840);
    if (code != 0) MarkFailed(header, i, code);
    return code;
}

}  // namespace

// The engine entry for one BY group: every test is computed from its own network or, when it
// lies inside an earlier larger test, from that test's network. A failed network leaves its
// tests uncomputed (status 0) and the engine goes on with the next. Returns 0 when every
// network succeeded, else the code of the first that failed (1 no memory, 2 overflow or
// unreachable observed point, 3 time limit). The observed statistics come back exact, in the
// data's units.
int32_t zxclmsa(ExactProblem* problem, ExactTestsHeader* header) {
    const int32_t nparm = problem->nparm;
    NetworkBlock block{wzdttme(), 0.0, NetworkMemoryBudget(), {}, {}};
    double* t = header->observed;
    int32_t first = 0;
    try {
        std::vector<double> scaled(static_cast<size_t>(nparm));
        if (PrepareLattice(problem, &block, scaled.data()) != 0) {
            xpmlog(PROC_MSG_SET, 840);
            return 1;
        }
        UtilFile* exactFile = problem->utilFileSlot ? *problem->utilFileSlot : nullptr;
        int64_t positionNote = 0;
        bool anyOutdist = false;
        for (int32_t i = 0; i < header->nTests; i++) {
            if (header->tests[i].outdistSlot) anyOutdist = true;
            header->tests[i].failure = 0;
        }
        if (anyOutdist && exactFile) positionNote = xcnote(exactFile);
        for (int32_t i = 0; i < header->nTests; i++) {
            ExactTest* test = &header->tests[i];
            if (test->status != 0) continue;
            if (NothingWanted(test)) {
                test->status = -1;
                continue;
            }
            // A test inside a larger one is computed with it; one whose base had nothing to
            // compute gets a network of its own.
            if (test->base != nullptr && test->base->status != -1) continue;
            int32_t code = ComputeBaseTest(problem, header, i, scaled.data(), &block, exactFile, &positionNote);
            if (first == 0) first = code;
        }
    } catch (const std::bad_alloc&) {
        xpmlog(PROC_MSG_SET, 840);
        if (first == 0) first = 1;
    }
    for (int32_t j = 0; j < nparm; j++)
        if (static_cast<size_t>(j) < block.observed.size())
            t[j] = LatticeValue(block.lattice[j], block.observed[j]);
    return first;
}
