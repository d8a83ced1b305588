// The likelihood and information passes against finite differences of −2 log L and against
// an expected information written here from the category probabilities; the record source
// (memory or utility file); zero-weight records; the link routines at their edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/hostcalls.h"
#include "tests/fit/fit_harness.h"

using namespace fittest;

namespace {

struct PassCase {
    const char* name;
    uint32_t link;
    DesignSpec spec;
};

const std::vector<Term> HOUSING = {{"Infl", "Low"}, {"Infl", "Medium"}, {"Type", "Atrium"},
                                   {"Type", "Terrace"}, {"Type", "Tower"}, {"Cont", "Low"}};
const DesignSpec BEETLE = {EVENTS_TRIALS, "killed", "trials", 2, {{"dose", ""}}, "", "", ""};
const DesignSpec HOUSING_SPEC = {ORDINAL, "Sat", "", 3, HOUSING, "", "", "Freq"};
const DesignSpec OFFSET_SPEC = {BINARY_DESCENDING, "y", "", 2, {{"x1", ""}, {"x3", ""}}, "off", "", ""};

const PassCase CASES[] = {
    {"beetle_trials_logit", LINK_LOGIT, BEETLE},
    {"beetle_trials_probit", LINK_NORMIT, BEETLE},
    {"beetle_trials_cloglog", LINK_CLOGLOG, BEETLE},
    {"housing_ordinal", LINK_LOGIT, HOUSING_SPEC},
    {"housing_ordinal_probit", LINK_NORMIT, HOUSING_SPEC},
    {"housing_ordinal_probit", LINK_CLOGLOG, HOUSING_SPEC},
    {"offset_weight_offset", LINK_NORMIT, OFFSET_SPEC},
};

std::string passName(const ::testing::TestParamInfo<PassCase>& info) {
    static const char* links[] = {"logit", "normit", "cloglog"};
    return std::string(info.param.name) + "_" + links[info.param.link];
}

class Passes : public ::testing::TestWithParam<PassCase> {
protected:
    void SetUp() override {
        buildGroup(g, GetParam().name, GetParam().spec, GetParam().link);
        closedFormStart(g);
        // A point away from the maximum, intercepts still increasing.
        for (int j = g.k; j < g.n; j++) g.beta[j] = 0.15 * ((j % 2) ? 1.0 : -1.0);
        if (g.p == 1) {   // beetle: doses near 1.8, so η stays within ±0.4
            g.beta[0] = -5.4;
            g.beta[1] = 3.0;
        }
    }
    double neg2LogL(const std::vector<double>& b) {
        logilrt(&g.ctl, b.data());
        return g.ctl.neg2LogL;
    }
    Group g;
};

// The cdf of the link, written from its definition.
double cdf(uint32_t link, double x) {
    switch (link) {
    case LINK_NORMIT: return 0.5 * std::erfc(-x / std::sqrt(2.0));
    case LINK_CLOGLOG: return -std::expm1(-std::exp(x));
    default: return 1.0 / (1.0 + std::exp(-x));
    }
}

// Probability of level r (0-based) of one record at b.
double levelProbability(uint32_t link, const std::vector<double>& b, int k, const double* rec,
                        int p, double offset, int r) {
    double eta = offset;
    for (int j = 0; j < p; j++) eta += rec[j] * b[k + j];
    double upper = r == k ? 1.0 : cdf(link, b[r] + eta);
    double lower = r == 0 ? 0.0 : cdf(link, b[r - 1] + eta);
    return upper - lower;
}

TEST_P(Passes, GradientAndObservedInformationAreDerivativesOfMinus2LogL) {
    const int n = g.n;
    std::vector<double> A(borderedSize(n));
    g.ctl.newton = 1;
    ASSERT_EQ(logiscp(&g.ctl, g.beta.data(), A.data()), 0);
    const double f0 = g.ctl.neg2LogL;
    EXPECT_DOUBLE_EQ(f0, neg2LogL(g.beta));

    const double h = 1e-4;
    double scale = 0.0;
    for (int i = 0; i < n; i++) scale = std::fmax(scale, std::fabs(A[diagonalAt(i)]));
    for (int i = 0; i < n; i++) {
        std::vector<double> up = g.beta, down = g.beta;
        up[i] += h;
        down[i] -= h;
        // Gradient of log L = −½ d(−2 log L).
        double fd = -0.5 * (neg2LogL(up) - neg2LogL(down)) / (2 * h);
        EXPECT_NEAR(A[gradientAt(n) + i], fd, 1e-6 * std::fmax(1.0, std::fabs(fd))) << i;
        for (int j = 0; j <= i; j++) {
            auto at = [&](double si, double sj) {
                std::vector<double> b = g.beta;
                b[i] += si;
                b[j] += sj;
                return neg2LogL(b);
            };
            double second = 0.5 * (at(h, h) - at(h, -h) - at(-h, h) + at(-h, -h)) / (4 * h * h);
            EXPECT_NEAR(A[packedIndex(i, j)], second, 2e-5 * scale) << i << "," << j;
        }
    }
}

TEST_P(Passes, ExpectedInformationIsTheSumOverCategories) {
    const int n = g.n, k = g.k, p = g.p;
    std::vector<double> A(borderedSize(n)), B(borderedSize(n));
    ASSERT_EQ(logisc0(&g.ctl, g.beta.data(), A.data()), 0);
    const double fFisher = g.ctl.neg2LogL;
    g.ctl.newton = 1;
    ASSERT_EQ(logiscp(&g.ctl, g.beta.data(), B.data()), 0);
    // Same gradient and −2 log L under both techniques.
    EXPECT_NEAR(fFisher, g.ctl.neg2LogL, 1e-10 * fFisher);
    for (int i = 0; i < n; i++)
        EXPECT_NEAR(A[gradientAt(n) + i], B[gradientAt(n) + i],
                    1e-9 * std::fmax(1.0, std::fabs(B[gradientAt(n) + i])));

    // Σ_records w Σ_levels ∇π ∇π′ / π, the gradients of π by central differences.
    const AnalysisRecord L = analysisRecordLayout(&g.ctl);
    std::vector<double> want(n * n, 0.0), grad(n);
    const double h = 1e-6;
    for (size_t at = 0; at < g.records.size(); at += L.length) {
        const double* rec = g.records.data() + at;
        const double off = L.offsetAt >= 0 ? rec[L.offsetAt] : 0.0;
        const double w = rec[L.weightAt];
        for (int r = 0; r <= k; r++) {
            double pi = levelProbability(g.ctl.link, g.beta, k, rec, p, off, r);
            for (int i = 0; i < n; i++) {
                std::vector<double> up = g.beta, down = g.beta;
                up[i] += h;
                down[i] -= h;
                grad[i] = (levelProbability(g.ctl.link, up, k, rec, p, off, r) -
                           levelProbability(g.ctl.link, down, k, rec, p, off, r)) / (2 * h);
            }
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++) want[i * n + j] += w * grad[i] * grad[j] / pi;
        }
    }
    double scale = 0.0;
    for (int i = 0; i < n; i++) scale = std::fmax(scale, want[i * n + i]);
    for (int i = 0; i < n; i++)
        for (int j = 0; j <= i; j++)
            EXPECT_NEAR(A[packedIndex(i, j)], want[i * n + j], 1e-7 * scale) << i << "," << j;
}

