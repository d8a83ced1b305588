// The output-delivery layer: output objects with their class blocks, text handles, and the
// renderers of the listing, the HTML page and the JSON document.
#pragma once

#include <string>

#include "host/qevhost.h"
#include "qev/output/document.h"

namespace qev {

// Where the rendered output goes. An empty path means: the listing to standard output, no
// HTML, no JSON.
struct OutputDestinations {
    std::string listingPath;   // "" = standard output; "-" = none
    std::string htmlPath;
    std::string jsonPath;
    std::string programName;   // the program's file name, for the page title ("" for -e)
};
void setOutputDestinations(const OutputDestinations& d);
// Opens the listing's file and checks that the HTML page and the JSON document can be written
// where they go; false when one cannot (each failure is logged with the system's reason).
bool openOutputDestinations();
// True once an output file could not be opened or written whole (the listing, HTML, JSON).
bool outputFilesFailed();
// Whether the items of every run are kept for the HTML page and the JSON document, which are
// rendered when the program ends (the default); without them an item lives only until the
// listing has it, so that the memory of a run does not grow with its output.
void keepItemsForDocuments(bool keep);

// The BY group that output belongs to from now on: its items carry it (and tables its BY line
// as their template variable "ByLine"); each group begins a new page of the listing under its
// BY line. endByGroups: the output that follows belongs to no group.
void beginByGroup(const std::string& line, std::vector<ByValue> values);
void endByGroups();

// The text of a text handle (ruxtxt, ruxtxts, ruxmsg, ruxmsgs).
std::string textOfHandle(const TextHandle* handle);

// A line of the log, kept in order with the output for the JSON document.
void recordLogLine(int level, const std::string& text);
// A literal line of procedure output (xpsout).
void printLine(const std::string& text);

// Host facts of a run that the JSON document carries (return code, pool counters, ...).
void recordRunFact(const std::string& key, double value);

// Called by the host around each run of a procedure: a run's objects are released at its end;
// the documents are written when the program ends.
void beginRunOutput(const std::string& procedureName, int runNumber);
void endRunOutput();
void finishOutput();

// Fills the output routines of the vector: xobinit and the text handles.
void fillOutput(HostVector& v);

}  // namespace qev
