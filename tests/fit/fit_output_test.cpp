// What a fit prints through the output layer: under ITPRINT the IterHistory rows inside the
// Itprint group with the LoglikeChange factoid and the LastGradient matrix; and the COVB and
// CORRB matrices.
#include <gtest/gtest.h>

#include <cstring>

#include "design/levnames.h"
#include "host/hostcalls.h"
#include "host/outobj.h"
#include "qev/output/listing.h"
#include "qev/output/output.h"
#include "qev/output/render.h"
#include "tests/fit/fit_harness.h"

using namespace fittest;
using Json = nlohmann::json;

namespace {

// Runs a real two-parameter fit with the output layer switched on and reads the result back as
// JSON. The fixture opens a run, creates an output manager and ties it to the control block of a
// harness group; each test then calls the fit or covariance routine and parses the document while
// the run is still open. Table columns are bound to the addresses of fit variables, so the group
// must stay in place for the whole test.
const TextHandle* text(const char* s) { return ruxtxt(s, static_cast<int32_t>(std::strlen(s))); }

class FitOutput : public ::testing::Test {
protected:
    // The order matters: the run is opened before the manager is created, and the group is built
    // before its control block receives the manager, the names and the starting values.
    void SetUp() override {
        qev::listingSetDestination("-");
        qev::beginRunOutput("qevlogis", 1);
        void* root = nullptr;
        ASSERT_EQ(xobinit(&root, 0), 0);
        OutAttr m[5]{};
        outAttrCounted(m[0], OK_CLASS, "rux", 3);
        outAttrCounted(m[1], OK_KIND, "manager", 7);
        // This slot is filled by the create call, and outAttrHandle reads the new manager from it
        // further down.
        outAttrObject(m[2], OK_HANDLE_OUT, nullptr);
        outAttrInt(m[3], OK_MINUS_ONE, -1);
        outAttrInt(m[4], OK_MESSAGE_SET, 372);
        ASSERT_EQ(wobmth(root, nullptr, OM_CREATE_OBJECT, 5, m), 0);
        buildGroup(g, "beetle_trials_logit", {EVENTS_TRIALS, "killed", "trials", 2, {{"dose", ""}}, "", "", ""},
                   LINK_LOGIT);
        g.ctl.outputManager = outAttrHandle(m[2]);
        // The middle number is the length of the name, 9 characters here and 4 for dose, and has
        // to change with the text.
        names[0] = {0, 9, "Intercept"};
        names[1] = {0, 4, "dose"};
        g.ctl.parmNameList = names;
        // Needs the level weights from buildGroup. The intercept becomes the logit of the share
        // killed and the slope 0: with 30 killed of 40 it would be log(0.75 / 0.25), about 1.099.
        closedFormStart(g);
    }
    // Closes the run and resets the listing destination, which would otherwise carry over into the
    // next test.
    void TearDown() override {
        qev::endRunOutput();
        qev::listingSetDestination("");
    }

    // A stand-in for the fit entry's IterHistory definition: iteration, −2 log L, estimates.
    void* defineIterHistory() {
        OutAttr c[7]{};
        outAttrCounted(c[0], OK_CLASS, "rux", 3);
        outAttrCounted(c[1], OK_KIND, "data", 4);
        outAttrObject(c[2], OK_HANDLE_OUT, nullptr);
        outAttrInt(c[3], OK_MINUS_ONE, -1);
        outAttrText(c[4], OK_NAME, text("IterHistory"));
        outAttrText(c[5], OK_TITLE, text("Iteration History"));
        outAttrText(c[6], OK_TEMPLATE, text("Plov.Logistic.IterHistory"));
        EXPECT_EQ(wobmth(g.ctl.outputManager, nullptr, OM_CREATE_OBJECT, 7, c), 0);
        void* data = outAttrHandle(c[2]);
        struct Col {
            int type;
            const char* name;
            // The address of a live variable, not a value. The columns follow the fit as it
            // changes these variables, so beta must not be resized after the definition.
            const void* address;
        } cols[] = {{3, "Iteration", &g.ctl.iteration}, {5, "LogLikelihood", &g.ctl.neg2LogL},
                    {5, "Intercept", &g.beta[0]}, {5, "dose", &g.beta[1]}};
        for (const Col& col : cols) {
            OutAttr a[3]{};
            outAttrInt(a[0], OK_COLUMN_TYPE, col.type);
            outAttrText(a[1], OK_NAME, text(col.name));
            outAttrBound(a[2], OK_BOUND, col.address);
            EXPECT_EQ(wobmth(data, nullptr, OM_ADD_COLUMN, 3, a), 0);
        }
        // Ends the definition once all four columns have been added.
        EXPECT_EQ(wobmth(data, nullptr, OM_END_DEFINITION, 0, nullptr), 0);
        return data;
    }

