// The host's output layer driven through wobmth as the procedure drives it: tables bound to a
// shared row buffer, rebinding, misuse, groups, factoids, matrices and equations, the JSON
// document and the listing.
#include "qev/output/output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/hostcalls.h"
#include "host/outobj.h"
#include "qev/options/options.h"
#include "qev/output/cells.h"
#include "qev/output/document.h"
#include "qev/output/listing.h"
#include "qev/output/render.h"

namespace {

using Json = nlohmann::json;

// Attribute records built in call order.
struct Attrs {
    // The array has room for 32 records, and n is both the count and the next free index. Callers
    // hand n and a to wobmth together.
    OutAttr a[32];
    int n = 0;
    // The adders return the object itself so that calls chain, and the order of the calls becomes
    // the order of the records. Length -1 makes ruxtxt take the string up to its terminating zero.
    Attrs& text(uint16_t key, const char* s) {
        outAttrText(a[n++], key, ruxtxt(s, -1));
        return *this;
    }
    // Here the record gets the characters with an explicit length instead of a text handle. The
    // class, kind and storage words are passed this way.
    Attrs& counted(uint16_t key, const char* s) {
        outAttrCounted(a[n++], key, s, static_cast<uint16_t>(std::strlen(s)));
        return *this;
    }
    Attrs& integer(uint16_t key, int32_t v) {
        outAttrInt(a[n++], key, v);
        return *this;
    }
    Attrs& real(uint16_t key, double v) {
        outAttrDouble(a[n++], key, v);
        return *this;
    }
    // The record carries an address, not a value. What it points at must live until the last row
    // that reads it has been emitted.
    Attrs& bound(uint16_t key, const void* p) {
        outAttrBound(a[n++], key, p);
        return *this;
    }
    Attrs& object(uint16_t key, void* p) {
        outAttrObject(a[n++], key, p);
        return *this;
    }
    // The type names the element kind, OAT_DOUBLES or OAT_LABELS. The number of elements is not in
    // this record but comes from others in the list, such as OK_MATRIX_ROWS or OK_TERM_COUNT.
    Attrs& array(uint16_t key, uint16_t type, const void* p) {
        outAttrArray(a[n++], key, type, p);
        return *this;
    }
    Attrs& character(uint16_t key, char c) {
        outAttrChar(a[n++], key, c);
        return *this;
    }
    // Reads back a handle that wobmth stored in the list. The index is the position of the output
    // record in call order: 2 after a class and a kind, 0 when the output record comes first.
    void* handle(int i) const { return a[i].value.object; }
};

double special(int which) { return hostSpecial(which); }

// One row of the buffer that every column of the test tables is bound to.
struct RowBuffer {
    // The three doubles are Estimate, StdErr and ProbChiSq, in this order; defineTable binds the
    // columns by these positions.
    double value[3];
    int32_t count;
    // Text of fixed width, padded with blanks and not ended by a zero, so it must not be read as a
    // C string.
    char name[8];
    char control;
};

// Gives each test its own run, root object and manager. A test then defines a table, opens an
// instance of it, fills the shared buffer and emits rows, and closes the instance, after which the
// finished item can be read from the current run.
class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        qev::listingSetDestination("-");
        qev::beginRunOutput("qevlogis", 1);
        // The root must exist first, since the manager is created by a call on it.
        ASSERT_EQ(xobinit(&root, 0), 0);
        Attrs m;
        // Set 372 is registered with this manager; a message looked up in set 0 is then taken from
        // the registered set.
        m.counted(OK_CLASS, "rux").counted(OK_KIND, "manager").object(OK_HANDLE_OUT, nullptr)
            .integer(OK_MINUS_ONE, -1).integer(OK_MESSAGE_SET, 372);
        ASSERT_EQ(wobmth(root, nullptr, OM_CREATE_OBJECT, m.n, m.a), 0);
        manager = m.handle(2);
    }
    void TearDown() override {
        // Ends the run that SetUp began, so the next test starts with a new one.
        qev::endRunOutput();
        qev::listingSetDestination("");
    }

    // A data object with the columns Name (text 8), Count (integer), Estimate, StdErr and
    // ProbChiSq (doubles) and a hidden control column, all bound to `buffer`.
    void* defineTable(const char* name) {
        Attrs c;
        c.counted(OK_CLASS, "rux").counted(OK_KIND, "data").object(OK_HANDLE_OUT, nullptr)
            .integer(OK_MINUS_ONE, -1).text(OK_NAME, name).text(OK_TITLE, "Parameter Estimates")
            .text(OK_TEMPLATE, "Test.Estimates");
        // The checks in this helper are EXPECT and not ASSERT, because ASSERT returns without a
        // value and so cannot stand in a function that returns a pointer.
        EXPECT_EQ(wobmth(manager, nullptr, OM_CREATE_OBJECT, c.n, c.a), 0);
        void* data = c.handle(2);
        // The order of this list fixes the cell positions in a stored row: Name 0, control_var 1,
        // Count 2, Estimate 3, StdErr 4, ProbChiSq 5. Column numbers given to OM_BIND_COLUMNS are
        // one higher.
        struct Col {
            int type;
            const char* name;
            const char* label;
            int textWidth;
            const void* address;
        } cols[] = {
            {6, "Name", "Parameter", 8, buffer.name},
            {1, "control_var", nullptr, 0, &buffer.control},
            {3, "Count", "N", 0, &buffer.count},
            {5, "Estimate", "Estimate", 0, &buffer.value[0]},
            {5, "StdErr", "Standard Error", 0, &buffer.value[1]},
            {5, "ProbChiSq", "Pr > ChiSq", 0, &buffer.value[2]},
        };
        for (const Col& col : cols) {
            Attrs a;
            a.integer(OK_COLUMN_TYPE, col.type).text(OK_NAME, col.name);
            // A missing label or a width of 0 leaves the attribute out altogether instead of
            // sending an empty one. The address is added last, for every column.
            if (col.label) a.text(OK_TITLE, col.label);
            if (col.textWidth) a.integer(OK_TEXT_WIDTH, col.textWidth);
            a.bound(OK_BOUND, col.address);
            EXPECT_EQ(wobmth(data, nullptr, OM_ADD_COLUMN, a.n, a.a), 0) << col.name;
        }
        // The definition must be ended before the table is used; from then on a further column is
        // refused with OUT_WRONG_STATE.
        EXPECT_EQ(wobmth(data, nullptr, OM_END_DEFINITION, 0, nullptr), 0);
        return data;
    }

    // Opens an instance of a defined table with two template variables and a footnote.
    void* open(void* data) {
        Attrs o;
        // OK_OBJECT stands twice: the first record receives the new instance, the second names the
        // data object, so their order matters. Each OK_VARIABLE is followed by its value, which
        // gives confid1 = 95 and NRows = 3.
        o.object(OK_OBJECT, nullptr).object(OK_OBJECT, data).text(OK_TEMPLATE, "Test.Logistic.Estimates")
            .text(OK_VARIABLE, "confid1").real(OK_VALUE, 95.0).text(OK_VARIABLE, "NRows").integer(OK_VALUE, 3)
            .text(OK_FOOTNOTE, "A footnote.");
        EXPECT_EQ(wobmth(manager, nullptr, OM_OPEN_INSTANCE, o.n, o.a), 0);
        return o.handle(0);
    }

    // Returns the code instead of checking it, so that the misuse tests can expect a failure.
    int32_t close(void* instance) {
        Attrs c;
        c.object(OK_OBJECT, instance);
        return wobmth(manager, nullptr, OM_CLOSE_INSTANCE, c.n, c.a);
    }

    // Only changes the buffer; a row comes into being when OM_EMIT_ROW reads the bound addresses.
    void fill(const char* name, int32_t count, double estimate, double se, double p, char control = '0') {
        // Blanks first, so that a short name leaves nothing of the previous row behind: "x" after
        // a longer name becomes "x" and seven blanks.
        std::memset(buffer.name, ' ', sizeof buffer.name);
        std::memcpy(buffer.name, name, std::strlen(name));
        buffer.count = count;
        buffer.value[0] = estimate;
        buffer.value[1] = se;
        buffer.value[2] = p;
        buffer.control = control;
    }

    // The last item of the run that output goes to now.
    const qev::OutItem& lastItem() { return *qev::currentRun().items.back(); }

    void* root = nullptr;
    void* manager = nullptr;
    // A member of the fixture, so the bound addresses stay valid for the whole test.
    RowBuffer buffer{};
};

