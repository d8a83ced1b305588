// The pieces of goodness of fit that work on plain numbers: the Hosmer-Lemeshow merge and
// partition, the grouping of the ROC points and the choice of the overdispersion scale. Expected
// values are hand derivations from the grouping rules, noted beside each case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/requests.h"
#include "host/helpers.h"
#include "inference/gof.h"
#include "inference/hosmer.h"
#include "report/roc.h"

namespace {

// n records of frequency 1 with distinct probabilities, already in order.
std::vector<LackFitRecord> ones(int n) {
    std::vector<LackFitRecord> r;
    for (int i = 0; i < n; i++) r.push_back({0.001 * (i + 1), i % 2 == 0 ? 1.0 : 0.0, i % 2 == 0 ? 0.0 : 1.0});
    return r;
}

std::vector<double> groupTotals(const std::vector<LackFitRecord>& merged, double totalFreq) {
    std::vector<LackFitGroup> groups(merged.size() + 1);
    int32_t n = PartitionLackFit(merged.data(), static_cast<int64_t>(merged.size()), totalFreq, groups.data(),
                                 static_cast<int32_t>(groups.size()));
    std::vector<double> totals;
    for (int32_t i = 0; i < n; i++) totals.push_back(groups[i].events + groups[i].nonevents);
    return totals;
}

TEST(HosmerLemeshow, PartitionFollowsTheGroupSizes) {
    struct Case {
        const char* what;
        std::vector<LackFitRecord> records;
        std::vector<double> totals;
    };
    std::vector<Case> cases;
    // N = 100: G = (100 + 5) div 10 = 10, S = 5: ten groups of ten.
    cases.push_back({"100 ones", ones(100), std::vector<double>(10, 10.0)});
    // N = 95: G = 10, S = 4: nine groups of ten and a last group of five that stays.
    {
        std::vector<double> t(9, 10.0);
        t.push_back(5.0);
        cases.push_back({"95 ones", ones(95), t});
    }
    // N = 94: G = 9, S = 4: ten groups of nine and a last group of four joins the tenth.
    {
        std::vector<double> t(9, 9.0);
        t.push_back(13.0);
        cases.push_back({"94 ones", ones(94), t});
    }
    // N = 100, G = 10: a group holding 4 meets a record of 30; 4 + 15 > 10 starts a new group,
    // which then holds the 30 alone; the rest follow in tens.
    {
        std::vector<LackFitRecord> r = ones(4);
        r.push_back({0.5, 20.0, 10.0});
        for (int i = 0; i < 66; i++) r.push_back({0.6 + 0.001 * i, 1.0, 0.0});
        std::vector<double> t = {4.0, 30.0};
        for (int i = 0; i < 6; i++) t.push_back(10.0);
        t.push_back(6.0);   // 6 left over, more than N div 20 = 5: a group of its own
        cases.push_back({"large record", r, t});
    }
    for (const Case& c : cases) {
        double N = 0;
        for (const LackFitRecord& r : c.records) N += r.events + r.nonevents;
        EXPECT_EQ(groupTotals(c.records, N), c.totals) << c.what;
    }
}

TEST(HosmerLemeshow, MergeKeepsTheFirstProbabilityOfARun) {
    // 0.1, 0.10006 and 0.10012: the second is within 1e-4 of the first, the third is not
    // (0.00012 from the run's first probability), though it is within 1e-4 of the second.
    std::vector<LackFitRecord> r = {{0.1, 1, 0}, {0.10006, 0, 2}, {0.10012, 3, 0}, {0.5, 0, 1}};
    int64_t n = MergeLackFitRecords(r.data(), 4);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(r[0].p, 0.1);
    EXPECT_EQ(r[0].events, 1.0);
    EXPECT_EQ(r[0].nonevents, 2.0);
    EXPECT_EQ(r[1].p, 0.10012);
    EXPECT_EQ(r[2].p, 0.5);
}

struct Rows {
    std::vector<std::vector<double>> rows;
    double* row;
};

void keepRow(void* context) {
    Rows* r = static_cast<Rows*>(context);
    r->rows.emplace_back(r->row, r->row + 7);
}

TEST(RocPoints, ProbabilitiesWithinRocepsShareACutOff) {
    // Sorted descending: 0.80005 (event), 0.8 (nonevent), 0.7 (event, count 2). With ROCEPS=1e-4
    // the first two form one cut-off shown as 0.8; with ROCEPS=0 each is its own.
    const RocPoint points[] = {{0, 0.80005, 1}, {1, 0.8, 1}, {0, 0.7, 2}};
    double row[10] = {};
    Rows a{{}, row};
    ASSERT_EQ(RocRows(points, 3, 3, 1, 1e-4, row, keepRow, &a), 2);
    EXPECT_EQ(a.rows[0][ROC_PROB], 0.8);
    EXPECT_EQ(a.rows[0][ROC_POS], 1.0);
    EXPECT_EQ(a.rows[0][ROC_FALPOS], 1.0);
    EXPECT_EQ(a.rows[0][ROC_FALNEG], 2.0);
    EXPECT_EQ(a.rows[0][ROC_NEG], 0.0);
    EXPECT_EQ(a.rows[1][ROC_PROB], 0.7);
    EXPECT_EQ(a.rows[1][ROC_POS], 3.0);
    EXPECT_EQ(a.rows[1][ROC_SENSIT], 1.0);
    EXPECT_EQ(a.rows[1][ROC_1MSPEC], 1.0);
    Rows b{{}, row};
    EXPECT_EQ(RocRows(points, 3, 3, 1, 0.0, row, keepRow, &b), 3);
}

TEST(RocPoints, AProbabilityThatIsNotANumberStartsItsOwnCutOff) {
    // |0.5 - NaN| <= eps is false: the NaN point gets a row of its own instead of joining 0.5.
    const RocPoint points[] = {{0, 0.5, 1}, {1, std::nan(""), 1}};
    double row[10] = {};
    Rows a{{}, row};
    EXPECT_EQ(RocRows(points, 2, 1, 1, 1e-4, row, keepRow, &a), 2);
    EXPECT_EQ(a.rows[0][ROC_FALPOS], 0.0);
}

TEST(RocPoints, MissingRatesWithoutEventsOrNonevents) {
    // A group without nonevents has no 1 - specificity; one without events no sensitivity.
    const RocPoint onlyEvents[] = {{0, 0.9, 1}, {0, 0.3, 1}};
    double row[10] = {};
    Rows a{{}, row};
    RocRows(onlyEvents, 2, 2, 0, 1e-4, row, keepRow, &a);
    for (const auto& r : a.rows) EXPECT_TRUE(wzmis(r[ROC_1MSPEC]));
    const RocPoint onlyNonevents[] = {{1, 0.9, 1}};
    Rows b{{}, row};
    RocRows(onlyNonevents, 1, 0, 1, 1e-4, row, keepRow, &b);
    EXPECT_TRUE(wzmis(b.rows[0][ROC_SENSIT]));
}

TEST(OverdispersionScale, MethodsGiveTheirScaleAndLabel) {
    ScaleRequest sr{};
    sr.deviance = 12.0;
    sr.pearson = 9.0;
    char label[33];
    sr.method = SCALE_CONSTANT;
    sr.constant = 4.0;   // SCALE=2 is kept squared
    EXPECT_EQ(ChooseScale(&sr, true, 6.0, label), 4.0);
    EXPECT_STREQ(label, "(square of SCALE=2)");
    sr.method = SCALE_DEVIANCE;
    EXPECT_EQ(ChooseScale(&sr, true, 6.0, label), 2.0);
    EXPECT_STREQ(label, "(Deviance / DF)");
    sr.method = SCALE_PEARSON;
    EXPECT_EQ(ChooseScale(&sr, true, 6.0, label), 1.5);
    EXPECT_STREQ(label, "(Pearson Chi-Square / DF)");
    // No degrees of freedom, no statistics, or no method: no scale.
    EXPECT_TRUE(wzmis(ChooseScale(&sr, true, 0.0, label)));
    EXPECT_TRUE(wzmis(ChooseScale(&sr, false, 6.0, label)));
    sr.method = SCALE_WILLIAMS;
    EXPECT_TRUE(wzmis(ChooseScale(&sr, true, 6.0, label)));
}

}  // namespace
