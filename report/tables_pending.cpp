// Stand-ins for the definitions of the output data sets' variables until they are built: each
// defines nothing.
#include "report/tables.h"

