// Catalogue objects: named objects of a type, each a sequence of records with a kind, kept for
// the life of the process; and the host's information items.
#pragma once

#include "host/qevhost.h"

namespace qev {

void fillCatalog(HostVector& v);

// Test aid: removes every catalogue object.
void clearCatalog();

}  // namespace qev
