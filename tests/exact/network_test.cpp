// The exact engine against independent computations: the conditional distributions of tiny
// designs by brute force over every 0/1 response vector of their subjects, the tests and
// estimates from their definitions on that distribution (estimates by bisection), and the
// reference cases' supports, p-values and estimates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exact/network.h"
#include "host/hostcalls.h"
#include "qev/options/options.h"
#include "tests/support/dense_solve.h"

namespace {

// Serves two ends: minus kInf seeds the running maximum in logWeight, and a ReferenceCase whose
// upper limit is kInf expects the engine's own special value for an unbounded limit.
const double kInf = std::numeric_limits<double>::infinity();

// One covariate pattern: the exact parameters' values (1 for the intercept first when there is
// one), the number of subjects and the number of events.
struct Pattern {
    // The vectors of one design must have equal length, since EngineRun and bruteForce take the
    // number of parameters from the first pattern.
    std::vector<double> x;
    int m;
    // Must lie in 0..m: the input record stores m - y as the non-event count.
    int y;
};

struct TestSpec {
    // Indices into Pattern::x. Their order fixes the order of the key components in both
    // distribution() and bruteForce, so the two maps can be compared directly.
    std::vector<int32_t> parms;
    int32_t testsWanted;
    int32_t estimateKind;
    // Refers to a position in the same list of specs; EngineRun turns it into a pointer into its
    // tests vector.
    int32_t base;                 // index of the base test, -1 none
    std::vector<std::pair<int32_t, double>> requests;   // (onesided, alpha)
};

// The caller owns the returned handle; EngineRun closes both of its handles in its destructor. The
// type field takes exactly eight characters, padded with a blank and copied without a terminator.
UtilFile* openUtility() {
    UtilFile* file = nullptr;
    UtilFileDesc desc{};
    std::memcpy(desc.type, "UTILITY ", 8);
    desc.flags = 0x80000008u;
    EXPECT_EQ(xcopen(&file, &desc), 0);
    return file;
}

// The engine's input for a set of patterns and tests, filled as the data collapse fills it,
// and the outputs after the run.
struct EngineRun {
    int32_t nparm = 0;
    // problem and header hold raw pointers into the vectors of this object, and the destructor
    // closes the two files. An EngineRun is therefore used where it was built; a copy would point
    // into the original and close the same handles again.
    ExactProblem problem{};
    std::vector<double> work;
    std::vector<int32_t> kinds;
    // Observed sufficient statistics, t[j] = sum of y * x[j] over the patterns. The engine reads
    // them through header.observed, and the tests build the observed key from them.
    std::vector<double> t;
    UtilFile* rows = nullptr;
    UtilFile* exactFile = nullptr;
    std::vector<ExactTest> tests;
    // Owns the index arrays that the parms pointers of the tests refer to, so it has to live as
    // long as the run.
    std::vector<std::vector<int32_t>> parmLists;
    std::vector<ExactResult> results;
    std::vector<ExactOutdistSlot> slots;
    std::vector<std::vector<ExactRequest>> requests;
    std::vector<std::vector<ExactInterval>> intervals;
    ExactTestsHeader header{};
    // Stays -1 until run() stores the engine's return code, so a forgotten run() cannot look like
    // success, which is 0.
    int32_t code = -1;

    EngineRun(const std::vector<Pattern>& patterns, const std::vector<TestSpec>& specs,
              double xconv = 1e-8) {
        nparm = static_cast<int32_t>(patterns[0].x.size());
        // One zeroed block that the ExactWork accessors divide into sections. The zeros matter,
        // because the loop below adds to the minimum and maximum sections and takes running maxima
        // in the scale section.
        work.assign(6 * nparm + 2, 0.0);
        kinds.assign(nparm, 0);
        t.assign(nparm, 0.0);
        problem.nparm = nparm;
        problem.nlev = 2;
        problem.nrows = static_cast<int32_t>(patterns.size());
        problem.work = work.data();
        problem.kinds = kinds.data();
        problem.sortOn = 1;
        problem.maxIter = 100;
        problem.maxTime = 604800;
        problem.fconv = 1e-8;
        problem.absfconv = 0;
        problem.xconv = xconv;
        rows = openUtility();
        exactFile = openUtility();
        problem.rowsFile = rows;
        // The engine gets the address of the handle here and the handle itself in
        // header.exactFile; both refer to the file that distribution() reads afterwards.
        problem.utilFileSlot = &exactFile;
        double* mn = ExactWorkMin(&problem);
        double* mx = ExactWorkMax(&problem);
        double* scale = ExactWorkScale(&problem);
        // Each pattern becomes one record of nparm + 2 doubles: the covariates, then non-events,
        // then events. For example pat({1, 0}, 3, 1) is written as 1, 0, 2, 1.
        for (const Pattern& p : patterns) {
            std::vector<double> rec = p.x;
            rec.push_back(p.m - p.y);
            rec.push_back(p.y);
            EXPECT_EQ(xcwrite(rows, rec.data(), static_cast<int64_t>(rec.size()) * 8), 0);
            for (int32_t j = 0; j < nparm; j++) {
                double v = p.x[j];
                t[j] += p.y * v;
                // The attainable range of each statistic: positive values add to the maximum as if
                // all m subjects had events, the others to the minimum. The second column of
                // "mixedsign" gives -2*2 - 1*3 = -7 and 1*2 + 3*2 + 2*3 = 14.
                if (v > 0) mx[j] += p.m * v; else mn[j] += p.m * v;
                scale[j] = std::max(scale[j], std::fabs(v));
                int s = v > 0 ? 1 : v < 0 ? -1 : 0;
                // A small state machine over the signs: 0 while only zeros were seen, then 1 or -1
                // for the first nonzero sign, and 2 once both signs occurred. Zeros leave the
                // state alone, and 2 is final.
                if (kinds[j] == 0) kinds[j] = s;
                else if ((kinds[j] == 1 && s == -1) || (kinds[j] == -1 && s == 1)) kinds[j] = 2;
            }
        }
        for (int32_t j = 0; j < nparm; j++) {
            // A column of zeros counts as nonnegative.
            if (kinds[j] == 0) kinds[j] = 1;
            // A mixed column gets -2 when its negative side reaches farther than its positive
            // side. This needs the complete totals, so it runs after the pattern loop: with -7 and
            // 14 the kind stays 2.
            if (kinds[j] == 2 && -mn[j] > mx[j]) kinds[j] = -2;
        }
        // The copies are taken once accumulation is finished, so both pairs of sections start the
        // run with the same full ranges.
        std::memcpy(ExactWorkMinCopy(&problem), mn, sizeof(double) * nparm);
        std::memcpy(ExactWorkMaxCopy(&problem), mx, sizeof(double) * nparm);

        const size_t n = specs.size();
        // All per-test vectors get their final size before any address is taken. The loop stores
        // pointers to elements of tests, slots and results, and a later resize would leave them
        // dangling.
        tests.assign(n, ExactTest{});
        parmLists.resize(n);
        results.assign(n, ExactResult{});
        slots.assign(n, ExactOutdistSlot{});
        requests.resize(n);
        intervals.resize(n);
        for (size_t i = 0; i < n; i++) {
            const TestSpec& s = specs[i];
            parmLists[i] = s.parms;
            ExactTest& e = tests[i];
            e.nparms = static_cast<int32_t>(s.parms.size());
            e.parms = parmLists[i].data();
            e.testsWanted = s.testsWanted;
            e.estimateKind = s.estimateKind;
            // The address is valid even for a test not yet filled in, because tests already has
            // all its elements.
            e.base = s.base >= 0 ? &tests[s.base] : nullptr;
            e.outdistSlot = &slots[i];
            e.result = &results[i];
            for (auto [onesided, alpha] : s.requests)
                requests[i].push_back(ExactRequest{nullptr, s.estimateKind != 0 ? 1 : 0, onesided, alpha});
            // The list is linked after the last push_back, since growing the vector moves its
            // elements and would invalidate links made earlier.
            for (size_t q = 0; q + 1 < requests[i].size(); q++) requests[i][q].next = &requests[i][q + 1];
            e.requests = requests[i].empty() ? nullptr : &requests[i][0];
            // One interval per request, chained in the same order, so intervals[i][q] belongs to
            // requests[i][q].
            intervals[i].assign(requests[i].size(), ExactInterval{});
            for (size_t q = 0; q + 1 < intervals[i].size(); q++) intervals[i][q].next = &intervals[i][q + 1];
            results[i].intervals = intervals[i].empty() ? nullptr : &intervals[i][0];
        }
        header.nTests = static_cast<int32_t>(n);
        header.observed = t.data();
        header.tests = tests.data();
        header.exactFile = exactFile;
    }
    ~EngineRun() {
        xcclose(rows);
        xcclose(exactFile);
    }
    // Options and kinds may be changed between construction and this call, as several tests do
    // with maxTime, noFreqLimit and maxIter; the engine sees the changes through the stored
    // pointers.
    void run() { code = zxclmsa(&problem, &header); }

