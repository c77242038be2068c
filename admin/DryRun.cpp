// dvksetup --dry-run: everything a session finds up to the install decision,
// and the decision a silent run (with the -f given) would take, without
// writing anything: no log, no backup, no flash write, no reboot, no driver
// call. The flash is only read, to show which sectors already hold the image.
// The plan is the update's own (UpdatePlan.h); this command renders it.
#include "AdminCommands.h"

#include "DryRunReport.h"

int DvkRunDryRun(CComponent& component, const DVK_OPTIONS& options, const char* szLogPath,
                 FILE* pOut)
{
    DVK_UPDATE_PLAN plan;
    DvkGatherUpdatePlan(component, options.doForce, szLogPath, plan);
    plan.bOnlyChanged = options.doOnlyChanged != 0;
    if (options.doJson)
        DvkPrintDryRunJson(plan, pOut);
    else
        DvkPrintDryRunText(plan, pOut);
    return plan.decision.nExit;
}
