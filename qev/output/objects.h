// The output objects of the host: their classes and methods, the root object, and the run's
// objects, released when the run ends.
#pragma once

#include <string>

#include "host/qevhost.h"
#include "qev/output/document.h"

namespace qev {

// The container that items go to now: the innermost open group of the active output manager,
// else the current run.
std::vector<std::unique_ptr<OutItem>>& currentContainer();
// Whether the run's items are kept for the documents rendered at the end of the program (the
// HTML page, the JSON document); without them an item lives only until the listing has it.
void keepRunItems(bool keep);
bool runItemsKept();

// The BY group of the items made from now on (null: none).
void setCurrentByGroup(std::shared_ptr<const ByGroup> group);
// A new item of the current BY group.
std::unique_ptr<OutItem> newItem(ItemKind kind);

// Renders what the run left open (an instance not closed, an equation not ended) and
// releases every object of the run.
void releaseRunObjects();

void fillObjects(HostVector& v);

}  // namespace qev
