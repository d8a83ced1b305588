// Cell pools: cells of one size handed out from blocks of an arena, freed whole.
#pragma once

#include "host/qevhost.h"

namespace qev {

void fillCellPools(HostVector& v);

}  // namespace qev
