// The network algorithm: for each exact test, the conditional distribution of the test's
// sufficient statistics given the observed values of all the others. Stage i of a network adds
// collapsed row i: every partial-sum vector of the rows before it (a node, with its count of
// response vectors) spawns one child per number of events y = 0..m of the row, weighted by
// C(m, y); children that can no longer reach the observed conditioning statistics are dropped.
// Counts are doubles holding integers, exact below 2^53.
#include "exact/network.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "host/hostcalls.h"

namespace {

constexpr double LARGEST_EXPONENT = 709.78271289339;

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

// Number of events and of subjects of a collapsed row.
double RowTotal(const double* row, int32_t nparm, int32_t nlev) {
    double m = 0.0;
    for (int32_t l = 0; l < nlev; l++) m += row[nparm + l];
    return m;
}

bool AllZero(const double* x, int32_t n) {
    for (int32_t j = 0; j < n; j++)
        if (x[j] != 0.0) return false;
    return true;
}

// Adds f to a count, flagging a count past 2^53 and capping at the largest double.
void AddCount(double* count, double f, bool* countFlag) {
    if (*count > EXACT_COUNT_LIMIT - f) *countFlag = true;
    if (*count > DBL_MAX - f)
        *count = DBL_MAX;
    else
        *count += f;
}

}  // namespace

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
// final distribution in dist. Returns 0, 1 no memory, 2 a binomial coefficient past 2^53 or the
// observed point unreachable, 3 the time limit.
int32_t BuildNetwork(ExactProblem* problem, ExactTest* test, ExactDistribution* dist, const double* t,
                     double* observedCount, const std::vector<uint8_t>& testMask,
                     NetworkBlock* block) {
    const int32_t nparm = problem->nparm;
    const int32_t nlev = problem->nlev;
    const int32_t width = nparm + nlev;
    const double* scale = ExactWorkScale(problem);
    const bool conditions = test->nparms < nparm;
    *observedCount = 0.0;
    dist->nparm = nparm;
    dist->npoints = 0;
    dist->keys.clear();
    dist->counts.clear();

    try {
        std::vector<double> rows;
        if (!ReadRows(problem, &rows)) return 1;
        // Remaining attainable sums over the rows after the current one.
        std::vector<double> L(ExactWorkMinCopy(problem), ExactWorkMinCopy(problem) + nparm);
        std::vector<double> U(ExactWorkMaxCopy(problem), ExactWorkMaxCopy(problem) + nparm);
        std::vector<double> x(static_cast<size_t>(nparm));
        NetworkTree tree;
        bool countFlag = false, countNoted = false, binomFlag = false, binomNoted = false;
        bool statusStarted = false;
        std::vector<double> child(static_cast<size_t>(nparm));

        for (int32_t stage = 1; stage <= problem->nrows; stage++) {
            const double* row = rows.data() + static_cast<size_t>(stage - 1) * width;
            const double m = RowTotal(row, nparm, nlev);
            const bool zeroRow = AllZero(row, nparm);
            for (int32_t j = 0; j < nparm; j++) {
                x[j] = (zeroRow || scale[j] == 0.0) ? row[j] : row[j] / scale[j];
                if (zeroRow) continue;
                if (x[j] > 0)
                    U[j] -= m * x[j];
                else
                    L[j] -= m * x[j];
            }
            // Stage start: previous = current, current = 0.
            for (auto& node : tree) {
                node.second.previous = node.second.current;
                node.second.current = 0.0;
            }
            const double nodesAtStart = static_cast<double>(tree.size());
            double parentsDone = 0.0;

            // Spawns the children of one parent (key, count v; stage 1: the empty sum).
            // Returns 0, 2 (binomial past 2^53), and tells whether y = 0 was infeasible.
            auto spawn = [&](const std::vector<double>* key, double v, bool* dropParent) -> int32_t {
                *dropParent = false;
                const int32_t mi = static_cast<int32_t>(m);
                double C = 1.0;
                const int32_t last = zeroRow ? 0 : mi;
                if (zeroRow) {
                    double e = m * std::log(2.0);
                    if (e > std::log(EXACT_COUNT_LIMIT)) countFlag = true;
                    C = e > LARGEST_EXPONENT ? DBL_MAX : std::ldexp(1.0, mi);
                }
                for (int32_t y = 0; y <= last; y++) {
                    if (y > 0) {
                        double r = static_cast<double>(mi - y + 1) / y;
                        if (C > EXACT_COUNT_LIMIT / r) {
                            if (problem->noFreqLimit) {
                                binomFlag = true;
                            } else {
                                xpmlog(372, 841, {hostDouble(m), hostDouble(static_cast<double>(y))});
                                return 2;
                            }
                        }
                        if (problem->noFreqLimit && r > 1 && C > DBL_MAX / r)
                            C = DBL_MAX;
                        else
                            C = std::floor(C * r + 0.5);
                    }
                    for (int32_t j = 0; j < nparm; j++) child[j] = (key ? (*key)[j] : 0.0) + y * x[j];
                    bool feasible = true, stopAll = false;
                    if (conditions) {
                        for (int32_t j = 0; j < nparm; j++) {
                            if (testMask[j] != 0) continue;
                            if (child[j] + L[j] - t[j] > EXACT_KEY_TOLERANCE) {
                                feasible = false;
                                stopAll = x[j] >= 0;
                                break;
                            }
                            if (t[j] - (child[j] + U[j]) > EXACT_KEY_TOLERANCE) {
                                feasible = false;
                                stopAll = x[j] <= 0;
                                break;
                            }
                        }
                    }
                    if (feasible) {
                        double f;
                        if (key == nullptr) {
                            f = C;
                        } else if (problem->noFreqLimit && C == DBL_MAX) {
                            f = DBL_MAX;
                        } else {
                            if (v > EXACT_COUNT_LIMIT / C) countFlag = true;
                            f = v > DBL_MAX / C ? DBL_MAX : C * v;
                        }
                        if (f < DBL_MAX) f = std::floor(f + 0.5);
                        auto found = tree.lower_bound(child);
                        if (found != tree.end() && !tree.key_comp()(child, found->first))
                            AddCount(&found->second.current, f, &countFlag);
                        else
                            tree.emplace_hint(found, child, NetworkNode{f, 0.0});
                    } else {
                        if (y == 0) *dropParent = true;
                        if (stopAll) break;
                    }
                }
                return 0;
            };

            // After each parent: one-time notes, status line, time limit, poll.
            auto afterParent = [&]() -> int32_t {
                if (countFlag && !countNoted) {
                    xpmlog(372, 853, {hostDouble(EXACT_COUNT_LIMIT)});
                    countNoted = true;
                }
                if (problem->noFreqLimit && binomFlag && !binomNoted) {
                    xpmlog(372, 849);
                    binomNoted = true;
                }
                parentsDone += 1.0;
                const double now = wzdttme();
                const double elapsed = now - block->startTime;
                if (problem->statusTime != 0 && block->lastStatusTime < now - problem->statusTime) {
                    if (!statusStarted) {
                        xpmlog(372, 852, {hostInt(problem->nrows)});
                        statusStarted = true;
                    }
                    double percent = nodesAtStart > 0 ? parentsDone * 100.0 / nodesAtStart : 100.0;
                    xpslog("%7t%12.1f   %12d      %6.2f",
                           {hostDouble(elapsed), hostInt(stage), hostDouble(percent)});
                    block->lastStatusTime = now;
                }
                if (elapsed > problem->maxTime) return 3;
                wtpoll();
                return 0;
            };

            bool drop = false;
            if (stage == 1) {
                if (int32_t rc = spawn(nullptr, 1.0, &drop)) return rc;
                if (int32_t rc = afterParent()) {
                    xpmlog(372, 843, {hostInt(problem->maxTime)});
                    return rc;
                }
            } else {
                auto it = tree.begin();
                while (it != tree.end() && it->second.previous == 0.0) ++it;
                while (it != tree.end()) {
                    // Insertions leave the parent's iterator valid.
                    if (int32_t rc = spawn(&it->first, it->second.previous, &drop)) return rc;
                    int32_t rc = afterParent();
                    if (rc != 0) {
                        xpmlog(372, 843, {hostInt(problem->maxTime)});
                        return rc;
                    }
                    it->second.previous = 0.0;
                    auto next = std::next(it);
                    while (next != tree.end() && next->second.previous == 0.0) ++next;
                    if (drop) tree.erase(it);
                    it = next;
                }
            }
        }

        // The final counts move to previous.
        for (auto& node : tree) {
            node.second.previous = node.second.current;
            node.second.current = 0.0;
        }
        std::vector<double> observed(t, t + nparm);
        auto found = tree.find(observed);
        if (found == tree.end()) {
            xpmlog(372, 842);
            return 2;
        }
        *observedCount = found->second.previous;
        dist->npoints = static_cast<int32_t>(tree.size());
        dist->keys.reserve(tree.size() * static_cast<size_t>(nparm));
        dist->counts.reserve(tree.size());
        for (const auto& node : tree) {
            dist->keys.insert(dist->keys.end(), node.first.begin(), node.first.end());
            dist->counts.push_back(node.second.previous);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

// Cuts a base network's final distribution down to a test inside it: the points whose
// components outside the test equal the observed statistics.
int32_t TrimNetwork(const ExactDistribution& base, ExactDistribution* dist, const double* t,
                    double* observedCount, const std::vector<uint8_t>& testMask) {
    const int32_t nparm = base.nparm;
    *observedCount = 0.0;
    dist->nparm = nparm;
    dist->npoints = 0;
    dist->keys.clear();
    dist->counts.clear();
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
            dist->keys.insert(dist->keys.end(), key, key + nparm);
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
        xpmlog(372, 842);
        return 2;
    }
    return 0;
}

// The engine entry for one BY group: every test is computed from its own network or, when it
// lies inside an earlier larger test, from that test's network. Returns the code of the last
// base test processed (0, 1 no memory, 2 overflow or unreachable observed point, 3 time limit).
int32_t zxclmsa(ExactProblem* problem, ExactTestsHeader* header) {
    const int32_t nparm = problem->nparm;
    NetworkBlock block{wzdttme(), 0.0};
    double* t = header->observed;
    double* scale = ExactWorkScale(problem);
    double* minCopy = ExactWorkMinCopy(problem);
    double* maxCopy = ExactWorkMaxCopy(problem);
    for (int32_t j = 0; j < nparm; j++) {
        if (scale[j] == 0.0) continue;
        minCopy[j] /= scale[j];
        maxCopy[j] /= scale[j];
        t[j] /= scale[j];
    }
    UtilFile* exactFile = problem->utilFileSlot ? *problem->utilFileSlot : nullptr;
    int64_t positionNote = 0;
    bool anyOutdist = false;
    for (int32_t i = 0; i < header->nTests; i++)
        if (header->tests[i].outdistSlot) anyOutdist = true;
    if (anyOutdist && exactFile) positionNote = xcnote(exactFile);

    auto maskOf = [nparm](const ExactTest* test) {
        std::vector<uint8_t> mask(static_cast<size_t>(nparm), 0);
        for (int32_t q = 0; q < test->nparms; q++)
            if (test->parms[q] >= 0 && test->parms[q] < nparm) mask[test->parms[q]] = 1;
        return mask;
    };
    auto presetResult = [](ExactTest* test, bool all) {
        ExactResult* r = test->result;
        if (!r) return;
        const double missing = hostMissing();
        r->probP = r->probMidP = r->scoreP = r->scoreMidP = missing;
        if (all) r->pointProb = r->scoreValue = missing;
    };
    auto nothingWanted = [](const ExactTest* test) {
        return test->estimateKind < 1 && test->testsWanted < 1;
    };

    int32_t code = 0;
    for (int32_t i = 0; i < header->nTests; i++) {
        ExactTest* test = &header->tests[i];
        if (test->status != 0) continue;
        if (nothingWanted(test)) {
            test->status = -1;
            continue;
        }
        // A test inside a larger one is computed with it; one whose base had nothing to
        // compute gets a network of its own.
        if (test->base != nullptr && test->base->status != -1) continue;
        presetResult(test, true);
        std::vector<uint8_t> mask = maskOf(test);
        if (problem->sortOn) code = SortData(problem, mask);
        ExactDistribution dist{};
        double observedCount = 0.0;
        if (code == 0) code = BuildNetwork(problem, test, &dist, t, &observedCount, mask, &block);
        if (code == 0) {
            code = zxclpvl(problem, test, dist, t, observedCount, exactFile, &positionNote);
            if (code == 1) {
                // no memory for the inference; the test stays uncomputed
            } else {
                code = 0;
                test->status = 1;
            }
            for (int32_t d = i + 1; d < header->nTests && code == 0; d++) {
                ExactTest* derived = &header->tests[d];
                if (derived->base != test || derived->status != 0) continue;
                if (nothingWanted(derived)) {
                    derived->status = -1;
                    continue;
                }
                presetResult(derived, false);
                std::vector<uint8_t> dmask = maskOf(derived);
                ExactDistribution trimmed{};
                double dObserved = 0.0;
                code = TrimNetwork(dist, &trimmed, t, &dObserved, dmask);
                if (code == 0) {
                    code = zxclpvl(problem, derived, trimmed, t, dObserved, exactFile, &positionNote);
                    if (code != 1) {
                        code = 0;
                        derived->status = 1;
                    }
                }
            }
        }
        if (code == 1) xpmlog(372, 840);
    }

    for (int32_t j = 0; j < nparm; j++)
        if (scale[j] != 0.0) t[j] *= scale[j];
    return code;
}