TEST_P(Passes, ReadsTheUtilityFileAsTheInMemoryCopy) {
    const int n = g.n;
    std::vector<double> inMemory(borderedSize(n)), onFile(borderedSize(n));
    logiscp(&g.ctl, g.beta.data(), inMemory.data());
    const double fMemory = g.ctl.neg2LogL;

    UtilFile* file = nullptr;
    UtilFileDesc desc{};
    std::memcpy(desc.type, "UTILITY ", 8);
    desc.flags = 0x80000008u;
    ASSERT_EQ(xcopen(&file, &desc), 0);
    const AnalysisRecord L = analysisRecordLayout(&g.ctl);
    for (size_t at = 0; at < g.records.size(); at += L.length)
        ASSERT_EQ(xcwrite(file, g.records.data() + at, L.length * 8), 0);
    // The buffer's first double holds a value that must not leak into any design vector.
    g.recordBuffer[0] = 1234.5;
    g.ctl.recordsInMemory = nullptr;
    g.ctl.analysisFile = file;
    logiscp(&g.ctl, g.beta.data(), onFile.data());
    EXPECT_EQ(g.ctl.neg2LogL, fMemory);
    for (size_t i = 0; i < onFile.size(); i++) EXPECT_EQ(onFile[i], inMemory[i]) << i;
    xcclose(file);
}

