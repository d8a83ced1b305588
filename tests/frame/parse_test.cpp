// parse on real statement text, through the host's syntax processor: every option's default,
// range checks with their messages, the request records and the fatal exits. Expectations
// are the rules of the statement options (defaults, limits and message numbers as the
// procedure documents them), not values read back from a run.
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>

#include "core/requests.h"
#include "design/levmodel.h"
#include "frame/frame.h"
#include "frame/parse.h"
#include "qev/syntax/syntax.h"
#include "tests/frame/frame_fixture.h"

// Runs parse on whole programs over one small data set and checks the control block it fills, the
// messages it logs and the way it ends. Most rules are table rows: a program text, a check on the
// control block and the expected messages. runParse gives every row a new control block with its
// own pools, so rows don't influence each other, and the returned ParseRun must outlive any
// pointer taken from its control block. An exit code of -1 means that parse returned; other codes
// come from an exit on the way. The library t has to be set up before the first run, which the
// suite's set-up does.
int32_t zprbllg(int32_t mode, double* x, void* unused, double* out);
// These functions are never called here; their addresses are compared with linkFn to show which
// link was chosen.
int32_t logilnm(int32_t mode, double* x, void* unused, double* out);
int32_t logilwb(int32_t mode, double* x, void* unused, double* out);

