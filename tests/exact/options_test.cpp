// EXACT statements and EXACTOPTIONS read from real statement text: the fields of the options
// block and of each statement record, the messages of the checks, and the statements that a
// run cannot honour. Expectations are the documented defaults and limits of the options.
#include <functional>

#include "tests/exact/exact_fixture.h"

namespace {


// Feeds statement text through exactParse and compares what the parser leaves behind with the
// expected values. A table row carries the text, a check of the parsed run and the message numbers
// that must be logged. The shared test body parses the text, verifies exit code and messages, then
// hands the run to the row's check, which reads the options block and the statement list hanging
// off it. Default labels are tested apart from the table, because they are examined after a
// separate SetXctLabel call on the parsed list.
struct OptionsCase {
    const char* text;
    std::function<void(const ExactParseRun&)> check;
    // An empty list means that no message is looked for, not that the log must be empty.
    std::vector<int> messages;       // each must be logged
};

class ExactOptionsTable : public ::testing::TestWithParam<OptionsCase> {};

// The same body serves accepted and rejected statements. The expectations here are EXPECT, so a
// wrong exit code or a missing message does not stop the row's own check from running.
TEST_P(ExactOptionsTable, ReachesTheRecords) {
    const OptionsCase& c = GetParam();
    ExactParseRun r = exactParse(c.text);
    // Every row expects -1, including those whose EXACT statements are dropped, so a dropped
    // statement is recognised by its message and a null options block, not by this code.
    EXPECT_EQ(r.exitCode, -1) << c.text;
    // A message does not imply that the statement is lost. With alpha=0 the row expects 687 and a
    // kept statement whose alpha is raised to 1e-4; with alpha=0.99999 it expects 688 and 0.9999.
    for (int m : c.messages) EXPECT_TRUE(r.has(m)) << c.text << " should log " << m;
    c.check(r);
}

// Dereferences both the options block and the list head without a null test, so use it only where
// a statement is expected to survive. The reference is into the run's records and must not outlive
// them.
const ExactStatement& first(const ExactParseRun& r) { return *r.options()->statements; }

INSTANTIATE_TEST_SUITE_P(
    Statements, ExactOptionsTable,
    ::testing::Values(
        // Defaults: one statement, no label, separate tests, the procedure alpha, MAXTIME a week.
        OptionsCase{"logistic data=t.d; model y = x z; exact x;",
                    [](const ExactParseRun& r) {
                        // The count is asserted before first() follows the list head. A failed
                        // ASSERT returns from this lambda only, which is why the checks return
                        // void.
                        ASSERT_EQ(r.statementCount(), 1);
                        const ExactStatement& s = first(r);
                        EXPECT_EQ(s.label, nullptr);
                        // Across the rows joint is 0 without the option, 1 for JOINT and 2 for
                        // JOINTONLY.
                        EXPECT_EQ(s.joint, 0);
                        // The rows pin four values: 0 for no estimates, 1 for a bare ESTIMATE, 2
                        // for ODDS and 3 for BOTH.
                        EXPECT_EQ(s.estimate, 0u);
                        EXPECT_EQ(s.nEffects, 1u);
                        EXPECT_DOUBLE_EQ(s.alpha, 0.05);
                        // The limit is held in seconds: 7 days of 86400 seconds give 604800.
                        EXPECT_EQ(r.options()->maxTime, 604800u);
                        // This limit and convF below sit in the exact options block, yet the last
                        // row of the table changes them through MAXITER and FCONV on the MODEL
                        // statement.
                        EXPECT_EQ(r.options()->maxIter, 25u);
                        EXPECT_DOUBLE_EQ(r.options()->convF, 1e-8);
                        EXPECT_EQ(r.options()->noSort, 0u);
                        // The intercept text is set even though this EXACT statement names only x.
                        EXPECT_NE(r.options()->interceptText, nullptr);
                    },
                    {}},
        OptionsCase{"logistic data=t.d alpha=0.1; model y = x z; exact 'lab' x z / joint estimate;",
                    [](const ExactParseRun& r) {
                        const ExactStatement& s = first(r);
                        ASSERT_NE(s.label, nullptr);
                        EXPECT_STREQ(s.label, "lab");
                        EXPECT_EQ(s.joint, 1);
                        EXPECT_EQ(s.estimate, 1u);
                        // The quoted label is not counted as an effect, which leaves x and z.
                        EXPECT_EQ(s.nEffects, 2u);
                        // The EXACT statement gives no alpha of its own, so the value comes from
                        // alpha=0.1 on the procedure statement.
                        EXPECT_DOUBLE_EQ(s.alpha, 0.1);
                    },
                    {}},
        OptionsCase{"logistic data=t.d; model y = x z; exact x z / jointonly joint estimate=odds;",
                    [](const ExactParseRun& r) {
                        // JOINTONLY wins although JOINT is written after it, so the later option
                        // must not lower 2 to 1.
                        EXPECT_EQ(first(r).joint, 2);
                        EXPECT_EQ(first(r).estimate, 2u);
                    },
                    {}},
        OptionsCase{"logistic data=t.d; model y = x z; exact x / estimate=both;",
                    [](const ExactParseRun& r) { EXPECT_EQ(first(r).estimate, 3u); }, {}},
        // ESTIMATE=NONE is an explicit "no estimates", not a bare ESTIMATE.
        OptionsCase{"logistic data=t.d; model y = x z; exact x / estimate=none;",
                    [](const ExactParseRun& r) { EXPECT_EQ(first(r).estimate, 0u); }, {}},
        OptionsCase{"logistic data=t.d; model y = x z; exact x / alpha=0;",
                    [](const ExactParseRun& r) { EXPECT_DOUBLE_EQ(first(r).alpha, 1e-4); }, {687}},
        OptionsCase{"logistic data=t.d; model y = x z; exact x / alpha=0.99999;",
                    [](const ExactParseRun& r) { EXPECT_DOUBLE_EQ(first(r).alpha, 0.9999); }, {688}},
        OptionsCase{"logistic data=t.d; model y = x z; exact x / onesided;",
                    [](const ExactParseRun& r) { EXPECT_EQ(first(r).oneSided, 1); }, {678}},
        // No effect: the statement is dropped, and the options block it created goes with it.
        OptionsCase{"logistic data=t.d; model y = x z; exact;",
                    [](const ExactParseRun& r) { EXPECT_EQ(r.options(), nullptr); }, {685}},
        OptionsCase{"logistic data=t.d; model y = x z / noint; exact intercept x;",
                    [](const ExactParseRun& r) { EXPECT_EQ(r.options(), nullptr); }, {686}},
        // Not allowed: several statements (571) or one (572); nothing is kept.
        OptionsCase{"logistic data=t.d; model y = x z / link=probit; exact x; exact z;",
                    [](const ExactParseRun& r) { EXPECT_EQ(r.options(), nullptr); }, {571}},
        OptionsCase{"logistic data=t.d; model y = x z; weight w; exact x;",
                    [](const ExactParseRun& r) { EXPECT_EQ(r.options(), nullptr); }, {572}},
        // EXACTOPTIONS alone creates the block.
        OptionsCase{"logistic data=t.d exactoptions(maxtime=10 statustime=3 outsuff=t.s); model y = x z;",
                    [](const ExactParseRun& r) {
                        // Asserted because the lines below dereference the block, which other rows
                        // expect to be null.
                        ASSERT_NE(r.options(), nullptr);
                        // The block exists with no statement in it, so code that walks the list
                        // must cope with zero statements.
                        EXPECT_EQ(r.statementCount(), 0);
                        EXPECT_EQ(r.options()->maxTime, 10u);
                        EXPECT_EQ(r.options()->statusTime, 3u);
                        EXPECT_NE(r.options()->outsuff, nullptr);
                    },
                    {}},
        OptionsCase{"logistic data=t.d exactoptions(nosort$ bugcopy$ bugiter$ nofreqlimit$); model y = x z; exact x;",
                    [](const ExactParseRun& r) {
                        EXPECT_EQ(r.options()->noSort, 1u);
                        EXPECT_EQ(r.options()->bugCopy, 1);
                        EXPECT_EQ(r.options()->bugIter, 1);
                        EXPECT_EQ(r.options()->noFreqLimit, 1);
                    },
                    {}},
        OptionsCase{"logistic data=t.d exactoptions(sort$=none); model y = x z / fconv=1e-6 maxiter=7; exact x;",
                    [](const ExactParseRun& r) {
                        // SORT$=NONE reaches the same field and value as NOSORT$ in the row
                        // before.
                        EXPECT_EQ(r.options()->noSort, 1u);
                        EXPECT_DOUBLE_EQ(r.options()->convF, 1e-6);
                        EXPECT_EQ(r.options()->maxIter, 7u);
                    },
                    {}}));

// Two unlabelled statements get the default labels of their positions; one keeps none.
TEST(ExactLabels, DefaultLabelsOnlyForSeveralStatements) {
    // The labelled statement stands in the middle to show whether it uses up a number.
    ExactParseRun two = exactParse("logistic data=t.d; model y = x z; exact x; exact 'mine' z; exact z;");
    ASSERT_EQ(two.statementCount(), 3);
    // Takes the head of the list and works on the whole chain, as the checks on the second and
    // third statements show.
    SetXctLabel(two.ctl.get(), two.options()->statements);
    const ExactStatement* s = two.options()->statements;
    ASSERT_NE(s->label, nullptr);
    EXPECT_STREQ(s->label, "Exact1");
    // A label given in the text is left as it is.
    EXPECT_STREQ(s->next->label, "mine");
    // The number is the position among all statements, not a count of the unlabelled ones: the
    // third statement is Exact3, not Exact2.
    EXPECT_STREQ(s->next->next->label, "Exact3");

    ExactParseRun one = exactParse("logistic data=t.d; model y = x z; exact x;");
    SetXctLabel(one.ctl.get(), one.options()->statements);
    // With a single statement the label stays null even after SetXctLabel, so readers of the label
    // must accept null.
    EXPECT_EQ(one.options()->statements->label, nullptr);
}

}  // namespace
