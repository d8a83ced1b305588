// The output document: what the output objects of each run produced, in order. The objects
// fill it; the listing, the HTML page and the JSON document are rendered from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qev {

// The value types of a column (the module's addColumn type codes).
enum ColumnType { COLUMN_CONTROL = 1, COLUMN_INT = 3, COLUMN_DOUBLE = 5, COLUMN_TEXT = 6 };

struct Cell {
    double d = 0;          // COLUMN_DOUBLE
    int32_t i = 0;         // COLUMN_INT
    std::string text;      // COLUMN_TEXT (as read, with its blanks); COLUMN_CONTROL one character
};

// Decimals that ask for the best text within the width, of a column or a factoid entry.
constexpr int kBestDecimals = 99;

struct Column {
    ColumnType type = COLUMN_DOUBLE;
    std::string name;
    std::string label;
    bool hasLabel = false;     // a label was given (possibly blank)
    std::string columnTemplate;
    int textWidth = 0;         // characters of a text column
    int width = 0;             // field width of a number (0: the template's)
    int decimals = -1;         // decimals of a number (-1: the template's, kBestDecimals)
};

// A template variable's value: an integer, a double or a text.
struct TemplateValue {
    enum Kind { INT, DOUBLE, TEXT } kind = TEXT;
    int64_t i = 0;
    double d = 0;
    std::string text;
};
typedef std::vector<std::pair<std::string, TemplateValue>> TemplateVariables;

struct FactoidEntry {
    int column = 1;
    std::string label;
    double value = 0;
    int width = 0;
    int decimals = -1;
};

struct EquationTerm {
    std::string label;
    double coefficient = 0;
};

// One BY group of a run: its number in the program, its BY line and the values of its BY
// variables (numbers as doubles, missing values of every kind included; texts as they are).
struct ByValue {
    std::string name;
    bool numeric = true;
    double number = 0;
    std::string text;
};
struct ByGroup {
    int64_t number = 0;
    std::string line;
    std::vector<ByValue> values;
};

enum ItemKind { ITEM_TABLE, ITEM_NOTE, ITEM_LOG, ITEM_GROUP, ITEM_FACTOID, ITEM_MATRIX,
                ITEM_EQUATION, ITEM_PRINT };

struct OutItem {
    ItemKind kind = ITEM_NOTE;
    std::string name;
    std::string path;                 // template path
    std::string title;
    std::string title2;               // second title line, or the text of an attached title
    std::string text;                 // note, log and print text
    int level = 0;                    // note level; log level (MessageLevel)
    char alignment = 0;               // 'l', 'c' or 0
    std::shared_ptr<const ByGroup> byGroup;  // the BY group the item belongs to (null: none)

    // Tables.
    TemplateVariables templateVariables;
    std::vector<Column> columns;      // every column, hidden control columns included
    std::vector<std::vector<Cell>> rows;
    std::vector<std::string> footnotes;

    // Groups (and line-printer output).
    std::vector<std::unique_ptr<OutItem>> items;

    // Factoids.
    std::vector<FactoidEntry> entries;

    // Matrices: values by rows.
    int matrixRows = 0;
    int matrixColumns = 0;
    std::vector<std::string> rowLabels;
    std::vector<std::string> columnLabels;
    std::vector<double> values;

    // Equations.
    std::string lhs;
    double constant = 0;
    std::vector<EquationTerm> terms;
};

struct OutRun {
    std::string procedure;
    int number = 0;
    std::string title;                // the output manager's title
    bool ended = false;
    std::vector<std::pair<std::string, double>> facts;
    std::vector<std::unique_ptr<OutItem>> items;
};

// Every run of the program so far.
const std::vector<std::unique_ptr<OutRun>>& outputRuns();

// The run that output goes to now (started on first use when the host did not start one).
OutRun& currentRun();

// Text helpers shared by the renderers.
std::string trimRight(const std::string& s);
std::string trimBoth(const std::string& s);
// The value of a template variable as text ("" when absent); names compare without case.
const TemplateValue* findTemplateVariable(const TemplateVariables& vars, const std::string& name);

}  // namespace qev
