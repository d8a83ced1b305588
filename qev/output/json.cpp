// The JSON document: every run with its facts and its items in order, values at full
// precision, the special doubles as null (missing), ".A" to ".Z" and "._" (special missing),
// "" (blank) and "Infinity"/"-Infinity".
#include <cmath>

#include <nlohmann/json.hpp>

#include "qev/output/cells.h"
#include "qev/output/document.h"
#include "qev/output/render.h"
#include "qev/output/templates.h"
#include "qev/text/utf8.h"

namespace qev {

namespace {

using Json = nlohmann::ordered_json;

// Builds one JSON tree, whose objects keep their insertion order, and writes it out at the end.
// jsonDocument calls itemsJson for each run; itemJson takes the body for the item's kind from
// itemBodyJson and adds the BY values, and a group's body leads back to itemsJson. Doubles are
// classified here first, since JSON has no number for the special ones, so a reader must expect
// null or a string where a number could stand. makeValidUtf8 has to pass over the finished tree
// before it is written.
Json numberJson(double x) {
    char letter = 0;
    switch (classifyDouble(x, &letter)) {
    case DOUBLE_MISSING:
        if (letter) return std::string{'.', letter};
        return nullptr;
    case DOUBLE_BLANK: return "";
    case DOUBLE_PLUS_INFINITY: return "Infinity";
    case DOUBLE_MINUS_INFINITY: return "-Infinity";
    case DOUBLE_VALUE: break;
    }
    return x;
}

Json factJson(double x) {
    // Whole facts become integers, so 25 is written as 25 and not 25.0, while 12.5 stays a double.
    // The bound lies below 2 to the power 53, where every whole double is exact and fits the cast.
    // Special values are ruled out before the arithmetic.
    if (classifyDouble(x) == DOUBLE_VALUE && x == std::floor(x) && std::fabs(x) < 9e15)
        return static_cast<int64_t>(x);
    return numberJson(x);
}

const char* columnType(ColumnType t) {
    switch (t) {
    case COLUMN_INT: return "int";
    case COLUMN_TEXT:
    case COLUMN_CONTROL: return "text";
    default: return "double";
    }
}

Json templateJson(const TemplateValue& v) {
    switch (v.kind) {
    case TemplateValue::INT: return v.i;
    case TemplateValue::DOUBLE: return numberJson(v.d);
    default: return trimBoth(v.text);
    }
}

const char* logLevelName(int level) {
    switch (level) {
    case 0: return "NOTE";
    case 1: return "WARNING";
    case 2: return "ERROR";
    default: return "";
    }
}

Json itemJson(const OutItem& it);

// The BY values of an item's group: each BY variable's name and value.
Json byValuesJson(const ByGroup& g) {
    Json values = Json::object();
    // The explicit Json gives both branches one type. Only trailing blanks are cut, so leading
    // ones remain part of the value. A repeated name would overwrite the earlier value.
    for (const ByValue& v : g.values) values[v.name] = v.numeric ? numberJson(v.number) : Json(trimRight(v.text));
    return values;
}

// Declared ahead because the calls form a circle: the body of a group needs itemsJson, which needs
// itemJson, which needs this.
Json itemBodyJson(const OutItem& it);

Json itemJson(const OutItem& it) {
    Json j = itemBodyJson(it);
    // Added after the body, so it stands last in the object; items without a BY group lack the
    // key.
    if (it.byGroup) j["byValues"] = byValuesJson(*it.byGroup);
    return j;
}

Json itemsJson(const std::vector<std::unique_ptr<OutItem>>& items) {
    Json a = Json::array();
    for (const auto& it : items) a.push_back(itemJson(*it));
    return a;
}

Json tableJson(const OutItem& t) {
    Json j;
    j["kind"] = "table";
    j["name"] = t.name;
    j["path"] = t.path;
    j["title"] = t.title;
    Json vars = Json::object();
    for (const auto& v : t.templateVariables) vars[v.first] = templateJson(v.second);
    j["templateVariables"] = vars;
    Json cols = Json::array();
    // Control columns only where the template shows them (its footnote marks).
    std::vector<bool> shown;
    // One flag is stored for every column, hidden ones included, so that the row loop can use the
    // same index for flags, columns and cells.
    for (const Column& c : t.columns) {
        shown.push_back(c.type != COLUMN_CONTROL || templateShowsColumn(t, c));
        if (!shown.back()) continue;
        cols.push_back(Json{{"name", c.name}, {"label", columnHeading(c)}, {"type", columnType(c.type)}});
    }
    j["columns"] = cols;
    Json rows = Json::array();
    for (const auto& row : t.rows) {
        Json r = Json::array();
        // A row with fewer cells than there are columns gives a shorter array and is not padded.
        for (size_t c = 0; c < t.columns.size() && c < row.size(); c++) {
            if (!shown[c]) continue;
            switch (t.columns[c].type) {
            case COLUMN_CONTROL: r.push_back(trimBoth(row[c].text)); break;
            case COLUMN_DOUBLE: r.push_back(numberJson(row[c].d)); break;
            case COLUMN_INT: r.push_back(row[c].i); break;
            case COLUMN_TEXT: r.push_back(trimBoth(row[c].text)); break;
            }
        }
        rows.push_back(r);
    }
    j["rows"] = rows;
    j["footnotes"] = t.footnotes;
    return j;
}

Json itemBodyJson(const OutItem& it) {
    switch (it.kind) {
    case ITEM_TABLE: return tableJson(it);
    // A note carries its level as a number, a log line as a name.
    case ITEM_NOTE: return Json{{"kind", "note"}, {"level", it.level}, {"text", it.text}};
    case ITEM_LOG: return Json{{"kind", "log"}, {"level", logLevelName(it.level)}, {"text", it.text}};
    case ITEM_PRINT: return Json{{"kind", "print"}, {"text", it.text}};
    case ITEM_GROUP:
        return Json{{"kind", "group"}, {"name", it.name}, {"title", it.title}, {"items", itemsJson(it.items)}};
    case ITEM_FACTOID: {
        Json entries = Json::array();
        for (const auto& e : it.entries) entries.push_back(Json{{"label", e.label}, {"value", numberJson(e.value)}});
        return Json{{"kind", "factoid"}, {"name", it.name}, {"path", it.path}, {"entries", entries}};
    }
    case ITEM_MATRIX: {
        Json values = Json::array();
        // The flat values, stored row by row, become one inner array per row: six values in two
        // rows of three give two arrays of three.
        for (int i = 0; i < it.matrixRows; i++) {
            Json r = Json::array();
            for (int k = 0; k < it.matrixColumns; k++)
                r.push_back(numberJson(it.values[static_cast<size_t>(i * it.matrixColumns + k)]));
            values.push_back(r);
        }
        return Json{{"kind", "matrix"}, {"name", it.name}, {"path", it.path}, {"title", it.title},
                    {"rows", it.matrixRows}, {"columns", it.matrixColumns},
                    {"rowLabels", it.rowLabels}, {"columnLabels", it.columnLabels}, {"values", values}};
    }
    case ITEM_EQUATION: {
        Json terms = Json::array();
        for (const auto& t : it.terms)
            terms.push_back(Json{{"label", t.label}, {"coefficient", numberJson(t.coefficient)}});
        return Json{{"kind", "equation"}, {"name", it.name}, {"lhs", it.lhs},
                    {"constant", numberJson(it.constant)}, {"terms", terms}};
    }
    }
    // Reached only by a kind without a case above, which yields an empty object.
    return Json::object();
}

// Data may hold any bytes; the document holds their text as valid UTF-8, keys included.
void makeValidUtf8(Json& j) {
    if (j.is_string()) {
        // The reference reaches the string inside the tree, so it is mended in place.
        std::string& s = j.get_ref<std::string&>();
        if (!isValidUtf8(s)) s = validUtf8(s);
    } else if (j.is_array()) {
        for (Json& e : j) makeValidUtf8(e);
    } else if (j.is_object()) {
        // Keys cannot be changed in place, so the object is rebuilt in the same order. Should two
        // keys become equal once mended, the later value replaces the earlier.
        Json mended = Json::object();
        for (auto& [key, value] : j.items()) {
            // The value is mended before it is moved, as the loop does not come back to it.
            makeValidUtf8(value);
            mended[validUtf8(key)] = std::move(value);
        }
        j = std::move(mended);
    }
}

}  // namespace

std::string jsonDocument() {
    Json runs = Json::array();
    for (const auto& run : outputRuns()) {
        Json facts = Json::object();
        for (const auto& f : run->facts) facts[f.first] = factJson(f.second);
        runs.push_back(Json{{"procedure", run->procedure}, {"run", run->number}, {"facts", facts},
                            {"items", itemsJson(run->items)}});
    }
    // The library reads a brace list of pairs that begin with a string as an object, so this is an
    // object with one key, not an array.
    Json document{{"runs", runs}};
    makeValidUtf8(document);
    // Indents by one blank and leaves non-ASCII characters unescaped. With the replace handler,
    // any invalid byte still present would be substituted rather than raise an exception.
    return document.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace qev