namespace {

// The data set t.d has numeric y x x2 a w f ev tr off bb and character g, sorted by bb.
class ParseTest : public ::testing::Test {
protected:
    // The process number in the folder name keeps two test processes that run at the same time out
    // of each other's files.
    static void SetUpTestSuite() {
        dir = (std::filesystem::temp_directory_path() / ("qev_parse_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(dir);
        // Column order matters, since later checks name variables by number counted from 1: w is
        // 6, f 7, ev 8, tr 9 and off 10. The temporary stream closes at the end of the statement,
        // so the file is complete before the library is set.
        std::ofstream(dir + "/d.csv") << "y,x,x2,a,g,w,f,ev,tr,off,bb\n"
                                         "1,1.5,2,1,m,1,1,1,3,0,1\n"
                                         "0,2.5,3,2,n,2,2,2,3,0,1\n"
                                         "1,3.5,1,1,m,1,1,0,3,0,2\n"
                                         "0,0.5,4,2,n,1,1,3,3,0,2\n";
        ASSERT_EQ(qev::setLibrary("t", dir), "");
    }
    // Removes the whole folder, including long.csv, which a later test writes there.
    static void TearDownTestSuite() { std::filesystem::remove_all(dir); }

    static ParseRun run(const std::string& text) { return runParse(text); }
    static bool has(const std::vector<int>& v, int n) { return std::find(v.begin(), v.end(), n) != v.end(); }

    // Static because the suite's set-up and tear-down run without a test object.
    static inline std::string dir;
};

// The trailing blank lets a row begin straight with its statement.
const char* kHead = "logistic data=t.d; ";

// --- Defaults ---------------------------------------------------------------------------

TEST_F(ParseTest, DefaultsOfAPlainRun) {
    ParseRun r = run(std::string(kHead) + "model y = x;");
    // The control block is examined only after a normal return, since an exit could leave it half
    // filled.
    ASSERT_EQ(r.exitCode, -1);
    ASSERT_EQ(r.result, 0);
    const LogiControl& c = *r.ctl;
    EXPECT_EQ(c.maxIter, 25u);
    EXPECT_EQ(c.gconv, 1e-8);
    // GCONV is the one criterion in force by default. XCONV has a value too, 1e-4, but a value
    // alone doesn't activate a criterion; the mask does.
    EXPECT_EQ(c.convergeMask, static_cast<uint32_t>(CONV_GCONV));
    EXPECT_EQ(c.xconv, 1e-4);
    EXPECT_EQ(c.absfconv, 0);
    EXPECT_EQ(c.fconv, 0);
    EXPECT_EQ(c.singular, 1e-12);
    EXPECT_EQ(c.ridging, RIDGE_RELATIVE);
    EXPECT_EQ(c.slEntry, 0.05);
    EXPECT_EQ(c.slStay, 0.05);
    EXPECT_EQ(c.maxHalvings, 50u);
    EXPECT_EQ(c.hierarchyRule, 1u);
    EXPECT_EQ(c.lackfitDfReduction, 2);
    EXPECT_EQ(c.rocEps, 1e-4);
    EXPECT_EQ(c.modelAlpha, 0.05);
    EXPECT_EQ(c.outputAlpha, 0.05);
    EXPECT_EQ(c.link, static_cast<uint32_t>(LINK_LOGIT));
    // Both sides are cast to a plain address, so the comparison doesn't depend on the declared
    // type of linkFn.
    EXPECT_EQ(reinterpret_cast<void*>(c.linkFn), reinterpret_cast<void*>(zprbllg));
    EXPECT_EQ(c.selection, static_cast<uint32_t>(SEL_NONE));
    // A request that wasn't made stays null, so code that uses one of these pointers must test it
    // first.
    EXPECT_EQ(c.clRequest, nullptr);
    EXPECT_EQ(c.scaleRequest, nullptr);
    EXPECT_EQ(c.ctableRequest, nullptr);
    EXPECT_EQ(c.startSpec, nullptr);
    EXPECT_EQ(c.byVarCount, 0u);
    EXPECT_NE(c.outputManager, nullptr);
    EXPECT_NE(c.dataSet, nullptr);
    // The name is read by its length, not up to a terminator, and is held in upper case although
    // the program writes t.d.
    EXPECT_EQ(std::string(c.dataSetName, static_cast<size_t>(c.dataSetNameLength)), "T.D");
    ASSERT_NE(c.parseModels, nullptr);
    EXPECT_EQ(c.parseModels->nEffects, 2);   // the intercept and x
    // Full-rank coding is the starting state; GLM coding clears this flag.
    EXPECT_TRUE(c.parseModels->flags & LEV_FULL_RANK);
    EXPECT_TRUE(c.parseModels->flags & LEV_NO_ORDER_NOTE);
    ASSERT_NE(c.responseVar, nullptr);
    EXPECT_EQ(c.responseVar->order, LEV_ORDER_FORMATTED);
    // A plain run must log nothing at all in set 372.
    EXPECT_TRUE(r.messages.empty());
}

// --- One option at a time: text → field or message -------------------------------------

struct OptionCase {
    const char* text;                                    // after "logistic data=t.d; "
    // Called after the exit code has been asserted, so it may rely on parse having returned.
    std::function<void(const LogiControl&)> check;
    std::vector<int> messages;                           // set 372, in order
};

// A parameterized suite takes one row type, so each table has a class of its own over the shared
// data set.
class OptionTable : public ParseTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTable, ReachesTheControlBlock) {
    const OptionCase& c = GetParam();
    ParseRun r = run(std::string(kHead) + c.text);
    ASSERT_EQ(r.exitCode, -1) << c.text;
    // The whole list is compared, so an extra message or another order fails the row. A mismatch
    // here doesn't stop the field check below.
    EXPECT_EQ(r.messages, c.messages) << c.text;
    c.check(*r.ctl);
}

using C = const LogiControl&;

INSTANTIATE_TEST_SUITE_P(
    Options, OptionTable,
    ::testing::Values(
        // Alpha: the procedure's and the MODEL statement's, clamped to [1e-4, 0.9999].
        OptionCase{"model y = x / alpha=0.1;", [](C c) { EXPECT_EQ(c.modelAlpha, 0.1); }, {}},
        OptionCase{"model y = x / alpha=0.00005;", [](C c) { EXPECT_EQ(c.modelAlpha, 1e-4); }, {353}},
        OptionCase{"model y = x / alpha=1;", [](C c) { EXPECT_EQ(c.modelAlpha, 0.9999); }, {354}},
        // Iteration and convergence.
        OptionCase{"model y = x / maxiter=7;", [](C c) { EXPECT_EQ(c.maxIter, 7u); }, {}},
        OptionCase{"model y = x / maxit=0;", [](C c) { EXPECT_EQ(c.maxIter, 0u); }, {}},
        OptionCase{"model y = x / maxiter=99999999999;", [](C c) { EXPECT_EQ(c.maxIter, 2147483647u); }, {950}},
        OptionCase{"model y = x / xconv=0;",
                   [](C c) { EXPECT_EQ(c.xconv, 1e-12); EXPECT_EQ(c.convergeMask, static_cast<uint32_t>(CONV_XCONV)); }, {377}},
        OptionCase{"model y = x / absfconv=0;",
                   [](C c) { EXPECT_EQ(c.absfconv, 1e-12); EXPECT_EQ(c.convergeMask, static_cast<uint32_t>(CONV_ABSFCONV)); }, {378}},
        OptionCase{"model y = x / gconv=1e-6 fconv=1e-5;",
                   [](C c) { EXPECT_EQ(c.gconv, 1e-6); EXPECT_EQ(c.fconv, 1e-5);
                             // Criteria that are given add up in the mask. The default GCONV bit
                             // is here because GCONV= was written; XCONV= alone leaves just its
                             // own bit.
                             EXPECT_EQ(c.convergeMask, static_cast<uint32_t>(CONV_GCONV | CONV_FCONV)); }, {}},
        OptionCase{"model y = x / converge=1e-3;", [](C c) { EXPECT_EQ(c.xconv, 1e-3); }, {}},
        OptionCase{"model y = x / singular=1e-9;", [](C c) { EXPECT_EQ(c.singular, 1e-9); }, {}},
        // Link, technique, ridging.
        OptionCase{"model y = x / link=probit;",
                   [](C c) { EXPECT_EQ(c.link, 1u); EXPECT_EQ(reinterpret_cast<void*>(c.linkFn), reinterpret_cast<void*>(logilnm)); }, {}},
        OptionCase{"model y = x / link=cloglog;",
                   [](C c) { EXPECT_EQ(c.link, 2u); EXPECT_EQ(reinterpret_cast<void*>(c.linkFn), reinterpret_cast<void*>(logilwb)); }, {}},
        OptionCase{"model y = x / link=cloglog expb;", [](C c) { EXPECT_EQ(c.expb, 1); }, {313}},
        OptionCase{"model y = x / technique=newton;", [](C c) { EXPECT_EQ(c.newton, 1); }, {}},
        OptionCase{"model y = x / ridging=none;", [](C c) { EXPECT_EQ(c.ridging, RIDGE_NONE); }, {}},
        OptionCase{"model y = x / ridging=absolute;", [](C c) { EXPECT_EQ(c.ridging, RIDGE_ABSOLUTE); }, {}},
        OptionCase{"model y = x / ridging;", [](C c) { EXPECT_EQ(c.ridging, RIDGE_RELATIVE); }, {}},
        OptionCase{"model y = x / halving;", [](C c) { EXPECT_EQ(c.ridging, RIDGE_NONE); }, {}},
        // Selection: SELECTION=BACKWARD and the bare BACKWARD keyword differ.
        OptionCase{"model y = x x2 / selection=backward;",
                   [](C c) { EXPECT_EQ(c.selection, static_cast<uint32_t>(SEL_BACKWARD)); EXPECT_EQ(c.backward, 1);
                             // Backward selection starts from both effects, x and x2, and may go
                             // down to none. The entry level is 0 instead of the usual 0.05.
                             EXPECT_EQ(c.startEffects, 2u); EXPECT_EQ(c.stopEffects, 0u); EXPECT_EQ(c.slEntry, 0); }, {}},
        OptionCase{"model y = x x2 / backward;",
                   [](C c) { EXPECT_EQ(c.selection, static_cast<uint32_t>(SEL_STEPWISE)); EXPECT_EQ(c.backward, 0);
                             // The bare keyword ends up as stepwise selection that starts with
                             // both effects in the model, with the backward switch off.
                             EXPECT_EQ(c.stepwise, 1); EXPECT_EQ(c.startEffects, 2u); EXPECT_EQ(c.modelSetBytes, 1u); }, {}},
        OptionCase{"model y = x x2 / selection=forward slentry=2;",
                   [](C c) { EXPECT_EQ(c.slEntry, 0.05); EXPECT_EQ(c.slStay, 0); EXPECT_EQ(c.maxStep, 4u); }, {219}},
        OptionCase{"model y = x x2 / selection=forward slstay=0.2 fast;",
                   [](C c) { EXPECT_EQ(c.fast, 0); }, {250, 226}},
        OptionCase{"model y = x x2 / selection=f start=9;", [](C c) { EXPECT_EQ(c.startEffects, 2u); }, {188}},
        OptionCase{"model y = x x2 / selection=forward start=2 stop=1;", [](C c) { EXPECT_EQ(c.stopEffects, 2u); }, {228}},
        OptionCase{"model y = x x2 / selection=stepwise stopres maxstep=3;",
                   [](C c) { EXPECT_EQ(c.stopRes, 0); EXPECT_EQ(c.maxStep, 3u); }, {229}},
        OptionCase{"model y = x x2 / selection=backward stopres fast;",
                   [](C c) { EXPECT_EQ(c.stopRes, 1); EXPECT_EQ(c.fast, 0); }, {251}},
        OptionCase{"model y = x / details start=1;", [](C) {}, {220, 227}},
        OptionCase{"model y = x x2 / selection=forward hierarchy=multipleclass sequential;",
                   [](C c) { EXPECT_EQ(c.hierarchyRule, 2u); EXPECT_EQ(c.hierarchyClassOnly, 1u); EXPECT_EQ(c.sequential, 0); }, {523}},
        OptionCase{"model y = x / hierarchy=none;", [](C c) { EXPECT_EQ(c.hierarchyRule, 0u); }, {}},
        OptionCase{"model y = x / buildrule=multiple hierarchy=class;",
                   [](C c) { EXPECT_EQ(c.hierarchyRule, 2u); EXPECT_EQ(c.hierarchyClassOnly, 1u); }, {}},
        // SCORE: the fit's options take no effect.
        OptionCase{"model y = x x2 / selection=score scale=d ctable best=2;",
                   [](C c) { EXPECT_EQ(c.scaleRequest, nullptr); EXPECT_EQ(c.ctableRequest, nullptr);
                             // SCALE= and CTABLE leave null requests and cost one message each,
                             // while BEST= belongs to SCORE and is kept.
                             EXPECT_EQ(c.best, 2u); EXPECT_EQ(c.selection, static_cast<uint32_t>(SEL_SCORE)); }, {301, 302}},
        // Classification table lists.
        OptionCase{"model y = x / ctable pprob=0 to 1 by 0.1;",
                   [](C c) { ASSERT_NE(c.ctableRequest, nullptr); EXPECT_EQ(c.ctableRequest->nPprob, 11u);
                             // From 0 to 1 by 0.1 makes 11 values. The last is expected at exactly
                             // 1 + 1e-12, a little above its written bound; 0.3 is compared with a
                             // tolerance because tenths have no exact binary form.
                             EXPECT_EQ(c.ctableRequest->pprob[10], 1 + 1e-12); EXPECT_NEAR(c.ctableRequest->pprob[3], 0.3, 1e-15); }, {}},
        OptionCase{"model y = x / pprob=0.5;", [](C c) { EXPECT_EQ(c.ctableRequest, nullptr); }, {234}},
        OptionCase{"model y = x / ctable pevent=0.1 0.2;",
                   [](C c) { ASSERT_NE(c.ctableRequest, nullptr); EXPECT_EQ(c.ctableRequest->nPevent, 2u); }, {}},
        // Confidence limits.
        OptionCase{"model y = x / clparm=both;",
                   [](C c) { ASSERT_NE(c.clRequest, nullptr); EXPECT_EQ(c.clRequest->parmProfile, 1); EXPECT_EQ(c.clRequest->parmWald, 1);
                             // BOTH sets the profile and the Wald switch for parameters and none
                             // for odds ratios. The profile criterion has its default, 1e-4.
                             EXPECT_EQ(c.clRequest->anyProfile, 1); EXPECT_EQ(c.clRequest->anyOdds, 0); EXPECT_EQ(c.clRequest->plConv, 1e-4); }, {}},
        OptionCase{"model y = x / cl pl plconv=1e-6;",
                   [](C c) { ASSERT_NE(c.clRequest, nullptr); EXPECT_EQ(c.clRequest->parmProfile, 1); EXPECT_EQ(c.clRequest->parmWald, 0);
                             // PL beside CL turns the request into profile limits alone, so the
                             // Wald switch must be off.
                             EXPECT_EQ(c.clRequest->plConv, 1e-6); }, {}},
        OptionCase{"model y = x / rl alpha=0.1;",
                   [](C c) { ASSERT_NE(c.clRequest, nullptr); EXPECT_EQ(c.clRequest->oddsWald, 1); EXPECT_EQ(c.clRequest->alpha, 0.1); }, {}},
        OptionCase{"model y = x / link=probit clodds=wald;", [](C c) { EXPECT_EQ(c.clRequest, nullptr); }, {313}},
        OptionCase{"model y = x / link=probit alpha=0.1;", [](C c) { EXPECT_EQ(c.modelAlpha, 0.05); }, {301}},
        OptionCase{"model y = x / plconv=1e-6;", [](C) {}, {301}},
        // Scale.
        OptionCase{"model y = x / scale=2;",
                   [](C c) { ASSERT_NE(c.scaleRequest, nullptr); EXPECT_EQ(c.scaleRequest->method, SCALE_CONSTANT);
                             // The constant is stored squared: SCALE=2 gives 4. Without AGGREGATE
                             // the request is marked as not aggregated.
                             EXPECT_EQ(c.scaleRequest->constant, 4); EXPECT_EQ(c.scaleRequest->noAggregate, 1u); }, {}},
        OptionCase{"model y = x / scale=pearson aggregate;",
                   [](C c) { ASSERT_NE(c.scaleRequest, nullptr); EXPECT_EQ(c.scaleRequest->method, SCALE_PEARSON);
                             // AGGREGATE clears the mark that SCALE= alone would leave.
                             EXPECT_EQ(c.scaleRequest->noAggregate, 0u); }, {}},
        OptionCase{"model y = x / scale=williams(0.5) aggregate;",
                   [](C c) { ASSERT_NE(c.scaleRequest, nullptr); EXPECT_EQ(c.scaleRequest->method, SCALE_WILLIAMS);
                             // The number in parentheses is kept as written, 0.5, unlike the
                             // squared constant of SCALE=2.
                             EXPECT_EQ(c.scaleRequest->phiGiven, 1); EXPECT_EQ(c.scaleRequest->constant, 0.5);
                             // AGGREGATE was asked for but does not hold with a given Williams
                             // value: the mark stays set and 406 is logged.
                             EXPECT_EQ(c.scaleRequest->noAggregate, 1u); EXPECT_EQ(c.scaleRequest->williamsConv, 1e-4); }, {406}},
        // Other switches and values.
        OptionCase{"model y = x / nofit;", [](C c) { EXPECT_EQ(c.noFit, 1); EXPECT_EQ(c.selection, 0u); }, {160}},
        OptionCase{"model y = x / nofit offset=off;", [](C c) { EXPECT_EQ(c.hasOffset, 1); }, {67}},
        OptionCase{"model y = x / lackfit(5) rsquare stb parmlabel nocheck;",
                   [](C c) { EXPECT_EQ(c.lackfitDfReduction, 5); EXPECT_EQ(c.lackfit, 1); EXPECT_EQ(c.rsquare, 1);
                             // LACKFIT(5) does two things: it switches the test on and replaces
                             // the default reduction of 2.
                             EXPECT_EQ(c.stb, 1); EXPECT_EQ(c.parmLabel, 1); EXPECT_EQ(c.noCheck, 1); }, {}},
        OptionCase{"model y = x / roceps=0.01 constant$=0.5 halfmax$=9 ncluster$=4 ridgeinit$=0.5;",
                   [](C c) { EXPECT_EQ(c.rocEps, 0.01); EXPECT_EQ(c.maxHalvings, 9u); EXPECT_EQ(c.nCluster, 4u);
                             // Each of these replaces a default or leaves a pointer that would
                             // otherwise need a null test, so the list is asserted before it is
                             // read.
                             EXPECT_EQ(c.ridgeInit, 0.5); ASSERT_NE(c.constants, nullptr);
                             // The field is an untyped pointer, so it must be cast to the list
                             // type before its count can be read.
                             EXPECT_EQ(static_cast<const ConstantList*>(c.constants)->count, 1u); }, {}},
        OptionCase{"model y = x / data_on_disk;", [](C c) { EXPECT_EQ(c.spill, 1); }, {}}));

// Procedure-statement options need the options on the procedure statement itself.
struct ProcCase {
    // A complete program, not the part after kHead, because the options under test belong to the
    // first statement.
    const char* text;
    std::function<void(const LogiControl&)> check;
    // Compared as a whole and in order, as in the option table.
    std::vector<int> messages;
};

class ProcTable : public ParseTest, public ::testing::WithParamInterface<ProcCase> {};

TEST_P(ProcTable, ReachesTheControlBlock) {
    const ProcCase& c = GetParam();
    ParseRun r = run(c.text);
    ASSERT_EQ(r.exitCode, -1) << c.text;
    EXPECT_EQ(r.messages, c.messages) << c.text;
    c.check(*r.ctl);
}

// ALPHA= on the procedure statement has the same limits as on MODEL, but messages of its own, 566
// and 567. COVOUT without OUTEST= logs 159 and still leaves its switch on, so the switch alone
// doesn't prove that there is a data set to write to.
INSTANTIATE_TEST_SUITE_P(
    Procedure, ProcTable,
    ::testing::Values(
        ProcCase{"logistic data=t.d alpha=0.00005; model y = x;", [](C c) { EXPECT_EQ(c.modelAlpha, 1e-4); }, {566}},
        ProcCase{"logistic data=t.d alpha=1; model y = x;", [](C c) { EXPECT_EQ(c.modelAlpha, 0.9999); }, {567}},
        ProcCase{"logistic data=t.d covout; model y = x;", [](C c) { EXPECT_EQ(c.covout, 1); }, {159}},
        ProcCase{"logistic data=t.d descending order=data; model y = x;",
                 [](C c) { EXPECT_EQ(c.descending, 1); EXPECT_EQ(c.responseVar->order, LEV_ORDER_DATA);
                           // ORDER= and DESCENDING on the procedure statement apply to the
                           // response, so they are checked on its variable as well as in the
                           // control block.
                           EXPECT_EQ(c.responseVar->descending, 1); }, {}},
        ProcCase{"logistic data=t.d noprint simple exactonly; model y = x;",
                 [](C c) { EXPECT_EQ(c.outputManager, nullptr); EXPECT_EQ(c.noPrint, 1); EXPECT_EQ(c.simple, 1);
                           // NOPRINT leaves the output manager null; anything that prints has to
                           // allow for that.
                           EXPECT_EQ(c.exactOnly, 1); }, {}},
        ProcCase{"logistic data=t.d; model y = x; weight w / normalize; freq f;",
                 [](C c) { EXPECT_EQ(c.hasWeight, 1); EXPECT_EQ(c.hasFreq, 1); EXPECT_EQ(c.normalize, 1);
                           // The numbers are columns of the data set: w is the sixth and f the
                           // seventh.
                           ASSERT_NE(c.design.weightVar, nullptr); EXPECT_EQ(c.design.weightVar->var->number, 6);
                           ASSERT_NE(c.design.freqVar, nullptr); EXPECT_EQ(c.design.freqVar->var->number, 7); }, {}},
        ProcCase{"logistic data=t.d; model ev/tr = x / offset=off;",
                 [](C c) { EXPECT_EQ(c.eventsTrials, 1); EXPECT_EQ(c.design.nResponse, 3u);
                           // The offset takes the first place, which moves events and trials up by
                           // one. Code that indexes this array must know whether an offset is
                           // present; here the three entries are columns 10, 8 and 9.
                           EXPECT_EQ(c.design.responseVars[0]->var->number, 10);   // OFFSET first
                           EXPECT_EQ(c.design.responseVars[1]->var->number, 8);    // events
                           EXPECT_EQ(c.design.responseVars[2]->var->number, 9); }, {}},
        ProcCase{"logistic data=t.d outest=t.est; by bb; model y = x;",
                 [](C c) { EXPECT_EQ(c.byVarCount, 1u); EXPECT_NE(c.byGetter, nullptr); EXPECT_EQ(c.byLength, 8u);
                           // One numeric BY variable takes 8 bytes of key.
                           EXPECT_NE(c.outestSet, nullptr); }, {}},
        ProcCase{"logistic data=t.d; class a; model y = a x;",
                 [](C c) { EXPECT_EQ(c.parseModels->nClass, 2);     // a, and the response appended
                           // The response joins the classification variables after those of the
                           // CLASS statement, so with a alone it gets index 1. When CLASS already
                           // lists y first, as in the next row, it is not added again: the count
                           // is still 2 and the index is 0.
                           EXPECT_EQ(c.responseIndex, 1u);
                           EXPECT_EQ(c.responseVar->wideMessageNumber, 530); }, {}},
        ProcCase{"logistic data=t.d; class y a; model y = a;",
                 [](C c) { EXPECT_EQ(c.parseModels->nClass, 2); EXPECT_EQ(c.responseIndex, 0u); }, {}},
        ProcCase{"logistic data=t.d; model y = x; initial$ 0.1 0.2;",
                 [](C c) { EXPECT_EQ(c.startSource, 3u); EXPECT_EQ(c.initialCount, 2);
                           // The values keep the order in which they are written, so index 1 is
                           // the second one, 0.2.
                           EXPECT_EQ(c.initialValues[1], 0.2); }, {}}));

// --- CLASS options -------------------------------------------------------------------------

TEST_F(ParseTest, ClassOptionsPerVariableOverrideTheDefaults) {
    // Options in parentheses belong to g alone and win over those after the slash; a has none and
    // takes the defaults.
    ParseRun r = run(std::string(kHead) + "class a g(param=ref ref='m' cprefix=2) / param=effect ref=first; model y = a g;");
    ASSERT_EQ(r.exitCode, -1);
    const LevModel* m = r.ctl->parseModels;
    // At least two, not exactly two, because the response can be among the classification
    // variables. The CLASS variables come first, in written order.
    ASSERT_GE(m->nClass, 2);
    EXPECT_EQ(m->classVars[0].param, LEV_PARAM_EFFECT);
    EXPECT_EQ(m->classVars[1].param, LEV_PARAM_REFERENCE);
    EXPECT_EQ(m->classVars[0].ref, LEV_REF_FIRST);
    EXPECT_EQ(m->classVars[1].ref, LEV_REF_VALUE);
    // The text pointer is asserted before use because the next check reads 16 characters from it.
    ASSERT_NE(m->classVars[1].refText, nullptr);
    // A reference text is blank-filled to 16 characters, so 'm' is followed by 15 blanks. It is
    // compared by width, not as a terminated string.
    EXPECT_EQ(std::string(m->classVars[1].refText, 16), "m               ");
    // -1 marks a prefix length that was not given, which keeps it apart from a real length such as
    // the 2 of g.
    EXPECT_EQ(m->classVars[0].cprefix, -1);
    EXPECT_EQ(m->classVars[1].cprefix, 2);
    EXPECT_EQ(r.ctl->glmCoding, 0u);
}

TEST_F(ParseTest, ClassGlmDefaultClearsFullRankCoding) {
    // PARAM=GLM as the statement's default turns full-rank coding off for the whole model, not
    // just for one variable.
    ParseRun r = run(std::string(kHead) + "class a g / param=glm order=freq descending; model y = a g;");
    ASSERT_EQ(r.exitCode, -1);
    const LevModel* m = r.ctl->parseModels;
    EXPECT_FALSE(m->flags & LEV_FULL_RANK);
    EXPECT_EQ(r.ctl->glmCoding, 1u);
    // The two option checks use different variables, which shows that defaults after the slash
    // reach both.
    EXPECT_EQ(m->classVars[1].order, LEV_ORDER_FREQ);
    EXPECT_EQ(m->classVars[0].descending, 1);
    // CODING=GLM on the MODEL statement has the same effect with no CLASS option at all.
    ParseRun coded = run(std::string(kHead) + "class a; model y = a / coding=glm;");
    EXPECT_EQ(coded.ctl->glmCoding, 1u);
    EXPECT_FALSE(coded.ctl->parseModels->flags & LEV_FULL_RANK);
}

TEST_F(ParseTest, ReferenceTextsGoToTheirVariablesInOrder) {
    // The texts differ in length and content, so a swap or a wrong offset between the two
    // variables would show.
    ParseRun r = run(std::string(kHead) + "class a(ref='1') g(ref='mn'); model y = a g;");
    ASSERT_EQ(r.exitCode, -1);
    const LevModel* m = r.ctl->parseModels;
    EXPECT_EQ(std::string(m->classVars[0].refText, 16), "1               ");
    EXPECT_EQ(std::string(m->classVars[1].refText, 16), "mn              ");
}

// --- Secondary statements --------------------------------------------------------------------

TEST_F(ParseTest, TestStatementsChainInOrder) {
    // The first statement has a label and no options, the second an option and no label, so
    // anything carried from one to the other would be visible.
    ParseRun r = run(std::string(kHead) + "model y = x x2 a; t1: test x + x2 = 2 * a; test x = 0 / print;");
    ASSERT_EQ(r.exitCode, -1);
    const TestStmt* t = r.ctl->testList;
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->next, nullptr);
    EXPECT_EQ(t->next->next, nullptr);
    // The tail must point at the last statement, or the next one appended would not join the end
    // of the chain.
    EXPECT_EQ(r.ctl->testTail, t->next);
    EXPECT_EQ(std::string(t->label, static_cast<size_t>(t->labelLength)), "t1");
    std::vector<int> tokens(t->tokens, t->tokens + t->nTokens);
    // The whole sequence is compared, since the order of the tokens is what carries the equation.
    EXPECT_EQ(tokens, (std::vector<int>{-1, 0, -1, 0, -4, -1, 0, -5}));
    std::vector<double> constants(t->constants, t->constants + t->nConstants);
    // Only the 2 is written in the statement; the two 1s are supplied by parse. The constants are
    // in the order in which the equation is read.
    EXPECT_EQ(constants, (std::vector<double>{1, 1, 2}));
    // Each distinct variable counts once: x, x2 and a.
    EXPECT_EQ(t->nNames, 3u);
    EXPECT_EQ(t->next->print, 1);
    // PRINT on any one TEST statement also sets a switch for the run, beside the one in the
    // statement's own record.
    EXPECT_EQ(r.ctl->testPrint, 1);
}

TEST_F(ParseTest, TestIsDroppedUnderNofit) {
    // Without a fit there is nothing to test, so the statement is skipped with message 352 and the
    // list stays empty.
    ParseRun r = run(std::string(kHead) + "model y = x / nofit; test x = 0;");
    EXPECT_EQ(r.ctl->testList, nullptr);
    EXPECT_TRUE(has(r.messages, 352));
}

TEST_F(ParseTest, UnitsKeepTheFirstUnitsOfAVariable) {
    // The repeated x=20 is refused with 642 and the first value stands. The CLASS variable a gets
    // no entry, so two remain: x and x2.
    ParseRun r = run(std::string(kHead) + "class a; model y = x x2 a; units x=10 x=20 x2=sd 2*sd a=1 / default=3;");
    ASSERT_EQ(r.exitCode, -1);
    // Looked up, not compared as a whole list, because the statement may log other messages too.
    EXPECT_TRUE(has(r.messages, 642));
    const UnitsRequest* u = r.ctl->unitsRequest;
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(u->nEntries, 2u);
    EXPECT_EQ(u->entries[0].count, 1u);
    EXPECT_EQ(u->entries[0].values[0], 10);
    EXPECT_EQ(u->entries[0].codes[0], UNIT_PLAIN);
    // An end code follows the last unit, so the code array is one longer than count and can be
    // walked without it.
    EXPECT_EQ(u->entries[0].codes[1], UNIT_END);
    EXPECT_EQ(u->entries[1].count, 2u);
    // A bare sd is stored as the factor 1 with the SD code, and 2*sd as the factor 2, so both
    // forms are read in the same way.
    EXPECT_EQ(u->entries[1].codes[0], UNIT_SD);
    EXPECT_EQ(u->entries[1].values[0], 1);
    EXPECT_EQ(u->entries[1].values[1], 2);
    ASSERT_NE(u->defaultEntry, nullptr);
    // The default has an entry of its own, which is not counted in nEntries.
    EXPECT_EQ(u->defaultEntry->values[0], 3);
    // UNITS alone asks for the confidence-limit request, with no limits of its own.
    ASSERT_NE(r.ctl->clRequest, nullptr);
    // This mark separates a request made only to carry units from one that asks for limits.
    EXPECT_EQ(r.ctl->clRequest->unitsOnly, 1);
    EXPECT_EQ(r.ctl->clRequest->units, 1);
    EXPECT_EQ(r.ctl->clRequest->anyParm + r.ctl->clRequest->anyOdds, 0);
}

TEST_F(ParseTest, UnitsOfAVariableOutsideTheModelEndTheRun) {
    // w is in the data set but not in the model, and that ends the run instead of dropping the
    // entry.
    ParseRun r = run(std::string(kHead) + "model y = x; units w=1;");
    EXPECT_EQ(r.exitCode, 1012);
    EXPECT_TRUE(has(r.messages, 644));
    // Under a probit link the whole statement is skipped with 352, and the request stays null.
    ParseRun probit = run(std::string(kHead) + "model y = x / link=probit; units x=1;");
    EXPECT_EQ(probit.ctl->unitsRequest, nullptr);
    EXPECT_TRUE(has(probit.messages, 352));
}

TEST_F(ParseTest, OutputStatement) {
    // The ALPHA= of OUTPUT has a field of its own, separate from the model's level.
    ParseRun r = run(std::string(kHead) + "model y = x; output out=t.o lower=lo / alpha=0.1;");
    ASSERT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.ctl->outputAlpha, 0.1);
    EXPECT_NE(r.ctl->outputSet, nullptr);
    EXPECT_NE(r.ctl->outputStatement, nullptr);
    EXPECT_TRUE(r.messages.empty());
    // With neither OUT= nor LOWER= the statement logs 235, yet its ALPHA= value is stored. The
    // field therefore doesn't tell whether the level will be used.
    ParseRun ignored = run(std::string(kHead) + "model y = x; output p=pp / alpha=0.1;");
    EXPECT_EQ(ignored.messages, std::vector<int>{235});
    EXPECT_EQ(ignored.ctl->outputAlpha, 0.1);
    // SCORE selection has no fitted model to write from, which is reported with 315.
    ParseRun score = run(std::string(kHead) + "model y = x / selection=score; output p=pp;");
    EXPECT_TRUE(has(score.messages, 315));
}