    // Returns the first item with this kind and name, or null. The pointer leads into the given
    // array, so the parsed document must outlive it. Items without a name are treated as having an
    // empty one.
    static const Json* find(const Json& items, const char* kind, const char* name) {
        for (const Json& it : items)
            if (it["kind"] == kind && it.value("name", "") == name) return &it;
        return nullptr;
    }

    // The control block holds pointers into this object's vectors; a copy of the group would still
    // point at the original.
    Group g;
    NameEntry names[2];
};

TEST_F(FitOutput, IterationHistoryRowsFactoidAndLastGradient) {
    void* table = defineIterHistory();
    // Replaces the relative ridging that buildGroup sets by default.
    g.ctl.ridging = RIDGE_NONE;
    ASSERT_EQ(logicon(&g.ctl, table), FIT_CONVERGED);
    const uint32_t iterations = g.ctl.iteration;
    Json items = Json::parse(qev::jsonDocument())["runs"].back()["items"];
    const Json* group = find(items, "group", "Itprint");
    ASSERT_NE(group, nullptr);
    const Json& in = (*group)["items"];
    const Json* history = find(in, "table", "IterHistory");
    ASSERT_NE(history, nullptr);
    const Json& rows = (*history)["rows"];
    // Row 0 shows the starting values, so a fit of 4 iterations prints 5 rows, numbered 0 to 4.
    ASSERT_EQ(rows.size(), iterations + 1);
    for (size_t r = 0; r < rows.size(); r++) {
        EXPECT_EQ(rows[r][0], static_cast<int>(r));
        if (r > 0) {
            // The value is −2 log L, so a step that improves the fit lowers it; equality is
            // allowed for the last steps near convergence.
            EXPECT_LE(rows[r][1].get<double>(), rows[r - 1][1].get<double>());
        }
    }
    // Exact equality is intended: the last row must hold the final estimates, and the JSON text
    // must carry a double without losing digits.
    EXPECT_EQ(rows.back()[2].get<double>(), g.beta[0]);
    EXPECT_EQ(rows.back()[1].get<double>(), g.ctl.neg2LogL);
    const Json* change = find(in, "factoid", "LoglikeChange");
    ASSERT_NE(change, nullptr);
    EXPECT_GE((*change)["entries"][0]["value"].get<double>(), 0.0);
    const Json* gradient = find(in, "matrix", "LastGradient");
    ASSERT_NE(gradient, nullptr);
    EXPECT_EQ((*gradient)["columnLabels"], Json::array({"Intercept", "dose"}));
    // The gradient is stored in the information array, starting at gradientAt(2) for two
    // parameters; offset 1 is the entry for dose.
    EXPECT_EQ((*gradient)["values"][0][1].get<double>(), g.info[gradientAt(2) + 1]);
}

TEST_F(FitOutput, CovbAndCorrb) {
    // Calls the fitting routine directly with a null table, starting from the estimates SetUp left
    // in beta.
    ASSERT_EQ(logirid(&g.ctl, g.beta.data(), 0, nullptr), FIT_CONVERGED);
    // The covariance is packed by rows of the lower triangle: (0,0), (1,0), (1,1). The values are
    // copied first so that the expectations do not depend on what logicov leaves in the array.
    const double v00 = g.cov[0], v10 = g.cov[1], v11 = g.cov[2];
    g.ctl.covb = g.ctl.corrb = 1;
    ASSERT_EQ(logicov(&g.ctl, g.cov.data()), 0);
    Json items = Json::parse(qev::jsonDocument())["runs"].back()["items"];
    const Json* covb = find(items, "matrix", "CovB");
    const Json* corrb = find(items, "matrix", "CorrB");
    ASSERT_NE(covb, nullptr);
    ASSERT_NE(corrb, nullptr);
    EXPECT_EQ((*covb)["rowLabels"], Json::array({"Intercept", "dose"}));
    EXPECT_EQ((*covb)["values"][1][0].get<double>(), v10);
    // The one stored off-diagonal value must appear on both sides of the printed square matrix.
    EXPECT_EQ((*covb)["values"][0][1].get<double>(), v10);
    EXPECT_EQ((*covb)["values"][1][1].get<double>(), v11);
    EXPECT_EQ((*corrb)["values"][0][0].get<double>(), 1.0);
    // The covariance divided by both standard errors: variances 4 and 9 with covariance −3 give −3
    // / 6 = −0.5. A few units of rounding are allowed because the routine may order the arithmetic
    // differently, while the diagonal must be exactly 1.
    EXPECT_DOUBLE_EQ((*corrb)["values"][1][0].get<double>(), v10 / std::sqrt(v00 * v11));
}

}  // namespace
