// The data-set service: reading CSV data sets with their schema files, BY groups, values of
// the current observation and vector gets, output data sets written whole, and bad input.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "host/hostcalls.h"
#include "qev/datasets/datasets.h"
#include "qev/datasets/number_format.h"
#include "qev/datasets/store.h"
#include "qev/messages/messages.h"
#include "qev/runtime/runtime.h"

namespace fs = std::filesystem;

namespace {

class DataSetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qev-datasets-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(qev::setLibrary("t", dir), "");
        openBefore = qev::openDataSetCount();
    }
    void TearDown() override {
        for (DataSet* ds : opened) qev::closeDataSet(ds);
        fs::remove_all(dir);
    }

    void write(const std::string& file, const std::string& text) {
        std::ofstream(dir + "/" + file, std::ios::binary) << text;
    }
    std::string read(const std::string& file) {
        std::ifstream in(dir + "/" + file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    DataSet* open(const std::string& name) {
        std::string error;
        DataSet* ds = qev::openInputDataSet(name, error);
        EXPECT_NE(ds, nullptr) << error;
        opened.push_back(ds);
        return ds;
    }
    std::string openError(const std::string& name) {
        std::string error;
        EXPECT_EQ(qev::openInputDataSet(name, error), nullptr);
        return error;
    }
    static int32_t number(DataSet* ds, const char* name) {
        int32_t n = 0;
        EXPECT_EQ(xvfind(ds, name, static_cast<int32_t>(std::strlen(name)), &n, 0), 0u) << name;
        return n;
    }
    static VarDesc describe(DataSet* ds, const char* name) {
        VarDesc d{};
        EXPECT_EQ(xvname(ds, number(ds, name), &d), 0);
        return d;
    }
    static double numberAt(DataSet* ds, const char* name) {
        double x = 0;
        EXPECT_EQ(xvget1f(ds, number(ds, name), &x), 0);
        return x;
    }
    static std::string textAt(DataSet* ds, const char* name, int32_t length) {
        std::string s(static_cast<size_t>(length), '?');
        EXPECT_EQ(xvget1c(ds, number(ds, name), s.data(), length), 0);
        return s;
    }
    static std::string formattedAt(DataSet* ds, const char* name) {
        char v[16];
        EXPECT_EQ(xvget1v(ds, number(ds, name), v), 0);
        return std::string(v, 16);
    }
    // The sizes of the BY groups, reading each group through xybyget.
    static std::vector<int> groupSizes(DataSet* ds) {
        std::vector<int> sizes;
        EXPECT_EQ(xbyrwnd(ds, 'F'), 0);
        while (xbynext(ds)) {
            int n = 0;
            while (xybyget(ds) == 1) n++;
            sizes.push_back(n);
        }
        return sizes;
    }

    std::string dir;
    std::vector<DataSet*> opened;
    int openBefore = 0;
};

uint64_t bitsOf(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

std::string padded(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

TEST_F(DataSetsTest, VariableTypesFollowContent) {
    write("types.csv",
          "num,chr,mixed,empty\n"
          "1,a,1,\n"
          "2.5,\"c,d\",x,.\n"
          "-3e2,bb,3,\n");
    DataSet* ds = open("t.types");
    int32_t count = 0;
    ASSERT_EQ(xvallv(ds, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(qev::observationCount(ds), 3);

    struct Case { const char* name; int32_t type; int32_t length; };
    for (Case c : {Case{"num", 1, 8}, Case{"CHR", 2, 3}, Case{"Mixed", 2, 1}, Case{"empty", 1, 8}}) {
        VarDesc d = describe(ds, c.name);
        EXPECT_EQ(d.type, c.type) << c.name;
        EXPECT_EQ(d.length, c.length) << c.name;
    }
    VarDesc d = describe(ds, "chr");
    EXPECT_EQ(std::string(d.name, static_cast<size_t>(d.nameLength)), "chr");  // stored spelling
    EXPECT_EQ(d.number, 2);

    ASSERT_EQ(xopnt(ds), 0);
    ASSERT_EQ(xoget(ds), 1);
    ASSERT_EQ(xoget(ds), 1);
    EXPECT_EQ(numberAt(ds, "num"), 2.5);
    EXPECT_EQ(textAt(ds, "chr", 5), "c,d  ");
    EXPECT_EQ(textAt(ds, "mixed", 2), "x ");
    EXPECT_TRUE(qev::isMissing(numberAt(ds, "empty")));
    ASSERT_EQ(xoget(ds), 1);
    EXPECT_EQ(numberAt(ds, "num"), -300.0);
    EXPECT_EQ(xoget(ds), 0);
    double x;
    EXPECT_NE(xvget1f(ds, number(ds, "chr"), &x), 0);  // a character variable has no double
    int32_t n;
    EXPECT_EQ(xvfind(ds, "nope", 4, &n, 0), HOST_VAR_NOT_FOUND);
}

TEST_F(DataSetsTest, NumbersReadAsStrtodReadsThem) {
    // strtod is the independent reading of every text of the number grammar.
    for (const char* text : {"0", "-0", "0.1", "-1.5e-3", "+7", ".5", "5.", "00012", "1E5", "2.5e+10",
                             "0.30000000000000004", "9007199254740993", "123456789012345678901234",
                             "1e308", "4.9e-324", "1e-400", "3.141592653589793238462643",
                             "0.000000000000000000000000001", "1234567.125e-22", " 42 "}) {
        double got = 0;
        ASSERT_EQ(qev::parseNumericField(text, text + std::strlen(text), got), 1) << text;
        EXPECT_EQ(bitsOf(got), bitsOf(std::strtod(text, nullptr))) << text;
    }
    for (const char* text : {"1e", "e5", "--1", "1.2.3", "inf", "nan", "0x10", "1e999", "1,5", "-", ".e1", "1 2"}) {
        double got;
        EXPECT_EQ(qev::parseNumericField(text, text + std::strlen(text), got), 0) << text;
    }
}

TEST_F(DataSetsTest, NumbersInAFileReadAsStrtodReadsThem) {
    // Numbers of every length of digit runs before and after the point (each run may end
    // anywhere in a word of eight bytes), some with an exponent, one per row; strtod reads
    // each text independently.
    std::mt19937_64 random(20261219);
    auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; i++) d += static_cast<char>('0' + random() % 10);
        return d;
    };
    std::vector<std::string> texts;
    for (int before = 0; before <= 21; before++)
        for (int after = 0; after <= 21; after++)
            for (int exponent : {0, 1, 2}) {
                if (before + after == 0) continue;
                std::string t = (random() % 2 ? "-" : "") + digits(before);
                if (after > 0 || random() % 2) t += "." + digits(after);
                if (exponent) t += (exponent == 1 ? "e" : "E-") + std::to_string(random() % 30);
                texts.push_back(t);
            }
    std::string text = "x,y\n";
    for (const std::string& t : texts) text += t + ",1\n";
    write("digits.csv", text);
    DataSet* ds = open("t.digits");
    ASSERT_EQ(qev::observationCount(ds), static_cast<int64_t>(texts.size()));
    int wrong = 0;
    for (size_t r = 0; r < texts.size(); r++)
        if (bitsOf(ds->variables[0].numbers[r]) != bitsOf(std::strtod(texts[r].c_str(), nullptr)) && wrong++ < 5)
            ADD_FAILURE() << texts[r];
    EXPECT_EQ(wrong, 0);
}

TEST_F(DataSetsTest, MissingAndSpecialMissingValues) {
    write("miss.csv", "x\n.\n\"\"\n.A\n.z\n._\n4\n");
    DataSet* ds = open("t.miss");
    // Kinds: "." 0, "._" 1, ".A" to ".Z" -1 to -26 (the kind is the signed byte after the
    // sixteen one bits).
    struct Case { int kind; const char* text; };
    const Case expected[] = {{0, "."}, {0, "."}, {-1, ".A"}, {-26, ".Z"}, {1, "._"}};
    ASSERT_EQ(xopnt(ds), 0);
    for (const Case& c : expected) {
        ASSERT_EQ(xoget(ds), 1);
        double x = numberAt(ds, "x");
        EXPECT_EQ(bitsOf(x) >> 48, 0xFFFFu);
        EXPECT_EQ(static_cast<int8_t>((bitsOf(x) >> 40) & 0xFF), c.kind) << c.text;
        EXPECT_EQ(formattedAt(ds, "x"), padded(c.text, 16));
    }
    ASSERT_EQ(xoget(ds), 1);
    EXPECT_EQ(numberAt(ds, "x"), 4.0);
    EXPECT_EQ(describe(ds, "x").type, 1);
}

TEST_F(DataSetsTest, SchemaGivesLabelsFormatsAndDeclaredTypes) {
    write("s.csv", "code,w,z\n007,3.14159,1\n12,2,2\n");
    write("s.schema.json", R"({"title": "Study data", "type": "EST",
        "fields": [{"name": "code", "type": "string", "length": 5, "title": "Subject code"},
                   {"name": "W", "type": "number", "format": "6.2", "title": "Weight"},
                   {"name": "z", "format": "BEST4."}]})");
    DataSet* ds = open("t.s");
    VarDesc code = describe(ds, "code");
    EXPECT_EQ(code.type, 2);  // digits, but declared a string
    EXPECT_EQ(code.length, 5);
    EXPECT_EQ(std::string(code.label, static_cast<size_t>(code.labelLength)), "Subject code");
    VarDesc w = describe(ds, "w");
    EXPECT_EQ(std::string(w.format, 4), "    ");  // w.d has no name
    EXPECT_EQ(w.formatWidth, 6);
    EXPECT_EQ(w.formatDecimals, 2);
    EXPECT_EQ(w.formattedWidth, 6);
    VarDesc z = describe(ds, "z");
    EXPECT_EQ(std::string(z.format, 5), "BEST ");
    EXPECT_EQ(z.formatWidth, 4);

    struct { int16_t length; char text[256]; } info{};
    ASSERT_EQ(xoinfo(ds, DSINFO_LABEL, &info), 0);
    EXPECT_EQ(std::string(info.text, static_cast<size_t>(info.length)), "Study data");
    ASSERT_EQ(xoinfo(ds, DSINFO_NAME, &info), 0);
    EXPECT_EQ(std::string(info.text, static_cast<size_t>(info.length)), "T.S");
    char type[8];
    ASSERT_EQ(xoinfo(ds, DSINFO_TYPE, type), 0);
    EXPECT_EQ(std::string(type, 8), "EST     ");
    int32_t usable = 0;
    ASSERT_EQ(xoinfo(ds, DSINFO_USABLE, &usable), 0);
    EXPECT_EQ(usable, 1);

    ASSERT_EQ(xopnt(ds), 0);
    ASSERT_EQ(xoget(ds), 1);
    EXPECT_EQ(textAt(ds, "code", 5), "007  ");
    EXPECT_EQ(formattedAt(ds, "w"), padded("3.14", 16));
    ASSERT_EQ(xoget(ds), 1);
    EXPECT_EQ(formattedAt(ds, "w"), padded("2.00", 16));
    EXPECT_EQ(formattedAt(ds, "code"), padded("12", 16));
}

TEST_F(DataSetsTest, ByGroupsWithRewindDescendingAndNotSorted) {
    write("by.csv", "g,h,y\n1,b,10\n1,b,11\n1,a,12\n2,c,13\n3,c,14\n3,c,15\n");
    DataSet* ds = open("t.by");
    // Without BY variables the data set is one group.
    EXPECT_EQ(groupSizes(ds), std::vector<int>({6}));

    ASSERT_EQ(qev::setByVariables(ds, {{"g", false}}, false), "");
    EXPECT_EQ(groupSizes(ds), std::vector<int>({3, 1, 2}));

    // Rewinding the current group ('B') reads it again; 'F' starts over.
    ASSERT_EQ(xbyrwnd(ds, 'F'), 0);
    ASSERT_EQ(xbynext(ds), 1);
    ASSERT_EQ(xbynext(ds), 1);
    ASSERT_EQ(xybyget(ds), 1);
    EXPECT_EQ(numberAt(ds, "y"), 13.0);
    EXPECT_EQ(xybyget(ds), 0);
    ASSERT_EQ(xbyrwnd(ds, 'B'), 0);
    ASSERT_EQ(xybyget(ds), 1);
    EXPECT_EQ(numberAt(ds, "y"), 13.0);
    ASSERT_EQ(xbyrwnd(ds, 'F'), 0);
    ASSERT_EQ(xbynext(ds), 1);
    ASSERT_EQ(xybyget(ds), 1);
    EXPECT_EQ(numberAt(ds, "y"), 10.0);

    // g ascending, then h descending: (1,b) (1,a) (2,c) (3,c).
    ASSERT_EQ(qev::setByVariables(ds, {{"g", false}, {"H", true}}, false), "");
    EXPECT_EQ(groupSizes(ds), std::vector<int>({2, 1, 1, 2}));
    EXPECT_FALSE(qev::dataSetFailed(ds));

    // h alone is not sorted, but NOTSORTED takes its runs as groups.
    ASSERT_EQ(qev::setByVariables(ds, {{"h", false}}, true), "");
    EXPECT_EQ(groupSizes(ds), std::vector<int>({2, 1, 3}));

    EXPECT_NE(qev::setByVariables(ds, {{"nope", false}}, false).find("nope"), std::string::npos);
}

TEST_F(DataSetsTest, DescendingMissingValuesAndCharacterOrder) {
    // Descending order: numbers high to low, then the missing values (.Z above . above ._).
    write("d.csv", "x,s\n3,b\n3,a\n1,a\n.Z,a\n.,a\n._,a\n");
    DataSet* ds = open("t.d");
    ASSERT_EQ(qev::setByVariables(ds, {{"x", true}, {"s", true}}, false), "");
    EXPECT_EQ(groupSizes(ds), std::vector<int>({1, 1, 1, 1, 1, 1}));
    EXPECT_FALSE(qev::dataSetFailed(ds));
}

TEST_F(DataSetsTest, UnsortedByDataIsAnErrorNamingItsLine) {
    // Header on line 1; the fourth observation (g = 1 after g = 2) is on line 5.
    write("u.csv", "g,y\n1,1\n1,2\n2,3\n1,4\n");
    DataSet* ds = open("t.u");
    ASSERT_EQ(qev::setByVariables(ds, {{"g", false}}, false), "");
    std::string log = dir + "/log.txt";
    qev::setLogFile(log);
    int64_t errors = qev::logCount(qev::LEVEL_ERROR);
    std::vector<int> sizes = groupSizes(ds);
    qev::setLogFile("");
    EXPECT_EQ(sizes, std::vector<int>({2, 1}));
    EXPECT_TRUE(qev::dataSetFailed(ds));
    EXPECT_EQ(qev::logCount(qev::LEVEL_ERROR), errors + 1);
    std::string text = read("log.txt");
    EXPECT_NE(text.find("ERROR: "), std::string::npos) << text;
    EXPECT_NE(text.find("T.U"), std::string::npos) << text;
    EXPECT_NE(text.find("line 5"), std::string::npos) << text;
    int32_t usable = 1;
    ASSERT_EQ(xoinfo(ds, DSINFO_USABLE, &usable), 0);
    EXPECT_EQ(usable, 0);
}

TEST_F(DataSetsTest, BadInputGivesAClearMessage) {
    struct Case { const char* file; const char* text; const char* schema; std::vector<std::string> parts; };
    const Case cases[] = {
        {"ragged", "a,b\n1,2\n3\n4,5\n", nullptr, {"line 3", "1 values", "2 variables"}},
        {"long", "a,b\n1,2\n3,4,5\n", nullptr, {"line 3", "3 values"}},
        {"declared", "a,b\n1,2\n3,x9\n", R"({"fields":[{"name":"b","type":"number"}]})", {"line 3", "x9", "b"}},
        {"quote", "a,b\n1,\"open\n2,3\n", nullptr, {"line 2", "quoted value is not closed"}},
        {"twice", "a,A\n1,2\n", nullptr, {"names the variable A twice"}},
        {"blank", "", nullptr, {"no header"}},
        {"schema", "a\n1\n", "{not json", {"schema", "cannot be used"}},
        {"stray", "a\n1\n", R"({"fields":[{"name":"q"}]})", {"q", "does not have"}},
        {"toolong", "a\nabcdef\n", R"({"fields":[{"name":"a","type":"string","length":3}]})", {"line 2", "longer"}},
    };
    for (const Case& c : cases) {
        write(std::string(c.file) + ".csv", c.text);
        if (c.schema) write(std::string(c.file) + ".schema.json", c.schema);
        std::string error = openError(std::string("t.") + c.file);
        for (const std::string& part : c.parts)
            EXPECT_NE(error.find(part), std::string::npos) << c.file << ": " << error;
    }
    EXPECT_NE(openError("t.absent").find("cannot be found"), std::string::npos);
    EXPECT_NE(openError("nolib.x").find("NOLIB"), std::string::npos);
    EXPECT_NE(openError("'/nonexistent/dir/file.csv'").find("cannot be found"), std::string::npos);
    EXPECT_EQ(qev::openDataSetCount(), openBefore);
}

TEST_F(DataSetsTest, NamesLeadToFiles) {
    write("Mixed.csv", "a\n1\n");
    DataSet* ds = open("T.MIXED");  // names match without case
    struct { int16_t length; char text[256]; } info{};
    ASSERT_EQ(xoinfo(ds, DSINFO_NAME, &info), 0);
    EXPECT_EQ(std::string(info.text, static_cast<size_t>(info.length)), "T.MIXED");
    EXPECT_NE(open("'" + dir + "/Mixed.csv'"), nullptr);
    qev::setDefaultInput("t.mixed");
    std::string error;
    opened.push_back(qev::openDefaultInput(error));
    EXPECT_NE(opened.back(), nullptr) << error;
    qev::setDefaultInput("");
    EXPECT_EQ(qev::openDefaultInput(error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST_F(DataSetsTest, VectorGetsFillTheirDestinations) {
    write("v.csv", "n,c\n1.5,ab\n-2,xyz\n");
    DataSet* ds = open("t.v");
    VectorGet* g = nullptr;
    ASSERT_EQ(xvgeti(ds, 3, &g), 0);
    struct { double raw; char text[4]; char formatted[16]; } row{};
    ASSERT_EQ(xvgetd(g, number(ds, "n"), &row.raw, 8, VGET_RAW), 0);
    ASSERT_EQ(xvgetd(g, number(ds, "c"), row.text, 4, VGET_RAW), 0);
    ASSERT_EQ(xvgetd(g, number(ds, "n"), row.formatted, 16, VGET_FORMATTED), 0);
    EXPECT_NE(xvgetd(g, number(ds, "n"), &row.raw, 8, VGET_RAW), 0);  // the list is full
    ASSERT_EQ(xvgete(g), 0);
    ASSERT_EQ(xopnt(ds), 0);
    ASSERT_EQ(xoget(ds), 1);
    ASSERT_EQ(xyvget(g), 0);
    EXPECT_EQ(row.raw, 1.5);
    EXPECT_EQ(std::string(row.text, 4), "ab  ");
    EXPECT_EQ(std::string(row.formatted, 16), padded("1.5", 16));
    ASSERT_EQ(xoget(ds), 1);
    ASSERT_EQ(xyvget(g), 0);
    EXPECT_EQ(row.raw, -2.0);
    EXPECT_EQ(std::string(row.text, 4), "xyz ");
    EXPECT_EQ(std::string(row.formatted, 16), padded("-2", 16));
    const int16_t vars[] = {1, 2};
    EXPECT_EQ(xffile(ds, 'F', vars, 2), 0);
}

TEST_F(DataSetsTest, FormattedReadsOfManyValuesMatchTheSingleRead) {
    // 3,000 distinct values in a scattered order, each met four times: the list's table of
    // formatted values grows past several sizes on the way, keeping what it had formatted.
    std::string csv = "n\n";
    for (int i = 0; i < 12000; i++) csv += std::to_string((i * 7919) % 3000 - 1500) + "." + std::to_string(i % 4) + "\n";
    write("many.csv", csv);
    DataSet* ds = open("t.many");
    VectorGet* g = nullptr;
    ASSERT_EQ(xvgeti(ds, 1, &g), 0);
    char formatted[16];
    ASSERT_EQ(xvgetd(g, number(ds, "n"), formatted, 16, VGET_FORMATTED), 0);
    ASSERT_EQ(xvgete(g), 0);
    ASSERT_EQ(xopnt(ds), 0);
    int rows = 0;
    while (xoget(ds) == 1) {
        ASSERT_EQ(xyvget(g), 0);
        ASSERT_EQ(std::string(formatted, 16), formattedAt(ds, "n")) << "row " << rows;
        rows++;
    }
    EXPECT_EQ(rows, 12000);
}

TEST_F(DataSetsTest, InestFollowsTheByGroupsOfData) {
    write("data.csv", "g,y\n1,0\n2,0\n3,0\n");
    write("est.csv", "G,b\n3,30\n1,10\n");
    write("nog.csv", "b\n1\n");
    DataSet* data = open("t.data");
    DataSet* est = open("t.est");
    ASSERT_EQ(qev::setByVariables(data, {{"g", false}}, false), "");
    ASSERT_EQ(xbylist(data, est), 0);
    EXPECT_EQ(xbylist(data, open("t.nog")), 2);
    std::vector<double> found;
    ASSERT_EQ(xbyrwnd(data, 'F'), 0);
    while (xbynext(data)) {
        if (xbysync(data, est) != 0) {
            found.push_back(-1);
            continue;
        }
        ASSERT_EQ(xbyrwnd(est, 'B'), 0);
        ASSERT_EQ(xybyget(est), 1);
        found.push_back(numberAt(est, "b"));
    }
    EXPECT_EQ(found, std::vector<double>({10, -1, 30}));
}

// A data set of one character variable: a blank value must not become a blank line, which a
// reader skips, or the row would be lost.
TEST_F(DataSetsTest, ABlankValueOfTheOnlyVariableKeepsItsRow) {
    std::string error;
    DataSet* out = qev::createOutputDataSet("t.one", error);
    ASSERT_NE(out, nullptr) << error;
    ASSERT_EQ(qev::addOutputVariable(out, {"s", false, 4, "", ""}, error), 1) << error;
    for (const char* text : {"a", "", "   ", "b"}) {
        ASSERT_TRUE(qev::setOutputText(out, 1, text, std::strlen(text)));
        ASSERT_TRUE(qev::appendOutputRow(out, error)) << error;
    }
    ASSERT_TRUE(qev::commitOutputDataSet(out, error)) << error;
    DataSet* in = open("t.one");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(qev::observationCount(in), 4);
}

// Header names that are not UTF-8 and mend to the same schema name keep their own types.
TEST_F(DataSetsTest, NamesThatMendAlikeKeepTheirOwnSchemaFields) {
    std::string error;
    DataSet* out = qev::createOutputDataSet("t.mend", error);
    ASSERT_NE(out, nullptr) << error;
    ASSERT_EQ(qev::addOutputVariable(out, {"\xff", true, 8, "", ""}, error), 1) << error;
    ASSERT_EQ(qev::addOutputVariable(out, {"\xa2", false, 3, "", ""}, error), 2) << error;
    ASSERT_TRUE(qev::setOutputNumber(out, 1, 2.5));
    ASSERT_TRUE(qev::setOutputText(out, 2, "1", 1));  // a character value that reads as a number
    ASSERT_TRUE(qev::appendOutputRow(out, error)) << error;
    ASSERT_TRUE(qev::commitOutputDataSet(out, error)) << error;
    DataSet* in = open("t.mend");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(describe(in, "\xff").type, 1);
    EXPECT_EQ(describe(in, "\xa2").type, 2);
    EXPECT_EQ(describe(in, "\xa2").length, 3);
}

TEST_F(DataSetsTest, OutputDataSetRoundTrips) {
    std::string error;
    DataSet* out = qev::createOutputDataSet("t.out", error);
    ASSERT_NE(out, nullptr) << error;
    ASSERT_EQ(qev::addOutputVariable(out, {"x", true, 8, "The x", "BEST12."}, error), 1) << error;
    ASSERT_EQ(qev::addOutputVariable(out, {"name", false, 6, "", ""}, error), 2) << error;
    EXPECT_EQ(qev::addOutputVariable(out, {"X", true, 8, "", ""}, error), 0);  // a second x
    qev::setOutputLabel(out, "Estimates");
    qev::setOutputType(out, "EST");
    const double values[] = {0.1, 1.0 / 3.0, -2.5e-300, 1e300};
    const char* names[] = {"a,b", "say \"hi\"", " lead", "plain"};
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(qev::setOutputNumber(out, 1, values[i]));
        ASSERT_TRUE(qev::setOutputText(out, 2, names[i], std::strlen(names[i])));
        ASSERT_TRUE(qev::appendOutputRow(out, error)) << error;
    }
    ASSERT_TRUE(qev::setOutputNumber(out, 1, qev::missingOfKind(-1)));  // .A; the name stays blank
    ASSERT_TRUE(qev::appendOutputRow(out, error)) << error;
    ASSERT_TRUE(qev::commitOutputDataSet(out, error)) << error;

    DataSet* in = open("t.out");
    VarDesc x = describe(in, "x");
    EXPECT_EQ(std::string(x.label, static_cast<size_t>(x.labelLength)), "The x");
    EXPECT_EQ(x.formatWidth, 12);
    EXPECT_EQ(describe(in, "name").type, 2);
    EXPECT_EQ(describe(in, "name").length, 6);
    char type[8];
    ASSERT_EQ(xoinfo(in, DSINFO_TYPE, type), 0);
    EXPECT_EQ(std::string(type, 8), "EST     ");
    ASSERT_EQ(xopnt(in), 0);
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(xoget(in), 1);
        EXPECT_EQ(bitsOf(numberAt(in, "x")), bitsOf(values[i])) << i;  // 17 digits read back exactly
        EXPECT_EQ(textAt(in, "name", 6), padded(std::string(names[i]).substr(0, 6), 6));
    }
    ASSERT_EQ(xoget(in), 1);
    EXPECT_EQ(qev::missingKind(numberAt(in, "x")), -1);
    EXPECT_EQ(textAt(in, "name", 6), "      ");
    EXPECT_EQ(xoget(in), 0);
}

TEST_F(DataSetsTest, FailedOutputLeavesTheOldFileUntouched) {
    write("keep.csv", "old\n1\n");
    const std::string before = read("keep.csv");
    auto filesInDir = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> listing = filesInDir();

    // Abandoned half way: nothing changes.
    std::string error;
    DataSet* out = qev::createOutputDataSet("t.keep", error);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(qev::addOutputVariable(out, {"new", true, 8, "", ""}, error), 1);
    ASSERT_TRUE(qev::appendOutputRow(out, error));
    qev::abandonOutputDataSet(out);
    EXPECT_EQ(read("keep.csv"), before);
    EXPECT_EQ(filesInDir(), listing);

    // A write that fails (the file size limit stands in for a full disk): the commit fails,
    // the old file stays and no temporary is left.
    out = qev::createOutputDataSet("t.keep", error);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(qev::addOutputVariable(out, {"new", true, 8, "", ""}, error), 1);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1 << 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool appended = true;
    for (int i = 0; i < 20000 && appended; i++) {
        qev::setOutputNumber(out, 1, 1.0 / (i + 3));
        appended = qev::appendOutputRow(out, error);
    }
    bool committed = qev::commitOutputDataSet(out, error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(committed);
    EXPECT_NE(error.find("T.KEEP"), std::string::npos) << error;
    EXPECT_EQ(read("keep.csv"), before);
    EXPECT_EQ(filesInDir(), listing);
    EXPECT_EQ(qev::openDataSetCount(), openBefore);
}

TEST_F(DataSetsTest, LargeFileReadInChunksKeepsRowsAndLines) {
    // About 12 MB, so the reader splits it into chunks: blank lines in between shift the line
    // numbers, and the variable s turns character only in the last row.
    const int rows = 400000;
    std::string text = "i,half,s\n";
    for (int r = 0; r < rows; r++) {
        text += std::to_string(r) + "," + std::to_string(r) + ".5," + (r == rows - 1 ? "z" : "1") + "\n";
        if (r % 1000 == 999) text += "\n";
    }
    write("big.csv", text);
    DataSet* ds = open("t.big");
    ASSERT_EQ(qev::observationCount(ds), rows);
    EXPECT_EQ(describe(ds, "s").type, 2);
    ASSERT_EQ(xopnt(ds), 0);
    int wrong = 0;
    for (int r = 0; r < rows; r++) {
        ASSERT_EQ(xoget(ds), 1);
        if (numberAt(ds, "i") != r || numberAt(ds, "half") != r + 0.5) wrong++;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(textAt(ds, "s", 1), "z");
    // The texts of every chunk stand at their own rows.
    ASSERT_EQ(xopnt(ds), 0);
    std::string texts;
    while (xoget(ds) == 1) texts += textAt(ds, "s", 1);
    EXPECT_EQ(texts, std::string(rows - 1, '1') + "z");

    // A ragged row near the end is named by its line: one header line, the rows before it and
    // one blank line per 1000 rows.
    const int bad = rows - 10;
    std::string ragged = text;
    std::string row = "\n" + std::to_string(bad) + "," + std::to_string(bad) + ".5,1\n";
    size_t at = ragged.find(row);
    ASSERT_NE(at, std::string::npos);
    ragged.replace(at, row.size(), "\n" + std::to_string(bad) + "\n");
    write("ragged.csv", ragged);
    std::string line = "line " + std::to_string(1 + bad + 1 + bad / 1000) + " ";
    EXPECT_NE(openError("t.ragged").find(line), std::string::npos) << openError("t.ragged");
}

TEST_F(DataSetsTest, EveryKindOfLineEndEndsARow) {
    // LF, CR LF and a CR alone each end a row, with or without one after the last row; a
    // ragged row is named by its line counted the same way.
    for (const char* end : {"\n", "\r\n", "\r"}) {
        for (bool last : {true, false}) {
            std::string text;
            for (const char* row : {"a,b", "1,x", "2,y", "3,z"}) text += std::string(row) + end;
            if (!last) text.resize(text.size() - std::strlen(end));
            write("ends.csv", text);
            DataSet* ds = open("t.ends");
            ASSERT_EQ(qev::observationCount(ds), 3) << end << last;
            ASSERT_EQ(xopnt(ds), 0);
            for (int r = 1; r <= 3; r++) {
                ASSERT_EQ(xoget(ds), 1);
                EXPECT_EQ(numberAt(ds, "a"), r);
                EXPECT_EQ(textAt(ds, "b", 1), std::string(1, static_cast<char>('w' + r)));
            }
            write("ragged.csv", std::string("a,b") + end + "1,x" + end + "2" + end + "3,z");
            EXPECT_NE(openError("t.ragged").find("line 3 "), std::string::npos) << openError("t.ragged");
        }
    }
}

// Files at the edges of how the reader holds a file's bytes: sizes of whole pages (the last
// number ends at the last byte), no line end after the last row, no bytes at all. Each is read
// both mapped and read; the expected rows are those written here.
TEST_F(DataSetsTest, FilesOfEveryShapeReadTheSameMappedOrRead) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::string sevens = "x\n";   // header, then rows "7" up to the page's end
    while (sevens.size() < page) sevens += "7\n";
    std::string twoPages = "x\n";   // the last row "42" without a line end at the page's end
    while (twoPages.size() < 2 * page - 2) twoPages += "7\n";
    twoPages += "42";
    struct Case { const char* name; std::string text; std::vector<double> firstAndLast; int64_t rows; };
    const Case cases[] = {
        {"page", sevens, {7, 7}, static_cast<int64_t>((page - 2) / 2)},
        {"pages", twoPages, {7, 42}, static_cast<int64_t>((2 * page - 4) / 2 + 1)},
        {"open", "x,y\n1.5,a\n-2,bc", {1.5, -2}, 2},
        {"crlf", "x\r\n3\r\n4", {3, 4}, 2},
    };
    ASSERT_EQ(sevens.size(), page);
    ASSERT_EQ(twoPages.size(), 2 * page);
    for (bool withoutMapping : {false, true}) {
        qev::readCsvFilesWithoutMapping = withoutMapping;
        for (const Case& c : cases) {
            write(std::string(c.name) + ".csv", c.text);
            DataSet* ds = open(std::string("t.") + c.name);
            ASSERT_NE(ds, nullptr) << c.name;
            ASSERT_EQ(qev::observationCount(ds), c.rows) << c.name << withoutMapping;
            const qev::Variable& x = ds->variables[0];
            EXPECT_EQ(x.numbers.front(), c.firstAndLast[0]) << c.name << withoutMapping;
            EXPECT_EQ(x.numbers.back(), c.firstAndLast[1]) << c.name << withoutMapping;
        }
        write("empty.csv", "");
        EXPECT_NE(openError("t.empty").find("no header"), std::string::npos) << withoutMapping;
    }
    qev::readCsvFilesWithoutMapping = false;
    DataSet* lastOpen = open("t.open");
    ASSERT_EQ(xopnt(lastOpen), 0);
    ASSERT_EQ(xoget(lastOpen), 1);
    ASSERT_EQ(xoget(lastOpen), 1);
    EXPECT_EQ(textAt(lastOpen, "y", 2), "bc");

    // A FIFO is no data set, and looking at one does not wait for a writer.
    ASSERT_EQ(::mkfifo((dir + "/fifo.csv").c_str(), 0600), 0);
    EXPECT_NE(openError("t.fifo").find("cannot be found"), std::string::npos);
}

// Another process may cut or rewrite the file while it is parsed: cut past its last page (a
// mapped read there faults), cut within its last page, or rewritten in place with more rows than
// were counted. Each ends in the message and no data set; a file that was read whole first
// keeps the rows it had.
std::string changedPath;
enum class Change { CutToHalf, CutByTen, MoreRows };
Change change;
void changeFile(const std::string& path) {
    if (path != changedPath) return;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (change == Change::MoreRows) {
        std::string rows = "x\n";
        while (rows.size() < static_cast<size_t>(st.st_size)) rows += "1\n";
        rows.resize(static_cast<size_t>(st.st_size));
        std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << rows;
    } else {
        ASSERT_EQ(::truncate(path.c_str(), change == Change::CutToHalf ? st.st_size / 2 : st.st_size - 10), 0);
    }
}

TEST_F(DataSetsTest, AFileChangedWhileItIsReadIsAnError) {
    std::string text = "x\n";
    for (int r = 0; r < 100000; r++) text += std::to_string(1000000 + r) + ".25\n";
    struct Case { Change change; const char* message; };
    const Case cases[] = {
        {Change::CutToHalf, "the file shrank while it was read"},
        {Change::CutByTen, "the file shrank while it was read"},
        {Change::MoreRows, "the file changed while it was read"},
    };
    changedPath = dir + "/cut.csv";
    qev::csvLinesCountedHook = changeFile;
    for (const Case& c : cases) {
        change = c.change;
        write("cut.csv", text);
        std::string error = openError("t.cut");
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_NE(error.find("T.CUT"), std::string::npos) << error;

        qev::readCsvFilesWithoutMapping = true;
        write("cut.csv", text);
        DataSet* ds = open("t.cut");
        qev::readCsvFilesWithoutMapping = false;
        ASSERT_NE(ds, nullptr);
        ASSERT_EQ(qev::observationCount(ds), 100000);
        EXPECT_EQ(ds->variables[0].numbers.back(), 1099999.25);
    }
    qev::csvLinesCountedHook = nullptr;
    // The guard is gone with the mapping: the next file reads as ever.
    write("after.csv", "x\n5\n");
    EXPECT_EQ(qev::observationCount(open("t.after")), 1);
}

TEST(DefaultNumberFormat, ShortestTextInTwelveCharacters) {
    // Expected texts worked by hand: the shortest text that reads back when it fits in 12
    // characters, else the closest text that fits.
    struct Case { double x; int width; const char* text; };
    const Case cases[] = {
        {0.0, 12, "0"},
        {1.0, 12, "1"},
        {-2.5, 12, "-2.5"},
        {1.0 / 3.0, 12, "0.3333333333"},
        {2.0 / 3.0, 12, "0.6666666667"},
        {0.1 + 0.2, 12, "0.3"},
        {3.14159265358979, 12, "3.1415926536"},
        {12345.678901234, 12, "12345.678901"},
        {-1234567.891, 12, "-1234567.891"},
        {123456789012.0, 12, "123456789012"},
        {1234567890123.0, 12, "1.2345679E12"},
        {1e15, 12, "1E15"},
        {1e-10, 12, "1E-10"},
        {1.0 / 3.0, 5, "0.333"},
        {-1.0 / 3.0, 4, "-0.3"},
    };
    for (const Case& c : cases) EXPECT_EQ(qev::formatDefaultNumber(c.x, c.width), c.text) << c.x;
    EXPECT_EQ(qev::formatDefaultNumber(qev::missingValue()), ".");
    EXPECT_EQ(qev::formatDefaultNumber(qev::missingOfKind(-3)), ".C");
}

// Variables are found by name whatever the case, also among many and after more were added
// or some removed; a name that is no variable's is not found.
TEST(FindVariable, ByNameAmongMany) {
    DataSet ds;
    for (int i = 0; i < 3000; i++) {
        qev::Variable v;
        v.name = "Col" + std::to_string(i);
        ds.variables.push_back(v);
    }
    int wrong = 0;
    for (int i = 0; i < 3000; i++) wrong += qev::findVariable(ds, "cOL" + std::to_string(i)) != i;
    EXPECT_EQ(wrong, 0);
    for (const char* missing : {"Col3000", "Col", "", "col-1"}) EXPECT_EQ(qev::findVariable(ds, missing), -1) << missing;
    qev::Variable added;
    added.name = "late";
    ds.variables.push_back(added);
    EXPECT_EQ(qev::findVariable(ds, "LATE"), 3000);
    EXPECT_EQ(qev::findVariable(ds, "col8"), 8);
    ds.variables.resize(10);
    EXPECT_EQ(qev::findVariable(ds, "late"), -1);
}

// A name or value echoed in a message shows its first 40 characters and "..." when it is
// longer, cut where a character begins (é takes two bytes, the euro sign three).
TEST(ShownTexts, KeepFortyCharacters) {
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += s;
        return out;
    };
    const struct {
        std::string text, shown;
    } cases[] = {
        {"", ""},
        {"short", "short"},
        {times("a", 40), times("a", 40)},
        {times("a", 41), times("a", 40) + "..."},
        {times("\xC3\xA9", 40), times("\xC3\xA9", 40)},
        {times("\xC3\xA9", 41), times("\xC3\xA9", 40) + "..."},
        {"x" + times("\xE2\x82\xAC", 60), "x" + times("\xE2\x82\xAC", 39) + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(qev::shownText(c.text), c.shown) << c.text;
}

}  // namespace