TEST_F(ParseTest, ContrastStatements) {
    // The comma in the first contrast starts a second row; the second statement shows that options
    // and defaults are held per statement.
    ParseRun r = run(std::string(kHead) +
                     "class a; model y = a x; contrast 'one' a 1 -1, x 2 / alpha=1 estimate; contrast 'two' intercept 1 / e;");
    ASSERT_EQ(r.exitCode, -1);
    // ALPHA=1 is moved to 0.9999 with message 648, the same upper limit as for the model's level.
    EXPECT_EQ(r.messages, std::vector<int>{648});
    const ContrastStmt* c = r.ctl->contrastList;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c->label, static_cast<size_t>(c->labelLength)), "one");
    EXPECT_EQ(c->alpha, 0.9999);
    EXPECT_EQ(c->estimate, 2);
    EXPECT_EQ(c->nEntries, 2u);
    EXPECT_EQ(c->nRows, 2u);
    std::vector<double> values(c->values, c->values + c->nValues);
    // The coefficients of all entries lie in one array, one after another, with no gap at the row
    // boundary.
    EXPECT_EQ(values, (std::vector<double>{1, -1, 2}));
    // Ends are running totals and exclusive: the entry for a owns values 0 and 1, and the entry
    // for x owns value 2 alone.
    EXPECT_EQ(c->valueEnds[0], 2);
    EXPECT_EQ(c->valueEnds[1], 3);
    // Row ends count entries, not values: row 0 stops before entry 1 and row 1 before entry 2.
    EXPECT_EQ(c->rowEnds[0], 1);
    EXPECT_EQ(c->rowEnds[1], 2);
    EXPECT_EQ(std::string(c->effects[0]->name), "a");
    // A contrast has its own default here, 1e-4, far looser than the 1e-12 of the model.
    EXPECT_EQ(c->singular, 1e-4);
    ASSERT_NE(c->next, nullptr);
    EXPECT_EQ(c->next->e, 1);
    // Back to the default 0.05: the ALPHA= of the first contrast must not carry over.
    EXPECT_EQ(c->next->alpha, 0.05);
    // The name comes from the model's effect, so it has a capital although the statement writes it
    // in lower case.
    EXPECT_EQ(std::string(c->next->effects[0]->name), "Intercept");
}

