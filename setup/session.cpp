#include "session.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <memory>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CommandLine.h"
#include "PostUpdateStep.h"
#include "PrintableText.h"
#include "ProgressLine.h"
#include "SessionFacts.h"
#include "SessionLogFile.h"
#include "SessionWatch.h"
#include "SignalGuard.h"
#include "UpdateTexts.h"

char szResultStr[DVK_RESULT_SIZE];

namespace
{

const char* const DVK_LOG_RULE = "--------------------------------------------------------\n";

// The open session log while a session runs, null otherwise: the place where
// the install logger records the component's texts.
FILE* g_pSessionLog = nullptr;
// The component's texts of the install under way, shown on the console once
// the progress line is gone (interactive sessions only).
std::vector<std::string>* g_pConsoleTexts = nullptr;

// The logger handed to Install: writes each text of the component (a failure,
// or a fact about the outcome) to the session log as one line, and keeps it
// for the console. Line breaks inside the text become blanks and those at its
// end are dropped, other control characters and bytes above 0x7E become '?';
// an empty text writes nothing.
void log(const char* pszFormat, ...)
{
    if (g_pSessionLog == nullptr || pszFormat == nullptr)
        return;
    va_list args;
    va_start(args, pszFormat);
    va_list argsAgain;
    va_copy(argsAgain, args);
    int nLength = vsnprintf(nullptr, 0, pszFormat, args);
    va_end(args);
    std::string sText;
    if (nLength > 0)
    {
        sText.resize(size_t(nLength) + 1);
        vsnprintf(&sText[0], sText.size(), pszFormat, argsAgain);
        sText.resize(size_t(nLength));
    }
    va_end(argsAgain);

    while (!sText.empty() && (sText.back() == '\n' || sText.back() == '\r'))
        sText.pop_back();
    if (sText.empty())
        return;
    for (char& c : sText)
    {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    sText = DvkPrintableText(sText.c_str());
    fputs(sText.c_str(), g_pSessionLog);
    fputc('\n', g_pSessionLog);
    if (g_pConsoleTexts != nullptr)
        g_pConsoleTexts->push_back(sText);
}

// Console line: the text and one line break.
void DvkConsoleLine(FILE* pOut, const char* szText)
{
    fputs(szText, pOut);
    fputc('\n', pOut);
}

// Reads and drops the rest of the current line; 0 when input ended first.
int DvkSkipLine(FILE* pIn)
{
    int c;
    while ((c = fgetc(pIn)) != EOF)
    {
        if (c == '\n')
            return 1;
    }
    return 0;
}

// The stream of the progress line during the install, null for none: never
// in silent mode, and by default only when the stream is a terminal, so that
// redirected output holds the console texts alone.
FILE* DvkProgressStream(const DVK_SESSION_IO& io, int doSilent)
{
    if (doSilent || io.nProgressMode == DVK_PROGRESS_OFF)
        return nullptr;
    FILE* pStream = io.pProgress != nullptr ? io.pProgress : stderr;
    if (io.nProgressMode == DVK_PROGRESS_ON)
        return pStream;
    int fd = fileno(pStream);
    return (fd >= 0 && isatty(fd)) ? pStream : nullptr;
}

// Flushes the log; the first error stays in nLogError (0 while none).
void DvkFlushLog(FILE* fp, int& nLogError)
{
    errno = 0;
    const int bFailed = fflush(fp) != 0 || ferror(fp);
    if (bFailed && nLogError == 0)
        nLogError = errno != 0 ? errno : EIO;
}

} // namespace

int DvkImageMissing(CComponent& component, int nState)
{
    return !DvkStateInstallsNothing(nState) && !component.HasImage();
}

void DvkDecisionFlags(int nState, int bNoImage, int doSilent, int doForce, int downgrade,
                      int& doInstall, int& doReboot)
{
    if (bNoImage)
    {
        doInstall = doReboot = 0;
        return;
    }
    switch (nState)
    {
    case INSTALLSTATE_CURRENT:
        if (doSilent)
            doInstall = doReboot = doForce;
        break;
    case INSTALLSTATE_OLDER:
        break;
    case INSTALLSTATE_NEWER:
        if (doSilent)
            doInstall = doReboot = doForce;
        else
            doInstall = doReboot = (downgrade == 1) ? 1 : 0;
        break;
    case INSTALLSTATE_RESERVED_5:
    case INSTALLSTATE_RESERVED_6:
    case INSTALLSTATE_NOT_SUPPORTED:
    case INSTALLSTATE_UNDETERMINED:
        doInstall = doReboot = 0;
        break;
    case INSTALLSTATE_RESERVED_4:
    default: // codes outside the known range change nothing either
        break;
    }
}

int getyn(FILE* pIn, FILE* pOut, const char* prompt)
{
    fputs(prompt, pOut);
    fflush(pOut);
    for (;;)
    {
        int c = fgetc(pIn);
        if (c == EOF)
            return 0;
        // Only the first character of the answer line counts.
        if (c == 'y' || c == 'Y' || c == 'n' || c == 'N')
        {
            DvkSkipLine(pIn);
            return (c == 'y' || c == 'Y') ? 1 : 0;
        }
        if (c != '\n' && !DvkSkipLine(pIn))
            return 0;
        DvkConsoleLine(pOut, "You must respond with y or n!");
        fputs(prompt, pOut);
        fflush(pOut);
    }
}

namespace
{

const char MSG_NO_IMAGE[] = DVK_MSG_NO_IMAGE;
// The log's line of a session whose reboot --no-reboot leaves to the administrator.
const char MSG_REBOOT_LEFT[] =
    "No reboot was started (--no-reboot); a reboot finishes the installation.";

// The session's result to the system log and, with --json, as one JSON object on the
// program's standard output.
void DvkSendReport(const DVK_SESSION_IO& io, bool bJson, const DVK_SESSION_REPORT& report)
{
    if (io.pfnSyslog != nullptr)
        io.pfnSyslog(DvkSessionSyslogPriority(report), DvkSessionSyslogLine(report).c_str());
    if (bJson && io.pfnPrintResult != nullptr)
    {
        io.pfnPrintResult(report, io.pOut);
        fflush(io.pOut);
    }
}

// A session that stops before its log (not root, no log, an --image that cannot be
// resolved): refused, with exit status 1.
int DvkRefuseSession(const DVK_SESSION_IO& io, bool bJson, const char* szMessage)
{
    DVK_SESSION_REPORT report;
    report.sOutcome = "refused";
    report.nExit = DVK_EXIT_FAILED;
    report.sMessage = szMessage;
    DvkSendReport(io, bJson, report);
    return DVK_EXIT_FAILED;
}

// What a setup session (not an administrator command) carries from step to step.
struct DVK_SESSION_RUN
{
    DVK_SESSION_RUN(const DVK_SESSION_IO& sessionIO, FILE* pErrStream, const DVK_OPTIONS& options,
                    const std::string& sImageFile)
        : io(sessionIO), pOut(sessionIO.pOut), pErr(pErrStream), sImage(sImageFile),
          doSilent(options.doSilent), doReboot(options.doReboot), doForce(options.doForce),
          doOnlyChanged(options.doOnlyChanged), bNoReboot(options.doNoReboot != 0),
          bJson(options.doJson != 0)
    {
    }

