// Pieces of the per-observation pass: the level prediction with its tie rule, the PREDPROBS
// words, the link terms against their closed forms, and the classification grid and counts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/outputrow.h"
#include "fit/fit.h"
#include "inference/perobs.h"
#include "numerics/numerics.h"
#include "report/tables.h"
#include "tests/support/test_host.h"

namespace {

double identity(double x) { return x; }

TEST(Predict, CumulativeDifferencesWithTiesToTheLowerLevel) {
    // cdf = identity: F_i = alpha_i + xb.
    const double alpha[2] = {0.25, 0.625};
    double ip[3], cp[3] = {0, 0, -7};
    EXPECT_EQ(Predict(identity, 2, alpha, 0.0, ip, cp), 1);   // 0.25, 0.375, 0.375: tie goes lower
    EXPECT_EQ(ip[0], 0.25);
    EXPECT_EQ(ip[1], 0.375);
    EXPECT_EQ(ip[2], 0.375);
    EXPECT_EQ(cp[1], 0.625);
    EXPECT_EQ(cp[2], -7) << "cp[k] is not written";
    EXPECT_EQ(Predict(identity, 2, alpha, 0.25, ip, cp), 0);   // 0.5, 0.375, 0.125
}

TEST(PredProbsWords, LettersPrefixesAndLongerWords) {
    struct Case {
        const char* word;
        uint32_t bit;
    };
    const Case cases[] = {
        {"C", OUT_CUMULATIVE}, {"i", OUT_INDIVIDUAL}, {"x", OUT_CROSSVALIDATE}, {"Q", 0},
        {"CROSS", OUT_CROSSVALIDATE}, {"cumulativex", OUT_CUMULATIVE}, {"IND", OUT_INDIVIDUAL},
        {"XVAL", OUT_CROSSVALIDATE}, {"BOTH", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(predProbsWord(c.word, static_cast<int32_t>(std::strlen(c.word))), c.bit) << c.word;
}

TEST(LinkTerms, MatchTheClosedForms) {
    for (double eta : {-2.5, -0.3, 0.0, 0.7, 1.9}) {
        double x[2] = {eta, 0}, a, b;
        LinkTerms t;
        // Logit: weight p(1 - p), no Newton correction.
        zprbllg(-2, x, nullptr, &a);
        zprbllg(-1, x, nullptr, &b);
        lg(1, eta, a, b, &t);
        const double p = 1.0 / (1.0 + std::exp(-eta));
        EXPECT_NEAR(t.A, p, 1e-15);
        EXPECT_NEAR(t.E, p * (1 - p), 1e-15);
        EXPECT_EQ(t.D, 0.0);
        // Normit: weight phi^2 / (Phi (1 - Phi)).
        logilnm(-2, x, nullptr, &a);
        logilnm(-1, x, nullptr, &b);
        nm(0, eta, a, b, &t);
        const double P = 0.5 * std::erfc(-eta / std::sqrt(2.0));
        const double phi = std::exp(-0.5 * eta * eta) / std::sqrt(2.0 * M_PI);
        EXPECT_NEAR(t.A, P, 1e-14);
        EXPECT_NEAR(t.E, phi * phi / (P * (1 - P)), 1e-13);
        EXPECT_EQ(t.D, 0.0) << "Fisher scoring";
        nm(1, eta, a, b, &t);
        const double g = phi / (P * (1 - P));
        EXPECT_NEAR(t.D, g * (eta + (1 - 2 * P) * g), 1e-12);
        // Complementary log-log: F = 1 - exp(-e^eta), weight e^(2 eta)(1 - F)/F.
        logilwb(-2, x, nullptr, &a);
        logilwb(-1, x, nullptr, &b);
        wb(0, eta, a, b, &t);
        const double F = 1.0 - std::exp(-std::exp(eta));
        EXPECT_NEAR(t.A, F, 1e-14);
        EXPECT_NEAR(t.E, std::exp(2 * eta) * (1 - F) / F, 1e-12);
    }
}

// A classification file of the given records and a request over it.
struct CtableFixture {
    LogiControl ctl{};
    CtableRequest req{};
    CtableFixture(const std::vector<std::array<double, 3>>& records) {
        ctl.byPool = xmpoolc(nullptr, 1024, 4098);
        UtilFileDesc desc{};
        std::memcpy(desc.type, "UTILITY ", 8);
        desc.flags = 0x80000008u;
        EXPECT_EQ(xcopen(&req.classificationFile, &desc), 0);
        for (const auto& r : records) xcwrite(req.classificationFile, r.data(), sizeof(double) * 3);
    }
    ~CtableFixture() {
        xcclose(req.classificationFile);
        xmpoold(ctl.byPool);
    }
};

TEST(ClassificationGrid, CutPointsCoverTheDeletedProbabilities) {
    // Events at 0.031 and 0.51, nonevents at 0.51 and 0.977 (counts 2, 1, 3, 1).
    CtableFixture f({{1, 0.031, 2}, {1, 0.51, 1}, {0, 0.51, 3}, {0, 0.977, 1}});
    const int32_t m = calc(&f.ctl, &f.req, 0.031, 0.977, 4);
    ASSERT_EQ(m, 49) << "trunc(1.55) = 1 .. trunc(48.85) + 1 = 49";
    EXPECT_NEAR(f.req.cuts[0][0], 0.02, 1e-15);
    EXPECT_NEAR(f.req.cuts[48][0], 0.98, 1e-12);
    // At 0.50 (index 24): events 0.51 counted correct, 0.031 incorrect; nonevents both at or above.
    const double* at = f.req.cuts[24];
    EXPECT_NEAR(at[0], 0.5, 1e-12);
    EXPECT_EQ(at[1], 1.0);   // correct events
    EXPECT_EQ(at[2], 2.0);   // incorrect nonevents
    EXPECT_EQ(at[3], 4.0);   // incorrect events
    EXPECT_EQ(at[4], 0.0);   // correct nonevents
}

TEST(ClassificationGrid, ALastCutAtOneMovesAboveOne) {
    CtableFixture f({{1, 1.0, 1}, {0, 0.9, 1}});
    const int32_t m = calc(&f.ctl, &f.req, 0.9, 1.0, 2);
    ASSERT_EQ(m, 6);   // 0.90 .. 1.00, no increment at 50
    EXPECT_EQ(f.req.cuts[5][0], 1.0 + 1e-12);
    EXPECT_EQ(f.req.cuts[5][1], 0.0) << "no observation is an event at the last cut";
    EXPECT_EQ(f.req.cuts[5][2], 1.0);
}

TEST(ClassificationGrid, NoRecordsGiveNoCutPoints) {
    CtableFixture f({});
    EXPECT_EQ(calc(&f.ctl, &f.req, 1.7976931348623157e+308, -1.7976931348623157e+308, 0), 0);
}

}  // namespace
