// Stand-ins for routines that are not built yet.
#include "frame/pending.h"

