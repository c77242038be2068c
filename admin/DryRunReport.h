// The dry run's report: the update's plan (UpdatePlan.h) in two views, text for the
// administrator and one JSON object for programs. The text view shows every text that
// came from the firmware, a file or a key as the console and the log do (control
// characters and bytes above 0x7E as '?'); the JSON view keeps them exact, escaped.
#ifndef DVK_DRYRUNREPORT_H
#define DVK_DRYRUNREPORT_H

#include <cstdio>

#include "UpdatePlan.h"

void DvkPrintDryRunText(const DVK_UPDATE_PLAN& run, FILE* pOut);
void DvkPrintDryRunJson(const DVK_UPDATE_PLAN& run, FILE* pOut);

#endif