// Three rows go through the same buffer, so they can differ afterwards only if each emission
// copies the values out.
TEST_F(OutputTest, EmitRowReadsEveryBoundAddressAtThatMoment) {
    void* data = defineTable("ParameterEstimates");
    void* inst = open(data);
    fill("Intercept", 10, 1.5, 0.25, 0.00001);
    ASSERT_EQ(wobmth(inst, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
    fill("x", 20, -12.25, 3.0, 0.5, '1');
    ASSERT_EQ(wobmth(inst, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
    // The missing value and the blank special are both doubles in the buffer, but they are shown
    // differently in the output, a dot against an empty cell.
    fill("z", 30, hostMissing(), special(SPECIAL_BLANK), hostMissing());
    ASSERT_EQ(wobmth(inst, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
    Attrs end;
    end.integer(OK_END_ROWS, 1);
    EXPECT_EQ(wobmth(inst, nullptr, OM_END_ROWS, end.n, end.a), 0);
    // A trailer given as a title object.
    Attrs title;
    title.counted(OK_CLASS, "template").counted(OK_KIND, "title").object(OK_HANDLE_OUT, nullptr)
        .integer(OK_LEVEL, 0).text(OK_TEXT, "* A trailer.");
    // A title is an object of its own. It is ended with endGroup before the close call below
    // refers to it.
    ASSERT_EQ(wobmth(manager, nullptr, OM_CREATE_OBJECT, title.n, title.a), 0);
    ASSERT_EQ(endGroup(title.handle(2)), 0);
    Attrs c;
    // The object given at closing adds a footnote to the one given at opening; the opening text
    // stays first.
    c.object(OK_OBJECT, inst).object(OK_FOOTNOTE, title.handle(2));
    ASSERT_EQ(wobmth(manager, nullptr, OM_CLOSE_INSTANCE, c.n, c.a), 0);

    const qev::OutItem& t = lastItem();
    ASSERT_EQ(t.kind, qev::ITEM_TABLE);
    EXPECT_EQ(t.name, "ParameterEstimates");
    EXPECT_EQ(t.path, "Test.Logistic.Estimates");
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.rows[0][0].text, "Intercep");  // eight characters of the text column
    // The stored cell keeps its trailing blanks. The JSON document drops them.
    EXPECT_EQ(t.rows[1][0].text, "x       ");
    // The hidden control column still takes a place in the stored row, so Count is found at index
    // 2 and Estimate at 3.
    EXPECT_EQ(t.rows[0][1].text, "0");
    EXPECT_EQ(t.rows[1][1].text, "1");
    EXPECT_EQ(t.rows[0][2].i, 10);
    EXPECT_EQ(t.rows[2][2].i, 30);
    EXPECT_EQ(t.rows[0][3].d, 1.5);
    EXPECT_EQ(t.rows[1][3].d, -12.25);
    EXPECT_TRUE(std::isnan(t.rows[2][3].d));
    EXPECT_EQ(t.rows[1][4].d, 3.0);
    ASSERT_EQ(t.footnotes.size(), 2u);
    EXPECT_EQ(t.footnotes[0], "A footnote.");
    EXPECT_EQ(t.footnotes[1], "* A trailer.");
}

// The new address belongs to the instance and not to the data object, which the second opening
// below shows.
TEST_F(OutputTest, BindColumnsMovesAColumnForThatInstanceOnly) {
    void* data = defineTable("Rebound");
    void* inst = open(data);
    double other = 42.0;
    Attrs b;
    b.integer(OK_COLUMN_NUMBER, 4).bound(OK_BOUND, &other);  // Estimate, counting the control column
    ASSERT_EQ(wobmth(inst, nullptr, OM_BIND_COLUMNS, b.n, b.a), 0);
    fill("a", 1, 7.0, 1.0, 0.5);
    ASSERT_EQ(wobmth(inst, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
    // The buffer is left alone and only the new variable changes, so the second row proves that
    // the address is read again at each emission.
    other = 43.0;
    ASSERT_EQ(wobmth(inst, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
    ASSERT_EQ(close(inst), 0);
    const qev::OutItem& t = lastItem();
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0][3].d, 42.0);
    EXPECT_EQ(t.rows[1][3].d, 43.0);

    // The object is opened again with its own bindings.
    void* again = open(data);
    // The buffer still holds the 7.0 from the fill above, so reading 7 instead of 43 shows the
    // original binding at work.
    ASSERT_EQ(wobmth(again, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
    ASSERT_EQ(close(again), 0);
    EXPECT_EQ(lastItem().rows[0][3].d, 7.0);

    // Column numbers outside the table are refused.
    void* third = open(data);
    Attrs bad;
    // The table has six columns, the hidden one included, so 7 is the first number past the end.
    bad.integer(OK_COLUMN_NUMBER, 7).bound(OK_BOUND, &other);
    EXPECT_EQ(wobmth(third, nullptr, OM_BIND_COLUMNS, bad.n, bad.a), OUT_BAD_ATTRIBUTE);
    // The refused binding leaves the instance open, and it can be closed without having had a row.
    EXPECT_EQ(close(third), 0);
}

// Without an HTML page or a JSON document nothing keeps a run's items once the listing has
// them, and a table used once per BY group, defined anew each time, holds no more objects
// than one use: the same handles serve every group.
TEST_F(OutputTest, WithoutDocumentsAManyGroupRunKeepsNothingPerGroup) {
    // The destructor turns keeping back on even when an ASSERT leaves the test early; otherwise
    // the later tests would find no items to read.
    struct NoDocuments {
        NoDocuments() { qev::keepItemsForDocuments(false); }
        ~NoDocuments() { qev::keepItemsForDocuments(true); }
    } noDocuments;
    // The count is taken beforehand and compared at the end, so the test does not depend on what
    // the run already holds.
    const size_t items = qev::currentRun().items.size();
    void* firstData = nullptr;
    void* firstInstance = nullptr;
    for (int group = 0; group < 3; group++) {
        void* data = defineTable("PerGroup");
        void* inst = open(data);
        fill("a", group, 1.0, 2.0, 0.5);
        ASSERT_EQ(wobmth(inst, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
        ASSERT_EQ(close(inst), 0);
        // A log line becomes an item of the run as well when items are kept, so the count covers
        // notes as well as tables.
        xpslog("%3zA note of the group.");
        if (group == 0) {
            firstData = data;
            firstInstance = inst;
        }
        // In group 0 this compares the handles with themselves; groups 1 and 2 are the real test
        // that a closed table's objects are taken again.
        EXPECT_EQ(data, firstData);
        EXPECT_EQ(inst, firstInstance);
    }
    EXPECT_EQ(qev::currentRun().items.size(), items);
    // An instance still open keeps its data object from being taken by a new definition.
    void* open1 = open(firstData);
    // The same name as before, so the open instance is what keeps the first data object from being
    // reused.
    void* other = defineTable("PerGroup");
    EXPECT_NE(other, firstData);
    EXPECT_EQ(close(open1), 0);
}

TEST_F(OutputTest, MisuseGetsANegativeCode) {
    void* data = defineTable("Misuse");
    void* inst = open(data);
    // Closed on purpose: the cases below need an instance that is past its life.
    ASSERT_EQ(close(inst), 0);
    Attrs col;
    // A complete and valid column, so a refusal can come only from the object it is sent to or
    // from that object's state.
    col.integer(OK_COLUMN_TYPE, 5).text(OK_NAME, "Late").bound(OK_BOUND, &buffer.value[0]);
    Attrs kind;
    kind.counted(OK_CLASS, "rux").counted(OK_KIND, "table").object(OK_HANDLE_OUT, nullptr);
    Attrs openNonData;
    openNonData.object(OK_OBJECT, nullptr).object(OK_OBJECT, manager);
    Attrs badType;
    badType.integer(OK_COLUMN_TYPE, 4).text(OK_NAME, "What");

    // Each is also negative, so the caller's test "below 0" holds.
    struct Case {
        const char* what;
        void* object;
        int32_t method;
        Attrs* attrs;
        int32_t expect;
    } cases[] = {
        {"a row on the manager", manager, OM_EMIT_ROW, nullptr, OUT_UNKNOWN_METHOD},
        {"a column on an instance", inst, OM_ADD_COLUMN, &col, OUT_UNKNOWN_METHOD},
        {"an equation on a data object", data, OM_BEGIN_EQUATION, nullptr, OUT_UNKNOWN_METHOD},
        {"a row on a closed instance", inst, OM_EMIT_ROW, nullptr, OUT_WRONG_STATE},
        {"rows ended on a closed instance", inst, OM_END_ROWS, nullptr, OUT_WRONG_STATE},
        {"a column after the definition", data, OM_ADD_COLUMN, &col, OUT_WRONG_STATE},
        {"a definition ended twice", data, OM_END_DEFINITION, nullptr, OUT_WRONG_STATE},
        {"an unknown kind", manager, OM_CREATE_OBJECT, &kind, OUT_BAD_ATTRIBUTE},
        {"an instance of the manager", manager, OM_OPEN_INSTANCE, &openNonData, OUT_WRONG_OBJECT},
        {"an unknown column type", nullptr, OM_ADD_COLUMN, &badType, OUT_BAD_ATTRIBUTE},
    };
    // The definition of this data object is left open, so the unknown column type is what gets
    // refused and not the state, as it would be with the finished table.
    Attrs fresh;
    fresh.counted(OK_CLASS, "rux").counted(OK_KIND, "data").object(OK_HANDLE_OUT, nullptr);
    ASSERT_EQ(wobmth(manager, nullptr, OM_CREATE_OBJECT, fresh.n, fresh.a), 0);
    // The index is that of the "unknown column type" row, the tenth. A case inserted before it
    // must move this number too.
    cases[9].object = fresh.handle(2);
    for (const Case& c : cases) {
        int32_t rc = wobmth(c.object, nullptr, c.method, c.attrs ? c.attrs->n : 0, c.attrs ? c.attrs->a : nullptr);
        // The column sent to a closed instance yields OUT_UNKNOWN_METHOD and not OUT_WRONG_STATE,
        // so the check of the method comes before that of the state.
        EXPECT_EQ(rc, c.expect) << c.what;
        EXPECT_LT(rc, 0) << c.what;
    }
    EXPECT_EQ(close(inst), OUT_WRONG_STATE);
    // endGroup is for groups and for objects such as titles, factoids and equations; a data object
    // is ended with OM_END_DEFINITION.
    EXPECT_EQ(endGroup(data), OUT_WRONG_OBJECT);
}

TEST_F(OutputTest, JsonCarriesValuesAtFullPrecisionAndSpecialsAsSuch) {
    void* data = defineTable("Specials");
    void* inst = open(data);
    // One third has no finite decimal form, so it compares equal after parsing only if enough
    // digits were written.
    const double third = 1.0 / 3.0;
    fill("a", 1, third, hostMissing(), special(SPECIAL_BLANK));
    ASSERT_EQ(wobmth(inst, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
    // JSON has no number for infinity, so these two specials must come out as strings, while
    // 1e-300 must survive as a number and not turn into 0.
    fill("b", 2, special(SPECIAL_LARGEST), special(SPECIAL_LOWER_INF), 1e-300);
    ASSERT_EQ(wobmth(inst, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
    ASSERT_EQ(close(inst), 0);
    qev::recordRunFact("returnCode", 4);
    // Written after the table is closed, so it must be the last item of the run.
    xpslog("%3zA log line.");

    Json doc = Json::parse(qev::jsonDocument());
    // The document may also hold the runs of earlier tests; the newest is at the back.
    const Json& run = doc["runs"].back();
    EXPECT_EQ(run["procedure"], "qevlogis");
    EXPECT_EQ(run["run"], 1);
    EXPECT_EQ(run["facts"]["returnCode"], 4);
    const Json& items = run["items"];
    const Json* table = nullptr;
    // The pointer leads into doc, which lives to the end of the test and is not changed, so it
    // stays valid after the loop.
    for (const Json& it : items)
        if (it["kind"] == "table" && it["name"] == "Specials") table = &it;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ((*table)["path"], "Test.Logistic.Estimates");
    EXPECT_EQ((*table)["title"], "Parameter Estimates");
    EXPECT_EQ((*table)["templateVariables"]["confid1"], 95.0);
    EXPECT_EQ((*table)["templateVariables"]["NRows"], 3);
    EXPECT_EQ((*table)["footnotes"], Json::array({"A footnote."}));
    // The hidden control column is left out.
    Json names = Json::array();
    for (const Json& c : (*table)["columns"]) names.push_back(c["name"]);
    EXPECT_EQ(names, Json::array({"Name", "Count", "Estimate", "StdErr", "ProbChiSq"}));
    EXPECT_EQ((*table)["columns"][0]["type"], "text");
    EXPECT_EQ((*table)["columns"][1]["type"], "int");
    EXPECT_EQ((*table)["columns"][4]["label"], "Pr > ChiSq");
    const Json& rows = (*table)["rows"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "a");
    // Leaving out the control column shifts the cells: Count is at 1 here but at 2 in the stored
    // row.
    EXPECT_EQ(rows[0][1], 1);
    EXPECT_EQ(rows[0][2].get<double>(), third);  // every bit of the double
    EXPECT_TRUE(rows[0][3].is_null());           // missing
    EXPECT_EQ(rows[0][4], "");                   // blank
    EXPECT_EQ(rows[1][2], "Infinity");
    EXPECT_EQ(rows[1][3], "-Infinity");
    EXPECT_EQ(rows[1][4].get<double>(), 1e-300);
    const Json& log = items.back();
    EXPECT_EQ(log["kind"], "log");
    // The %3z directive sets the level and is not part of the text, so the "NOTE: " prefix does
    // not appear in the JSON.
    EXPECT_EQ(log["level"], "NOTE");
    EXPECT_EQ(log["text"], "A log line.");
}

TEST_F(OutputTest, GroupsFactoidsMatricesEquationsAndNotes) {
    Attrs g;
    g.text(OK_NAME, "Step0").object(OK_HANDLE_OUT, nullptr).text(OK_TITLE, "Step 0.");
    // From here until endGroup(group), what the manager is given becomes an item of the group and
    // not of the run itself.
    ASSERT_EQ(wobmth(manager, nullptr, OM_CREATE_GROUP, g.n, g.a), 0);
    void* group = g.handle(1);

    Attrs note;
    note.integer(OK_LEVEL, 1).character(OK_ALIGNMENT, 'l').text(OK_TEXT, "A note.");
    ASSERT_EQ(wobmth(manager, nullptr, OM_ADD_NOTE, note.n, note.a), 0);

    Attrs f;
    f.counted(OK_CLASS, "rux").counted(OK_KIND, "factoid").object(OK_HANDLE_OUT, nullptr)
        .integer(OK_MINUS_ONE, -1).text(OK_NAME, "RSquare").text(OK_TITLE, "R-Square")
        .text(OK_TEMPLATE, "Plov.Logistic.Factoid");
    ASSERT_EQ(wobmth(manager, nullptr, OM_CREATE_OBJECT, f.n, f.a), 0);
    void* factoid = f.handle(2);
    Attrs e1, e2;
    e1.integer(OK_FACTOID_COLUMN, 1).text(OK_TITLE, "R-Square").real(OK_VALUE, 0.25).integer(OK_WIDTH, 6).integer(OK_DECIMALS, 4);
    // A missing entry is kept and becomes null in the JSON, with its label.
    e2.integer(OK_FACTOID_COLUMN, 2).text(OK_TITLE, "Max-rescaled").real(OK_VALUE, hostMissing());
    ASSERT_EQ(wobmth(factoid, nullptr, OM_ADD_FACTOID_ENTRY, e1.n, e1.a), 0);
    ASSERT_EQ(wobmth(factoid, nullptr, OM_ADD_FACTOID_ENTRY, e2.n, e2.a), 0);
    // The entries are ended first, then the factoid itself; a second endGroup finds it already
    // ended.
    ASSERT_EQ(wobmth(factoid, nullptr, OM_END_ROWS, 0, nullptr), 0);
    ASSERT_EQ(endGroup(factoid), 0);
    EXPECT_EQ(endGroup(factoid), OUT_WRONG_STATE);

    // A packed symmetric 2 x 2 matrix: (0,0) = 1, (1,0) = (0,1) = 2, (1,1) = 3.
    const double packed[3] = {1, 2, 3};
    // Neither array ends in a zero; the lengths 2 and 3 in the labels bound them. The trailing
    // blank of the second is dropped, so it appears as "b1".
    const char n1[] = {'b', '0'}, n2[] = {'b', '1', ' '};
    const OutLabel labels[2] = {{0, 2, n1}, {0, 3, n2}};
    Attrs m;
    // The storage word "sb" goes with the packed lower triangle, row by row: element (i, j) with j
    // <= i is at i(i + 1)/2 + j, so (1,1) is at index 2. The JSON holds the full square
    // [[1,2],[2,3]].
    m.text(OK_TEMPLATE, "Plov.Logistic.Matrix").text(OK_NAME, "CovB").text(OK_TITLE, "Covariance")
        .array(OK_MATRIX_VALUES, OAT_DOUBLES, packed).integer(OK_MATRIX_ROWS, 2).integer(OK_MATRIX_COLUMNS, 2)
        .counted(OK_STORAGE, "sb").array(OK_ROW_LABELS, OAT_LABELS, labels).array(OK_COLUMN_LABELS, OAT_LABELS, labels);
    ASSERT_EQ(wobmth(manager, nullptr, OM_OUTPUT_MATRIX, m.n, m.a), 0);

    Attrs q;
    q.counted(OK_CLASS, "rux").counted(OK_KIND, "equation").object(OK_HANDLE_OUT, nullptr)
        .text(OK_NAME, "Linear").text(OK_TEMPLATE, "Plov.Logistic.Equation");
    ASSERT_EQ(wobmth(manager, nullptr, OM_CREATE_OBJECT, q.n, q.a), 0);
    void* eq = q.handle(2);
    Attrs noEquation;
    // No equation has been begun yet, so even a term with a label and a value is refused.
    noEquation.integer(OK_TERM_COUNT, 1).text(OK_TITLE, "x1").real(OK_VALUE, 2.0);
    EXPECT_EQ(wobmth(eq, nullptr, OM_ADD_FACTOID_ENTRY, noEquation.n, noEquation.a), OUT_WRONG_STATE);
    Attrs lhs;
    // Begins the equation with its left side and constant. A constant of 0 is still written to the
    // document.
    lhs.text(OK_EQUATION_LHS, "x3").real(OK_EQUATION_CONSTANT, 0.0);
    ASSERT_EQ(wobmth(eq, nullptr, OM_BEGIN_EQUATION, lhs.n, lhs.a), 0);
    const double c1 = 2.0, c2 = -1.0;
    const char x1[] = {'x', '1'}, x2[] = {'x', '2'};
    const OutLabel t1{0, 2, x1}, t2{0, 2, x2};
    Attrs term1, term2;
    // Label and coefficient are arrays of one element here, hence the addresses of single
    // variables and a term count of 1.
    term1.integer(OK_TERM_COUNT, 1).array(OK_TERM_LABELS, OAT_LABELS, &t1).array(OK_TERM_COEFFICIENTS, OAT_DOUBLES, &c1);
    term2.integer(OK_TERM_COUNT, 1).array(OK_TERM_LABELS, OAT_LABELS, &t2).array(OK_TERM_COEFFICIENTS, OAT_DOUBLES, &c2);
    // Terms use the same method as factoid entries; the kind of the object decides what is added.
    ASSERT_EQ(wobmth(eq, nullptr, OM_ADD_FACTOID_ENTRY, term1.n, term1.a), 0);
    ASSERT_EQ(wobmth(eq, nullptr, OM_ADD_FACTOID_ENTRY, term2.n, term2.a), 0);
    ASSERT_EQ(endGroup(eq), 0);
    // The equation is ended before the group that holds it. The print that follows therefore
    // belongs to the run again.
    ASSERT_EQ(endGroup(group), 0);
    xpsout("after the group");

    // A copy, because the parsed document is a temporary that is gone after this statement.
    Json items = Json::parse(qev::jsonDocument())["runs"].back()["items"];
    const Json* step = nullptr;
    for (const Json& it : items)
        if (it["kind"] == "group" && it["name"] == "Step0") step = &it;
    ASSERT_NE(step, nullptr);
    EXPECT_EQ((*step)["title"], "Step 0.");
    const Json& in = (*step)["items"];
    // Note, factoid, matrix and equation, in the order of the calls. Whole objects are compared
    // below, so an additional key would fail the test as well.
    ASSERT_EQ(in.size(), 4u);
    EXPECT_EQ(in[0], Json::parse(R"({"kind":"note","level":1,"text":"A note."})"));
    EXPECT_EQ(in[1], Json::parse(R"({"kind":"factoid","name":"RSquare","path":"Plov.Logistic.Factoid",
        "entries":[{"label":"R-Square","value":0.25},{"label":"Max-rescaled","value":null}]})"));
    EXPECT_EQ(in[2], Json::parse(R"({"kind":"matrix","name":"CovB","path":"Plov.Logistic.Matrix",
        "title":"Covariance","rows":2,"columns":2,"rowLabels":["b0","b1"],"columnLabels":["b0","b1"],
        "values":[[1.0,2.0],[2.0,3.0]]})"));
    EXPECT_EQ(in[3], Json::parse(R"({"kind":"equation","name":"Linear","lhs":"x3","constant":0.0,
        "terms":[{"label":"x1","coefficient":2.0},{"label":"x2","coefficient":-1.0}]})"));
    EXPECT_EQ(items.back(), Json::parse(R"({"kind":"print","text":"after the group"})"));
}

TEST_F(OutputTest, TextHandlesFormatAndLookUpMessages) {
    const TextHandle* inner = ruxtxt("inner", 5);
    const char name[] = "weightXYZ";
    // The arguments are used from left to right: %*s takes two, the length 6 and then the text,
    // which cuts "weightXYZ" to "weight". %k inserts the text of another handle, and %% uses no
    // argument.
    const TextHandle* t = ruxtxts("%i: %s, %*s, %k, %g%%", -1,
                                  {hostInt(7), hostText("text"), hostInt(6), hostText(name), hostHandle(inner), hostDouble(0.5)});
    EXPECT_EQ(qev::textOfHandle(t), "7: text, weight, inner, 0.5%");
    // Of the format only the two characters "%i" count, so "abc" is not printed.
    EXPECT_EQ(qev::textOfHandle(ruxtxts("%iabc", 2, {hostInt(3)})), "3");  // a counted format
    EXPECT_EQ(qev::textOfHandle(ruxtxt("abcdef", 3)), "abc");
    EXPECT_EQ(qev::textOfHandle(ruxmsgs(1, 2, {hostText("WORK.X")})), "The data set WORK.X cannot be found.");
    // Set 0 is the set registered with the manager: here the host's set 1.
    Attrs m;
    // A second manager on the same root replaces the registered set 372 with 1.
    m.counted(OK_CLASS, "rux").counted(OK_KIND, "manager").object(OK_HANDLE_OUT, nullptr).integer(OK_MESSAGE_SET, 1);
    ASSERT_EQ(wobmth(root, nullptr, OM_CREATE_OBJECT, m.n, m.a), 0);
    EXPECT_EQ(qev::textOfHandle(ruxmsgs(0, 2, {hostText("Y")})), "The data set Y cannot be found.");
    // An unknown number does not fail; the text names the set and the number, with set 0 already
    // resolved to 1.
    EXPECT_NE(qev::textOfHandle(ruxmsg(0, 999999)).find("1/999999"), std::string::npos);
}

// The host's default number format: the shortest text of at most 12 characters that shows
// the value, fixed notation where it fits.
TEST(OutputCells, BestFormatIsTheShortestTextThatShowsTheValue) {
    // One third fills the 12 characters exactly: "0." and ten digits. 123456789012345 has 15
    // digits and does not fit, so it is rounded to "1.234568e+14", again 12 characters.
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {7670, "7670"}, {-2.5, "-2.5"}, {0.1, "0.1"}, {1.0 / 3.0, "0.3333333333"},
        {1e-7, "1e-07"}, {123456789012345.0, "1.234568e+14"}, {0, "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(qev::formatBest(c.x), c.text) << c.x;
    qev::NumberFormat p;
    p.style = qev::NumberFormat::PVALUE;
    // The limit itself is still printed: 0.0001 stays a number, and only smaller values become
    // "<.0001".
    EXPECT_EQ(qev::formatNumber(0.00005, p), "<.0001");
    EXPECT_EQ(qev::formatNumber(0.0001, p), "0.0001");
    EXPECT_EQ(qev::formatNumber(hostMissing(), p), ".");
    EXPECT_EQ(qev::formatNumber(hostSpecial(SPECIAL_LARGEST), p), "Infinity");
    EXPECT_EQ(qev::formatNumber(hostSpecial(SPECIAL_LOWER_INF), p), "-Infinity");
    EXPECT_EQ(qev::formatNumber(hostSpecial(SPECIAL_BLANK), p), "");
}

TEST_F(OutputTest, ListingAlignsNumbersAndShowsMissingAsADot) {
    void* data = defineTable("Aligned");
    void* inst = open(data);
    fill("Intercept", 10, 1.5, 0.25, 0.00001);
    ASSERT_EQ(wobmth(inst, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
    // The blank special leaves its cell empty, whereas the missing values in the next row print a
    // dot at the right edge of the column.
    fill("x", 200, -12.25, special(SPECIAL_BLANK), 0.5);
    ASSERT_EQ(wobmth(inst, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
    fill("z", 3, hostMissing(), 2.0, hostMissing());
    ASSERT_EQ(wobmth(inst, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
    ASSERT_EQ(close(inst), 0);
    // Widths: Parameter 9 (its label; the cells are at most 8), N 3 (the cells), Estimate 8,
    // Standard Error 14 (one line, at most 12 characters wrap: "Standard" over "Error", 8),
    // Pr > ChiSq 10. Sum 9 + 3 + 8 + 8 + 10 = 38 plus 4 gaps of 4 = 54; indent (80 - 54) / 2 = 13.
    // Four decimals for the non-whole columns; p-values below 0.0001 as "<.0001".
    std::string in(13, ' ');
    // The title is centred on the line by itself: it has 19 characters, and (80 - 19) / 2 is 30 in
    // whole numbers. The table's own indent is 13.
    std::string expect = std::string(30, ' ') + "Parameter Estimates\n" + "\n" +
                         in + "                                Standard\n" +
                         in + "Parameter      N    Estimate       Error    Pr > ChiSq\n" +
                         in + "Intercep      10      1.5000      0.2500        <.0001\n" +
                         in + "x            200    -12.2500                    0.5000\n" +
                         in + "z              3           .      2.0000             .\n" +
                         in + "A footnote.\n";
    // The line size is an argument here, so the LINESIZE option plays no part in this comparison.
    EXPECT_EQ(qev::listingText(lastItem(), 80), expect);
}

TEST_F(OutputTest, ListingBreaksPagesAtThePageSizeAndRepeatsTheHeader) {
    std::filesystem::path file = std::filesystem::temp_directory_path() / "qev_output_listing_test.lst";
    // A small page makes the table break after a few rows; both sizes must be in force before the
    // table is written.
    qev::setSystemOption("PAGESIZE", "20");
    qev::setSystemOption("LINESIZE", "80");
    qev::listingSetDestination(file.string());
    void* data = defineTable("Long");
    void* inst = open(data);
    // The counts run from 0 to 28, so the number in a row tells which page it landed on.
    for (int i = 0; i < 29; i++) {
        fill("v", i, i + 0.5, 1.0, 0.5);
        ASSERT_EQ(wobmth(inst, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
    }
    ASSERT_EQ(close(inst), 0);
    // The listing is directed away from the file before the file is read and removed.
    qev::listingSetDestination("-");
    qev::setSystemOption("PAGESIZE", "60");
    qev::setSystemOption("LINESIZE", "132");

    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    std::filesystem::remove(file);
    std::vector<std::string> pages;
    std::string text = ss.str();
    // Cuts the text at form feeds. Without a further one the rest of the text is the last page, so
    // a file with no form feed gives one page.
    for (size_t start = 0;;) {
        size_t ff = text.find('\f', start);
        pages.push_back(text.substr(start, ff == std::string::npos ? std::string::npos : ff - start));
        if (ff == std::string::npos) break;
        start = ff + 1;
    }
    // Each page: the heading (2 lines); the first also the title (2) and the header (2), so 14
    // rows fit; the second repeats the header and takes the other 15 rows and the footnote.
    ASSERT_EQ(pages.size(), 2u);
    for (size_t p = 0; p < pages.size(); p++) {
        std::vector<std::string> lines;
        std::stringstream ps(pages[p]);
        for (std::string l; std::getline(ps, l);) lines.push_back(l);
        // Both pages come out full: 2 + 2 + 2 + 14 = 20 lines on the first, and 2 + 2 + 15 + 1 =
        // 20 on the second.
        EXPECT_LE(lines.size(), 20u) << "page " << p + 1;
        // Guards the access to lines[0] below.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_NE(lines[0].find("The Qev System"), std::string::npos);
        EXPECT_EQ(lines[0].size(), 80u);
        // The heading fills the line to its end with the page number as last character, '1' for p
        // = 0. This form of the test works for single digits.
        EXPECT_EQ(lines[0].back(), static_cast<char>('1' + p));
        EXPECT_NE(pages[p].find("Parameter     N    Estimate"), std::string::npos) << "page " << p + 1;
    }
    EXPECT_NE(pages[0].find("Parameter Estimates"), std::string::npos);
    // The blanks on both sides make this match the count 13 and not the estimate 13.5000. It is
    // the fourteenth row, the last on the first page.
    EXPECT_NE(pages[0].find(" 13 "), std::string::npos);
    EXPECT_EQ(pages[0].find(" 14 "), std::string::npos);
    EXPECT_NE(pages[1].find(" 14 "), std::string::npos);
    EXPECT_NE(pages[1].find(" 28 "), std::string::npos);
    EXPECT_NE(pages[1].find("A footnote."), std::string::npos);
}

TEST_F(OutputTest, FinishWritesTheDocumentsWhole) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "qev_output_finish_test";
    std::filesystem::create_directories(dir);
    qev::OutputDestinations d;
    d.listingPath = "-";
    d.htmlPath = (dir / "out.html").string();
    d.jsonPath = (dir / "out.json").string();
    qev::setOutputDestinations(d);
    void* data = defineTable("Written");
    void* inst = open(data);
    // The name contains a character that is markup in HTML, to show that cell text is escaped.
    fill("a<b", 1, 2.0, 3.0, 0.04);
    ASSERT_EQ(wobmth(inst, nullptr, OM_EMIT_ROW, 0, nullptr), 0);
    ASSERT_EQ(close(inst), 0);
    // The documents are written while the run is still open; TearDown ends it later.
    qev::finishOutput();
    // Without this the destinations would still name files in the directory removed below.
    qev::setOutputDestinations(qev::OutputDestinations{"-", "", ""});

    std::ifstream js(dir / "out.json");
    Json doc = Json::parse(js);
    EXPECT_EQ(doc["runs"].back()["items"].back()["name"], "Written");
    std::ifstream hs(dir / "out.html");
    std::stringstream html;
    html << hs.rdbuf();
    EXPECT_NE(html.str().find("<td class=\"text\">a&lt;b</td>"), std::string::npos);
    // The p-value 0.04 appears with four decimals, as in the listing.
    EXPECT_NE(html.str().find("<td class=\"num\">0.0400</td>"), std::string::npos);
    // No temporary file may be left beside the finished document.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.json.tmp"));
    std::filesystem::remove_all(dir);
}

}  // namespace