// --- Statement errors and their exit codes ---------------------------------------------------

struct ExitCase {
    const char* text;
    // Never -1 in this table, so a program that parse wrongly accepts fails the row.
    int exitCode;
    std::vector<int> messages;     // of set 372 that must be among those logged
};

// Separate from the option tables because these rows never look at the control block: after an
// exit it may be incomplete.
class ExitTable : public ParseTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitTable, EndsTheRun) {
    const ExitCase& c = GetParam();
    ParseRun r = run(c.text);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.text;
    // Each listed message must occur, in whatever order; others may be logged as well.
    for (int m : c.messages) EXPECT_TRUE(has(r.messages, m)) << c.text << " message " << m;
}

// Errors that parse itself finds end with 1012, such as a second MODEL, no MODEL, or SCALE=0. A
// character variable as events ends with 1008. An empty program also leaves through an exit, with
// code 0, so its caller never sees parse return.
INSTANTIATE_TEST_SUITE_P(
    Exits, ExitTable,
    ::testing::Values(
        ExitCase{"logistic data=t.d; model y = x; model y = x2;", 1012, {246}},
        ExitCase{"logistic data=t.d;", 1012, {2}},
        ExitCase{"logistic data=t.d; model y = / noint;", 1012, {3, 216}},
        ExitCase{"logistic data=t.d; model y = x / scale=0;", 1012, {358}},
        ExitCase{"logistic data=t.d; model y = x / scale=williams(2);", 1012, {404}},
        ExitCase{"logistic data=t.d; model g/tr = x;", 1008, {}},
        ExitCase{"", 0, {}},
        // An effect-list error: in the last statement the processor's status, 2000; in an
        // earlier statement the next statement check ends the run with 3000.
        ExitCase{"logistic data=t.d; model y = nosuch;", 2000, {}},
        ExitCase{"logistic data=t.d; model y = nosuch; weight w;", 3000, {}},
        ExitCase{"logistic data=t.d; model y = x / nosuchoption;", 3000, {}}));

