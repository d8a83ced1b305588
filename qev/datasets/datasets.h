// The host's data-set service as the syntax processor and the run time see it: libraries,
// opening input data sets by their written names, BY variables, and output data sets that
// replace their file only when written whole. The module reaches the same data sets through
// the routines of the host vector (xbynext, xvget1f, ...).
//
// A data set is a CSV file with a header line of variable names, optionally described by a
// schema file beside it (name.schema.json: "fields" with "name", "type", "title" for the label,
// "length" and "format"; the data set's own "title" and "type").
#pragma once

#include <string>
#include <vector>

#include "host/qevhost.h"

namespace qev {

// ---- Libraries and names --------------------------------------------------------------

// Assigns a library name to a directory; "" on success, else the message.
std::string setLibrary(const std::string& name, const std::string& directory);
// Forgets every library assigned (the default library, the current directory, stays).
void clearLibraries();

// Where a written name leads: NAME is NAME.csv in the default library, LIB.NAME is NAME.csv in
// the directory of LIB, and a quoted name ('...' or "...") is a file path.
struct DataSetLocation {
    std::string displayName;     // WORK.NAME, LIB.NAME, or the quoted path
    std::string csvPath;
    std::string schemaPath;
};
// False with a message when the name is not valid or its library is not assigned.
bool locateDataSet(const std::string& writtenName, DataSetLocation& where, std::string& error);

// ---- Input data sets ----------------------------------------------------------------

// Opens an input data set by its written name. On failure (no such file, a ragged row, a
// value that is not a number in a variable the schema declares numeric, ...) returns null and
// puts the message, ready for the log at error level, into `error`.
DataSet* openInputDataSet(const std::string& writtenName, std::string& error);

// The host's default input data set (qev --data NAME).
void setDefaultInput(const std::string& writtenName);
const std::string& defaultInputName();
// Opens the default input; null with a message when none was named or it cannot be opened.
DataSet* openDefaultInput(std::string& error);

// Closes one data set (an output data set not committed is abandoned).
void closeDataSet(DataSet* ds);
// Closes every data set opened since the last call; the run time calls it at the end of a run.
void closeRunDataSets();
// Number of data sets open now.
int openDataSetCount();

// True once an error was reported on the data set (for example BY data out of order).
bool dataSetFailed(const DataSet* ds);
// True when some data set of the run failed so; the run then ends as a data-set error.
bool anyRunDataSetFailed();
// Number of observations and variables.
int64_t observationCount(const DataSet* ds);
int variableCount(const DataSet* ds);

// ---- BY variables ---------------------------------------------------------------------

struct ByVariableSpec {
    std::string name;
    bool descending = false;
};
// Sets the BY variables of an input data set (replacing earlier ones). With `notSorted` a BY
// group is any run of equal values; otherwise the order is checked as the groups are read.
// Returns "" on success, else the message (a name the data set does not have).
std::string setByVariables(DataSet* ds, const std::vector<ByVariableSpec>& byVariables,
                           bool notSorted);

// ---- Output data sets -----------------------------------------------------------------

struct OutputVariableSpec {
    std::string name;
    bool numeric = true;
    int32_t length = 8;          // character variables: bytes; numeric: 8
    std::string label;
    std::string format;          // for example "BEST12.", "8.3", "$10."; "" for none
};

// Creates an output data set by its written name. Nothing is written until the first row.
DataSet* createOutputDataSet(const std::string& writtenName, std::string& error);
// Adds a variable before the first row; returns its 1-based number, or 0 with a message.
int addOutputVariable(DataSet* ds, const OutputVariableSpec& spec, std::string& error);
void setOutputLabel(DataSet* ds, const std::string& label);
void setOutputType(DataSet* ds, const std::string& type);

// Values of the row being built (1-based variable numbers). A row starts all missing (blank
// for character variables) and is cleared after each append.
bool setOutputNumber(DataSet* ds, int number, double value);
bool setOutputText(DataSet* ds, int number, const char* text, size_t length);
// Appends the row being built; false with a message when the row cannot be written.
bool appendOutputRow(DataSet* ds, std::string& error);

// Writes the data set whole: name.csv and name.schema.json go to temporary names in the same
// directory and are then renamed into place. On failure the old files stay as they were and
// the temporaries are removed. The data set is closed either way.
bool commitOutputDataSet(DataSet* ds, std::string& error);
// Drops an output data set: the temporaries are removed and the old files stay.
void abandonOutputDataSet(DataSet* ds);

}  // namespace qev
