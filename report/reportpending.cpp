// Stand-in for the ROC points of OUTROC= until they are built: writes no rows.
#include "report/modelreport.h"

void compileroc(LogiControl*) {}
