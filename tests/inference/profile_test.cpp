// Profile-likelihood limits on a tiny binary logit model against a brute-force root of the
// profile likelihood, and the bound on the search when no point can be taken.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/parmvector.h"
#include "core/requests.h"
#include "fit/fit.h"
#include "inference/profile.h"
#include "tests/support/test_host.h"

namespace {

// Rows (x, y): y = 1 is the first ordered level (level index 0).
const std::vector<std::pair<double, int>> kData = {
    {0.2, 0}, {0.5, 0}, {0.9, 1}, {1.1, 0}, {1.4, 1}, {1.8, 1}, {2.0, 0}, {2.3, 1},
    {2.9, 1}, {3.1, 1}, {3.3, 0}, {3.8, 1}, {4.0, 1}, {4.4, 1}, {0.7, 1}, {0.1, 0}};

// log L of P(level 0) = F(a + b x) at (a, b).
double logL(double a, double b) {
    double L = 0.0;
    for (const auto& [x, y] : kData) {
        const double F = 1.0 / (1.0 + std::exp(-(a + b * x)));
        L += std::log(y == 1 ? F : 1.0 - F);
    }
    return L;
}

// max over the free parameter of log L with parameter `fixed` (0 = a, 1 = b) held at t:
// damped Newton on the one free coordinate with the logistic score and information, from 0.
double profileLogL(int fixed, double t) {
    double u = 0.0;
    for (int i = 0; i < 200; i++) {
        double g = 0.0, H = 0.0;
        for (const auto& [x, y] : kData) {
            const double a = fixed == 0 ? t : u, b = fixed == 0 ? u : t;
            const double F = 1.0 / (1.0 + std::exp(-(a + b * x)));
            const double z = fixed == 0 ? x : 1.0;
            g += ((y == 1 ? 1.0 : 0.0) - F) * z;
            H += F * (1.0 - F) * z * z;
        }
        // Newton's step, halved until log L does not fall (plain Newton overshoots far out).
        auto f = [&](double v) { return fixed == 0 ? logL(t, v) : logL(v, t); };
        double step = g / H;
        while (!(f(u + step) >= f(u)) && std::fabs(step) > 1e-300) step *= 0.5;
        u += step;
        if (std::fabs(step) < 1e-14) break;
    }
    return fixed == 0 ? logL(t, u) : logL(u, t);
}

// The two roots of 2(max log L − profile(t)) = q around the estimate, by bisection.
void bruteForceLimits(int fixed, double estimate, double maxLogL, double q, double* lo, double* hi) {
    auto excess = [&](double t) { return 2.0 * (maxLogL - profileLogL(fixed, t)) - q; };
    for (int side = 0; side < 2; side++) {
        double inner = estimate, outer = estimate + (side ? 1.0 : -1.0);
        while (excess(outer) < 0) outer += (side ? 1.0 : -1.0);
        for (int i = 0; i < 200; i++) {
            const double mid = 0.5 * (inner + outer);
            (excess(mid) < 0 ? inner : outer) = mid;
        }
        (side ? *hi : *lo) = 0.5 * (inner + outer);
    }
}

struct TinyModel {
    LogiControl ctl{};
    ClRequest cl{};
    PlWork work{};
    std::vector<double> records, beta, passWork, buffer;
    std::vector<char> mask, status, result;

