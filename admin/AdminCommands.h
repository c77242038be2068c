// The administrator commands of dvksetup: the dry run, verify, read and the history, and
// the renderer of an install session's JSON result. Each command
// runs on an initialised component (whose ROM object may be missing), writes
// its report to pOut (text, or one JSON object with --json) and its faults to
// pErr, and returns the exit status. None writes the session log, a backup or
// the flash; read writes only the file it is given.
#ifndef DVK_ADMINCOMMANDS_H
#define DVK_ADMINCOMMANDS_H

#include <cstdio>

#include "CommandLine.h"
#include "SessionReport.h"
#include "component.h"

// The number in the "schema" member of every JSON report. It grows when a
// member changes its meaning or goes away; new members do not change it.
#define DVK_JSON_SCHEMA 1

// Everything up to the install decision; 0 nothing to install, 2 a silent
// run (with the -f given) would install, 1 it would fail before writing.
// szLogPath is the session log a silent run would append to (only looked at).
int DvkRunDryRun(CComponent& component, const DVK_OPTIONS& options, const char* szLogPath,
                 FILE* pOut);

// The flash against the image, sector by sector; 0 when every sector that is
// not skipped equals the image, 1 otherwise.
int DvkRunVerify(CComponent& component, const DVK_OPTIONS& options, FILE* pOut, FILE* pErr);

// The flash saved as an image file; 0 written, 1 not.
int DvkRunRead(CComponent& component, const DVK_OPTIONS& options, FILE* pOut, FILE* pErr);

// An install session's result as one JSON object (the session's PFNDVKSESSIONRESULT).
void DvkPrintInstallJson(const DVK_SESSION_REPORT& report, FILE* pOut);

// The command options.nCommand names, of the three above (the session's
// PFNDVKADMINCOMMAND); 1 for any other command.
int DvkRunAdminCommand(CComponent& component, const DVK_OPTIONS& options, const char* szLogPath,
                       FILE* pOut, FILE* pErr);

#endif
