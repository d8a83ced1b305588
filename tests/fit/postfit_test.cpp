// The post-fit pass: the binning of predicted probabilities and the concordance counts against
// a pair-by-pair count written from their definitions, −2 log L and the likelihood-ratio
// chi-square, and the proportional-odds score statistic against finite differences of the
// non-parallel model's log likelihood.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/parmvector.h"
#include "fit/fit.h"
#include "fit/postfit.h"
#include "report/association.h"
#include "tests/support/dense_solve.h"
#include "tests/support/test_host.h"

namespace {

// Compares post-fit results with slower reference calculations written out here. Small tests cover
// the binning, the counts and the statistics derived from them; the larger ones load rows into a
// SmallGroup, run logiprd at fixed coefficients and read the results back from its control block.
// Observations reduced to Obs let pairCount serve both hand-written fixtures and bins computed
// from a model. Inputs such as neg2LogL0 and propOddsTest have to be set before logiprd runs.
struct Obs {
    int bin;
    int level;
    double count;
};

// Ordered pairs of observations with different levels: concordant when the later level lies in
// the higher bin, discordant when in the lower one, tied in the same bin.
void pairCount(const std::vector<Obs>& obs, double* nc, double* nd, double* tied) {
    *nc = *nd = *tied = 0.0;
    for (const Obs& a : obs)
        for (const Obs& b : obs) {
            // Has to precede the bin test: otherwise same-level pairs, and each observation paired
            // with itself, would count as ties.
            if (a.level == b.level) continue;
            const double w = a.count * b.count;
            if (a.bin == b.bin) *tied += w;
            else if ((a.level > b.level) == (a.bin > b.bin)) *nc += w;
            else *nd += w;
        }
}

std::vector<double> binsOf(const std::vector<Obs>& obs, int levels) {
    std::vector<double> bins(static_cast<size_t>(ASSOCIATION_BINS) * levels, 0.0);
    // The levels of one bin lie side by side: with 2 levels, bin 9 and level 1 go to index 19.
    // Adding keeps observations that share a cell.
    for (const Obs& o : obs) bins[static_cast<size_t>(o.bin) * levels + o.level] += o.count;
    return bins;
}

TEST(AssociationBin, EdgesOfTheUnitInterval) {
    struct Case { double p; int bin; };
    // Bins are 0.002 wide, so 0.5 falls in 250, while 1.0 would give 500 and is held to 499.
    // Values outside the interval go to the nearer end.
    const Case cases[] = {{0.0, 0}, {1e-9, 0}, {0.002, 1}, {0.5, 250}, {0.9989, 499}, {1.0, 499},
                          {1.5, 499}, {-0.1, 0}, {std::nan(""), 0}};
    for (const Case& c : cases) EXPECT_EQ(associationBin(c.p), c.bin) << c.p;
}

TEST(ConcordanceCounts, AgreeWithAPairByPairCount) {
    struct Fixture { const char* what; int levels; std::vector<Obs> obs; };
    const std::vector<Fixture> fixtures = {
        {"perfect ranking", 2, {{10, 0, 1}, {20, 0, 2}, {300, 1, 1}, {400, 1, 3}}},
        {"one bin", 2, {{7, 0, 2}, {7, 1, 5}}},
        {"ties and frequencies", 2, {{5, 0, 2}, {5, 1, 1}, {9, 1, 4}, {3, 0, 1}, {9, 0, 2}, {0, 1, 1}}},
        {"three levels", 3, {{1, 0, 1}, {2, 1, 2}, {2, 2, 1}, {499, 2, 3}, {250, 0, 1}, {250, 1, 1}}},
    };
    for (const Fixture& f : fixtures) {
        double nc, nd, tied;
        pairCount(f.obs, &nc, &nd, &tied);
        const std::vector<double> bins = binsOf(f.obs, f.levels);
        std::vector<double> work(2 * f.levels);
        // Start values that no count can take: the one-bin fixture expects 0 and 0, which an
        // untouched output must not match.
        double gotC = -1, gotD = -1;
        concordanceCounts(bins.data(), ASSOCIATION_BINS, f.levels, work.data(), &gotC, &gotD);
        EXPECT_DOUBLE_EQ(gotC, nc) << f.what;
        EXPECT_DOUBLE_EQ(gotD, nd) << f.what;
    }
}

TEST(AssociationStats, FromTheCounts) {
    // N = 4 with two observations per level: T = 16 - 8 = 8 ordered pairs, A = 12. With 6
    // concordant, 0 discordant (ordered, so 3 and 0 pairs) and 2 tied: c = (6 + 1)/8.
    const AssociationStats s = associationStats(6.0, 0.0, 8.0, 12.0);
    // The ordered total 8 is halved here. The percentages and Somers' D divide by 8, gamma by the
    // 6 untied pairs and tau-a by 12.
    EXPECT_DOUBLE_EQ(s.pairs, 4.0);
    EXPECT_DOUBLE_EQ(s.percentConcordant, 75.0);
    EXPECT_DOUBLE_EQ(s.percentTied, 25.0);
    EXPECT_DOUBLE_EQ(s.c, 0.875);
    EXPECT_DOUBLE_EQ(s.somersD, 0.75);
    EXPECT_DOUBLE_EQ(s.gamma, 1.0);
    EXPECT_DOUBLE_EQ(s.tauA, 0.5);
}

// A BY group of records in memory: x (p columns), count, weight, level.
struct SmallGroup {
    // Points into the vectors below, so they must not be resized after construction, and a copied
    // SmallGroup would still refer to the original's storage.
    LogiControl ctl{};
    std::vector<double> records, beta;
    std::vector<char> parmStatus, sweepResult;
    std::vector<double> buffer;