TEST_F(ParseTest, DeferredErrorsLetTheStatementsBeReadToTheEnd) {
    // PPROB=2 lies outside the range of a probability. The error is noted and reading goes on, so
    // later statements are checked in the same run.
    ParseRun r = run(std::string(kHead) + "model y = x / ctable pprob=2; output lower=lo;");
    EXPECT_EQ(r.exitCode, -1);
    // A normal return with result 1 is how such an error reaches the caller, who must test the
    // result as well as handle an exit.
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(has(r.messages, 217));
    EXPECT_NE(r.ctl->outputStatement, nullptr);   // the walk went on after the error
}

TEST_F(ParseTest, NamelenSetsTheEffectNameLimit) {
    // Both names have 15 characters, so the crossed name needs 15 + 1 + 15 = 31, above the default
    // limit of 20 and below 40.
    std::string header = "y,abcdefghijklmno,pqrstuvwxyzabcd\n1,1,2\n0,2,1\n";
    std::ofstream(dir + "/long.csv") << header;
    ParseRun r20 = run("logistic data=t.long; model y = abcdefghijklmno*pqrstuvwxyzabcd;");
    ASSERT_EQ(r20.exitCode, -1);
    // Both parts are shortened, not just the end: 9 characters, the asterisk and 10 characters
    // make exactly 20. Index 1 is the effect after the intercept.
    EXPECT_STREQ(r20.ctl->parseModels->effects[1].name, "abcdefghi*pqrstuvwxy");
    ParseRun r40 = run("logistic data=t.long namelen=40; model y = abcdefghijklmno*pqrstuvwxyzabcd;");
    ASSERT_EQ(r40.exitCode, -1);
    // At 40 the 31 characters fit, so neither name is cut.
    EXPECT_STREQ(r40.ctl->parseModels->effects[1].name, "abcdefghijklmno*pqrstuvwxyzabcd");
}

}  // namespace
