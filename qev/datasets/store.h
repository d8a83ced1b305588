// The in-memory form of a data set, shared by the files of the data-set service: variables
// held column by column (doubles for numeric variables, one text pool for character ones),
// the BY state and read cursors, and the rows of an output data set being written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/qevhost.h"
#include "qev/temporaries/temporaries.h"

namespace qev {

// An allocator whose resize leaves new doubles unset, so that a column sized for its rows is
// not written twice (the reader fills every slot it keeps).
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using NumberColumn = std::vector<double, UninitializedAllocator<double>>;

struct Variable {
    std::string name;            // as written in the header
    std::string label;
    bool numeric = true;
    int32_t length = 8;          // bytes: 8 for numeric, the longest value for character
    std::string formatName;      // upper case; "" with a width means w.d, "$" a character format
    int32_t formatWidth = 0;     // 0: no format
    int32_t formatDecimals = 0;

    NumberColumn numbers;            // one per row (numeric)
    std::string text;                // every character value, one after the other
    std::vector<uint64_t> offsets;   // row r is text[offsets[r], offsets[r + 1])
};

struct ByKey {
    int variable;                // index into DataSet::variables
    bool descending;
};

// A formatted numeric value kept by a vector-get list, keyed by the value's bits: a CLASS
// variable has few values, so each is formatted once rather than per observation.
struct FormattedSlot {
    uint64_t bits = 0;
    bool used = false;
    std::string text;            // blank-padded to the destination's length
};

// One destination of a vector-get list.
struct VectorGetEntry {
    int variable;
    void* destination;
    int32_t length;
    int32_t mode;
    const double* column;        // the values of a numeric variable (an input data set's
                                 // columns stay where they are once it is read); else null
    std::vector<FormattedSlot> formatted;   // formatted numeric values (empty until needed)
    int formattedBits = 0;                  // the table holds 2^formattedBits slots
    int64_t formattedReads = 0;             // reads and formattings since it was last grown
    int64_t formattedMisses = 0;
};

std::string_view characterValue(const Variable& v, int64_t row);

}  // namespace qev

struct VectorGet {
    DataSet* dataSet;
    int32_t capacity;
    bool closed;                 // xvgete was called
    std::vector<qev::VectorGetEntry> entries;
};

struct DataSet {
    std::string displayName;     // LIB.NAME, or the path of a quoted name
    std::string path;            // the CSV file
    std::string schemaPath;
    std::string label;
    std::string type;
    std::vector<qev::Variable> variables;
    // findVariable's index of the names, in upper case, of the first namesIndexed variables
    // (a name that appears twice keeps its first variable); grown as variables are added. A
    // variable's name is set before it is added and not changed afterwards.
    mutable std::unordered_map<std::string, int> nameIndex;
    mutable size_t namesIndexed = 0;
    int64_t rows = 0;
    std::vector<uint32_t, qev::UninitializedAllocator<uint32_t>> rowLines;  // the line each row starts on

    // Reading. `current` is the observation whose values the gets deliver (-1: none yet).
    int64_t current = -1;
    int64_t nextAcross = 0;           // next row for xoget

    // BY groups: the group [groupStart, groupEnd) and the next row of the group to read.
    std::vector<qev::ByKey> byKeys;
    bool notSorted = false;
    bool groupActive = false;         // xbynext has delivered a group since the last 'F'
    int64_t groupStart = 0;
    int64_t groupEnd = 0;
    int64_t groupNext = 0;
    bool failed = false;              // an error was reported (for example unsorted BY data)

    std::vector<std::unique_ptr<VectorGet>> getters;

    // Output data sets: rows are written to a temporary file beside the target as they come.
    bool output = false;
    std::vector<double> rowNumbers;   // the row being built, one slot per variable
    std::vector<std::string> rowTexts;
    qev::TemporaryFile csvTemp;       // opened at the first row (or at the commit of none)
    qev::TemporaryFile schemaTemp;    // written at the commit
    bool writeFailed = false;
    std::string writeError;           // the file and the system's reason
    bool writeErrorReported = false;  // the log has said so once
    bool committed = false;
};

namespace qev {

// The text of a host message of set 1 with text arguments, without its level prefix.
std::string hostMessageText(int number, std::initializer_list<std::string> args);
// Writes a host message of set 1 with text arguments to the log.
void logHostMessage(int number, std::initializer_list<std::string> args);
// A name or value as a message echoes it: cut after 40 characters (at a character boundary of
// UTF-8 text) with "..." added, so that a runaway field does not become a runaway log line.
std::string shownText(std::string_view text);

// Upper-case copy of a name (names match without case).
std::string upperName(std::string_view name);

// The index of a variable by name (without case), or -1.
int findVariable(const DataSet& ds, std::string_view name);

// Reads a data set's CSV file and its schema into a new DataSet; null with a message on failure.
std::unique_ptr<DataSet> readCsvDataSet(const std::string& displayName, const std::string& path,
                                        const std::string& schemaPath, std::string& error);
// For tests of the reader: whether files are read rather than mapped (the way taken where a file
// cannot be mapped), and a routine called with the CSV file's path once the lines of its body are
// counted and before they are parsed, to change the file under the reader.
extern bool readCsvFilesWithoutMapping;
extern void (*csvLinesCountedHook)(const std::string& path);

// Parses a format text ("BEST12.", "8.3", "$6.") into a variable; false when it is not one.
bool parseFormatText(std::string_view text, Variable& v);
// The format text of a variable ("" when it has none).
std::string formatText(const Variable& v);

// The formatted value of a row's value: the variable's format, or the default number format
// for a numeric variable without one; character values stand as they are.
std::string formattedValue(const Variable& v, int64_t row);
// The formatted text of a numeric value of the variable.
std::string formattedNumber(const Variable& v, double x);
// The formatted text of a character variable's row: its value, cut to the format's width.
std::string_view formattedText(const Variable& v, int64_t row);

// Missing values of each kind: "." is kind 0, "._" kind 1 and ".A" to ".Z" kinds -1 to -26,
// so that a larger kind sorts lower (._ below . below .A below .Z).
double missingOfKind(int kind);
int missingKind(double x);

// Writes a missing value's text: ".", "._" or ".A" to ".Z".
std::string missingText(double x);

// Parses one numeric field (blanks around it allowed): 1 a number, 2 a missing value, 0 not
// numeric. `value` receives the number or the host missing value of its kind.
int parseNumericField(const char* begin, const char* end, double& value);

// Whether a file exists and is a regular file.
bool regularFileExists(const std::string& path);

// Closes and removes the temporary files of an output data set that was not committed.
void discardOutputFiles(DataSet* ds);

}  // namespace qev

namespace qev {
// Keeps a data set among those open in the run; returns its handle.
DataSet* registerDataSet(std::unique_ptr<DataSet> ds);
}  // namespace qev

namespace qev {
// Each file of the service fills its own routines into the vector.
void fillByGroupRoutines(HostVector& v);
void fillVariableRoutines(HostVector& v);
}  // namespace qev