TEST_P(Passes, ZeroWeightRecordAddsNothing) {
    const int n = g.n;
    std::vector<double> before(borderedSize(n)), after(borderedSize(n));
    logiscp(&g.ctl, g.beta.data(), before.data());
    const double f = g.ctl.neg2LogL;
    // A record far out in every direction: its −log π is infinite, and 0 × ∞ is no number.
    const AnalysisRecord L = analysisRecordLayout(&g.ctl);
    std::vector<double> extra(L.length, 1e300);
    extra[L.countAt] = 0.0;
    extra[L.weightAt] = 0.0;
    extra[L.levelAt] = 0.0;
    g.records.insert(g.records.end(), extra.begin(), extra.end());
    g.ctl.recordsInMemory = g.records.data();
    g.ctl.nRecords += 1.0;
    for (int newton = 0; newton <= 1; newton++) {
        g.ctl.newton = newton;
        logiscp(&g.ctl, g.beta.data(), after.data());
        EXPECT_EQ(g.ctl.neg2LogL, f);
        if (!newton) {
            for (size_t i = 0; i < after.size(); i++) EXPECT_EQ(after[i], before[i]) << i;
        }
        for (double v : after) EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(neg2LogL(g.beta), f);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, Passes, ::testing::ValuesIn(CASES), passName);

// Binary logit: the observed information is the expected one.
TEST(PassesBinaryLogit, ObservedEqualsExpected) {
    Group g;
    buildGroup(g, "birthwt_logit", {BINARY_DESCENDING, "low", "", 2, {{"age", ""}, {"lwt", ""}, {"smoke", ""}}, "", "", ""}, LINK_LOGIT);
    closedFormStart(g);
    g.beta[1] = 0.02;
    g.beta[2] = -0.01;
    std::vector<double> A(borderedSize(g.n)), B(borderedSize(g.n));
    sscp0(&g.ctl, g.beta.data(), A.data());
    sscp3(&g.ctl, g.beta.data(), B.data());
    for (size_t i = 0; i < A.size(); i++) EXPECT_NEAR(A[i], B[i], 1e-11 * std::fmax(1.0, std::fabs(A[i])));
}

// The logit link routine behind a pointer of its own: a pass that does not recognise it
// computes every piece through the routine, one call per piece.
int routedLogit(int mode, double* x, void* unused, double* out) { return zprbllg(mode, x, unused, out); }

// Under the logit link the cumulative passes share the pieces of each intercept and take the
// middle levels' widths once per pass; that gives the same sums, bit for bit, as the pieces
// one by one from the link routine. Also at intercepts so close that the middle interval has
// no width (its piece fails the same way on both routes).
TEST(PassesCumulativeLogit, SharedPiecesEqualThePiecesOfTheLinkRoutine) {
    Group g;
    buildGroup(g, "housing_ordinal", HOUSING_SPEC, LINK_LOGIT);
    closedFormStart(g);
    for (int j = g.k; j < g.n; j++) g.beta[j] = 0.2 * ((j % 3) - 1.0);
    std::vector<double> narrow = g.beta;
    narrow[1] = narrow[0] + 1e-300;
    for (const std::vector<double>& b : {g.beta, narrow}) {
        std::vector<double> shared(borderedSize(g.n)), routed(borderedSize(g.n));
        g.ctl.linkFn = zprbllg;
        sscp2(&g.ctl, b.data(), shared.data());
        const double sharedF = g.ctl.neg2LogL;
        logilrt(&g.ctl, b.data());
        const double sharedLrt = g.ctl.neg2LogL;
        g.ctl.linkFn = routedLogit;
        sscp2(&g.ctl, b.data(), routed.data());
        EXPECT_EQ(g.ctl.neg2LogL, sharedF);
        logilrt(&g.ctl, b.data());
        EXPECT_EQ(g.ctl.neg2LogL, sharedLrt);
        for (size_t i = 0; i < shared.size(); i++) EXPECT_EQ(shared[i], routed[i]) << i;
    }
}

// ---------------------------------------------------------------------------------------
// Link routines.

struct LinkPoint {
    uint32_t link;
    double x;
};

class LinkTails : public ::testing::TestWithParam<LinkPoint> {};

// Upper and lower tail add to one, and the density piece is minus the log of the density.
TEST_P(LinkTails, TailsAddToOneAndDensityMatches) {
    const LinkPoint lp = GetParam();
    LinkLikelihoodFn fn = logiLinkFn(lp.link);
    double x[2] = {lp.x, 0.0}, upper = 0, lower = 0, dens = 0;
    fn(-1, x, nullptr, &upper);
    fn(-2, x, nullptr, &lower);
    fn(0, x, nullptr, &dens);
    EXPECT_NEAR(std::exp(-upper) + std::exp(-lower), 1.0, 4e-15);
    double want = lp.link == LINK_NORMIT ? std::exp(-0.5 * lp.x * lp.x) / std::sqrt(2 * M_PI)
                                         : std::exp(lp.x - std::exp(lp.x));
    EXPECT_NEAR(std::exp(-dens), want, 1e-15);
    // An interval of half-width 0.5 against the cdf written here.
    double y[2] = {lp.x, 0.5}, interval = 0;
    fn(-3, y, nullptr, &interval);
    double width = cdf(lp.link, lp.x + 0.5) - cdf(lp.link, lp.x - 0.5);
    EXPECT_NEAR(std::exp(-interval), width, 1e-13);
}

INSTANTIATE_TEST_SUITE_P(Points, LinkTails,
                         ::testing::Values(LinkPoint{LINK_NORMIT, -3.0}, LinkPoint{LINK_NORMIT, -0.4},
                                           LinkPoint{LINK_NORMIT, 0.0}, LinkPoint{LINK_NORMIT, 2.5},
                                           LinkPoint{LINK_CLOGLOG, -4.0}, LinkPoint{LINK_CLOGLOG, -0.7},
                                           LinkPoint{LINK_CLOGLOG, 0.3}, LinkPoint{LINK_CLOGLOG, 1.6}));

TEST(LinkEdges, NormitTailSwitchAndNarrowInterval) {
    double x[2] = {-10.0, 0.0}, at = 0, past = 0;
    logilnm(-2, x, nullptr, &at);
    x[0] = -10.000001;
    logilnm(-2, x, nullptr, &past);
    // At −10 the lower tail is Φ itself; beyond it the continued fraction, which agrees with
    // −log Φ from erfc (accurate this far out) to its truncation error.
    EXPECT_EQ(at, -std::log(zprbnrm(-10.0)));
    EXPECT_NEAR(at, -std::log(0.5 * std::erfc(10.0 / std::sqrt(2.0))), 1e-8 * at);
    EXPECT_NEAR(past, -std::log(0.5 * std::erfc(10.000001 / std::sqrt(2.0))), 1e-8 * past);
    double narrow[2] = {0.3, 1e-9}, out = 0;
    logilnm(-3, narrow, nullptr, &out);
    EXPECT_EQ(out, 100.0);
}

TEST(LinkEdges, CloglogOverflowAndUnderflow) {
    double x[2] = {354.9, 0.0}, out = -1;
    for (int mode : {0, -1, -3}) {
        EXPECT_EQ(logilwb(mode, x, nullptr, &out), 1);
        EXPECT_EQ(out, NUM_BIG_SCALE);
    }
    EXPECT_EQ(logilwb(-2, x, nullptr, &out), 0);
    EXPECT_EQ(out, 0.0);
    // Both ends of the interval beyond the underflow of F: a defined large value, no NaN.
    double far[2] = {-800.0, 1.0};
    EXPECT_EQ(logilwb(-3, far, nullptr, &out), 1);
    EXPECT_EQ(out, NUM_BIG_SCALE);
    double F = 1, f = 1, df = 1;
    logicpd(LINK_LOGIT, -710.0, &F, &f, &df);
    EXPECT_EQ(F, 0.0);
    EXPECT_EQ(f, 0.0);
    EXPECT_EQ(df, 0.0);
}

}  // namespace
