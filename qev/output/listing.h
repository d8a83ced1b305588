// The plain-text listing: tables, notes, factoids, matrices and equations laid out in lines of
// the line size, on pages of the page size, each page headed by the system title, the
// procedure's title and the BY line.
#pragma once

#include <string>

#include "qev/output/document.h"

namespace qev {

// Where the listing goes: "" standard output, "-" nowhere, else a file.
void listingSetDestination(const std::string& path);
// The output of a new run begins on a new page.
void listingBeginRun();
// The title under the system title on every page (the output manager's title).
void listingSetProcedureTitle(const std::string& title);
// Writes a finished table, note, factoid, matrix or equation.
void listingItem(const OutItem& item);
// Writes the heading of a group as it opens.
void listingGroup(const OutItem& group);
// Writes a line of procedure output as it stands.
void listingLine(const std::string& text);
// Starts a new page.
void listingNewPage();
// Lines of the page heading (system title, procedure title, BY line) of the current page, and
// of the heading of a group opened but not yet written.
int listingHeadingLines();
// Opens the listing's file now; false with the system's reason when it cannot be opened.
bool listingOpen(std::string* reason);
// Flushes and closes the listing's file; false with the system's reason when it could not be
// opened or written whole.
bool listingFinish(std::string* reason);

// Renders an item as the listing would, without page breaks (for tests and the page layout).
std::string listingText(const OutItem& item, int lineSize);

}  // namespace qev
