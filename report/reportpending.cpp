// Stand-ins for the per-model report's later steps until they are built (none at present).
#include "report/modelreport.h"
