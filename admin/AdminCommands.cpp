// The administrator command a command line names, for the session to run.
#include "AdminCommands.h"

#include "HistoryCommand.h"

// Only the dry run uses szLogPath, and the history is given neither the component nor the options
// as a whole, just the JSON flag and its two paths.
int DvkRunAdminCommand(CComponent& component, const DVK_OPTIONS& options, const char* szLogPath,
                       FILE* pOut, FILE* pErr)
{
    switch (options.nCommand)
    {
    case DVK_COMMAND_DRY_RUN:
        return DvkRunDryRun(component, options, szLogPath, pOut);
    case DVK_COMMAND_VERIFY:
        return DvkRunVerify(component, options, pOut, pErr);
    case DVK_COMMAND_READ:
        return DvkRunRead(component, options, pOut, pErr);
    case DVK_COMMAND_HISTORY:
        return DvkRunHistory(pOut, options.doJson != 0, DVK_HISTORY_PATH, DVK_UPDATE_LOCK_PATH,
                             pErr);
    // Any other command returns 1 with nothing printed on either stream.
    default:
        return 1;
    }
}