    // The distribution records of test i: values of its parameters → count.
    std::map<std::vector<long long>, double> distribution(size_t i) {
        // Valid after run(), which fills the slot: first positions the file and count says how
        // many records to read. A record holds the n parameter values, the count at index n, and
        // two more doubles that are not looked at here.
        std::map<std::vector<long long>, double> d;
        const int32_t n = tests[i].nparms;
        EXPECT_EQ(xcpntd(exactFile, slots[i].first), 0);
        std::vector<double> rec(static_cast<size_t>(n) + 3);
        for (int64_t r = 0; r < slots[i].count; r++) {
            EXPECT_EQ(xcread(exactFile, rec.data(), static_cast<int64_t>(rec.size()) * 8), 0u);
            std::vector<long long> key;
            // Values become whole multiples of 1e-6, so that keys from different summation orders
            // compare equal: 0.425 turns into 425000. bruteForce rounds the same way.
            for (int32_t q = 0; q < n; q++) key.push_back(std::llround(rec[q] * 1e6));
            d[key] += rec[n];
        }
        return d;
    }
};

// Brute force: every 0/1 response of every subject; the full statistic of each response vector,
// kept when its components outside the test equal the observed ones, tallied by the test's
// components (rounded to 1e-6).
std::map<std::vector<long long>, double> bruteForce(const std::vector<Pattern>& patterns,
                                                    const std::vector<int32_t>& test) {
    // Patterns are expanded to one entry per subject. The entries point into the caller's
    // patterns, which stay unchanged during the enumeration.
    std::vector<const std::vector<double>*> subjects;
    const size_t nparm = patterns[0].x.size();
    std::vector<double> t(nparm, 0.0);
    for (const Pattern& p : patterns) {
        for (int k = 0; k < p.m; k++) subjects.push_back(&p.x);
        for (size_t j = 0; j < nparm; j++) t[j] += p.y * p.x[j];
    }
    std::vector<bool> inTest(nparm, false);
    for (int32_t j : test) inTest[j] = true;
    std::map<std::vector<long long>, double> d;
    const size_t n = subjects.size();
    // Bit s of v is the response of subject s, so the work doubles with each subject and designs
    // must stay tiny. The ten subjects of "slope" take 1024 vectors, while twelve take 4096.
    for (uint64_t v = 0; v < (uint64_t{1} << n); v++) {
        std::vector<double> T(nparm, 0.0);
        for (size_t s = 0; s < n; s++)
            if (v >> s & 1)
                for (size_t j = 0; j < nparm; j++) T[j] += (*subjects[s])[j];
        // Conditioning on the parameters outside the test. In "slope" the intercept statistic must
        // equal 5, which keeps C(10, 5) = 252 of the 1024 vectors. The 1e-9 slack absorbs rounding
        // in sums of non-integer covariates.
        bool keep = true;
        for (size_t j = 0; j < nparm; j++)
            if (!inTest[j] && std::fabs(T[j] - t[j]) > 1e-9) keep = false;
        if (!keep) continue;
        std::vector<long long> key;
        for (int32_t j : test) key.push_back(std::llround(T[j] * 1e6));
        d[key] += 1;
    }
    return d;
}

// The tests from their definitions on a distribution (keys in 1e-6 units).
struct OracleTests {
    // probP sums the points no more likely than the observed one, scoreP those at least as far
    // from the mean; both mid p-values take off half the observed point's probability.
    double pointProb, probP, midP, score, scoreP, scoreMidP;
};
OracleTests oracleTests(const std::map<std::vector<long long>, double>& d, const std::vector<long long>& tkey) {
    const size_t n = tkey.size();
    // at() throws when the observed key is missing from the distribution, so a mismatch in
    // rounding cannot pass as a zero count.
    double N = 0, ct = d.at(tkey);
    std::vector<std::vector<double>> pts;
    std::vector<double> cs;
    for (auto& [k, c] : d) {
        N += c;
        std::vector<double> v;
        for (long long q : k) v.push_back(q * 1e-6);
        pts.push_back(v);
        cs.push_back(c);
    }
    std::vector<double> tv;
    for (long long q : tkey) tv.push_back(q * 1e-6);
    OracleTests o{};
    o.pointProb = ct / N;
    double le = 0;
    // Counts are whole numbers held exactly, so ties can be compared without slack. For counts 1,
    // 16, 36, 16, 1 and an observed count of 1 this gives 2, hence probP = 2/70 and midP = 2/70 -
    // 1/140 = 3/140.
    for (double c : cs)
        if (c <= ct) le += c;
    o.probP = le / N;
    o.midP = o.probP - ct / (2 * N);
    std::vector<double> mu(n, 0.0);
    for (size_t i = 0; i < pts.size(); i++)
        for (size_t a = 0; a < n; a++) mu[a] += cs[i] * pts[i][a] / N;
    // The covariance of the distribution itself, divided by N as a full population. It must be
    // invertible, which rules out a distribution of one point; that case has its own test below.
    dense::Matrix V(n * n, 0.0);
    for (size_t i = 0; i < pts.size(); i++)
        for (size_t a = 0; a < n; a++)
            for (size_t b = 0; b < n; b++) V[a * n + b] += cs[i] / N * (pts[i][a] - mu[a]) * (pts[i][b] - mu[b]);
    dense::Matrix Vi = dense::inverse(V, n);
    // Squared distance from the mean in the metric of the inverse covariance. With counts 1, 16,
    // 36, 16, 1 over 0..4 the mean is 2 and the variance 40/70, so the score at 4 is 4 / (4/7) =
    // 7.
    auto score = [&](const std::vector<double>& v) {
        double s = 0;
        for (size_t a = 0; a < n; a++)
            for (size_t b = 0; b < n; b++) s += (v[a] - mu[a]) * Vi[a * n + b] * (v[b] - mu[b]);
        return s;
    };
    o.score = score(tv);
    double ge = 0;
    // The relative slack keeps points that are equally far in theory, such as 0 and 4 around a
    // mean of 2, from dropping out through rounding.
    for (size_t i = 0; i < pts.size(); i++)
        if (score(pts[i]) >= o.score * (1 - 1e-9)) ge += cs[i];
    o.scoreP = ge / N;
    // Only the observed point is halved, not the other points that tie with its score.
    o.scoreMidP = o.scoreP - ct / (2 * N);
    return o;
}

// log Σ c_v exp(β v) over the points selected by `which` (-1: v ≤ t, 0: all, 1: v ≥ t, 2: v = t).
double logWeight(const std::vector<std::pair<double, double>>& d, double t, double beta, int which) {
    // The largest exponent over all points is factored out, so exp cannot overflow at the ends of
    // the bisection range. If the selected terms all underflow, the result is minus infinity, and
    // a ratio built from it becomes probability 0.
    double top = -kInf;
    for (auto [v, c] : d) top = std::max(top, std::log(c) + beta * v);
    double s = 0;
    for (auto [v, c] : d) {
        bool in = which == 0 || (which == -1 && v <= t + 1e-9) || (which == 1 && v >= t - 1e-9) ||
                  (which == 2 && std::fabs(v - t) <= 1e-9);
        if (in) s += std::exp(std::log(c) + beta * v - top);
    }
    return std::log(s) + top;
}

// The root of an increasing function by 200 bisection steps over [lo, hi].
template <class F>
double bisect(F f, double lo, double hi) {
    // f must be increasing and change sign within the range. If it stays negative the result runs
    // to hi, if it stays nonnegative to lo, so callers avoid equations without a root. After 200
    // halvings the interval is far below double spacing.
    for (int i = 0; i < 200; i++) {
        double mid = (lo + hi) / 2;
        (f(mid) < 0 ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

double conditionalMle(const std::vector<std::pair<double, double>>& d, double t) {
    // Solves mean of T under β = t; that mean increases with β. Because top is the log of the full
    // weight, each term is already a probability times v. A finite root needs t strictly inside
    // the support, hence the switch to medianUnbiased at the ends.
    return bisect([&](double b) {
        double m = 0, top = logWeight(d, t, b, 0);
        for (auto [v, c] : d) m += v * std::exp(std::log(c) + b * v - top);
        return m - t;
    }, -40, 40);
}
double medianUnbiased(const std::vector<std::pair<double, double>>& d, double t, bool atTop) {
    // P_β(T = t) rises towards 1 as β moves towards the end where t lies.
    return bisect([&](double b) {
        // Solves P(T = t) = 1/2. At the top of the support the probability rises with β, at the
        // bottom it falls, and the sign flip gives bisect an increasing function in both cases.
        double p = std::exp(logWeight(d, t, b, 2) - logWeight(d, t, b, 0)) - 0.5;
        return atTop ? p : -p;
    }, -40, 40);
}
double lowerLimit(const std::vector<std::pair<double, double>>& d, double t, double a) {
    // The upper tail P(T >= t) rises with β, and the limit is where it equals a. At the lowest
    // support point this tail is 1 for any β and there is no root.
    return bisect([&](double b) { return std::exp(logWeight(d, t, b, 1) - logWeight(d, t, b, 0)) - a; }, -40, 40);
}
double upperLimit(const std::vector<std::pair<double, double>>& d, double t, double a) {
    // P(T <= t) falls as β grows, so it is subtracted from a to get an increasing function. At the
    // highest support point there is no root.
    return bisect([&](double b) { return a - std::exp(logWeight(d, t, b, -1) - logWeight(d, t, b, 0)); }, -40, 40);
}

std::vector<std::pair<double, double>> oneDimensional(const std::map<std::vector<long long>, double>& d) {
    std::vector<std::pair<double, double>> out;
    // Uses the first key component alone, so it suits tests of one parameter. The map's order
    // carries over, which makes front() the smallest and back() the largest support value.
    for (auto& [k, c] : d) out.push_back({k[0] * 1e-6, c});
    return out;
}

struct TinyDesign {
    const char* name;
    std::vector<Pattern> patterns;
    std::vector<TestSpec> tests;
};

class TinyDesigns : public ::testing::TestWithParam<TinyDesign> {};

// Runs all tests of a design in one engine call and then checks each against the oracle: first the
// distribution, then the tests computed from the brute-force counts, then the estimates. The
// oracle uses nothing from the engine's distribution, so an error there cannot hide itself.
TEST_P(TinyDesigns, DistributionTestsAndEstimatesMatchBruteForce) {
    const TinyDesign& design = GetParam();
    EngineRun run(design.patterns, design.tests);
    run.run();
    ASSERT_EQ(run.code, 0);
    for (size_t i = 0; i < design.tests.size(); i++) {
        SCOPED_TRACE(i);
        const TestSpec& spec = design.tests[i];
        ASSERT_EQ(run.tests[i].status, 1);
        auto want = bruteForce(design.patterns, spec.parms);
        auto got = run.distribution(i);
        // Compared exactly, since both sides hold whole counts under rounded integer keys.
        EXPECT_EQ(got, want);
        std::vector<long long> tkey;
        for (int32_t j : spec.parms) tkey.push_back(std::llround(run.t[j] * 1e6));
        const ExactResult& r = run.results[i];
        OracleTests o = oracleTests(want, tkey);
        EXPECT_NEAR(r.pointProb, o.pointProb, 1e-12);
        EXPECT_NEAR(r.probP, o.probP, 1e-12);
        EXPECT_NEAR(r.probMidP, o.midP, 1e-12);
        // The tolerance is absolute for scores below 1 and relative above.
        EXPECT_NEAR(r.scoreValue, o.score, 1e-9 * std::max(1.0, o.score));
        EXPECT_NEAR(r.scoreP, o.scoreP, 1e-12);
        EXPECT_NEAR(r.scoreMidP, o.scoreMidP, 1e-12);
        if (spec.estimateKind > 0) {
            auto d1 = oneDimensional(want);
            // Taken from the rounded key rather than from run.t, so that it matches the support
            // values, which come from the same rounding.
            double t = tkey[0] * 1e-6;
            bool atLow = std::fabs(t - d1.front().first) < 1e-9, atHigh = std::fabs(t - d1.back().first) < 1e-9;
            // At either end of the support the conditional likelihood has no finite maximum, so
            // the estimate expected there is the median unbiased one, reported as type 0 instead
            // of 1.
            double want_b = (atLow || atHigh) ? medianUnbiased(d1, t, atHigh) : conditionalMle(d1, t);
            EXPECT_EQ(r.estimateType, (atLow || atHigh) ? 0 : 1);
            EXPECT_NEAR(r.estimate, want_b, 1e-6 * std::max(1.0, std::fabs(want_b)));
            // Assumes that a spec with an estimate has a first request that is two-sided with
            // alpha 0.05, because 0.025 per tail is fixed below. A limit with no finite root is
            // skipped here.
            const ExactInterval& iv = run.intervals[i][0];
            if (!atLow) {
                EXPECT_NEAR(iv.lower, lowerLimit(d1, t, 0.025), 1e-6 * std::max(1.0, std::fabs(iv.lower)));
            }
            if (!atHigh) {
                EXPECT_NEAR(iv.upper, upperLimit(d1, t, 0.025), 1e-6 * std::max(1.0, std::fabs(iv.upper)));
            }
        }
    }
}

Pattern pat(std::vector<double> x, int m, int y) { return Pattern{std::move(x), m, y}; }

// Each TestSpec lists parameters, testsWanted, estimateKind, base and requests in that order. In
// "joint" the two single tests give base 0, the joint test, while -1 elsewhere means a test
// without a base.
INSTANTIATE_TEST_SUITE_P(
    Exact, TinyDesigns,
    ::testing::Values(
        // Intercept and a three-valued covariate.
        TinyDesign{"slope", {pat({1, 0}, 3, 1), pat({1, 1}, 4, 2), pat({1, 2}, 3, 2)},
                   {TestSpec{{1}, 1, 1, -1, {{0, 0.05}}}}},
        // A joint test of two covariates, and the single tests cut from its network.
        TinyDesign{"joint",
                   {pat({1, 0, 0}, 2, 0), pat({1, 0, 1}, 2, 1), pat({1, 0, 2}, 2, 1), pat({1, 1, 0}, 2, 1),
                    pat({1, 1, 1}, 2, 2), pat({1, 1, 2}, 2, 1)},
                   {TestSpec{{1, 2}, 1, 0, -1, {}}, TestSpec{{1}, 1, 1, 0, {{0, 0.05}}},
                    TestSpec{{2}, 1, 1, 0, {{0, 0.05}}}}},
        // No intercept: an all-zero pattern multiplies every count by 2^m; the test holds every
        // parameter, so nothing is conditioned on.
        TinyDesign{"nointercept", {pat({0}, 3, 1), pat({1}, 2, 1), pat({2}, 3, 2)},
                   {TestSpec{{0}, 1, 1, -1, {{0, 0.05}}}}},
        // Non-integer scaled steps (values / 1.0 = 0.425, 0.55, 0.7).
        TinyDesign{"fractional", {pat({1, 0.425}, 3, 0), pat({1, 0.55}, 3, 1), pat({1, 0.7}, 3, 2), pat({1, 1.0}, 3, 2)},
                   {TestSpec{{1}, 1, 1, -1, {{0, 0.05}}}}},
        // Mixed-sign conditioning columns (sorted on their derived values) and a second covariate.
        TinyDesign{"mixedsign",
                   {pat({1, -2, 0}, 2, 1), pat({1, -1, 1}, 3, 1), pat({1, 1, 0}, 2, 1), pat({1, 3, 1}, 2, 2),
                    pat({1, 2, 1}, 3, 1)},
                   {TestSpec{{2}, 1, 1, -1, {{0, 0.05}}}, TestSpec{{1}, 1, 1, -1, {{0, 0.05}}}}},
        // The observed statistic at the top of its support: median unbiased estimate.
        TinyDesign{"attop", {pat({1, 1}, 4, 4), pat({1, 0}, 4, 0)}, {TestSpec{{1}, 1, 1, -1, {{0, 0.05}}}}}),
    [](const ::testing::TestParamInfo<TinyDesign>& p) { return std::string(p.param.name); });

TEST(ExactInference, AtTheTopTheUpperLimitIsInfiniteAndTheLowerUsesHalfAlpha) {
    // x=1: 4 of 4, x=0: 0 of 4; t = 4 is the largest value of the support 0..4.
    EngineRun run({pat({1, 1}, 4, 4), pat({1, 0}, 4, 0)}, {TestSpec{{1}, 1, 1, -1, {{0, 0.05}}}});
    run.run();
    const ExactInterval& iv = run.intervals[0][0];
    EXPECT_EQ(iv.sides, 0);
    EXPECT_EQ(iv.upper, hostSpecial(SPECIAL_LARGEST));
    // Checks only that the limit is finite; its value is compared with the oracle through the
    // "attop" design.
    EXPECT_NE(iv.lower, hostSpecial(SPECIAL_LOWER_INF));
    // Tails at 0: P(T >= 4) = 1/70, so the two-sided p-value is 2/70.
    EXPECT_NEAR(iv.pValue, 2.0 / 70.0, 1e-14);
    EXPECT_EQ(run.results[0].estimateType, 0);
}

TEST(ExactInference, OneSidedIntervalOpensTowardsTheLargerTail) {
    // t = 1 lies in the lower part of the support (L <= U): (-inf, upper]. Negating the
    // covariate moves t to the upper part: [lower, +inf), sides -1.
    for (double sign : {1.0, -1.0}) {
        // Four events among eight subjects, with t = sign. For sign 1 the tails are P(T <= 1) =
        // 17/70 and P(T >= 1) = 69/70; negating the covariate swaps them.
        EngineRun run({pat({1, sign}, 4, 1), pat({1, 0}, 4, 3)}, {TestSpec{{1}, 1, 1, -1, {{1, 0.05}}}});
        run.run();
        const ExactInterval& iv = run.intervals[0][0];
        auto d1 = oneDimensional(bruteForce({pat({1, sign}, 4, 1), pat({1, 0}, 4, 3)}, {1}));
        double t = sign;
        if (sign > 0) {
            EXPECT_EQ(iv.sides, 1);
            EXPECT_EQ(iv.lower, hostSpecial(SPECIAL_LOWER_INF));
            // A one-sided interval spends the whole alpha on its single finite limit, so the
            // oracle is asked for 0.05 rather than 0.025.
            EXPECT_NEAR(iv.upper, upperLimit(d1, t, 0.05), 1e-6 * std::max(1.0, std::fabs(iv.upper)));
        } else {
            EXPECT_EQ(iv.sides, -1);
            EXPECT_EQ(iv.upper, hostSpecial(SPECIAL_LARGEST));
            EXPECT_NEAR(iv.lower, lowerLimit(d1, t, 0.05), 1e-6 * std::max(1.0, std::fabs(iv.lower)));
        }
        // Counts 1, 16, 36, 16, 1 over T = 0..4: min(L, U) = 17 of 70.
        EXPECT_NEAR(iv.pValue, 17.0 / 70.0, 1e-14);
    }
}

TEST(ExactInference, OnePointDistributionIsDegenerate) {
    // No events at all: the only response vector consistent with t0 = 0 is all zero.
    EngineRun run({pat({1, 1}, 3, 0), pat({1, 0}, 3, 0)}, {TestSpec{{1}, 1, 1, -1, {{0, 0.05}}}});
    run.run();
    const ExactResult& r = run.results[0];
    // With a single support point the variance is zero, so score, estimate and limits are NaN
    // while the probabilities remain defined: the mid p-value is 1 - 1/2. The estimate type stays
    // 1 although t is at both ends.
    EXPECT_EQ(r.degenerate, 1);
    EXPECT_EQ(r.pointProb, 1.0);
    EXPECT_EQ(r.probP, 1.0);
    EXPECT_EQ(r.probMidP, 0.5);
    EXPECT_TRUE(std::isnan(r.scoreValue));
    EXPECT_TRUE(std::isnan(r.estimate));
    EXPECT_EQ(r.estimateType, 1);
    EXPECT_TRUE(std::isnan(run.intervals[0][0].lower));
}

TEST(ExactNetwork, TestWhoseBaseHasNothingToComputeGetsItsOwnNetwork) {
    // The joint test was dropped (nothing wanted); the single test cut from it must still be
    // computed, and equal the brute-force distribution.
    std::vector<Pattern> p{pat({1, 0, 1}, 3, 1), pat({1, 1, 0}, 3, 2), pat({1, 2, 1}, 3, 2)};
    // The first spec carries -1 for what is wanted and the second names it as base, so the engine
    // finds a base without a network to cut from.
    EngineRun run(p, {TestSpec{{1, 2}, -1, -1, -1, {}}, TestSpec{{1}, 1, 0, 0, {}}});
    run.run();
    EXPECT_EQ(run.tests[0].status, -1);
    ASSERT_EQ(run.tests[1].status, 1);
    EXPECT_EQ(run.distribution(1), bruteForce(p, {1}));
}

TEST(ExactNetwork, TimeLimitLeavesTheTestUncomputed) {
    EngineRun run({pat({1, 0}, 3, 1), pat({1, 1}, 4, 2), pat({1, 2}, 3, 2)}, {TestSpec{{1}, 1, 1, -1, {{0, 0.05}}}});
    run.problem.maxTime = -1;   // any elapsed time is past the limit
    run.run();
    EXPECT_EQ(run.code, 3);
    EXPECT_EQ(run.tests[0].status, 0);
    // An uncomputed test must yield NaN, so that it cannot be mistaken for a real p-value.
    EXPECT_TRUE(std::isnan(run.results[0].probP));
}

TEST(ExactNetwork, BinomialPastTheExactLimitStopsUnlessNoFreqLimit) {
    // C(60, 30) > 2^53: the y loop reaches it, since every y keeps t0 = 30 reachable.
    std::vector<Pattern> p{pat({1, 1}, 60, 30), pat({1, 0}, 60, 30)};
    EngineRun stop(p, {TestSpec{{1}, 1, 0, -1, {}}});
    stop.run();
    EXPECT_EQ(stop.code, 2);
    EXPECT_EQ(stop.tests[0].status, 0);
    EngineRun go(p, {TestSpec{{1}, 1, 0, -1, {}}});
    // The same data with the limit lifted: the run must now finish, with counts that may be
    // rounded.
    go.problem.noFreqLimit = 1;
    go.run();
    EXPECT_EQ(go.code, 0);
    EXPECT_EQ(go.tests[0].status, 1);
    // The distribution is symmetric about 30 (hypergeometric with equal groups).
    EXPECT_NEAR(go.results[0].scoreValue, 0.0, 1e-9);
}

// The reference cases: the sufficient-statistic problem built from each case's data.
struct ReferenceCase {
    // Also the name of the directory from which readCase loads the data.
    const char* name;
    double observed;
    // Must be in ascending order, because it is compared position by position with the sorted map
    // of the engine's distribution.
    std::vector<std::pair<double, double>> support;
    // The values follow from the support. For exact_2x2 the points no more likely than the
    // observed count of 5465460 add up to 8473215, and 8473215 / 265182525 = 0.031952, the probP.
    double total, pointProb, probP, midP, score, scoreP, scoreMidP;
    // False means the observed value is at an end of the support and the estimate is median
    // unbiased.
    bool mle;
    // pValue is twice the smaller tail: for exact_2x2 the points 10..14 sum to 6286155, and 2 *
    // 6286155 / 265182525 = 0.04741.
    double estimate, lower, upper, pValue, alpha;
};

// Builds patterns from a CSV file with a header line and numeric fields. A file that cannot be
// opened gives no header and no rows, so the result is empty, which the calling test asserts
// against.
std::vector<Pattern> readCase(const std::string& name) {
    std::ifstream in(std::string(QEV_REFERENCE_DIR) + "/cases/" + name + "/data.csv");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    std::stringstream hs(line);
    for (std::string c; std::getline(hs, c, ',');) names.push_back(c);
    // Returns -1 for an absent column. The code below allows for that in stratum and count, while
    // y and x must be present.
    auto col = [&](const char* n) {
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == n) return static_cast<int>(i);
        return -1;
    };
    const int cy = col("y"), cx = col("x"), cs = col("stratum"), cc = col("count");
    // Maps each distinct covariate vector to its pair of subjects and events, so lines with equal
    // covariates collapse into one pattern.
    std::map<std::vector<double>, std::pair<int, int>> cells;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<double> v;
        std::stringstream ls(line);
        for (std::string c; std::getline(ls, c, ',');) v.push_back(std::stod(c));
        // Intercept, the stratum indicators of levels 2 and 3 (level 1 the reference), x.
        std::vector<double> x{1.0};
        if (cs >= 0) {
            x.push_back(v[cs] == 2 ? 1.0 : 0.0);
            x.push_back(v[cs] == 3 ? 1.0 : 0.0);
        }
        // x goes last, with or without strata; the calling test relies on this to find its index.
        x.push_back(v[cx]);
        // Without a count column each line stands for one subject.
        int count = cc >= 0 ? static_cast<int>(v[cc]) : 1;
        cells[x].first += count;
        if (v[cy] == 1) cells[x].second += count;
    }
    std::vector<Pattern> out;
    for (auto& [x, my] : cells) out.push_back(pat(x, my.first, my.second));
    return out;
}

class ReferenceCases : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceCases, MatchTheReference) {
    const ReferenceCase& c = GetParam();
    std::vector<Pattern> patterns = readCase(c.name);
    ASSERT_FALSE(patterns.empty());
    const int32_t xp = static_cast<int32_t>(patterns[0].x.size()) - 1;
    EngineRun run(patterns, {TestSpec{{xp}, 1, 3, -1, {{0, c.alpha}}}});
    // More than two columns means the stratum indicators are present, in columns 1 and 2. Their
    // kinds replace those the constructor derived, so this has to come before run().
    if (patterns[0].x.size() > 2) run.kinds[1] = run.kinds[2] = EXACT_KIND_REFERENCE;
    run.run();
    ASSERT_EQ(run.code, 0);
    EXPECT_EQ(run.t[xp], c.observed);
    auto got = run.distribution(0);
    // Fatal, because the loop below indexes c.support by the position in got.
    ASSERT_EQ(got.size(), c.support.size());
    size_t i = 0;
    double total = 0;
    for (auto& [k, n] : got) {
        EXPECT_EQ(k[0], std::llround(c.support[i].first * 1e6));
        // Exact equality is possible because the counts, up to about 1e12, are far below 2^53.
        EXPECT_EQ(n, c.support[i].second);
        total += n;
        i++;
    }
    EXPECT_EQ(total, c.total);
    const ExactResult& r = run.results[0];
    EXPECT_NEAR(r.pointProb, c.pointProb, 1e-6);
    EXPECT_NEAR(r.probP, c.probP, 1e-6);
    EXPECT_NEAR(r.probMidP, c.midP, 1e-6);
    EXPECT_NEAR(r.scoreValue, c.score, 1e-6 * c.score);
    EXPECT_NEAR(r.scoreP, c.scoreP, 1e-6);
    EXPECT_NEAR(r.scoreMidP, c.scoreMidP, 1e-6);
    EXPECT_EQ(r.estimateType, c.mle ? 1 : 0);
    EXPECT_NEAR(r.estimate, c.estimate, 1e-6 * std::fabs(c.estimate));
    const ExactInterval& iv = run.intervals[0][0];
    EXPECT_NEAR(iv.lower, c.lower, 1e-6 * std::fabs(c.lower));
    if (c.upper == kInf) {
        EXPECT_EQ(iv.upper, hostSpecial(SPECIAL_LARGEST));
    } else {
        EXPECT_NEAR(iv.upper, c.upper, 1e-6 * std::fabs(c.upper));
    }
    EXPECT_NEAR(iv.pValue, c.pValue, 1e-6);
    EXPECT_EQ(iv.alpha, c.alpha);
}

// Values of the cases' expected.json (values.exact.x).
INSTANTIATE_TEST_SUITE_P(
    Exact, ReferenceCases,
    ::testing::Values(
    ReferenceCase{"exact_2x2", 10, {{0, 120}, {1, 8400}, {2, 191100}, {3, 1987440}, {4, 10930920}, {5, 34354320}, {6, 64414350}, {7, 73616400}, {8, 51531480}, {9, 21861840}, {10, 5465460}, {11, 764400}, {12, 54600}, {13, 1680}, {14, 15}}, 265182525.0, 0.020610181609817615, 0.03195238826540323, 0.021647297460494423, 5.252100840336153, 0.03195238826540323, 0.021647297460494423, true, 1.7259569370617593, 0.015872780424874142, 3.6467332624906335, 0.047410024472766446, 0.05},
    ReferenceCase{"exact_2x2_zero", 6, {{0, 210}, {1, 3024}, {2, 13860}, {3, 26400}, {4, 22275}, {5, 7920}, {6, 924}}, 74613.0, 0.01238390092879257, 0.015198423867154517, 0.009006473402758232, 6.562500000000006, 0.015198423867154517, 0.009006473402758232, false, 2.398669579559302, 0.2729741625091318, kInf, 0.02476780185758514, 0.05},
    ReferenceCase{"exact_enum", 21, {{0, 1}, {1, 40}, {2, 304}, {3, 980}, {4, 2130}, {5, 3276}, {6, 4284}, {7, 5210}, {8, 6384}, {9, 7388}, {10, 8328}, {11, 9107}, {12, 9466}, {13, 9666}, {14, 9782}, {15, 9695}, {16, 8581}, {17, 7234}, {18, 5914}, {19, 4864}, {20, 3918}, {21, 3189}, {22, 2401}, {23, 1632}, {24, 1014}, {25, 640}, {26, 349}, {27, 150}, {28, 38}, {29, 5}}, 125970.0, 0.025315551321743273, 0.10219099785663253, 0.0895332221957609, 2.602106969205833, 0.12819718980709693, 0.1155394141462253, true, 0.3642632112420901, -0.10553650314503356, 0.9885558828080502, 0.149527665317139, 0.05},
    ReferenceCase{"exact_strata", 13, {{1, 443520}, {2, 21938400}, {3, 417784752}, {4, 4263809088}, {5, 26701859184}, {6, 110333101200}, {7, 314198153304}, {8, 633754330944}, {9, 921071808456}, {10, 974064869008}, {11, 752572371320}, {12, 424297500704}, {13, 173456409280}, {14, 50791818000}, {15, 10445829240}, {16, 1463932800}, {17, 133384776}, {18, 7305648}, {19, 206472}, {20, 2016}}, 4397996858112.0, 0.039439866574725674, 0.08595682001880431, 0.06623688673144147, 3.5294481077199045, 0.08595682001880431, 0.06623688673144147, true, 1.0831540606774133, -0.19609029948695775, 2.4400575752242135, 0.10745750661288098, 0.05}),
    [](const ::testing::TestParamInfo<ReferenceCase>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// Wide supports against an oracle in long double: the conditional distribution of a binary x
// given the intercept (and stratum indicators) is the convolution over the strata of
// hypergeometric counts C(m1, v)·C(m0, t − v), computed from log-gamma; the tests come from
// their definitions and every estimate and limit from 200 bisection steps on its equation.
struct Stratum {
    int m1, y1, m0, y0;   // subjects and events with x = 1 and with x = 0
};

// Uses lgamma(k + 1) = log k!, so large binomials stay in range. k must be within 0..m.
long double logChoose(int m, int k) { return std::lgamma(m + 1.0L) - std::lgamma(k + 1.0L) - std::lgamma(m - k + 1.0L); }

// Support v = 0.. of T = Σ y over x = 1, with counts relative to the largest.
std::vector<long double> stratifiedCounts(const std::vector<Stratum>& strata, int* observed) {
    // A single point at 0 with weight 1 is the neutral start of the convolution. The index into
    // dist is the sum of v over the strata so far, so *observed becomes the index of the observed
    // value.
    std::vector<long double> dist{1.0L};
    *observed = 0;
    for (const Stratum& s : strata) {
        const int t = s.y1 + s.y0;
        *observed += s.y1;
        std::vector<long double> own(static_cast<size_t>(s.m1) + 1, 0.0L);
        // v is limited by both groups: at most m1 events with x = 1, and the remaining t - v must
        // fit into m0. For "single1000", t = 520 and m0 = 500, so v runs from 20 to 500.
        for (int v = std::max(0, t - s.m0); v <= std::min(s.m1, t); v++) own[v] = logChoose(s.m1, v) + logChoose(s.m0, t - v);
        long double top = -INFINITY;
        for (int v = std::max(0, t - s.m0); v <= std::min(s.m1, t); v++) top = std::max(top, own[v]);
        // Entries outside the support still hold the initial 0, which exp would turn into a
        // positive weight, so they are set to zero explicitly.
        for (int v = 0; v <= s.m1; v++) own[v] = (v >= t - s.m0 && v <= t) ? std::exp(own[v] - top) : 0.0L;
        std::vector<long double> next(dist.size() + own.size() - 1, 0.0L);
        for (size_t a = 0; a < dist.size(); a++)
            for (size_t b = 0; b < own.size(); b++) next[a + b] += dist[a] * own[b];
        // Rescaling after each stratum keeps the weights from growing with the number of strata.
        // The oracle uses ratios, so the common factor cancels.
        long double largest = *std::max_element(next.begin(), next.end());
        for (long double& c : next) c /= largest;
        dist = next;
    }
    return dist;
}

// log Σ c_v exp(β v) over v in [from, to].
long double logSum(const std::vector<long double>& c, long double beta, size_t from, size_t to) {
    // Unlike logWeight, the maximum is taken over the requested range, so a far tail keeps its
    // precision. Zero counts are skipped because their logarithm is minus infinity.
    long double top = -INFINITY;
    for (size_t v = from; v <= to; v++)
        if (c[v] > 0) top = std::max(top, std::log(c[v]) + beta * v);
    long double s = 0;
    for (size_t v = from; v <= to; v++)
        if (c[v] > 0) s += std::exp(std::log(c[v]) + beta * v - top);
    return std::log(s) + top;
}

// Same contract as bisect, an increasing function with its root inside the range, but in long
// double so that the oracle is finer than the engine's doubles.
template <class F>
long double bisectLong(F f, long double lo, long double hi) {
    for (int i = 0; i < 200; i++) {
        long double mid = (lo + hi) / 2;
        (f(mid) < 0 ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

struct WideCase {
    const char* name;
    std::vector<Stratum> strata;
    // Set for the single-stratum cases, whose group sizes of 500 and 750 give binomials far beyond
    // 2^53.
    bool noFreqLimit;
};

class WideSupports : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideSupports, EstimateLimitsAndPValuesMatchTheOracle) {
    const WideCase& c = GetParam();
    const size_t K = c.strata.size();
    // Intercept, the indicators of strata 2..K, x.
    std::vector<Pattern> patterns;
    // Two patterns per stratum, x = 1 before x = 0. The vector is the intercept, K - 1 indicators
    // with stratum 1 as reference, and x at index K; with one stratum it is just intercept and x.
    for (size_t k = 0; k < K; k++)
        for (int x = 1; x >= 0; x--) {
            std::vector<double> v(K + 1, 0.0);
            v[0] = 1;
            if (k > 0) v[k] = 1;
            v[K] = x;
            const Stratum& s = c.strata[k];
            patterns.push_back(pat(v, x ? s.m1 : s.m0, x ? s.y1 : s.y0));
        }
    const int32_t xp = static_cast<int32_t>(K);
    // A coarser xconv than the default and, below, fewer iterations, while the estimate and limits
    // must still agree with the oracle to 1e-6.
    EngineRun run(patterns, {TestSpec{{xp}, 1, 1, -1, {{0, 0.05}}}}, 1e-4);
    for (size_t k = 1; k < K; k++) run.kinds[k] = EXACT_KIND_REFERENCE;
    run.problem.maxIter = 25;
    run.problem.noFreqLimit = c.noFreqLimit ? 1 : 0;
    run.run();
    ASSERT_EQ(run.code, 0);
    ASSERT_EQ(run.tests[0].status, 1);

    int t = 0;
    std::vector<long double> d = stratifiedCounts(c.strata, &t);
    // Indices start at 0 even where the support does not, so zeros at both ends are trimmed;
    // "single1000" begins at 20.
    size_t lo = 0, hi = d.size() - 1;
    while (d[lo] == 0) lo++;
    while (d[hi] == 0) hi--;
    long double N = 0, le = 0, mean = 0, var = 0;
    for (size_t v = lo; v <= hi; v++) N += d[v];
    for (size_t v = lo; v <= hi; v++) {
        // In "single1500" the observed 400 has the mirror point 350. Both log weights add the same
        // two terms in swapped order, so the tie compares equal without slack.
        if (d[v] <= d[t]) le += d[v];
        mean += d[v] / N * v;
    }
    for (size_t v = lo; v <= hi; v++) var += d[v] / N * (v - mean) * (v - mean);
    long double ge = 0;
    // With one parameter, ordering by score is the same as ordering by squared distance from the
    // mean. The small slack keeps mirror points in.
    for (size_t v = lo; v <= hi; v++)
        if ((v - mean) * (v - mean) >= (t - mean) * (t - mean) - 1e-9L) ge += d[v];
    const ExactResult& r = run.results[0];
    // Tolerances scale with the expected value, so that a very small p-value is checked to as many
    // digits as a large one.
    auto relative = [](double got, long double want, double tol) {
        EXPECT_NEAR(got, static_cast<double>(want), tol * std::fabs(static_cast<double>(want)));
    };
    relative(r.pointProb, d[t] / N, 1e-10);
    relative(r.probP, le / N, 1e-10);
    relative(r.probMidP, (le - d[t] / 2) / N, 1e-10);
    relative(r.scoreValue, (t - mean) * (t - mean) / var, 1e-10);
    relative(r.scoreP, ge / N, 1e-10);

    const long double mle = bisectLong([&](long double b) {
        long double top = logSum(d, b, lo, hi), m = 0;
        for (size_t v = lo; v <= hi; v++)
            if (d[v] > 0) m += v * std::exp(std::log(d[v]) + b * v - top);
        return m - t;
    }, -20, 20);
    const long double lower = bisectLong([&](long double b) {
        return std::exp(logSum(d, b, static_cast<size_t>(t), hi) - logSum(d, b, lo, hi)) - 0.025L;
    }, -20, 20);
    const long double upper = bisectLong([&](long double b) {
        return 0.025L - std::exp(logSum(d, b, lo, static_cast<size_t>(t)) - logSum(d, b, lo, hi));
    }, -20, 20);
    EXPECT_EQ(r.estimateType, 1);
    // No failure bit may be set, so agreement cannot come from an iteration that reported trouble.
    EXPECT_EQ(r.failBits, 0);
    EXPECT_NEAR(r.estimate, static_cast<double>(mle), 1e-6);
    const ExactInterval& iv = run.intervals[0][0];
    EXPECT_NEAR(iv.lower, static_cast<double>(lower), 1e-6);
    EXPECT_NEAR(iv.upper, static_cast<double>(upper), 1e-6);
    EXPECT_LT(iv.lower, r.estimate);
    EXPECT_GT(iv.upper, r.estimate);
    // Both tails include t, so together they exceed N, and twice the smaller one can pass 1; hence
    // the cap in the p-value.
    long double L = 0, U = 0;
    for (size_t v = lo; v <= hi; v++) {
        if (static_cast<int>(v) <= t) L += d[v];
        if (static_cast<int>(v) >= t) U += d[v];
    }
    relative(iv.pValue, std::min<long double>(2 * std::min(L, U) / N, 1), 1e-10);
}

std::vector<Stratum> tenStrata() {
    // 400 subjects: 20 with x = 1 and 20 with x = 0 in each stratum, more events with x = 1.
    std::vector<Stratum> s;
    // Events run from 8 to 11 with x = 1 and from 5 to 9 with x = 0. The totals are 93 and 70,
    // although k = 8 goes the other way with 8 against 9.
    for (int k = 0; k < 10; k++) s.push_back(Stratum{20, 8 + k % 4, 20, 5 + (3 * k) % 5});
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Exact, WideSupports,
    ::testing::Values(WideCase{"strata400", tenStrata(), false},
                      WideCase{"single1000", {Stratum{500, 290, 500, 230}}, true},
                      WideCase{"single1500", {Stratum{750, 400, 750, 350}}, true}),
    [](const ::testing::TestParamInfo<WideCase>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// The blocks of a stage are merged by several threads when THREADS allows: the distribution,
// its order and every result are the same bit for bit as with one thread.
TEST(ExactNetwork, ThreadsChangeNothing) {
    std::vector<Pattern> p;
    // Nine patterns with 4 to 8 subjects and 0 to 3 events, so y never exceeds m.
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) p.push_back(pat({1, double(a), double(b)}, 4 + (a * 3 + b) % 5, (a + 2 * b) % 4));
    std::vector<TestSpec> tests{TestSpec{{1, 2}, 1, 0, -1, {}}, TestSpec{{1}, 1, 1, 0, {{0, 0.05}}}};
    std::vector<std::vector<double>> records;
    std::vector<ExactResult> results;
    for (const char* threads : {"1", "4"}) {
        // Set before the engine runs, so that each pass works under its own thread setting.
        qev::setSystemOption("THREADS", threads);
        EngineRun run(p, tests);
        run.run();
        ASSERT_EQ(run.code, 0);
        std::vector<double> all;
        // Reads the raw records in file order instead of calling distribution(), whose map would
        // sort them and hide a change of order. All n + 3 doubles of a record are kept.
        for (size_t i = 0; i < tests.size(); i++) {
            const int32_t n = run.tests[i].nparms;
            std::vector<double> rec(static_cast<size_t>(n) + 3);
            EXPECT_EQ(xcpntd(run.exactFile, run.slots[i].first), 0);
            for (int64_t r = 0; r < run.slots[i].count; r++) {
                EXPECT_EQ(xcread(run.exactFile, rec.data(), static_cast<int64_t>(rec.size()) * 8), 0u);
                all.insert(all.end(), rec.begin(), rec.end());
            }
        }
        records.push_back(all);
        // The copied result still points to intervals owned by this run, which ends with the
        // iteration, so only its plain numbers may be used afterwards.
        results.push_back(run.results[1]);
    }
    // The option is global to the process, so it is put back to one thread for the tests that
    // follow.
    qev::setSystemOption("THREADS", "1");
    EXPECT_EQ(records[0].size(), records[1].size());
    // Compares bytes, which is stricter than ==: even 0.0 and -0.0 would count as different.
    EXPECT_EQ(std::memcmp(records[0].data(), records[1].data(), records[0].size() * sizeof(double)), 0);
    EXPECT_EQ(results[0].probP, results[1].probP);
    EXPECT_EQ(results[0].estimate, results[1].estimate);
}

}  // namespace