    const DVK_SESSION_IO& io;
    FILE* pOut;
    FILE* pErr;
    FILE* fp = nullptr; // the session log
    int nLogError = 0;  // the first error in writing the log, 0 while none
    // --image as an absolute path; empty for the search of the data directory.
    std::string sImage;

    int doInstall = 1;
    int doSilent;
    int doReboot;
    int doForce;
    int doOnlyChanged;
    bool bNoReboot;         // --no-reboot: the reboot is neither asked for nor started
    bool bJson;             // --json: the result on io.pOut, the console's text on pOut (pErr)
    bool bDeclined = false; // the user answered no to the install question
    bool bBusy = false;     // another update held the lock
    bool bRefused = false;  // the update refused before its attempts, writing nothing
    DVK_SESSION_REPORT report;

    // The component's answers; its texts come from the firmware and the image
    // file and are kept only printable.
    std::string sName;
    std::string sCurVersion;
    std::string sNewVersion;
    DVKINSTALLSTATE state = {};
    int downgrade = 0;
    // A state that could lead to an install, but no image to start it from.
    int bNoImage = 0;

    unsigned long retcode = 0;
    bool bInstallAttempted = false;
};

// Reads the command line. 0 when the run ends here, its exit status then in
// nExit: a command line that is not understood stops everything (no root check,
// no log, no hardware), and --help and --version print and end.
int DvkReadOptions(const DVK_SESSION_IO& io, FILE* pErr, int argc, char** argv,
                   DVK_OPTIONS& options, int& nExit)
{
    nExit = DVK_EXIT_FAILED;
    if (!DvkParseCommandLine(argc, argv, options, pErr))
        return 0;
    nExit = DVK_EXIT_NOTHING_INSTALLED;
    if (options.nCommand == DVK_COMMAND_HELP)
    {
        DvkPrintUsage(io.pOut);
        return 0;
    }
    if (options.nCommand == DVK_COMMAND_VERSION)
    {
        DvkPrintVersion(io.pOut);
        return 0;
    }
    return 1;
}

const char MSG_NOT_ROOT[] = "You must be root to execute this utility!";

// 1 when the caller is root; else says so and gives 0. The administrator
// commands keep standard output for their report.
int DvkCheckRoot(const DVK_SESSION_IO& io, FILE* pErr, bool bAdminCommand)
{
    if (io.uid == 0)
        return 1;
    DvkConsoleLine(bAdminCommand ? pErr : io.pOut, MSG_NOT_ROOT);
    return 0;
}

// The image named by --image, as an absolute path, so that the log names the
// file whatever the working directory was; empty without --image. 0 when the
// path cannot be resolved, after saying why.
int DvkResolveImage(const DVK_OPTIONS& options, FILE* pErr, std::string& sImage)
{
    sImage.clear();
    if (options.sImage.empty())
        return 1;
    char szResolved[PATH_MAX];
    if (realpath(options.sImage.c_str(), szResolved) == nullptr)
    {
        fprintf(pErr, "dvksetup: cannot use the image %s: %s\n", options.sImage.c_str(),
                strerror(errno));
        return 0;
    }
    sImage = szResolved;
    return 1;
}

// --dry-run, --verify or --read, without a log; returns the exit status. The commands
// come from the program that runs the session (io.pfnAdminCommand); without them the
// command fails.
int DvkRunAdminCommand(CComponent& component, const DVK_SESSION_IO& io, FILE* pErr,
                       const DVK_OPTIONS& options, const std::string& sImage)
{
    // The history reads its own files only: no hardware, no ROM object.
    if (options.nCommand != DVK_COMMAND_HISTORY)
    {
        component.Initialize();
        component.SetImageFile(sImage.c_str());
    }
    int nExit = DVK_EXIT_FAILED;
    if (io.pfnAdminCommand != nullptr)
        nExit = io.pfnAdminCommand(component, options, io.szLogPath, io.pOut, pErr);
    else
        fputs("dvksetup: this program has no administrator commands\n", pErr);
    fflush(io.pOut);
    return nExit;
}

// Opens the session log and makes it the install logger's; 0 when it cannot be
// opened, after saying so.
int DvkBeginLog(DVK_SESSION_RUN& run)
{
    std::string sWhy;
    run.fp = DvkOpenSessionLog(run.io.szLogPath, sWhy);
    if (run.fp == nullptr)
    {
        DvkConsoleLine(run.pOut, "Error opening log file\n");
        fprintf(run.pErr, "dvksetup: the log %s cannot be used: %s\n",
                run.io.szLogPath != nullptr ? run.io.szLogPath : "", sWhy.c_str());
        return 0;
    }
    g_pSessionLog = run.fp;
    return 1;
}

// Initialises the component and asks it for its name, versions, install state
// and downgrade support. A component whose ROM object did not set up reports
// "not supported".
void DvkQueryComponent(CComponent& component, DVK_SESSION_RUN& run)
{
    component.Initialize();
    if (!run.sImage.empty())
        component.SetImageFile(run.sImage.c_str());
    component.SetOnlyChanged(run.doOnlyChanged);
    // The update lock and the image, taken once before the questions: the questions,
    // the dialogue and the install all work on the same bytes. A lock held by another
    // update makes the install refuse.
    component.Preflight();

    char name[DVK_NAME_SIZE] = "";
    char curversion[DVK_CURVERSION_SIZE] = "";
    char newversion[DVK_NEWVERSION_SIZE] = "";
    component.GetName(name);
    component.GetCurrentVersion(curversion);
    component.GetNewVersion(newversion);
    component.GetInstallState(&run.state);
    component.SupportsDowngrade(&run.downgrade);
    run.sName = DvkPrintableText(name);
    run.sCurVersion = DvkPrintableText(curversion);
    run.sNewVersion = DvkPrintableText(newversion);
    DvkGatherSessionImage(component, run.report);
}

// The log's header (the time, the name and versions, the image named by
// --image) and, in an interactive session, the name and version offered.
void DvkWriteLogHeader(DVK_SESSION_RUN& run)
{
    FILE* fp = run.fp;
    time_t t = time(nullptr);
    const char* szTime = ctime(&t); // ends in a line break
    fputs(DVK_LOG_RULE, fp);
    fprintf(fp, "Setup Session Beginning: %s", szTime != nullptr ? szTime : "\n");
    fputs(DVK_LOG_RULE, fp);
    DvkWriteSessionFacts(fp, run.report, t);

    if (!run.doSilent)
    {
        fprintf(run.pOut, "Name: %s\n", run.sName.c_str());
        fprintf(run.pOut, "Software Version: %s\n", run.sNewVersion.c_str());
        fputs("Beginning interactive session...\n\n", fp);
    }
    fprintf(fp, "Name:\t\t%s\n", run.sName.c_str());
    fprintf(fp, "New Version:\t%s\n", run.sNewVersion.c_str());
    if (!run.sImage.empty())
        fprintf(fp, "Image File:\t%s\n", DvkPrintableText(run.sImage.c_str()).c_str());
    fprintf(fp, "Current Version: %s\n\n", run.sCurVersion.c_str());
}

// No image: said in place of the state's dialogue, in both modes, and nothing
// is installed.
void DvkDecideNoImage(DVK_SESSION_RUN& run)
{
    if (!run.doSilent)
        DvkConsoleLine(run.pOut, MSG_NO_IMAGE);
    fprintf(run.fp, "%s\n", MSG_NO_IMAGE);
}

// Installed and up to date: an interactive session may still install; a silent
// one installs only when forced.
void DvkDecideCurrent(DVK_SESSION_RUN& run)
{
    if (!run.doSilent)
    {
        DvkConsoleLine(run.pOut, "\nThe software is installed and up to date. ");
        DvkConsoleLine(run.pOut, "The installation does not need to continue,");
        DvkConsoleLine(run.pOut, "however, you may still install the software.\n");
    }
}

// The installed firmware is older: the install goes ahead.
void DvkDecideOlder(DVK_SESSION_RUN& run)
{
    if (!run.doSilent)
    {
        DvkConsoleLine(run.pOut, "The software is installed but is not up to date.\n\n");
        fprintf(run.pOut, "Current Version: %s\n\n\n", run.sCurVersion.c_str());
    }
}

// The installed firmware is newer: an interactive session installs only when
// the component supports downgrading, a silent one only when forced.
void DvkDecideNewer(DVK_SESSION_RUN& run)
{
    if (run.doSilent)
        return;
    DvkConsoleLine(run.pOut, "\nThe software is installed, but the installed version is ");
    DvkConsoleLine(run.pOut, "newer than the version you are attempting to install\n");
    fprintf(run.pOut, "Current Version: %s\n\n\n", run.sCurVersion.c_str());
    if (run.downgrade == 1)
        DvkConsoleLine(run.pOut,
                       "Answering yes will downgrade the software to an older version.\n");
    else
        DvkConsoleLine(run.pOut, "Installation is not allowed because this software does not "
                                 "support downgrading to a previous version.\n");
}

// The texts of these two states, on the console (a line) and in the log, in both modes.
const char MSG_NOT_SUPPORTED[] = "The software is not supported for installation on this system.";
// "unabled" is kept as the system has always printed it.
const char MSG_UNDETERMINED[] = "Setup was unabled to determine the current state of the software "
                                "on this system.  It may or may not have been installed "
                                "previously.";

void DvkDecideNotSupported(DVK_SESSION_RUN& run)
{
    DvkConsoleLine(run.pOut, MSG_NOT_SUPPORTED);
    fprintf(run.fp, "%s\n", MSG_NOT_SUPPORTED);
}

// The log's text has no line break after it.
void DvkDecideUndetermined(DVK_SESSION_RUN& run)
{
    DvkConsoleLine(run.pOut, MSG_UNDETERMINED);
    fputs(MSG_UNDETERMINED, run.fp);
}

// The decision table: the state's dialogue and whether to install and reboot;
// then, in an interactive session without --force, the install question.
void DvkDecide(CComponent& component, DVK_SESSION_RUN& run)
{
    run.bNoImage = DvkImageMissing(component, run.state.nState);
    if (run.bNoImage)
        DvkDecideNoImage(run);
    else
    {
        switch (run.state.nState)
        {
        case INSTALLSTATE_CURRENT:
            DvkDecideCurrent(run);
            break;
        case INSTALLSTATE_OLDER:
            DvkDecideOlder(run);
            break;
        case INSTALLSTATE_NEWER:
            DvkDecideNewer(run);
            break;
        case INSTALLSTATE_NOT_SUPPORTED:
            DvkDecideNotSupported(run);
            break;
        case INSTALLSTATE_UNDETERMINED:
            DvkDecideUndetermined(run);
            break;
        default: // the reserved codes and those outside the known range say nothing
            break;
        }
    }
    DvkDecisionFlags(run.state.nState, run.bNoImage, run.doSilent, run.doForce, run.downgrade,
                     run.doInstall, run.doReboot);

    if (run.doInstall == 1 && !run.doSilent && !run.doForce)
    {
        run.doInstall =
            getyn(run.io.pIn, run.pOut, "Do you want to install the new version (y/n)? ");
        if (!run.doInstall)
        {
            run.bDeclined = true;
            fputs("Installation cancelled by user.\n", run.fp);
        }
    }
}

// Shows the component's texts of the install on the console, but for the
// notices meant for the log alone.
void DvkShowConsoleTexts(CComponent& component, const std::vector<std::string>& consoleTexts,
                         FILE* pOut)
{
    for (const std::string& sText : consoleTexts)
    {
        bool bLogOnly = false;
        for (int nNotice = 0; nNotice < component.GetNoticeCount() && !bLogOnly; nNotice++)
        {
            int bConsole = 0;
            CStr sNotice = component.GetNotice(nNotice, bConsole);
            bLogOnly = !bConsole && sText == static_cast<const char*>(sNotice);
        }
        if (!bLogOnly)
            DvkConsoleLine(pOut, sText.c_str());
    }
}

// The install's outcome on the console and in the log, and on success the
// reboot question.
void DvkReportInstall(DVK_SESSION_RUN& run)
{
    FILE* pOut = run.pOut;
    if (run.retcode == INSTALL_REBOOT_REQUIRED)
    {
        if (!run.doSilent)
        {
            DvkConsoleLine(pOut, "The installation procedure completed successfully.\n");
            DvkConsoleLine(pOut, "A reboot is required to finish the installation completely.");
        }
        fputs("Installation was completed successfully.\n", run.fp);
        // No reboot is offered when a held signal is to end the session, nor after a
        // post-update step that did not succeed.
        if (CSignalHold::GetArrivedSignal() != 0 || DvkPostUpdateStepFailed())
            run.doReboot = 0;
        if (run.bNoReboot && run.doReboot)
        {
            run.doReboot = 0;
            fprintf(run.fp, "%s\n", MSG_REBOOT_LEFT);
        }
        if (run.doReboot && !run.doSilent)
            run.doReboot = getyn(run.io.pIn, pOut, "Do you want to reboot your system now? ");
        return;
    }
    // INSTALL_FAILED, and any result the interface does not define. "occured" and the
    // log's "successully" are kept as the system has always printed them.
    if (!run.doSilent)
    {
        DvkConsoleLine(pOut, "The installation procedure did not complete successfully.");
        DvkConsoleLine(pOut, "An error occured during the setup process.\n");
        DvkConsoleLine(pOut, "You may look at the setup log file for more details if desired\n");
    }
    fputs("The installation procedure did not complete successully.", run.fp);
    fputs("An error occured during the setup process.\n\n", run.fp);
    run.doReboot = 0;
}

// What the install came to, for the session's result.
void DvkNoteInstall(CComponent& component, const CSessionWatch& watch, DVK_SESSION_RUN& run)
{
    DVK_SESSION_REPORT& report = run.report;
    report.bInstallAttempted = true;
    report.bSummary = watch.HasSummary();
    if (report.bSummary)
    {
        const DVK_UPDATE_SUMMARY& summary = watch.GetSummary();
        report.nSectors = summary.nSectors;
        report.nWritten = summary.nWritten;
        report.nSkipped = summary.nSkipped;
        report.nErased = summary.nErased;
        report.nProgrammed = summary.nProgrammed;
        report.nUnchanged = summary.bOnlyChanged ? summary.nUnchanged : 0;
        report.nAttempts = summary.nAttempt;
    }
    report.sBackupFile = watch.GetBackupFile();
    report.sNoBackupReason = watch.GetNoBackupReason();
    if (!watch.GetImageSha256().empty())
        report.image.sSha256 = watch.GetImageSha256();
    DvkGatherInstallFacts(component, report, run.bBusy);
    run.bRefused = component.m_pROM != nullptr && !report.bSummary && !report.bWritten;
    if (run.retcode == INSTALL_REBOOT_REQUIRED)
        report.sMessage.clear();
}

// The session's result: its outcome, the syslog line and, with --json, the JSON object
// on standard output. Before any reboot, so that nothing of it is lost to the reboot.
void DvkFinishReport(DVK_SESSION_RUN& run, int nExit, int nSignal, bool bRebootStarted)
{
    DVK_SESSION_REPORT& report = run.report;
    const bool bInstalled = run.bInstallAttempted && run.retcode == INSTALL_REBOOT_REQUIRED;
    report.sOutcome =
        DvkSessionOutcome(run.state.nState, run.bNoImage != 0, run.bInstallAttempted, bInstalled,
                          run.bDeclined, run.bBusy, !run.bRefused, nSignal);
    report.nExit = nExit;
    report.sName = run.sName;
    report.sInstalled = run.sCurVersion;
    report.sImageDate = run.sNewVersion;
    if (bInstalled)
        report.sAfter = run.sNewVersion;
    else if (!report.bWritten)
        report.sAfter = run.sCurVersion;
    if (run.bNoImage)
        report.sMessage = MSG_NO_IMAGE;
    report.bRebootNeeded = bInstalled;
    report.bRebootStarted = bRebootStarted;
    report.nHeldSignal = nSignal;
    DvkSendReport(run.io, run.bJson, report);
}

// The install: from here to the end of the session pKeeper holds the signals
// the update holds. The progress line is drawn while it runs; the component
// runs its own dialogue rules (bSilent is 0 in both modes).
void DvkInstall(CComponent& component, DVK_SESSION_RUN& run,
                std::unique_ptr<CSignalKeeper>& pKeeper)
{
    if (!run.doSilent)
        DvkConsoleLine(run.pOut,
                       "\nFlash in progress do not interrupt or your system may become unusable.");
    fflush(run.pOut);
    DvkFlushLog(run.fp, run.nLogError);
    pKeeper.reset(new CSignalKeeper);
    FILE* pProgress = DvkProgressStream(run.io, run.doSilent);
    CProgressLine progressLine(pProgress);
    CSessionWatch watch(pProgress != nullptr ? &progressLine : nullptr, run.fp);
    component.SetProgressObserver(&watch);
    std::vector<std::string> consoleTexts;
    g_pConsoleTexts = run.doSilent ? nullptr : &consoleTexts;
    DvkSetPostUpdateOutput(fileno(run.fp)); // flushed above
    run.retcode = component.Install(0, log, szResultStr, DVK_RESULT_SIZE, "en");
    DvkSetPostUpdateOutput(-1);
    g_pConsoleTexts = nullptr;
    component.SetProgressObserver(nullptr);
    progressLine.Clear(); // gone before the outcome is shown
    run.bInstallAttempted = true;
    DvkNoteInstall(component, watch, run);
    DvkShowConsoleTexts(component, consoleTexts, run.pOut);
    DvkReportInstall(run);
}

// No install: a silent session says why in the log (unless there was no image),
// and there is no reboot.
void DvkSkipInstall(DVK_SESSION_RUN& run)
{
    if (run.doSilent && !run.bNoImage)
        fputs("No installation performed because the software is up to date.\n", run.fp);
    run.doReboot = 0;
}

// A signal that the update held: said on the console and in the log, and no
// reboot follows.
void DvkReportHeldSignal(DVK_SESSION_RUN& run)
{
    const int nArrived = CSignalHold::GetArrivedSignal();
    if (nArrived == 0)
        return;
    char szLine[256];
    snprintf(szLine, sizeof(szLine),
             "The update held signal %d (%s) until it was complete; no reboot follows, and "
             "the session ends with status %d.",
             nArrived, strsignal(nArrived), DVK_EXIT_SIGNAL_BASE + nArrived);
    if (!run.doSilent)
        DvkConsoleLine(run.pOut, szLine);
    fprintf(run.fp, "%s\n", szLine);
    run.doReboot = 0;
}

// The log's footer; the log is closed, and a log not written in full is
// reported on the error stream (the exit status still tells what happened to
// the firmware).
void DvkEndLog(DVK_SESSION_RUN& run)
{
    FILE* fp = run.fp;
    fputs(DVK_LOG_RULE, fp);
    fputs("End Session\n", fp);
    fputs(DVK_LOG_RULE, fp);
    g_pSessionLog = nullptr;
    DvkFlushLog(fp, run.nLogError);
    if (fclose(fp) != 0 && run.nLogError == 0)
        run.nLogError = errno != 0 ? errno : EIO;
    run.fp = nullptr;
    fflush(run.pOut);
    if (run.nLogError != 0)
        fprintf(run.pErr, "The session log %s could not be written in full: %s\n", run.io.szLogPath,
                strerror(run.nLogError));
}

// The session is complete: a held signal that came meanwhile ends it now,
// without a reboot, with the status a shell shows for it. Otherwise the reboot
// when it stands, and the exit status.
int DvkEndSession(DVK_SESSION_RUN& run, std::unique_ptr<CSignalKeeper>& pKeeper)
{
    const int nSignal = CSignalHold::TakeArrivedSignal();
    pKeeper.reset();
    int nExit = DVK_EXIT_FAILED;
    if (nSignal != 0)
        nExit = DVK_EXIT_SIGNAL_BASE + nSignal;
    else if (run.bNoImage)
        nExit = DVK_EXIT_FAILED;
    else if (!run.bInstallAttempted)
        nExit = DVK_EXIT_NOTHING_INSTALLED;
    else
        nExit = run.retcode == INSTALL_REBOOT_REQUIRED ? DVK_EXIT_REBOOT_REQUIRED : DVK_EXIT_FAILED;
    const bool bReboot = nSignal == 0 && run.doReboot && run.io.pfnReboot != nullptr;
    DvkFinishReport(run, nExit, nSignal, bReboot);

    if (bReboot)
        run.io.pfnReboot(run.io.pRebootContext);
    return nExit;
}

} // namespace

int DvkRunSession(CComponent& component, const DVK_SESSION_IO& io, int argc, char** argv)
{
    FILE* pErr = io.pErr != nullptr ? io.pErr : stderr;
    DVK_OPTIONS options;
    int nExit = DVK_EXIT_FAILED;
    if (!DvkReadOptions(io, pErr, argc, argv, options, nExit))
        return nExit;
    const bool bAdminCommand = options.nCommand != DVK_COMMAND_SESSION;
    // A session's result as JSON takes standard output; its console text goes to pErr.
    const bool bJson = !bAdminCommand && options.doJson;
    if (bJson && io.pfnPrintResult == nullptr)
    {
        fputs("dvksetup: this program cannot write a session's result as JSON\n", pErr);
        return DVK_EXIT_FAILED;
    }
    std::string sImage;
    if (!DvkCheckRoot(io, pErr, bAdminCommand || bJson))
        return bAdminCommand ? DVK_EXIT_FAILED : DvkRefuseSession(io, bJson, MSG_NOT_ROOT);
    if (!DvkResolveImage(options, pErr, sImage))
        return bAdminCommand ? DVK_EXIT_FAILED
                             : DvkRefuseSession(io, bJson, "The image cannot be used.");
    if (bAdminCommand)
        return DvkRunAdminCommand(component, io, pErr, options, sImage);

    DVK_SESSION_RUN run(io, pErr, options, sImage);
    if (bJson)
        run.pOut = pErr;
    if (!DvkBeginLog(run))
        return DvkRefuseSession(io, bJson, "Error opening log file");
    component.SetNoBackup(options.doNoBackup);
    DvkQueryComponent(component, run);
    DvkWriteLogHeader(run);
    DvkDecide(component, run);
    // From just before the install to the end of the session: a signal that the
    // update holds waits until the session is complete.
    std::unique_ptr<CSignalKeeper> pKeeper;
    if (run.doInstall == 1)
        DvkInstall(component, run, pKeeper);
    else
        DvkSkipInstall(run);
    DvkReportHeldSignal(run);
    component.EndPreflight();
    DvkEndLog(run);
    return DvkEndSession(run, pKeeper);
}