    TinyModel() {
        for (const auto& [x, y] : kData) records.insert(records.end(), {x, 1.0, 1.0, y == 1 ? 0.0 : 1.0});
        ctl.nIntercepts = 1;
        ctl.nSlopes = 1;
        ctl.responseLevels = 2;
        ctl.link = LINK_LOGIT;
        ctl.linkFn = logiLinkFn(LINK_LOGIT);
        ctl.weightFactor = 1.0;
        ctl.nRecords = static_cast<double>(kData.size());
        ctl.recordsInMemory = records.data();
        buffer.assign(16, 0.0);
        ctl.currentRecord = buffer.data() + 1;
        passWork.assign(logiPassWorkSize(1, 1), 0.0);
        ctl.passWork = passWork.data();
        mask.assign(3, SWEPT);
        status.assign(4, STATUS_INCLUDED);
        result.assign(3, SWEPT);
        ctl.sweepMask = mask.data();
        ctl.parmStatus = status.data();
        ctl.sweepResult = result.data();
        ctl.maxIter = 25;
        ctl.singular = 1e-12;
        cl.anyProfile = cl.parmProfile = 1;
        cl.alpha = 0.05;
        cl.plConv = 1e-10;
        cl.plWork = &work;
        ctl.clRequest = &cl;
        work.alpha = cl.alpha;
        work.plConv = cl.plConv;
        // The estimates: Newton on both parameters with numerical derivatives.
        double a = 0.0, b = 0.0;
        for (int i = 0; i < 100; i++) {
            const double h = 1e-5;
            const double ga = (logL(a + h, b) - logL(a - h, b)) / (2 * h);
            const double gb = (logL(a, b + h) - logL(a, b - h)) / (2 * h);
            const double haa = (logL(a + h, b) - 2 * logL(a, b) + logL(a - h, b)) / (h * h);
            const double hbb = (logL(a, b + h) - 2 * logL(a, b) + logL(a, b - h)) / (h * h);
            const double hab = (logL(a + h, b + h) - logL(a + h, b - h) - logL(a - h, b + h) +
                                logL(a - h, b - h)) / (4 * h * h);
            const double det = haa * hbb - hab * hab;
            a -= (hbb * ga - hab * gb) / det;
            b -= (haa * gb - hab * ga) / det;
        }
        beta = {a, b};
        ctl.beta = beta.data();
        ctl.finalNeg2LogL = -2.0 * logL(a, b);
        ctl.neg2LogL = ctl.finalNeg2LogL;
    }
};

TEST(ProfileLimits, MatchABruteForceRootOfTheProfileLikelihood) {
    TinyModel m;
    ASSERT_EQ(logilci(&m.ctl, 0, -1), 1);
    const double q = 3.841458820694124;
    for (int t = 0; t < 2; t++) {
        double lo, hi;
        bruteForceLimits(t, m.beta[t], -0.5 * m.ctl.finalNeg2LogL, q, &lo, &hi);
        EXPECT_NEAR(m.work.lower[t], lo, 1e-6) << "parameter " << t;
        EXPECT_NEAR(m.work.upper[t], hi, 1e-6) << "parameter " << t;
        EXPECT_LT(lo, m.beta[t]);
        EXPECT_GT(hi, m.beta[t]);
    }
    EXPECT_EQ(m.ctl.neg2LogL, m.ctl.finalNeg2LogL) << "the fit's -2 log L is kept";
}

TEST(ProfileLimits, ANonEstimableParameterGetsMissingLimitsWithoutASearch) {
    TinyModel m;
    m.mask[1] = NOT_SWEPT;
    m.beta[1] = 0.0;
    logilci(&m.ctl, 0, -1);
    EXPECT_TRUE(std::isnan(m.work.lower[1]));
    EXPECT_TRUE(std::isnan(m.work.upper[1]));
}

// A likelihood that is impossible everywhere shortens every step; the search must still end,
// within MAXITER evaluations, with both limits missing.
double impossibleEverywhere(LogiControl* ctl) {
    ctl->neg2LogL += 1.0;   // counts the calls
    return 1.7976931348623157e308;
}

TEST(ProfileLimits, ShorteningIsBoundedAndCountsAgainstMaxiter) {
    TinyModel m;
    logilci(&m.ctl, 0, -1);   // sets up the work block
    m.ctl.neg2LogL = 0.0;
    m.work.direction[0] = 1.0;
    m.work.direction[1] = 0.0;
    m.work.theta[0] = m.beta[0];
    m.work.theta[1] = m.beta[1];
    EXPECT_EQ(prci(&m.ctl, &m.work, impossibleEverywhere, ghentry, ithist, myfnt), 2);
    EXPECT_TRUE(std::isnan(m.work.results[0][0]));
    EXPECT_TRUE(std::isnan(m.work.results[1][0]));
    EXPECT_LE(m.ctl.neg2LogL, 2.0 * m.ctl.maxIter) << "at most MAXITER evaluations per limit";
}

TEST(ProfileLimits, ALimitNotFoundWithinMaxiterIsMissing) {
    TinyModel m;
    m.ctl.maxIter = 1;
    logilci(&m.ctl, 0, -1);
    EXPECT_TRUE(std::isnan(m.work.lower[1]));
    EXPECT_TRUE(std::isnan(m.work.upper[1]));
}

}  // namespace