    SmallGroup(int k, int p, const std::vector<std::vector<double>>& rows, uint32_t link) {
        for (const auto& r : rows) records.insert(records.end(), r.begin(), r.end());
        ctl.nIntercepts = static_cast<uint32_t>(k);
        ctl.nSlopes = static_cast<uint32_t>(p);
        ctl.responseLevels = static_cast<uint32_t>(k + 1);
        ctl.observedK = static_cast<uint32_t>(k);
        ctl.link = link;
        ctl.linkFn = logiLinkFn(link);
        ctl.weightFactor = 1.0;
        ctl.nRecords = static_cast<double>(rows.size());
        ctl.recordsInMemory = records.data();
        buffer.assign(static_cast<size_t>(p) + 8, 0.0);
        // Starts one element in, so index -1 still lies inside the buffer.
        ctl.currentRecord = buffer.data() + 1;
        parmStatus.assign(static_cast<size_t>(k + p) * 2, STATUS_INCLUDED);
        sweepResult.assign(static_cast<size_t>(k + p) + 1, SWEPT);
        ctl.parmStatus = parmStatus.data();
        ctl.sweepResult = sweepResult.data();
    }
};

double logistic(double z) { return 1.0 / (1.0 + std::exp(-z)); }

TEST(Logiprd, LikelihoodAndConcordanceOfABinaryFit) {
    // Rows: x, count, weight, level (0 = the first ordered level).
    const std::vector<std::vector<double>> rows = {
        {-2.0, 1, 1, 1}, {-1.0, 2, 2, 1}, {-1.0, 1, 1, 0}, {0.0, 1, 1, 0}, {0.5, 3, 3, 1},
        {1.0, 1, 1, 0}, {2.0, 1, 0.5, 0}, {-400.0, 1, 1, 1}};
    SmallGroup g(1, 1, rows, LINK_LOGIT);
    const double b[2] = {0.3, 2.0};
    g.ctl.neg2LogL0 = 20.0;
    ASSERT_EQ(logiprd(&g.ctl, b), 0);

    double S = 0.0;
    std::vector<Obs> obs;
    for (const auto& r : rows) {
        // At x = -400 the exponential of 799.7 overflows to infinity and F becomes exactly 0, so 1
        // - F is exactly 1 and the row adds nothing to S.
        const double F = logistic(b[0] + b[1] * r[0]);   // P(first level)
        S += r[2] * -std::log(r[3] == 0 ? F : 1.0 - F);
        // Binning the probability of the later level makes a higher bin agree with a higher level.
        // Pairs use the count, not the weight: the row at x = 2 counts 1 but weighs 0.5.
        obs.push_back({associationBin(1.0 - F), static_cast<int>(r[3]), r[1]});
    }
    EXPECT_EQ(obs.back().bin, 499) << "a probability of exactly 1 goes to the last bin";
    EXPECT_NEAR(g.ctl.neg2LogL, 2.0 * S, 1e-12 * S);
    EXPECT_NEAR(g.ctl.lrChiSq, 20.0 - 2.0 * S, 1e-12 * S);
    double nc, nd, tied;
    pairCount(obs, &nc, &nd, &tied);
    EXPECT_DOUBLE_EQ(g.ctl.concordant, nc);
    EXPECT_DOUBLE_EQ(g.ctl.discordant, nd);

    g.ctl.neg2LogL0 = hostMissing();
    logiprd(&g.ctl, b);
    EXPECT_TRUE(std::isnan(g.ctl.lrChiSq)) << "missing without the intercept-only fit";
}

// log L of the non-parallel cumulative model at θ = (α_j, β_j) blocks, for the test's rows.
double nonParallelLogL(const std::vector<std::vector<double>>& rows, int k, int p, const std::vector<double>& t) {
    double L = 0.0;
    for (const auto& r : rows) {
        const int level = static_cast<int>(r[p + 2]);
        auto F = [&](int j) {   // j = 1 .. k
            if (j < 1) return 0.0;
            if (j > k) return 1.0;
            double z = t[(j - 1) * (p + 1)];
            for (int s = 0; s < p; s++) z += t[(j - 1) * (p + 1) + 1 + s] * r[s];
            return logistic(z);
        };
        // A level's probability is the difference of neighbouring cumulative ones: F(1) - 0 for
        // level 0 and 1 - F(2) for level 2 when k is 2. It must stay positive for the log to be
        // finite.
        L += r[p + 1] * std::log(F(level + 1) - F(level));
    }
    return L;
}

TEST(Logiprd, ProportionalOddsScoreMatchesFiniteDifferences) {
    const int k = 2, p = 2;
    const std::vector<std::vector<double>> rows = {
        {0.1, 1.0, 1, 1, 0}, {0.7, 0.0, 1, 1, 1}, {-0.4, 1.0, 1, 1, 2}, {1.2, 0.0, 1, 1, 0},
        {-1.0, 1.0, 1, 2, 2}, {0.3, 0.0, 1, 1, 1}, {0.9, 1.0, 1, 1, 0}, {-0.2, 0.0, 1, 1, 2},
        {0.5, 1.0, 1, 1, 1}, {-0.8, 0.0, 1, 1, 2}, {1.5, 1.0, 1, 0.5, 0}, {0.0, 0.0, 1, 1, 1}};
    SmallGroup g(k, p, rows, LINK_LOGIT);
    g.ctl.propOddsTest = 1;
    g.ctl.neg2LogL0 = 30.0;
    const double b[4] = {-0.4, 0.6, 0.8, -0.5};
    ASSERT_EQ(logiprd(&g.ctl, b), 0);

    // Score statistic g′(−H)⁻¹g of the extended model at the common estimates, numerically.
    const int m = k * (p + 1);
    std::vector<double> t(m);
    for (int j = 0; j < k; j++) {
        // Repeats the common slopes in each block, giving t = (-0.4, 0.8, -0.5, 0.6, 0.8, -0.5),
        // the point where the extended model equals the parallel one.
        t[j * (p + 1)] = b[j];
        for (int s = 0; s < p; s++) t[j * (p + 1) + 1 + s] = b[k + s];
    }
    // The second differences divide by 4h² = 4e-8, so a much smaller step would magnify the
    // rounding error in log L.
    const double h = 1e-4;
    std::vector<double> grad(m);
    dense::Matrix info(static_cast<size_t>(m) * m);
    auto L = [&](std::vector<double> v) { return nonParallelLogL(rows, k, p, v); };
    for (int i = 0; i < m; i++) {
        std::vector<double> a = t, c = t;
        a[i] += h;
        c[i] -= h;
        grad[i] = (L(a) - L(c)) / (2 * h);
        for (int j = 0; j < m; j++) {
            std::vector<double> pp = t, pm = t, mp = t, mm = t;
            // When i equals j the shifts combine: pp and mm lie 2h away and pm and mp return to t,
            // leaving an ordinary second difference with step 2h.
            pp[i] += h; pp[j] += h;
            pm[i] += h; pm[j] -= h;
            mp[i] -= h; mp[j] += h;
            mm[i] -= h; mm[j] -= h;
            info[static_cast<size_t>(i) * m + j] = -(L(pp) - L(pm) - L(mp) + L(mm)) / (4 * h * h);
        }
    }
    const std::vector<double> x = dense::solve(info, grad);
    double stat = 0.0;
    for (int i = 0; i < m; i++) stat += grad[i] * x[i];
    EXPECT_NEAR(g.ctl.propOddsChiSq, stat, 1e-5 * std::fabs(stat));
}

}  // namespace
